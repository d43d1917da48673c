// The actions that build their SQL from the request: names of databases
// and tables, search and find-all, add, update, delete and table info.
#include <cstdlib>

#include "modules/MySQLDS/mysqlds.h"

namespace mysqlds {

namespace {

using sqlbuild::Builder;
using sqlbuild::Dialect;
using sqlbuild::statementOnly;

// database.table, each a quoted identifier; the table alone without a
// database.
void tableOf(Builder& b, const Names& n) {
  if (!n.database.empty()) b.quotedName(n.database).append(".");
  b.quotedName(n.table);
}

// A value or name the connection's set cannot hold stops the action before
// anything runs.
osError unrepresentable(vessa_request_t_* request) { return refuse(request, VESSA_CAPI_INVALID, kUnrepresentable); }

// After an add or update changed rows, the rows read back with the same
// return fields.
void readBack(vessa_request_t_* request, MYSQL* conn, const sqlbuild::Request& columns, const Names& n,
              const std::string& where, bool firstOnly) {
  Builder b(Dialect::MySQL, columns, hooksFor(conn));
  b.append("SELECT ").returnFields().append(" FROM ");
  tableOf(b, n);
  b.append(where);
  if (b.failed() || !run(conn, b.sql)) return;
  MYSQL_RES* result = mysql_store_result(conn);
  if (!result) return;
  addColumns(request, result, conn, "", "");
  if (mysql_num_rows(result)) {
    vessa_setNumRowsFound(request, static_cast<int32_t>(mysql_num_rows(result)));
    addRows(request, conn, result, 0, firstOnly ? 1 : 0x7fffffff);
  }
  mysql_free_result(result);
}

}  // namespace

osError names(vessa_request_t_* request) {
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  // The server's databases are listed whatever database the request names.
  MYSQL* conn = connect(request, columns, Names{});
  if (!conn) return kConnectFailed;
  if (!run(conn, "show databases")) return 0;
  if (MYSQL_RES* result = mysql_store_result(conn)) {
    while (MYSQL_ROW row = mysql_fetch_row(result))
      if (row[0]) vessa_addDataSourceResultUTF8(request, fromConnection(conn, row[0]).c_str());
    mysql_free_result(result);
  }
  return 0;
}

osError tableNames(vessa_request_t_* request) {
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  MYSQL* conn = connect(request, columns, namesOf(request));
  if (!conn) return kConnectFailed;
  if (MYSQL_RES* result = mysql_list_tables(conn, nullptr)) {
    while (MYSQL_ROW row = mysql_fetch_row(result))
      if (row[0]) vessa_addDataSourceResultUTF8(request, fromConnection(conn, row[0]).c_str());
    mysql_free_result(result);
  }
  return errorCheck(request, conn);
}

osError search(vessa_request_t_* request, int32_t action) {
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  bool useLimit = columns.hasInput("-uselimit");
  Names n = namesOf(request);
  MYSQL* conn = connect(request, columns, n);
  if (!conn) return kConnectFailed;
  // The rows are paged in SQL with -uselimit or on a server from 4.0 on,
  // which then counts all rows too; -uselimit spares asking the version.
  bool pagedInSQL = useLimit || mysql_get_server_version(conn) > 39999;
  bool countAll = !useLimit && pagedInSQL;
  Builder b(Dialect::MySQL, columns, hooksFor(conn));
  b.append("SELECT ");
  if (countAll) b.append("SQL_CALC_FOUND_ROWS ");
  if (columns.hasInput("-distinct")) b.append("DISTINCT ");
  b.returnFields().append(" FROM ");
  tableOf(b, n);
  int64_t rowID = 0;
  vessa_getRowID64(request, &rowID);
  bool any = rowID == vcapi_datasourceOpAny;
  if (any) {
    b.append(" ORDER BY RAND() LIMIT 1");
  } else {
    b.recordShape();
    b.searchCriteria(action, pagedInSQL);
  }
  if (b.failed()) return unrepresentable(request);
  setStatement(request, conn, b.sql);
  if (statementOnly(request)) return 0;
  Execution run(request, conn);
  if (!run.run(b)) return run.error();
  // Rows paged in SQL are all wanted (a random row comes alone): they are
  // read as they arrive rather than stored first, so their count is known
  // once they are read. The client pages the others, which it stores.
  bool stream = any || pagedInSQL;
  long long found = stream ? run.rows(false, 0, any ? 1 : 0x7fffffffLL)
                           : run.rows(true, columns.max >= 0 ? columns.skip : 0, columns.max);
  if (found < 0) return run.error();
  if (countAll && !any && mysqlds::run(conn, "SELECT FOUND_ROWS()")) {
    if (MYSQL_RES* count = mysql_store_result(conn)) {
      MYSQL_ROW row = mysql_fetch_row(count);
      if (row && row[0]) found = std::strtoll(row[0], nullptr, 10);
      mysql_free_result(count);
    }
  }
  vessa_setNumRowsFound(request, static_cast<int32_t>(found));
  return run.error();
}

osError add(vessa_request_t_* request) {
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  Names n = namesOf(request);
  MYSQL* conn = connect(request, columns, n);
  if (!conn) return kConnectFailed;
  Builder b(Dialect::MySQL, columns, hooksFor(conn));
  b.recordShape();
  b.append("INSERT INTO ");
  tableOf(b, n);
  b.insertLists();
  if (b.failed()) return unrepresentable(request);
  setStatement(request, conn, b.sql);
  if (statementOnly(request)) return 0;
  Execution run(request, conn);
  if (run.run(b)) {
    unsigned long long affected = run.affected();
    setCount(request, affected);
    if (affected) {
      vessa_setRowIDUnsigned64(request, run.insertId());
      if (columns.max > 0 && !columns.keys.empty() && !columns.keys[0].name.empty()) {
        Builder where(Dialect::MySQL, columns, hooksFor(conn));
        where.append(" WHERE ").identifier(columns.keys[0].name).append(" = LAST_INSERT_ID()");
        if (!where.failed()) readBack(request, conn, columns, n, where.sql, true);
      }
    }
  }
  return run.error();
}

osError update(vessa_request_t_* request) {
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  Names n = namesOf(request);
  MYSQL* conn = connect(request, columns, n);
  if (!conn) return kConnectFailed;
  Builder b(Dialect::MySQL, columns, hooksFor(conn));
  b.recordShape();
  b.append("UPDATE ");
  tableOf(b, n);
  b.updateAssignments();
  size_t whereAt = b.sql.size();
  if (!b.searchCriteria(datasourceUpdate, false)) return -9958;
  if (b.failed()) return unrepresentable(request);
  setStatement(request, conn, b.sql);
  if (statementOnly(request)) return 0;
  Execution run(request, conn);
  if (run.run(b)) {
    unsigned long long affected = run.affected();
    setCount(request, affected);
    if (affected && columns.max > 0) readBack(request, conn, columns, n, b.sql.substr(whereAt), true);
  }
  return run.error();
}

osError remove(vessa_request_t_* request) {
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  Names n = namesOf(request);
  MYSQL* conn = connect(request, columns, n);
  if (!conn) return kConnectFailed;
  Builder b(Dialect::MySQL, columns, hooksFor(conn));
  b.recordShape();
  b.append("DELETE FROM ");
  tableOf(b, n);
  if (!b.searchCriteria(datasourceDelete, false)) return -9957;
  if (b.failed()) return unrepresentable(request);
  setStatement(request, conn, b.sql);
  if (statementOnly(request)) return 0;
  Execution run(request, conn);
  if (run.run(b)) setCount(request, run.affected());
  return run.error();
}

osError info(vessa_request_t_* request) {
  Names n = namesOf(request);
  if (n.table.empty()) return 0;
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  MYSQL* conn = connect(request, columns, n);
  if (!conn) return kConnectFailed;
  Builder b(Dialect::MySQL, columns, hooksFor(conn));
  b.append("SELECT * FROM ");
  tableOf(b, n);
  b.append(" WHERE 1=0");
  if (b.failed()) return unrepresentable(request);
  setStatement(request, conn, b.sql);
  if (statementOnly(request)) return 0;
  if (run(conn, b.sql)) {
    if (MYSQL_RES* result = mysql_store_result(conn)) {
      addColumns(request, result, conn, n.database, n.table);
      mysql_free_result(result);
    }
  }
  return errorCheck(request, conn);
}

}  // namespace mysqlds
