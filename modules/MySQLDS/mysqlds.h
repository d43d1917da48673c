// What the files of the MySQL data source share: the connection of a
// request, the character-set conversions between the script's UTF-8 and the
// connection's set, the builder hooks that escape through the connection,
// result sets handed to the request, and error reports.
#ifndef VESSA_MODULES_MYSQLDS_H
#define VESSA_MODULES_MYSQLDS_H

#include <mysql.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "modules/sqlbuild/sqlbuild.h"
#include "runtime/public/vessa9_capi.h"

namespace mysqlds {

constexpr const vessa_char16_t* kRowCountVar = u"__updated_count__";
constexpr osError kConnectFailed = -609;
constexpr osError kNotMade = -9995;
constexpr const char* kUnrepresentable = "The text can not be represented in the connection's character set.";

// A statement kept prepared on a connection for one shape of built SQL; a
// shape whose statement could not be prepared, or whose rows could not be
// read as the text protocol sends them, keeps no statement and runs as
// text.
struct KeptStatement {
  std::string shape;
  size_t hash = 0;
  MYSQL_STMT* stmt = nullptr;
  uint64_t used = 0;
  // The bindings of its values and of its result's columns, made once:
  // each column's value lands in its cell, an integer or text in a block
  // that grows to the longest value met.
  struct Cell {
    long long integer = 0;
    std::string text;
    unsigned long length = 0;
    my_bool null = 0;
    my_bool truncated = 0;
    char digits[24];
  };
  std::vector<MYSQL_BIND> parameters;
  std::vector<MYSQL_BIND> results;
  std::vector<Cell> cells;
};

// What the request's connection word holds: the client handle, the
// database (as the script names it) and set last applied to it, so that a
// request on a connection already in that state costs no round trip for
// them, when a request last took it, whether a kept statement lost it, the
// statements kept for it, and the SQL (in UTF-8, as the script gave it) of
// the statement the script prepared, to prepare it again on the connection
// made again, in the set the connection speaks then.
struct Connection {
  MYSQL* mysql = nullptr;
  std::string database;
  std::string characterSet;
  std::chrono::steady_clock::time_point used;
  bool lost = false;
  std::vector<KeptStatement> statements;
  std::string prepared;
  uint64_t clock = 0;
  // The client library's methods with those that watch a kept
  // statement's execute, and whether they are in place and the server
  // caches result metadata, as keeping statements needs.
  st_mariadb_methods methods;
  bool watched = false;
};

// The request's database and table names as the script gives them (UTF-8).
struct Names {
  std::string database;
  std::string table;
};
Names namesOf(vessa_request_t_* request);

// The request's connection, made and cached in its connection word when it
// has none, made again when the server has closed it; the database of names
// selected and the character set applied. Null when connecting failed or
// the set or database cannot be applied (the client's or server's text is
// then the request's message).
MYSQL* connect(vessa_request_t_* request, const sqlbuild::Request& columns, const Names& names);
// Forgets what was applied and the statements kept, after SQL that may
// have changed the database, the set or a table.
void forgetState(vessa_request_t_* request);
Connection* connectionOf(vessa_request_t_* request);
// Closes the statements kept on a connection.
void dropStatements(Connection* c);

// A built statement run on a connection: through the statement kept for its
// shape when it has one (the server parses the shape once and sends its
// result's metadata once), else as text. Either way the request sees the
// same rows, columns, counts, ids and errors.
class Execution {
 public:
  Execution(vessa_request_t_* request, MYSQL* conn) : request_(request), conn_(conn) {}
  ~Execution();
  Execution(const Execution&) = delete;
  Execution& operator=(const Execution&) = delete;

  // Runs the builder's statement; answers whether it ran.
  bool run(const sqlbuild::Builder& b);
  unsigned long long affected() const;
  unsigned long long insertId() const;
  // Hands the result's columns and its rows from skip, at most max, to the
  // request (all rows stored first when store, else read as they arrive)
  // and answers how many rows the result held (those read, when not
  // stored); -1 when the statement gave no result.
  long long rows(bool store, long long skip, long long max);
  // The final check of the action, as errorCheck.
  osError error() const;

 private:
  bool runText(const std::string& sql);
  void noteRowsFailure(unsigned int number, const char* text);
  void noteStatementRowsFailure();
  vessa_request_t_* request_;
  MYSQL* conn_;
  KeptStatement* kept_ = nullptr;  // the kept statement that ran, if one did
  MYSQL_STMT* stmt_ = nullptr;     // and its handle
  // A failure met while the rows were read (the server ending the
  // statement part way, a lost connection), kept because freeing the
  // result or the next statement clears the handle's own.
  unsigned int rowsError_ = 0;
  std::string rowsMessage_;
};

// The converter name of the connection's set; null for a UTF-8 set.
const char* converterOf(MYSQL* conn);
// UTF-8 text in the connection's set, false when the set cannot hold it.
bool toConnection(MYSQL* conn, std::string_view utf8, std::string& out);
// Text of the connection's set as UTF-8.
std::string fromConnection(MYSQL* conn, std::string_view text);
// The builder's escaping and name conversion on this connection.
sqlbuild::TextHooks hooksFor(MYSQL* conn);

// Sets the request's statement (as UTF-8) from SQL in the connection's set.
void setStatement(vessa_request_t_* request, MYSQL* conn, const std::string& sql);
// Runs SQL; answers whether it ran.
bool run(MYSQL* conn, const std::string& sql);
// Whether a failure means the server's end of the connection is gone: the
// connection lost, or a packet past the server's max_allowed_packet, after
// which the server closes it.
bool lostWith(unsigned int error);
// mysql_stmt_execute with the module's own wait for the answer; described
// tells whether the answer described its columns again.
int executeWatched(MYSQL_STMT* stmt, bool& described);
// The final check of an action: the connection's error, if any, as the
// action's result and message; else 0.
osError errorCheck(vessa_request_t_* request, MYSQL* conn);
osError reportError(vessa_request_t_* request, unsigned int number, const char* text);
osError refuse(vessa_request_t_* request, osError code, const char* message);
void setCount(vessa_request_t_* request, unsigned long long count);

// Column descriptions of a result (allowed values of enum and set columns
// when a database and table are named), and its rows from skip, at most max.
void addColumns(vessa_request_t_* request, MYSQL_RES* result, MYSQL* conn, const std::string& database,
                const std::string& table);
void addColumns(vessa_request_t_* request, const MYSQL_FIELD* fields, unsigned int count, MYSQL* conn,
                const std::string& database, const std::string& table);
void addRows(vessa_request_t_* request, MYSQL* conn, MYSQL_RES* result, long long skip, long long max);
// One row of values (null for a null field) in the connection's set.
void addRow(vessa_request_t_* request, MYSQL* conn, const MYSQL_FIELD* fields, const char** values,
            const uint32_t* lengths, unsigned int count);
uint32_t columnType(const MYSQL_FIELD& field);

// The actions.
osError names(vessa_request_t_* request);
osError tableNames(vessa_request_t_* request);
osError search(vessa_request_t_* request, int32_t action);
osError add(vessa_request_t_* request);
osError update(vessa_request_t_* request);
osError remove(vessa_request_t_* request);
osError info(vessa_request_t_* request);
osError execSQL(vessa_request_t_* request, const vessa_value_t* value);
osError prepareSQL(vessa_request_t_* request, const vessa_value_t* value);
osError executePrepared(vessa_request_t_* request);
osError unprepareSQL(vessa_request_t_* request);
osError closeConnection(vessa_request_t_* request);

}  // namespace mysqlds

#endif
