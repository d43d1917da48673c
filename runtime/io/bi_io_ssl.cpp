// SSL on sockets: a context and a connection on a socket's record, its
// certificates, keys and trusted authorities, handshakes, reads and writes
// that park their script thread while the socket is not ready, shutdown,
// and OpenSSL's error queue.
//
// A client verifies its server once authorities have been named for its
// context, and checks the host name io_net_connect was given; without
// authorities nothing is verified. Every wait ends on its timeout with void.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/bi_io.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/vessa9_openssl.h"

extern "C" {
void* io_net_ssl_connect_continue(vessa_thread** slot);
void* io_net_ssl_accept_continue(vessa_thread** slot);
void* io_net_ssl_read_continue(vessa_thread** slot);
void* io_net_ssl_write_continue(vessa_thread** slot);
}

namespace {

fdData* recordArg(vessa_thread** slot) { return fdDataSlf(slot, nativeArg(slot, 0)); }

void* notReady(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"filedesc was not ready for SSL"); }

void* outOfRange(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"Parameters were out of range"); }

// OpenSSL's queue is per operating-system thread, and a worker runs many
// script threads: what another left there would turn a want-read into a
// failure, and a stale errno would name the wrong cause.
void clearQueues() {
  ERR_clear_error();
  errno = 0;
}

// A handshake, read or write that failed. A protocol error, a failed
// verification or a peer gone mid-handshake leave errno 0, which names no
// error: they report EPROTO.
void* sslFailure(vessa_thread** slot, int error) { return raiseOSError(slot, error ? error : EPROTO); }

// The context's mark, set once authorities were named for it: client
// connections made from it verify their server.
int verifyIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

bool hasAuthorities(SSL_CTX* context) { return SSL_CTX_get_ex_data(context, verifyIndex()) != nullptr; }

// Before a client's handshake starts: verification once authorities are
// loaded, of the host name the socket was connected by, which also goes out
// as the server name, or of the dotted address, which the certificate must
// name as an address. A read or write in the connect state starts the
// handshake too, and the authorities may have come after that state was set.
void prepareClient(fdData* r) {
  if (!SSL_in_before(r->ssl)) return;
  in_addr dotted;
  const bool address = r->host && inet_pton(AF_INET, r->host, &dotted) == 1;
  if (r->host && !address) SSL_set_tlsext_host_name(r->ssl, r->host);
  if (!hasAuthorities(r->sslContext)) return;
  SSL_set_verify(r->ssl, SSL_VERIFY_PEER, nullptr);
  if (address)
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(r->ssl), r->host);
  else if (r->host)
    SSL_set1_host(r->ssl, r->host);
}

// Parks on the readiness OpenSSL asked for, or fails. The wait is one of
// size 0: no bytes move, OpenSSL reads them when the native runs again.
void* waitOrFail(vessa_thread** slot, fdData* r, int result, int32_t seconds, vessa9_func continuation) {
  const int error = errno;
  switch (SSL_get_error(r->ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return t_issueRecv(slot, r, 0, seconds, continuation, 0);
    case SSL_ERROR_WANT_WRITE:
      return t_issueSend(slot, r, nullptr, 0, seconds, continuation, 0);
    default:
      return sslFailure(slot, error);
  }
}

// What every continuation does: take the finished wait, then run the
// native again with the same arguments, unless the wait timed out (or the
// record went meanwhile).
void* resumeOrVoid(vessa_thread** slot, void* (*native)(vessa_thread**)) {
  fdData* r = t_takePendingIO(*slot);
  if (!r) return returnVoid(slot);
  const uint16_t status = r->status;
  t_freeIOData(r);
  if (status == io_status_timed_out) return returnVoid(slot);
  return native(slot);
}

// A key under a passphrase has none to give: OpenSSL's own answer would
// ask on the terminal, or read the program's standard input, from a worker
// that runs other script threads.
int noPassphrase(char*, int, int, void*) { return 0; }

SSL_CTX* newContext(vessa_thread** slot, void*& failure) {
  SSL_CTX* context = SSL_CTX_new(TLS_method());
  if (context) {
    SSL_CTX_set_default_passwd_cb(context, &noPassphrase);
    return context;
  }
  const unsigned long code = ERR_get_error();
  char text[2048] = {};
  ERR_error_string_n(code, text, sizeof text);
  unistring_t message;
  message.appendC("Unable to create SSL CTX: ");
  message.appendC(text);
  failure = raiseFailure(slot, static_cast<int32_t>(code), std::move(message));
  return nullptr;
}

void* handshake(vessa_thread** slot, bool accepting) {
  fdData* r = recordArg(slot);
  if (!r->ssl) return notReady(slot);
  const int32_t seconds = osIntArg(slot, 1);
  if (!accepting) prepareClient(r);
  clearQueues();
  const int result = accepting ? SSL_accept(r->ssl) : SSL_connect(r->ssl);
  if (result == 1) return returnInteger(slot, 1);
  if (result < 0)
    return waitOrFail(slot, r, result, seconds, accepting ? &io_net_ssl_accept_continue : &io_net_ssl_connect_continue);
  if (result == 0) {
    if (accepting) return returnInteger(slot, 0);
    return sslFailure(slot, errno);
  }
  return returnInteger(slot, result);
}

// The code argument of the text natives: OpenSSL's codes are unsigned
// 32-bit values, so only the low 32 bits count.
unsigned long codeArg(vessa_thread** slot) { return static_cast<uint32_t>(osInt64Arg(slot, 0)); }

// OpenSSL's static text, '' when it has none.
void* returnText(vessa_thread** slot, const char* text) {
  if (!text) text = "";
  return returnUtf8(slot, text, std::strlen(text));
}

}  // namespace

// ---------------------------------------------------------------------------
// Contexts and connections

void* io_net_ssl_begin(vessa_thread** slot) {
  vessa9_openssl_start();
  fdData* r = recordArg(slot);
  if (r->fd == -1) return notReady(slot);
  if (!r->sslContext) {
    void* failure = nullptr;
    r->sslContext = newContext(slot, failure);
    if (!r->sslContext) return failure;
    r->flags &= static_cast<uint8_t>(~fd_flag_ssl_context_unowned);
  }
  // A write that timed out may be tried again from another bytes.
  SSL_CTX_set_mode(r->sslContext, SSL_MODE_AUTO_RETRY | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  SSL_CTX_set_options(r->sslContext, SSL_OP_ALL);
  if (!r->ssl) {
    r->ssl = SSL_new(r->sslContext);
    if (!r->ssl) return sslFailure(slot, ENOMEM);
    // Connections made later copy this; a client's handshake turns
    // verification on once the context holds authorities.
    SSL_CTX_set_verify(r->sslContext, SSL_VERIFY_NONE, nullptr);
    SSL_set_fd(r->ssl, r->fd);
  }
  return returnVoid(slot);
}

// An accepted socket borrows the configured context of its listener.
void* io_net_ssl_begin_template(vessa_thread** slot) {
  vessa9_openssl_start();
  fdData* r = recordArg(slot);
  fdData* from = fdDataSlf(slot, nativeArg(slot, 1));
  if (r->sslContext) return prim_dispatch_failure(slot, -1, u"filedesc was already SSL");
  if (!from->sslContext || r->fd == -1) return notReady(slot);
  r->sslContext = from->sslContext;
  r->flags |= fd_flag_ssl_context_unowned;
  if (!r->ssl) {
    r->ssl = SSL_new(r->sslContext);
    if (!r->ssl) return sslFailure(slot, ENOMEM);
    SSL_set_fd(r->ssl, r->fd);
  }
  return returnVoid(slot);
}

void* io_net_ssl_setverifylocations(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->sslContext) return notReady(slot);
  const std::string file = utf8Arg(slot, 1);
  const std::string folder = utf8Arg(slot, 2);
  const int result = SSL_CTX_load_verify_locations(r->sslContext, file.c_str(), folder.c_str());
  // Named authorities are asked for even when OpenSSL answers 0: an empty
  // folder name alone makes it do so with the file's certificates loaded,
  // and a client must not then go on unverified.
  if (!file.empty() || !folder.empty()) SSL_CTX_set_ex_data(r->sslContext, verifyIndex(), r->sslContext);
  return returnInteger(slot, result);
}

void* io_net_ssl_usecertificatechainfile(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->sslContext) return notReady(slot);
  return returnInteger(slot, SSL_CTX_use_certificate_chain_file(r->sslContext, utf8Arg(slot, 1).c_str()));
}

void* io_net_ssl_useprivatekeyfile(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->sslContext) return notReady(slot);
  return returnInteger(slot, SSL_CTX_use_PrivateKey_file(r->sslContext, utf8Arg(slot, 1).c_str(), SSL_FILETYPE_PEM));
}

void* io_net_ssl_setConnectState(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->ssl) return notReady(slot);
  SSL_set_connect_state(r->ssl);
  prepareClient(r);
  return returnVoid(slot);
}

void* io_net_ssl_setAcceptState(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->ssl) return notReady(slot);
  SSL_set_accept_state(r->ssl);
  return returnVoid(slot);
}

// ---------------------------------------------------------------------------
// Handshakes, reads, writes and shutdown

void* io_net_ssl_connect(vessa_thread** slot) { return handshake(slot, false); }
void* io_net_ssl_accept(vessa_thread** slot) { return handshake(slot, true); }

extern "C" void* io_net_ssl_connect_continue(vessa_thread** slot) { return resumeOrVoid(slot, &io_net_ssl_connect); }
extern "C" void* io_net_ssl_accept_continue(vessa_thread** slot) { return resumeOrVoid(slot, &io_net_ssl_accept); }

void* io_net_ssl_read(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->ssl) return notReady(slot);
  const int64_t size = osInt64Arg(slot, 1);
  if (size < 0 || static_cast<uint64_t>(size) > kMaxBytesLength) return outOfRange(slot);
  const int32_t seconds = osIntArg(slot, 2);
  std::string read(static_cast<size_t>(size), '\0');
  if (!SSL_is_server(r->ssl)) prepareClient(r);
  clearQueues();
  const int n = SSL_read(r->ssl, read.data(), static_cast<int>(size));
  if (n < 0) return waitOrFail(slot, r, n, seconds, &io_net_ssl_read_continue);
  // Only the peer's close_notify ends the stream: OpenSSL also answers 0
  // for a connection that closed without one, which may have been cut
  // short, and that is a failure.
  if (n == 0 && size > 0 && SSL_get_error(r->ssl, n) != SSL_ERROR_ZERO_RETURN) return sslFailure(slot, errno);
  read.resize(static_cast<size_t>(n));
  return returnNewBytes(slot, std::move(read));
}

void* io_net_ssl_write(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->ssl) return notReady(slot);
  const vessa_bytes* data = bytesArg(slot, 1);
  const int64_t offset = osInt64Arg(slot, 2);
  const int64_t length = osInt64Arg(slot, 3);
  const auto size = static_cast<int64_t>(data->buffer.size());
  if (offset < 0 || offset > size || length < 0 || length > size - offset || length > INT_MAX) return outOfRange(slot);
  // OpenSSL refuses an empty write as an error.
  if (length == 0) return returnInteger(slot, 0);
  const int32_t seconds = osIntArg(slot, 4);
  if (!SSL_is_server(r->ssl)) prepareClient(r);
  clearQueues();
  const int n = SSL_write(r->ssl, data->buffer.data() + offset, static_cast<int>(length));
  if (n < 0) return waitOrFail(slot, r, n, seconds, &io_net_ssl_write_continue);
  return returnInteger(slot, n);
}

extern "C" void* io_net_ssl_read_continue(vessa_thread** slot) { return resumeOrVoid(slot, &io_net_ssl_read); }
extern "C" void* io_net_ssl_write_continue(vessa_thread** slot) { return resumeOrVoid(slot, &io_net_ssl_write); }

void* io_net_ssl_shutdown(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  if (!r->ssl) return notReady(slot);
  clearQueues();
  return returnInteger(slot, SSL_shutdown(r->ssl));
}

// The descriptor stays open; a borrowed context stays its lender's.
void* io_net_ssl_end(vessa_thread** slot) {
  fdData* r = recordArg(slot);
  SSL_free(r->ssl);
  r->ssl = nullptr;
  if (!(r->flags & fd_flag_ssl_context_unowned)) SSL_CTX_free(r->sslContext);
  r->sslContext = nullptr;
  r->flags &= static_cast<uint8_t>(~fd_flag_ssl_context_unowned);
  return returnVoid(slot);
}

// ---------------------------------------------------------------------------
// The calling worker's error queue

void* io_net_ssl_error(vessa_thread** slot) {
  vessa9_openssl_start();
  return returnInteger(slot, static_cast<uint32_t>(ERR_get_error()));
}

void* io_net_ssl_errorString(vessa_thread** slot) {
  vessa9_openssl_start();
  char text[256] = {};
  ERR_error_string_n(codeArg(slot), text, sizeof text);
  return returnText(slot, text);
}

void* io_net_ssl_libErrorString(vessa_thread** slot) {
  vessa9_openssl_start();
  return returnText(slot, ERR_lib_error_string(codeArg(slot)));
}

// OpenSSL 3 keeps no function names in its codes: every code has none.
void* io_net_ssl_funcErrorString(vessa_thread** slot) { return returnText(slot, nullptr); }

void* io_net_ssl_reasonErrorString(vessa_thread** slot) {
  vessa9_openssl_start();
  return returnText(slot, ERR_reason_error_string(codeArg(slot)));
}
