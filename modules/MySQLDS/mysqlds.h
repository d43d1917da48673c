// What the files of the MySQL data source share: the connection of a
// request, the character-set conversions between the script's UTF-8 and the
// connection's set, the builder hooks that escape through the connection,
// result sets handed to the request, and error reports.
#ifndef VESSA_MODULES_MYSQLDS_H
#define VESSA_MODULES_MYSQLDS_H

#include <mysql.h>

#include <chrono>
#include <string>
#include <string_view>

#include "modules/sqlbuild/sqlbuild.h"
#include "runtime/public/vessa9_capi.h"

namespace mysqlds {

constexpr const vessa_char16_t* kRowCountVar = u"__updated_count__";
constexpr osError kConnectFailed = -609;
constexpr osError kNotMade = -9995;
constexpr const char* kUnrepresentable = "The text can not be represented in the connection's character set.";

// What the request's connection word holds: the client handle, the
// database (as the script names it) and set last applied to it, so that a
// request on a connection already in that state costs no round trip for
// them, and when a request last took it.
struct Connection {
  MYSQL* mysql = nullptr;
  std::string database;
  std::string characterSet;
  std::chrono::steady_clock::time_point used;
};

// The request's database and table names as the script gives them (UTF-8).
struct Names {
  std::string database;
  std::string table;
};
Names namesOf(vessa_request_t_* request);

// The request's connection, made and cached in its connection word when it
// has none, made again when the server has closed it; the database of names
// selected and the character set applied. Null when connecting failed (the
// client's text is then the request's message).
MYSQL* connect(vessa_request_t_* request, const sqlbuild::Request& columns, const Names& names);
// Forgets what was applied, after SQL that may have changed either.
void forgetState(vessa_request_t_* request);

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
// The final check of an action: the connection's error, if any, as the
// action's result and message; else 0.
osError errorCheck(vessa_request_t_* request, MYSQL* conn);
osError refuse(vessa_request_t_* request, osError code, const char* message);
void setCount(vessa_request_t_* request, unsigned long long count);

// Column descriptions of a result (allowed values of enum and set columns
// when a database and table are named), and its rows from skip, at most max.
void addColumns(vessa_request_t_* request, MYSQL_RES* result, MYSQL* conn, const std::string& database,
                const std::string& table);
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
