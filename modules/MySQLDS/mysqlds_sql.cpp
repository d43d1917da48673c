// SQL a script writes itself: plain ExecSQL (several statements, one result
// set each) and prepared statements with values bound by their type.
#include <strings.h>

#include <algorithm>
#include <vector>

#include "modules/MySQLDS/mysqlds.h"

namespace mysqlds {

namespace {

// The script's SQL text in the connection's set.
bool sqlText(MYSQL* conn, const vessa_value_t* value, std::string& out) {
  return toConnection(conn, std::string_view(value->data, value->dataLength), out);
}

// What one bound parameter points at.
struct Parameter {
  double decimal = 0;
  long long integer = 0;
  std::string text;
};

// Binds one input column's value by its type; a column that cannot be read
// stays unbound (all zero).
osError bindParameter(vessa_request_t_* request, MYSQL* conn, int32_t index, MYSQL_BIND& bind, Parameter& p) {
  vessa_value_t v{};
  vessa_type_t_* handle = nullptr;
  if (vessa_getInputColumn3(request, index, &v, &handle) != 0 || !handle) return 0;
  if (vessa_typeIsA(request, handle, VESSA_TYPE_DOUB) == 0) {
    vessa_typeGetDecimal(request, handle, &p.decimal);
    bind.buffer_type = MYSQL_TYPE_DOUBLE;
    bind.buffer = &p.decimal;
    return 0;
  }
  vessa_value_t s{};
  if (vessa_typeIsA(request, handle, VESSA_TYPE_LONG) == 0) {
    int64_t n = 0;
    vessa_typeGetInteger(request, handle, &n);
    vessa_typeGetString(request, handle, &s);
    // An integer past 64 bits goes as its digits, below, as text does.
    if (sqlbuild::sameInteger(std::string_view(s.data ? s.data : "", s.dataLength), n)) {
      p.integer = n;
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &p.integer;
      return 0;
    }
  }
  if (vessa_typeIsA2(request, handle, "bytes") == 0) {
    vessa_typeGetString(request, handle, &s);
    p.text.assign(s.name ? s.name : "", s.nameLength);
    bind.buffer_type = MYSQL_TYPE_LONG_BLOB;
  } else {
    vessa_value_t typeName{};
    vessa_typeGetName(request, handle, &typeName);
    if (typeName.name && strcasecmp(typeName.name, "null") == 0) {
      bind.buffer_type = MYSQL_TYPE_NULL;
      return 0;
    }
    vessa_typeGetString(request, handle, &s);
    if (!toConnection(conn, std::string_view(s.data ? s.data : "", s.dataLength), p.text))
      return refuse(request, VESSA_CAPI_INVALID, kUnrepresentable);
    bind.buffer_type = MYSQL_TYPE_VAR_STRING;
  }
  bind.buffer = p.text.data();
  bind.buffer_length = static_cast<unsigned long>(p.text.size());
  return 0;
}

// Rows of an executed statement: every column fetched as text into a block
// of its own (the result is bound without buffers, so each fetch of a row
// with values reports truncation). Rows that cannot be read, as those of a
// statement the server ends part way, fail with the server's error.
osError addStatementRows(vessa_request_t_* request, MYSQL* conn, MYSQL_STMT* stmt, MYSQL_RES* meta) {
  unsigned int count = mysql_num_fields(meta);
  const MYSQL_FIELD* described = mysql_fetch_fields(meta);
  std::vector<MYSQL_BIND> binds(count);
  std::vector<unsigned long> lengths(count);
  std::vector<my_bool> nulls(count);
  for (unsigned int i = 0; i < count; ++i) {
    binds[i] = MYSQL_BIND{};
    binds[i].buffer_type = MYSQL_TYPE_VAR_STRING;
    binds[i].length = &lengths[i];
    binds[i].is_null = &nulls[i];
  }
  if (mysql_stmt_bind_result(stmt, binds.data()) || mysql_stmt_store_result(stmt)) {
    if (mysql_stmt_errno(stmt)) return reportError(request, mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    return errorCheck(request, conn);
  }
  vessa_setNumRowsFound(request, static_cast<int32_t>(mysql_stmt_num_rows(stmt)));
  int32_t skip = 0, max = 0;
  vessa_getSkipRows(request, &skip);
  vessa_getMaxRows(request, &max);
  if (skip > 0) mysql_stmt_data_seek(stmt, static_cast<unsigned long long>(skip));
  std::vector<std::string> fields(count);
  std::vector<const char*> pointers(count);
  std::vector<uint32_t> sizes(count);
  for (int32_t added = 0; added < max; ++added) {
    int rc = mysql_stmt_fetch(stmt);
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) break;
    for (unsigned int i = 0; i < count; ++i) {
      if (nulls[i]) {
        pointers[i] = nullptr;
        sizes[i] = 0;
        continue;
      }
      // A number's length is not known before it is written as text, so
      // its block has room for any number.
      size_t room = std::max<size_t>(lengths[i], 64) + 1;
      fields[i].assign(room, '\0');
      MYSQL_BIND column{};
      column.buffer_type = MYSQL_TYPE_VAR_STRING;
      column.buffer = fields[i].data();
      column.buffer_length = static_cast<unsigned long>(room);
      unsigned long got = 0;
      column.length = &got;
      if (mysql_stmt_fetch_column(stmt, &column, i, 0)) got = 0;
      pointers[i] = fields[i].data();
      sizes[i] = static_cast<uint32_t>(std::min<size_t>(got, room - 1));
    }
    addRow(request, conn, described, pointers.data(), sizes.data(), count);
  }
  return 0;
}

osError execute(vessa_request_t_* request, MYSQL* conn, MYSQL_STMT* stmt) {
  unsigned long wanted = mysql_stmt_param_count(stmt);
  int32_t given = 0;
  vessa_getInputColumnCount(request, &given);
  if (wanted && static_cast<unsigned long>(given) != wanted)
    return refuse(request, VESSA_CAPI_INVALID, "The number of placeholders did not match the number of input values.");
  std::vector<MYSQL_BIND> binds(wanted);
  std::vector<Parameter> parameters(wanted);
  for (unsigned long i = 0; i < wanted; ++i) {
    binds[i] = MYSQL_BIND{};
    if (osError e = bindParameter(request, conn, static_cast<int32_t>(i), binds[i], parameters[i])) return e;
  }
  if (wanted && mysql_stmt_bind_param(stmt, binds.data())) return refuse(request, 1, mysql_stmt_error(stmt));
  if (int rc = mysql_stmt_execute(stmt)) return refuse(request, rc, mysql_stmt_error(stmt));
  vessa_setRowIDUnsigned64(request, mysql_stmt_insert_id(stmt));
  setCount(request, mysql_stmt_affected_rows(stmt));
  osError result = 0;
  if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt)) {
    addColumns(request, meta, conn, "", "");
    result = addStatementRows(request, conn, stmt, meta);
    mysql_free_result(meta);
    mysql_stmt_free_result(stmt);
  }
  return result;
}

}  // namespace

osError execSQL(vessa_request_t_* request, const vessa_value_t* value) {
  if (!value) return 0;
  if (!value->data || !value->dataLength) return executePrepared(request);
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  MYSQL* conn = connect(request, columns, namesOf(request));
  if (!conn) return kConnectFailed;
  uint8_t only = 0;
  vessa_getIsStatementOnly(request, &only);
  if (only) return 0;
  std::string sql;
  if (!sqlText(conn, value, sql)) return refuse(request, VESSA_CAPI_INVALID, kUnrepresentable);
  // The script's SQL may change the database or the set.
  forgetState(request);
  if (run(conn, sql)) {
    for (;;) {
      MYSQL_RES* result = mysql_store_result(conn);
      // Rows that could not be read end the run: the next result would
      // clear their failure.
      if (!result && mysql_field_count(conn) != 0) break;
      vessa_setRowIDUnsigned64(request, mysql_insert_id(conn));
      setCount(request, mysql_affected_rows(conn));
      if (result) {
        addColumns(request, result, conn, "", "");
        vessa_setNumRowsFound(request, static_cast<int32_t>(mysql_num_rows(result)));
        addRows(request, conn, result, columns.skip, columns.max);
        mysql_free_result(result);
      }
      if (mysql_next_result(conn) != 0) break;
      vessa_addResultSet(request);
    }
  }
  return errorCheck(request, conn);
}

osError executePrepared(vessa_request_t_* request) {
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  MYSQL* conn = connect(request, columns, namesOf(request));
  if (!conn) return kConnectFailed;
  MYSQL_STMT* stmt = sqlbuild::preparedOf<MYSQL_STMT>(request);
  if (!stmt) return refuse(request, VESSA_CAPI_INVALID, "Could not find prepared statement.");
  forgetState(request);
  osError result = execute(request, conn, stmt);
  mysql_stmt_reset(stmt);
  return result;
}

osError prepareSQL(vessa_request_t_* request, const vessa_value_t* value) {
  if (!value || !value->data || !value->dataLength) return 0;
  sqlbuild::Request columns = sqlbuild::readRequest(request);
  MYSQL* conn = connect(request, columns, namesOf(request));
  if (!conn) return kConnectFailed;
  unprepareSQL(request);
  MYSQL_STMT* stmt = mysql_stmt_init(conn);
  if (!stmt) return refuse(request, kNotMade, "Could not allocate MYSQL_STMT.");
  std::string sql;
  if (!sqlText(conn, value, sql)) {
    mysql_stmt_close(stmt);
    return refuse(request, VESSA_CAPI_INVALID, kUnrepresentable);
  }
  if (int rc = mysql_stmt_prepare(stmt, sql.data(), sql.size())) {
    vessa_setResultMessage(request, mysql_stmt_error(stmt));
    mysql_stmt_close(stmt);
    return rc;
  }
  vessa_setDSPreparedPtr(request, reinterpret_cast<int64_t>(stmt));
  connectionOf(request)->prepared.assign(value->data, value->dataLength);
  return 0;
}

osError unprepareSQL(vessa_request_t_* request) {
  if (MYSQL_STMT* stmt = sqlbuild::preparedOf<MYSQL_STMT>(request)) mysql_stmt_close(stmt);
  vessa_setDSPreparedPtr(request, 0);
  if (Connection* c = connectionOf(request)) c->prepared.clear();
  return 0;
}

// The prepared statement belongs to the connection, so it goes with it.
osError closeConnection(vessa_request_t_* request) {
  unprepareSQL(request);
  if (Connection* c = connectionOf(request)) {
    dropStatements(c);
    mysql_close(c->mysql);
    delete c;
  }
  vessa_setDSConnection(request, 0);
  return 0;
}

}  // namespace mysqlds
