// Asynchronous DNS: a resolve native parks its script thread on a request
// record that rides the event queue; the event thread, the only one that
// touches the resolver, starts the lookup and keeps its answer in the record
// as plain text; the worker that resumes the thread builds the script's
// answer or raises the failure.
#include "runtime/io/bi_evdns.h"

#include <arpa/inet.h>
#include <event2/dns.h>
#include <event2/event.h>
#include <netinet/in.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/base_unistring.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

enum class Lookup { kIPv4, kIPv6, kReverse, kReverseIPv6 };

// A request in place of a descriptor record in the thread's pending field:
// its timer of no delay has the event thread start the lookup. Everything
// the lookup answers is copied here before the thread is requeued, so the
// worker never reads the resolver's memory.
struct DnsRequest final : fdData {
  Lookup lookup = Lookup::kIPv4;
  std::string name;
  in6_addr address{};  // the first four bytes for an IPv4 address
  int flags = 0;
  vessa_thread* thread = nullptr;

  bool refused = false;
  int result = 0;
  int type = 0;
  int ttl = 0;
  int room = 0;
  std::vector<std::string> answers;

  void destroy() override { delete this; }
};

// ---------------------------------------------------------------------------
// The resolver, on the event thread

// The configuration that evdns_use_resolv_conf set, by generation.
std::mutex configMutex;
std::string configPath;
uint64_t configGeneration = 0;

// Event thread only. A forked child's event thread has a base of its own:
// the resolver it inherited belongs to the parent's base and is left alone.
struct Resolver {
  event_base* owner = nullptr;
  evdns_base* dns = nullptr;
  uint64_t generation = 0;
} resolver;

evdns_base* makeResolver(event_base* base, const std::string& path) {
  if (path.empty()) return evdns_base_new(base, EVDNS_BASE_INITIALIZE_NAMESERVERS);
  evdns_base* dns = evdns_base_new(base, 0);
  if (dns) (void)evdns_base_resolv_conf_parse(dns, DNS_OPTIONS_ALL, path.c_str());
  return dns;
}

evdns_base* resolverFor(event_base* base) {
  std::string path;
  uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(configMutex);
    path = configPath;
    generation = configGeneration;
  }
  if (resolver.dns && resolver.owner == base && resolver.generation == generation) return resolver.dns;
  if (resolver.dns && resolver.owner == base) evdns_base_free(resolver.dns, 1);
  resolver = {base, makeResolver(base, path), generation};
  return resolver.dns;
}

void keepAnswers(DnsRequest* q, char type, int count, void* addresses) {
  q->room = count;
  if (type == DNS_IPv4_A) {
    const auto* all = static_cast<const uint8_t*>(addresses);
    for (int i = 0; i < count; ++i) {
      const uint8_t* a = all + 4 * i;
      char text[16];
      std::snprintf(text, sizeof text, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
      q->answers.emplace_back(text);
    }
  } else if (type == DNS_IPv6_AAAA) {
    const auto* all = static_cast<const in6_addr*>(addresses);
    for (int i = 0; i < count; ++i) {
      char text[INET6_ADDRSTRLEN];
      if (inet_ntop(AF_INET6, &all[i], text, sizeof text)) q->answers.emplace_back(text);
    }
  } else if (type == DNS_PTR && count > 0) {
    q->answers.emplace_back(*static_cast<char* const*>(addresses));
  }
}

// The lookup ended; the requeue is the last use of the request here.
void rslv_cb(int result, char type, int count, int ttl, void* addresses, void* arg) {
  auto* q = static_cast<DnsRequest*>(arg);
  q->result = result;
  q->type = type;
  q->ttl = ttl;
  if (result == DNS_ERR_NONE) keepAnswers(q, type, count, addresses);
  t_pushWorkerTask(q->thread);
}

evdns_request* startLookup(evdns_base* dns, DnsRequest* q) {
  switch (q->lookup) {
    case Lookup::kIPv4:
      return evdns_base_resolve_ipv4(dns, q->name.c_str(), q->flags, rslv_cb, q);
    case Lookup::kIPv6:
      return evdns_base_resolve_ipv6(dns, q->name.c_str(), q->flags, rslv_cb, q);
    case Lookup::kReverse: {
      in_addr v4;
      std::memcpy(&v4, &q->address, sizeof v4);
      return evdns_base_resolve_reverse(dns, &v4, q->flags, rslv_cb, q);
    }
    case Lookup::kReverseIPv6:
      return evdns_base_resolve_reverse_ipv6(dns, &q->address, q->flags, rslv_cb, q);
  }
  return nullptr;
}

// The request's timer: the event thread takes the request from its queue.
void startOnEventThread(evutil_socket_t, short, void* record) {
  auto* q = static_cast<DnsRequest*>(record);
  evdns_base* dns = resolverFor(event_get_base(&q->ev));
  if (dns && startLookup(dns, q)) return;
  q->refused = true;
  q->result = -1;
  t_pushWorkerTask(q->thread);
}

// ---------------------------------------------------------------------------
// The natives, on the worker

extern "C" void* evdns_resolve_completion(vessa_thread** slot);

// Parks the thread on the request. The thread takes one reference more,
// which the scheduler drops when it resumes the thread; the completion
// drops the request's own.
void* park(vessa_thread** slot, DnsRequest* q) {
  vessa_thread* t = *slot;
  q->thread = t;
  q->flags = osIntArg(slot, 1);
  q->completion = &evdns_resolve_completion;
  q->callback = &startOnEventThread;
  q->status = EV_TIMEOUT;
  q->timeout = {0, 0};
  q->retain();
  t->pending_io = q;
  t_pushEventTask(t);
  return t_popWorkerTask(slot, t_onMainThread());
}

void* resolveName(vessa_thread** slot, Lookup lookup) {
  auto* q = new DnsRequest;
  q->lookup = lookup;
  q->name = utf8Arg(slot, 0);
  return park(slot, q);
}

void* resolveAddress(vessa_thread** slot, Lookup lookup) {
  bool v6 = lookup == Lookup::kReverseIPv6;
  std::string text = utf8Arg(slot, 0);
  in6_addr address{};
  int parsed = inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), &address);
  if (parsed != 1 || text.find('\0') != std::string::npos)
    return prim_dispatch_failure(slot, 0, v6 ? u"Unable to parse IPv6 address" : u"Unable to parse IPv4 address");
  auto* q = new DnsRequest;
  q->lookup = lookup;
  q->address = address;
  return park(slot, q);
}

void* evdns_resolve_ipv4(vessa_thread** slot) { return resolveName(slot, Lookup::kIPv4); }
void* evdns_resolve_ipv6(vessa_thread** slot) { return resolveName(slot, Lookup::kIPv6); }
void* evdns_resolve_reverse(vessa_thread** slot) { return resolveAddress(slot, Lookup::kReverse); }
void* evdns_resolve_reverse_ipv6(vessa_thread** slot) { return resolveAddress(slot, Lookup::kReverseIPv6); }

const char* refusalText(Lookup lookup) {
  switch (lookup) {
    case Lookup::kIPv4:
      return "Unable to initiate dns ipv4 resolve";
    case Lookup::kIPv6:
      return "Unable to initiate dns ipv6 resolve";
    default:
      return "Unable to initiate dns reverse resolve";
  }
}

// [0, type, ttl, [answers]]: the inner array has the room the resolver
// counted, even where an address could not be written out.
protean answerOf(vessa_thread** slot, const DnsRequest& q) {
  vessa_thread* t = *slot;
  staticarray* answer = prim_alloc_staticarray(slot, 4);
  t->pool.push_pinned(answer);
  *answer->end++ = vessa_box_int(0);
  *answer->end++ = vessa_box_int(q.type);
  *answer->end++ = vessa_box_int(q.ttl);
  staticarray* texts = prim_alloc_staticarray(slot, static_cast<uint32_t>(q.room));
  *answer->end++ = object_word(texts);
  for (const std::string& text : q.answers) *texts->end++ = newUtf8String(slot, text);
  t->pool.pop_pinned();
  return object_word(answer);
}

extern "C" void* evdns_resolve_completion(vessa_thread** slot) {
  auto* q = static_cast<DnsRequest*>(t_takePendingIO(*slot));
  void* next;
  if (q->refused || q->result != DNS_ERR_NONE) {
    unistring_t message;
    message.appendC(q->refused ? refusalText(q->lookup) : evdns_err_to_string(q->result));
    next = raiseFailure(slot, q->result, std::move(message));
  } else {
    next = nativeReturn(slot, answerOf(slot, *q));
  }
  q->release();
  return next;
}

// The resolver's notes on its name servers would reach the program's
// standard error; scripts learn of failures from their lookups' codes.
void quietResolver(int, const char*) {}

}  // namespace

void evdns_use_resolv_conf(const std::string& path) {
  std::lock_guard<std::mutex> lock(configMutex);
  configPath = path;
  ++configGeneration;
}

void evdns_init_builtins() {
  evdns_set_log_fn(&quietResolver);
  tag* u = unbound_tag;
  tag* s = string_tag;
  tag* i = integer_tag;
  vessa9_register_natives({
      {u, u"evdns_resolve_ipv4", evdns_resolve_ipv4, {s, i}},
      {u, u"evdns_resolve_ipv6", evdns_resolve_ipv6, {s, i}},
      {u, u"evdns_resolve_reverse", evdns_resolve_reverse, {s, i}},
      {u, u"evdns_resolve_reverse_ipv6", evdns_resolve_reverse_ipv6, {s, i}},
  });
}
