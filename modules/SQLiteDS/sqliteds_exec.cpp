// ExecSQL, PrepareSQL and UnprepareSQL: a text of statements, each after the
// first in a result set of its own, or the request's prepared statement run
// with the input columns bound to its parameters.
#include "modules/SQLiteDS/sqliteds_actions.h"
#include "modules/SQLiteDS/sqliteds_connect.h"
#include "modules/sqlbuild/sqlbuild.h"

namespace sqliteds {
namespace {

// Binds one input column's value; texts and blobs are copied, so the
// statement holds nothing of the request after it returns. An integer past
// 64 bits is bound as its digits.
int bindValue(vessa_request_t_* request, sqlite3_stmt* statement, int index, vessa_type_t_* handle) {
  if (vessa_typeIsA(request, handle, VESSA_TYPE_DOUB) == 0) {
    double number = 0;
    vessa_typeGetDecimal(request, handle, &number);
    return sqlite3_bind_double(statement, index, number);
  }
  vessa_value_t text{};
  if (vessa_typeIsA(request, handle, VESSA_TYPE_LONG) == 0) {
    int64_t number = 0;
    vessa_typeGetInteger(request, handle, &number);
    vessa_typeGetString(request, handle, &text);
    if (sqlbuild::sameInteger(std::string_view(text.data ? text.data : "", text.dataLength), number))
      return sqlite3_bind_int64(statement, index, number);
    return sqlite3_bind_text(statement, index, text.data ? text.data : "", static_cast<int>(text.dataLength),
                             SQLITE_TRANSIENT);
  }
  if (vessa_typeIsA(request, handle, VESSA_TYPE_NULL) == 0) return sqlite3_bind_null(statement, index);
  if (vessa_typeIsA(request, handle, VESSA_TYPE_BLOB) == 0) {
    vessa_typeGetString(request, handle, &text);
    return sqlite3_bind_blob(statement, index, text.name ? text.name : "", static_cast<int>(text.nameLength),
                             SQLITE_TRANSIENT);
  }
  vessa_typeGetString(request, handle, &text);
  return sqlite3_bind_text(statement, index, text.data ? text.data : "", static_cast<int>(text.dataLength),
                           SQLITE_TRANSIENT);
}

osError execPrepared(vessa_request_t_* request, sqlite3* db) {
  sqlite3_stmt* statement = sqlbuild::preparedOf<sqlite3_stmt>(request);
  if (!statement) {
    vessa_setResultMessage(request, "Could not find prepared statement.");
    return VESSA_CAPI_INVALID;
  }
  int32_t count = 0;
  vessa_getInputColumnCount(request, &count);
  RunResult result;
  for (int32_t i = 0; i < count && result.code == SQLITE_OK; ++i) {
    vessa_value_t column{};
    vessa_type_t_* handle = nullptr;
    if (vessa_getInputColumn3(request, i, &column, &handle) || !handle) continue;
    int index = i + 1;
    if (column.name && column.nameLength) index = sqlite3_bind_parameter_index(statement, column.name);
    int rc = bindValue(request, statement, index, handle);
    if (rc != SQLITE_OK) {
      result.code = rc;
      result.message = sqlite3_errmsg(db);
    }
  }
  if (result.code == SQLITE_OK) {
    RowState rows;
    rows.request = request;
    withAttempts([&] {
      result = stepStatement(db, statement, rows);
      return result.code;
    });
  }
  // Each run starts from no bindings: a later run binding fewer columns
  // gets NULL for the rest, never an earlier run's values.
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (result.code == SQLITE_OK) return 0;
  return reportFailure(request, result);
}

}  // namespace

osError execSQLAction(vessa_request_t_* request, const vessa_value_t* value) {
  if (!value) return 0;
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  if (!value->data || value->dataLength == 0) return execPrepared(request, db);
  RowState rows;
  rows.request = request;
  vessa_getSkipRows(request, &rows.skip);
  vessa_getMaxRows(request, &rows.max);
  uint8_t only = 0;
  vessa_getIsStatementOnly(request, &only);
  if (only) return 0;
  RunResult r = runStatements(db, std::string(value->data, value->dataLength), rows, true);
  if (r.code != SQLITE_OK) return reportFailure(request, r);
  vessa_setRowID64(request, sqlite3_last_insert_rowid(db));
  vessa_setNumRowsFound(request, static_cast<int32_t>(rows.seen));
  return 0;
}

osError prepareSQLAction(vessa_request_t_* request, const vessa_value_t* value) {
  if (!value || !value->data) return 0;
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  // A second prepare replaces the first, which would otherwise stay open.
  unprepareSQLAction(request);
  std::string_view sql(value->data, value->dataLength);
  if (sql.find('\0') != std::string_view::npos) return reportFailure(request, nulInSQL());
  sqlite3_stmt* statement = nullptr;
  int rc = sqlite3_prepare_v2(db, value->data, static_cast<int>(value->dataLength), &statement, nullptr);
  if (rc != SQLITE_OK) {
    RunResult r;
    r.code = rc;
    r.message = sqlite3_errmsg(db);
    return reportFailure(request, r);
  }
  vessa_setDSPreparedPtr(request, reinterpret_cast<int64_t>(statement));
  return 0;
}

osError unprepareSQLAction(vessa_request_t_* request) {
  if (sqlite3_stmt* statement = sqlbuild::preparedOf<sqlite3_stmt>(request)) sqlite3_finalize(statement);
  vessa_setDSPreparedPtr(request, 0);
  return 0;
}

}  // namespace sqliteds
