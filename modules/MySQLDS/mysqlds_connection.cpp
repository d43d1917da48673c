// The request's names, the connection a request keeps in its connection
// word, the character set it speaks, the conversions and escaping between
// the script's UTF-8 and that set, and the running of SQL on it.
#include <errmsg.h>
#include <mysqld_error.h>
#include <poll.h>
#include <strings.h>
#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "modules/MySQLDS/mysqlds.h"

namespace mysqlds {

namespace {

// The set a table encoding asks for: MariaDB's utf8 holds only three bytes
// a character, so UTF-8 is utf8mb4. Without an encoding the connection
// speaks utf8mb4 too, the encoding the runtime reads rows in then.
std::string characterSetFor(vessa_request_t_* request) {
  vessa_value_t v{};
  if (vessa_getTableEncoding(request, &v) != 0 || !v.name || !*v.name) return "utf8mb4";
  if (strcasecmp(v.name, "UTF-8") == 0) return "utf8mb4";
  if (strcasecmp(v.name, "ISO-8859-1") == 0 || strcasecmp(v.name, "iso8859-1") == 0) return "latin1";
  return v.name;
}

// Selects the database and applies the set on a new or reused connection,
// unless they are what was applied last. False when the set cannot be
// applied or the database cannot be selected (the reason is then the
// request's message): the connection keeps the set and database it had
// before, in which the request must not run, its texts read in another set.
bool prepare(vessa_request_t_* request, Connection* c, const std::string& database) {
  std::string set = characterSetFor(request);
  // Kept statements were prepared in the set and database applied before.
  if (set != c->characterSet || (!database.empty() && database != c->database)) dropStatements(c);
  if (set != c->characterSet) {
    c->characterSet.clear();
    if (mysql_set_character_set(c->mysql, set.c_str()) != 0) {
      reportError(request, mysql_errno(c->mysql), mysql_error(c->mysql));
      return false;
    }
    c->characterSet = set;
  }
  if (database.empty() || database == c->database) return true;
  c->database.clear();
  std::string name;
  if (!toConnection(c->mysql, database, name)) {
    refuse(request, VESSA_CAPI_INVALID, kUnrepresentable);
    return false;
  }
  if (mysql_select_db(c->mysql, name.c_str()) != 0) {
    reportError(request, mysql_errno(c->mysql), mysql_error(c->mysql));
    return false;
  }
  c->database = database;
  return true;
}

// The client library's reconnect option would poll the socket before every
// statement it sends, a system call a request. The module makes a closed
// connection again itself: after a statement lost it or sent a packet the
// server refused as too large, and when a connection idle for kIdleCheck
// finds the server's end closed (a server restarted or a connection killed
// or timed out meanwhile). A connection taken again sooner is taken as
// alive; should the server have closed it within that time, its statement
// fails and the next request makes it again.
constexpr std::chrono::milliseconds kIdleCheck{50};

bool closedByServer(Connection* c, std::chrono::steady_clock::time_point now) {
  if (c->lost) return true;
  if (lostWith(mysql_errno(c->mysql))) return true;
  if (now - c->used < kIdleCheck) return false;
  // Readable while no answer is due: the server's end is closed.
  pollfd idle{static_cast<int>(mysql_get_socket(c->mysql)), POLLIN, 0};
  return idle.fd < 0 || poll(&idle, 1, 0) > 0;
}

// The client library reads before it waits: with the answer not in yet, as
// it nearly never is right after the send, that read fails and costs a
// system call each request. So the module waits for the answer itself and
// the library's read finds it there. A connection with a read timeout
// leaves the wait to the library, which keeps the limit.
void awaitAnswer(MYSQL* conn) {
  unsigned int timeout = 0;
  if (mysql_get_optionv(conn, MYSQL_OPT_READ_TIMEOUT, &timeout) != 0 || timeout != 0) return;
  pollfd answer{static_cast<int>(mysql_get_socket(conn)), POLLIN, 0};
  while (answer.fd >= 0 && poll(&answer, 1, -1) < 0 && errno == EINTR) {
  }
}

// What the module watches of a kept statement's execute through the
// connection's client methods, which the library lets be replaced: the
// first read of the answer, right after the send, which it waits for (a
// later one may find its packet read already); and whether the answer
// described its columns. With metadata caching the server describes them
// again only when a changed table made it prepare the statement anew, and
// the library then keeps the columns' old names: the shape must be
// prepared anew.
struct Watch {
  MYSQL* conn = nullptr;
  bool waited = false;
  bool described = false;
};
thread_local Watch executing;

// The library's own methods, the same for every connection, as the first
// one connected found them.
st_mariadb_methods library;
std::once_flag libraryKnown;

int awaitStatementResult(MYSQL* conn) {
  if (executing.conn == conn && !executing.waited) {
    executing.waited = true;
    awaitAnswer(conn);
  }
  return library.db_read_stmt_result(conn);
}

MYSQL_DATA* noteDescriptions(MYSQL* conn, MYSQL_FIELD* fields, unsigned int count) {
  if (executing.conn == conn) executing.described = true;
  return library.db_read_rows(conn, fields, count);
}

// Installs the watching methods after each connect, which sets the
// library's own; the connection keeps statements only when they are
// installed and the server caches result metadata.
void watchExecutes(Connection* c) {
  c->watched = false;
  if (!c->mysql->methods) return;
  if (c->mysql->methods != &c->methods) {
    c->methods = *c->mysql->methods;
    std::call_once(libraryKnown, [c] { library = c->methods; });
    if (c->methods.db_read_stmt_result != library.db_read_stmt_result || c->methods.db_read_rows != library.db_read_rows)
      return;
    c->methods.db_read_stmt_result = awaitStatementResult;
    c->methods.db_read_rows = noteDescriptions;
    c->mysql->methods = &c->methods;
  }
  unsigned long extended = 0;
  mariadb_get_infov(c->mysql, MARIADB_CONNECTION_EXTENDED_SERVER_CAPABILITIES, &extended);
  c->watched = (extended & (MARIADB_CLIENT_CACHE_METADATA >> 32)) != 0;
}

// Reconnects in place: the handle keeps its settings, the server's session
// state (the database and set applied, the statements prepared) is gone.
void reconnect(Connection* c) {
  my_bool on = 1, off = 0;
  mysql_optionsv(c->mysql, MYSQL_OPT_RECONNECT, &on);
  mariadb_reconnect(c->mysql);
  mysql_optionsv(c->mysql, MYSQL_OPT_RECONNECT, &off);
  watchExecutes(c);
  dropStatements(c);
  c->lost = false;
  c->database.clear();
  c->characterSet.clear();
}

}  // namespace

bool lostWith(unsigned int error) {
  return error == CR_SERVER_GONE_ERROR || error == CR_SERVER_LOST || error == ER_NET_PACKET_TOO_LARGE;
}

int executeWatched(MYSQL_STMT* stmt, bool& described) {
  executing = {stmt->mysql, false, false};
  int rc = mysql_stmt_execute(stmt);
  described = executing.described;
  executing = {};
  return rc;
}

Names namesOf(vessa_request_t_* request) {
  Names n;
  vessa_value_t v{};
  if (vessa_getDataSourceName(request, &v, nullptr, nullptr) == 0 && v.data) n.database.assign(v.data, v.dataLength);
  v = {};
  if (vessa_getTableName(request, &v) == 0 && v.data) n.table.assign(v.data, v.dataLength);
  return n;
}

MYSQL* connect(vessa_request_t_* request, const sqlbuild::Request& columns, const Names& names) {
  int64_t word = 0;
  vessa_getDSConnection(request, &word);
  if (auto* c = reinterpret_cast<Connection*>(word)) {
    auto now = std::chrono::steady_clock::now();
    if (closedByServer(c, now)) reconnect(c);
    c->used = now;
    if (!prepare(request, c, names.database)) return nullptr;
    // The script's statement, which the connection made again left
    // unprepared, prepared again in the database and set the request now
    // applied, as the statement kept on a live connection would run there;
    // one that no longer prepares, or that set cannot hold, fails its
    // execute with the client's error.
    MYSQL_STMT* stmt = sqlbuild::preparedOf<MYSQL_STMT>(request);
    std::string sql;
    if (stmt && stmt->state == MYSQL_STMT_INITTED && !c->prepared.empty() && toConnection(c->mysql, c->prepared, sql))
      mysql_stmt_prepare(stmt, sql.data(), sql.size());
    return c->mysql;
  }
  vessa_value_t host{}, user{};
  vessa_getDataHost(request, &host, &user);
  MYSQL* conn = mysql_init(nullptr);
  if (!conn) return nullptr;
  // With local files a server could read any file of this process.
  unsigned int localFiles = 0;
  mysql_optionsv(conn, MYSQL_OPT_LOCAL_INFILE, &localFiles);
  for (const sqlbuild::Column& c : columns.inputs) {
    if (strcasecmp(c.name.c_str(), "-timeout") != 0 || !c.present || c.data.empty()) continue;
    unsigned int seconds = static_cast<unsigned int>(std::strtoul(c.data.c_str(), nullptr, 10));
    mysql_optionsv(conn, MYSQL_OPT_CONNECT_TIMEOUT, &seconds);
    mysql_optionsv(conn, MYSQL_OPT_READ_TIMEOUT, &seconds);
    mysql_optionsv(conn, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    break;
  }
  unsigned int port = host.data ? static_cast<unsigned int>(std::strtoul(host.data, nullptr, 10)) : 0;
  if (!mysql_real_connect(conn, host.name, user.name, user.data, nullptr, port, nullptr,
                          CLIENT_MULTI_STATEMENTS | CLIENT_FOUND_ROWS)) {
    vessa_log(0, "MySQLDS failed connecting to MySQL. errno=%d \"%s\"", mysql_errno(conn), mysql_error(conn));
    if (mysql_errno(conn)) vessa_setResultMessage(request, mysql_error(conn));
    mysql_close(conn);
    return nullptr;
  }
  auto* c = new Connection;
  c->mysql = conn;
  watchExecutes(c);
  c->used = std::chrono::steady_clock::now();
  // Kept before the database is selected, so that a refused one leaves the
  // connection to CloseConnection like any other.
  vessa_setDSConnection(request, reinterpret_cast<int64_t>(c));
  return prepare(request, c, names.database) ? conn : nullptr;
}

Connection* connectionOf(vessa_request_t_* request) {
  int64_t word = 0;
  vessa_getDSConnection(request, &word);
  return reinterpret_cast<Connection*>(word);
}

void forgetState(vessa_request_t_* request) {
  if (Connection* c = connectionOf(request)) {
    dropStatements(c);
    c->database.clear();
    c->characterSet.clear();
  }
}

const char* converterOf(MYSQL* conn) {
  const char* set = mysql_character_set_name(conn);
  if (!set || strncasecmp(set, "utf8", 4) == 0) return nullptr;
  if (strcasecmp(set, "latin1") == 0) return "windows-1252";
  return set;
}

bool toConnection(MYSQL* conn, std::string_view utf8, std::string& out) {
  const char* converter = converterOf(conn);
  if (!converter) {
    out.assign(utf8);
    return true;
  }
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> units(utf8.size() + 1);
  int32_t length = 0;
  u_strFromUTF8(units.data(), static_cast<int32_t>(units.size()), &length, utf8.data(),
                static_cast<int32_t>(utf8.size()), &status);
  if (U_FAILURE(status)) return false;
  UConverter* cnv = ucnv_open(converter, &status);
  if (U_FAILURE(status)) return false;
  ucnv_setFromUCallBack(cnv, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
  out.resize(static_cast<size_t>(length) * 4 + 4);
  int32_t written = ucnv_fromUChars(cnv, out.data(), static_cast<int32_t>(out.size()), units.data(), length, &status);
  ucnv_close(cnv);
  if (U_FAILURE(status)) return false;
  out.resize(static_cast<size_t>(written));
  return true;
}

std::string fromConnection(MYSQL* conn, std::string_view text) {
  const char* converter = converterOf(conn);
  if (!converter) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  UConverter* cnv = ucnv_open(converter, &status);
  if (U_FAILURE(status)) return std::string(text);
  std::vector<UChar> units(text.size() * 2 + 2);
  int32_t length = ucnv_toUChars(cnv, units.data(), static_cast<int32_t>(units.size()), text.data(),
                                 static_cast<int32_t>(text.size()), &status);
  ucnv_close(cnv);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<size_t>(length) * 3 + 1, '\0');
  int32_t written = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &written, units.data(), length, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(written));
  return out;
}

sqlbuild::TextHooks hooksFor(MYSQL* conn) {
  sqlbuild::TextHooks hooks;
  // A UTF-8 connection takes the script's text as it is: values are escaped
  // without a converted copy and names are written unchanged.
  bool utf8 = converterOf(conn) == nullptr;
  hooks.escape = [conn, utf8](std::string_view text, std::string& out) {
    std::string converted;
    if (!utf8) {
      if (!toConnection(conn, text, converted)) return false;
      text = converted;
    }
    out.resize(text.size() * 2 + 1);
    unsigned long n = mysql_real_escape_string(conn, out.data(), text.data(), text.size());
    if (n == static_cast<unsigned long>(-1)) return false;
    out.resize(n);
    return true;
  };
  if (!utf8) hooks.convertName = [conn](std::string_view text, std::string& out) { return toConnection(conn, text, out); };
  hooks.backslashEscapes = (conn->server_status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
  return hooks;
}

void setStatement(vessa_request_t_* request, MYSQL* conn, const std::string& sql) {
  if (!converterOf(conn))
    vessa_setActionStatement(request, sql.c_str());
  else
    vessa_setActionStatement(request, fromConnection(conn, sql).c_str());
}

bool run(MYSQL* conn, const std::string& sql) {
  if (mysql_send_query(conn, sql.data(), sql.size()) != 0) return false;
  awaitAnswer(conn);
  return mysql_read_query_result(conn) == 0;
}

osError errorCheck(vessa_request_t_* request, MYSQL* conn) {
  return reportError(request, mysql_errno(conn), mysql_error(conn));
}

osError reportError(vessa_request_t_* request, unsigned int number, const char* text) {
  if (!number) return 0;
  vessa_log(0, "MySQLDS: error from mysql: %d, %s", number, text);
  vessa_setResultMessage(request, text);
  return static_cast<osError>(number);
}

osError refuse(vessa_request_t_* request, osError code, const char* message) {
  if (message) vessa_setResultMessage(request, message);
  return code;
}

// The name and digits go in UTF-16, which spares the request a charset
// converter opened for each count.
void setCount(vessa_request_t_* request, unsigned long long count) {
  char digits[24];
  char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  vessa_char16_t text[24];
  for (char* d = digits; d < end; ++d) text[d - digits] = static_cast<vessa_char16_t>(*d);
  text[end - digits] = 0;
  vessa_setVariableW(request, kRowCountVar, text);
}

}  // namespace mysqlds
