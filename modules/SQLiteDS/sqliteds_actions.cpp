// Search, FindAll, Add, Update and Delete: SQL built by the builder, run in
// the attempt loop, rows read back where the request asks for them.
#include <cstdio>

#include "modules/SQLiteDS/sqliteds_actions.h"
#include "modules/SQLiteDS/sqliteds_connect.h"
#include "modules/SQLiteDS/sqliteds_sql.h"

namespace sqliteds {
namespace {

std::string tableName(vessa_request_t_* request) {
  vessa_value_t table{};
  vessa_getTableName(request, &table);
  return table.name ? std::string(table.name, table.nameLength) : std::string();
}

bool statementOnly(vessa_request_t_* request, const std::string& sql) {
  vessa_setActionStatement(request, sql.c_str());
  uint8_t only = 0;
  vessa_getIsStatementOnly(request, &only);
  return only != 0;
}

RowState freshRows(vessa_request_t_* request) {
  RowState rows;
  rows.request = request;
  return rows;
}

int maxRows(vessa_request_t_* request) {
  int32_t max = 0;
  vessa_getMaxRows(request, &max);
  return max;
}

// "SELECT <fields> FROM `table`", the head of every query the actions build.
std::string selectFrom(vessa_request_t_* request, const std::string& table, bool distinct) {
  std::string sql = distinct ? "SELECT DISTINCT " : "SELECT ";
  appendReturnFields(request, sql);
  sql += " FROM ";
  appendIdentifier(sql, table);
  return sql;
}

// Reads rows back after a change into the request's last result set.
osError readBack(vessa_request_t_* request, sqlite3* db, const std::string& sql) {
  RowState rows = freshRows(request);
  RunResult r = runStatements(db, sql, rows, false);
  return r.code == SQLITE_OK ? 0 : reportFailure(request, r);
}

}  // namespace

osError reportFailure(vessa_request_t_* request, const RunResult& result) {
  vessa_setResultMessage(request, result.message.c_str());
  vessa_log(3, "SQL Error: %s", result.message.c_str());
  return result.code == SQLITE_AUTH ? kAuthRefused : result.code;
}

osError notConnected(vessa_request_t_* request) {
  vessa_setResultMessage(request, "Could not connect to database.");
  return kCouldNotConnect;
}

void setUpdatedCount(vessa_request_t_* request, int count) {
  char text[16];
  std::snprintf(text, sizeof(text), "%d", count);
  vessa_setVariable(request, "__updated_count__", text);
}

osError searchAction(vessa_request_t_* request, datasource_action_t action) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  vessa_value_t distinct{};
  std::string sql = selectFrom(request, table, vessa_findInputColumn(request, "-distinct", &distinct) == 0);
  int32_t rowID = 0;
  vessa_getRowID(request, &rowID);
  bool useLimit = false;
  if (static_cast<uint32_t>(rowID) == kRowAny)
    sql += " ORDER BY RAND() LIMIT 1";
  else
    appendSearchCriteria(request, sql, action, &useLimit);
  if (statementOnly(request, sql)) return 0;
  RowState rows = freshRows(request);
  if (!useLimit) {
    vessa_getSkipRows(request, &rows.skip);
    rows.max = maxRows(request);
  }
  RunResult r = runStatements(db, sql, rows, false);
  if (r.code == SQLITE_OK) {
    vessa_setNumRowsFound(request, static_cast<int32_t>(rows.seen));
    return 0;
  }
  vessa_log(3, "%s", sql.c_str());
  return reportFailure(request, r);
}

osError addAction(vessa_request_t_* request) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  std::string sql = "INSERT INTO ";
  appendIdentifier(sql, table);
  appendInsertLists(sql, consolidateInput(request));
  if (statementOnly(request, sql)) return 0;
  RowState rows = freshRows(request);
  RunResult r = runStatements(db, sql, rows, false);
  // A statement that failed while it ran (a constraint, a read-only file)
  // added nothing; a busy file or SQL that does not compile keeps its code.
  if (r.code != SQLITE_OK && (!r.inStep || r.code == SQLITE_BUSY || r.code == SQLITE_AUTH))
    return reportFailure(request, r);
  int changes = r.code == SQLITE_OK ? sqlite3_changes(db) : 0;
  if (changes == 0) {
    setUpdatedCount(request, 0);
    if (r.code != SQLITE_OK) reportFailure(request, r);
    return kAddNothing;
  }
  vessa_setRowID(request, static_cast<int32_t>(sqlite3_last_insert_rowid(db)));
  vessa_setNumRowsFound(request, static_cast<int32_t>(rows.seen));
  setUpdatedCount(request, changes);
  vessa_value_t key{};
  if (maxRows(request) < 1 || vessa_getPrimaryKeyColumn(request, &key) || !key.name || key.nameLength == 0) return 0;
  std::string back = selectFrom(request, table, false);
  back += " WHERE ";
  appendIdentifier(back, std::string_view(key.name, key.nameLength));
  back += " = last_insert_rowid()";
  return readBack(request, db, back);
}

osError updateAction(vessa_request_t_* request) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  std::string sql = "UPDATE ";
  appendIdentifier(sql, table);
  appendUpdateAssignments(sql, consolidateInput(request));
  if (!appendSearchCriteria(request, sql, datasourceUpdate, nullptr)) return kUpdateNothing;
  if (statementOnly(request, sql)) return 0;
  RowState rows = freshRows(request);
  RunResult r = runStatements(db, sql, rows, false);
  if (r.code != SQLITE_OK) return reportFailure(request, r);
  int changes = sqlite3_changes(db);
  setUpdatedCount(request, changes);
  if (changes == 0 || maxRows(request) < 1) return 0;
  std::string back = selectFrom(request, table, false);
  appendSearchCriteria(request, back, datasourceSearch, nullptr);
  return readBack(request, db, back);
}

osError deleteAction(vessa_request_t_* request) {
  std::string table = tableName(request);
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  std::string sql = "DELETE FROM ";
  appendIdentifier(sql, table);
  if (!appendSearchCriteria(request, sql, datasourceDelete, nullptr)) return kDeleteNothing;
  if (statementOnly(request, sql)) return 0;
  RowState rows = freshRows(request);
  RunResult r = runStatements(db, sql, rows, false);
  if (r.code != SQLITE_OK && (!r.inStep || r.code == SQLITE_BUSY || r.code == SQLITE_AUTH))
    return reportFailure(request, r);
  int changes = r.code == SQLITE_OK ? sqlite3_changes(db) : 0;
  setUpdatedCount(request, changes);
  if (changes) return 0;
  if (r.code != SQLITE_OK) reportFailure(request, r);
  return kDeleteNothing;
}

}  // namespace sqliteds
