// Search, FindAll, Add, Update and Delete: SQL written by the shared
// builder in the SQLite dialect, run in the attempt loop, rows read back
// where the request asks for them.
#include <charconv>

#include "modules/SQLiteDS/sqliteds_actions.h"
#include "modules/SQLiteDS/sqliteds_connect.h"
#include "modules/sqlbuild/sqlbuild.h"

namespace sqliteds {
namespace {

using sqlbuild::Builder;
using sqlbuild::Dialect;

std::string tableName(vessa_request_t_* request) {
  vessa_value_t table{};
  vessa_getTableName(request, &table);
  return table.name ? std::string(table.name, table.nameLength) : std::string();
}

// Each run gets a state of its own, so the rows counted for an INSERT or UPDATE are not mixed with
// those of the read-back after it.
RowState freshRows(vessa_request_t_* request) {
  RowState rows;
  rows.request = request;
  return rows;
}

// "SELECT <fields> FROM `table`", the head of every query the actions build.
Builder selectFrom(const sqlbuild::Request& r, const std::string& table, bool distinct) {
  Builder b(Dialect::SQLite, r);
  b.append(distinct ? "SELECT DISTINCT " : "SELECT ").returnFields().append(" FROM ").quotedName(table);
  return b;
}

// Reads rows back after a change into the request's last result set.
osError readBack(vessa_request_t_* request, sqlite3* db, const std::string& sql) {
  // Skip and max are left unset here, and the state is dropped on return, so a read-back does not
  // alter the found count its caller may have set.
  RowState rows = freshRows(request);
  RunResult r = runStatements(db, sql, rows, false);
  return r.code == SQLITE_OK ? 0 : reportFailure(request, r);
}

// A statement that failed while it ran (a constraint, a read-only file)
// changed nothing; a busy file, a refusal or SQL that does not compile keeps
// its own code.
bool changedNothing(const RunResult& r) {
  // A success passes too: it only means that the caller may go on to ask how many rows changed. A
  // constraint failure has inStep set and passes; SQLITE_BUSY does not, even in a step.
  return r.code == SQLITE_OK || (r.inStep && r.code != SQLITE_BUSY && r.code != SQLITE_AUTH);
}

}  // namespace

osError reportFailure(vessa_request_t_* request, const RunResult& result) {
  vessa_setResultMessage(request, result.message.c_str());
  vessa_log(3, "SQL Error: %s", result.message.c_str());
  // SQLite's result codes are positive and the module's own are negative, so the two cannot be
  // confused.
  return result.code == SQLITE_AUTH ? kAuthRefused : result.code;
}

bool statementOnly(vessa_request_t_* request, const std::string& sql) {
  vessa_setActionStatement(request, sql.c_str());
  return sqlbuild::statementOnly(request);
}

osError notConnected(vessa_request_t_* request) {
  vessa_setResultMessage(request, "Could not connect to database.");
  return kCouldNotConnect;
}

// The name and digits go in UTF-16, which spares the request a charset
// converter opened for each change.
void setUpdatedCount(vessa_request_t_* request, int count) {
  // An int takes at most 11 characters with its sign, which leaves room for the closing zero that
  // to_chars does not write.
  char digits[16];
  char* end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  vessa_char16_t text[16];
  for (char* d = digits; d < end; ++d) text[d - digits] = static_cast<vessa_char16_t>(*d);
  text[end - digits] = 0;
  vessa_setVariableW(request, u"__updated_count__", text);
}

osError searchAction(vessa_request_t_* request, datasource_action_t action) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  sqlbuild::Request r = sqlbuild::readRequest(request);
  Builder b = selectFrom(r, table, r.hasInput("-distinct"));
  int64_t rowID = 0;
  vessa_getRowID64(request, &rowID);
  // A random row replaces the search criteria altogether. RAND is not built into SQLite;
  // openDatabase registers it on the connection.
  if (rowID == vcapi_datasourceOpAny)
    b.append(" ORDER BY RAND() LIMIT 1");
  else
    b.searchCriteria(action, false);
  if (statementOnly(request, b.sql)) return 0;
  RowState rows = freshRows(request);
  // A limit already in the SQL has cut the rows. With a skip of 10 and a max of 5 the query
  // answers at most 5 rows, and skipping 10 of them again would leave none.
  if (!b.wroteLimit()) {
    rows.skip = r.skip;
    rows.max = r.max;
  }
  RunResult result = runStatements(db, b.sql, rows, false);
  if (result.code == SQLITE_OK) {
    vessa_setNumRowsFound(request, static_cast<int32_t>(rows.seen));
    return 0;
  }
  vessa_log(3, "%s", b.sql.c_str());
  return reportFailure(request, result);
}

osError addAction(vessa_request_t_* request) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  sqlbuild::Request r = sqlbuild::readRequest(request);
  Builder b(Dialect::SQLite, r);
  b.append("INSERT INTO ").quotedName(table).insertLists();
  if (statementOnly(request, b.sql)) return 0;
  RowState rows = freshRows(request);
  RunResult result = runStatements(db, b.sql, rows, false);
  if (!changedNothing(result)) return reportFailure(request, result);
  // sqlite3_changes still holds the count of the last completed change on this connection, so
  // after a failed run it would answer for an earlier statement.
  int changes = result.code == SQLITE_OK ? sqlite3_changes(db) : 0;
  if (changes == 0) {
    setUpdatedCount(request, 0);
    // The message and log are wanted here, but the code is dropped: a constraint failure answers
    // kAddNothing, with SQLite's text as its message.
    if (result.code != SQLITE_OK) reportFailure(request, result);
    return kAddNothing;
  }
  vessa_setRowID64(request, sqlite3_last_insert_rowid(db));
  vessa_setNumRowsFound(request, static_cast<int32_t>(rows.seen));
  setUpdatedCount(request, changes);
  // The emptiness test must come before keys[0] is read.
  if (r.max < 1 || r.keys.empty() || r.keys[0].name.empty()) return 0;
  Builder back = selectFrom(r, table, false);
  // last_insert_rowid() belongs to the connection, so the read-back must run on the same db as the
  // INSERT. It matches where the key column is an alias of the rowid.
  back.append(" WHERE ").identifier(r.keys[0].name).append(" = last_insert_rowid()");
  return readBack(request, db, back.sql);
}

osError updateAction(vessa_request_t_* request) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  sqlbuild::Request r = sqlbuild::readRequest(request);
  Builder b(Dialect::SQLite, r);
  b.append("UPDATE ").quotedName(table).updateAssignments();
  // Ends before anything runs when no criteria come back, since an UPDATE without a WHERE would
  // change the whole table.
  if (!b.searchCriteria(datasourceUpdate, false)) return kUpdateNothing;
  if (statementOnly(request, b.sql)) return 0;
  RowState rows = freshRows(request);
  RunResult result = runStatements(db, b.sql, rows, false);
  // Unlike add and delete, a constraint failure keeps SQLite's code here, and the updated count is
  // not set.
  if (result.code != SQLITE_OK) return reportFailure(request, result);
  // SQLite counts the rows the UPDATE matched, including those whose values stayed the same.
  int changes = sqlite3_changes(db);
  setUpdatedCount(request, changes);
  if (changes == 0 || r.max < 1) return 0;
  Builder back = selectFrom(r, table, false);
  back.searchCriteria(datasourceSearch, false);
  return readBack(request, db, back.sql);
}

osError deleteAction(vessa_request_t_* request) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  sqlbuild::Request r = sqlbuild::readRequest(request);
  Builder b(Dialect::SQLite, r);
  b.append("DELETE FROM ").quotedName(table);
  // As in the update, a DELETE without criteria would empty the table.
  if (!b.searchCriteria(datasourceDelete, false)) return kDeleteNothing;
  if (statementOnly(request, b.sql)) return 0;
  RowState rows = freshRows(request);
  RunResult result = runStatements(db, b.sql, rows, false);
  if (!changedNothing(result)) return reportFailure(request, result);
  int changes = result.code == SQLITE_OK ? sqlite3_changes(db) : 0;
  setUpdatedCount(request, changes);
  if (changes) return 0;
  if (result.code != SQLITE_OK) reportFailure(request, result);
  // Reached with a count of 0, either because no row matched or because the run failed in a step;
  // only the latter leaves a message.
  return kDeleteNothing;
}

}  // namespace sqliteds
