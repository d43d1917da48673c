// Result sets handed to the request: column descriptions (with the allowed
// values of enum and set columns) and rows.
#include <cstdlib>
#include <vector>

#include "modules/MySQLDS/mysqlds.h"

namespace mysqlds {

namespace {

constexpr unsigned int kBinaryFlag = 128;
constexpr unsigned int kEnumFlag = 256;
constexpr unsigned int kSetFlag = 2048;
// The number of the character set of bytes, which BINARY and VARBINARY
// columns are in.
constexpr unsigned int kBinarySet = 63;

// The allowed values of an enum or set column, read from its type text
// ("enum('a','it''s')"), which quotes each value, doubles its quotes and
// writes a backslash, a newline, a return and a NUL as \\, \n, \r and \0.
std::vector<std::string> valueList(const std::string& type) {
  std::vector<std::string> values;
  size_t i = type.rfind("enum(", 0) == 0 ? 5 : type.rfind("set(", 0) == 0 ? 4 : std::string::npos;
  while (i < type.size() && type[i] == '\'') {
    std::string value;
    for (++i; i < type.size(); ++i) {
      char c = type[i];
      if (c == '\'') {
        if (i + 1 < type.size() && type[i + 1] == '\'') {
          value += c;
          ++i;
          continue;
        }
        break;
      }
      if (c == '\\' && i + 1 < type.size()) {
        c = type[++i];
        c = c == 'n' ? '\n' : c == 'r' ? '\r' : c == '0' ? '\0' : c;
      }
      value += c;
    }
    values.push_back(value);
    // Past the closing quote and the comma or parenthesis after it.
    i += 2;
  }
  return values;
}

// The allowed values of a column of the table, as the server describes it.
std::vector<std::string> grabValueList(MYSQL* conn, const std::string& column, const std::string& database,
                                       const std::string& table) {
  std::vector<std::string> values;
  sqlbuild::Request none;
  sqlbuild::Builder b(sqlbuild::Dialect::MySQL, none, hooksFor(conn));
  sqlbuild::Column field;
  field.present = true;
  field.data = column;
  b.append("SHOW COLUMNS FROM ").quotedName(table).append(" FROM ").quotedName(database).append(" WHERE Field = ");
  b.literal(field, VESSA_TYPE_NULL, false);
  if (b.failed() || !run(conn, b.sql)) return values;
  MYSQL_RES* result = mysql_store_result(conn);
  if (!result) return values;
  MYSQL_ROW row = mysql_num_fields(result) >= 2 ? mysql_fetch_row(result) : nullptr;
  if (row && row[1])
    for (const std::string& value : valueList(std::string(row[1], mysql_fetch_lengths(result)[1])))
      values.push_back(fromConnection(conn, value));
  mysql_free_result(result);
  return values;
}

}  // namespace

uint32_t columnType(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_YEAR: return vcapi_datasourceTypeDate;
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_INT24: return vcapi_datasourceTypeInteger;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE: return vcapi_datasourceTypeDecimal;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return field.flags & kBinaryFlag ? vcapi_datasourceTypeBlob : vcapi_datasourceTypeString;
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_STRING: return field.charsetnr == kBinarySet ? vcapi_datasourceTypeBlob : vcapi_datasourceTypeString;
    default: return vcapi_datasourceTypeString;
  }
}

void addColumns(vessa_request_t_* request, MYSQL_RES* result, MYSQL* conn, const std::string& database,
                const std::string& table) {
  addColumns(request, mysql_fetch_fields(result), mysql_num_fields(result), conn, database, table);
}

void addColumns(vessa_request_t_* request, const MYSQL_FIELD* fields, unsigned int count, MYSQL* conn,
                const std::string& database, const std::string& table) {
  bool utf8 = !converterOf(conn);
  for (const MYSQL_FIELD* field = fields; field < fields + count; ++field) {
    // A UTF-8 connection's names are the client's own text, which ends in a
    // NUL: they need no converted copy.
    std::string converted = utf8 ? std::string() : fromConnection(conn, std::string_view(field->name, field->name_length));
    const char* name = utf8 ? field->name : converted.c_str();
    int32_t nullable = field->flags & NOT_NULL_FLAG ? 0 : 1;
    uint32_t type = columnType(*field);
    if (!database.empty() && !table.empty() && field->name_length && field->flags & (kEnumFlag | kSetFlag)) {
      std::vector<std::string> values = grabValueList(conn, name, database, table);
      std::vector<const char*> texts;
      for (const std::string& v : values) texts.push_back(v.c_str());
      vessa_addColumnInfo2(request, name, nullable, type, vcapi_datasourceProtectionNone, texts.data(),
                           static_cast<int32_t>(texts.size()));
    } else {
      vessa_addColumnInfo(request, name, nullable, type, vcapi_datasourceProtectionNone);
    }
  }
}

void addRow(vessa_request_t_* request, MYSQL* conn, const MYSQL_FIELD* fields, const char** values,
            const uint32_t* lengths, unsigned int count) {
  if (!converterOf(conn)) {
    vessa_addResultRow(request, values, lengths, static_cast<int32_t>(count));
    return;
  }
  // The runtime would read text in the table's encoding, and MySQL's latin1
  // is windows-1252, not ISO-8859-1: on a connection whose set is not UTF-8
  // the module makes the values itself.
  std::vector<vessa_type_t_*> handles(count);
  for (unsigned int i = 0; i < count; ++i) {
    const char* v = values[i];
    if (!v) {
      vessa_typeAllocNull(request, &handles[i]);
      continue;
    }
    switch (columnType(fields[i])) {
      case vcapi_datasourceTypeInteger:
        // An unsigned BIGINT's upper half is past the signed numbers.
        if (fields[i].flags & UNSIGNED_FLAG)
          vessa_typeAllocUnsignedInteger(request, &handles[i], std::strtoull(v, nullptr, 10));
        else
          vessa_typeAllocInteger(request, &handles[i], std::strtoll(v, nullptr, 10));
        break;
      case vcapi_datasourceTypeDecimal: vessa_typeAllocDecimal(request, &handles[i], std::strtod(v, nullptr)); break;
      case vcapi_datasourceTypeBlob: vessa_typeAllocStringConv(request, &handles[i], v, lengths[i], "BINARY"); break;
      default: {
        std::string text = fromConnection(conn, std::string_view(v, lengths[i]));
        vessa_typeAllocString(request, &handles[i], text.data(), static_cast<uint32_t>(text.size()));
      }
    }
  }
  vessa_addResultRow2(request, handles.data(), static_cast<int32_t>(count));
}

void addRows(vessa_request_t_* request, MYSQL* conn, MYSQL_RES* result, long long skip, long long max) {
  if (skip > 0) mysql_data_seek(result, static_cast<unsigned long long>(skip));
  unsigned int count = mysql_num_fields(result);
  const MYSQL_FIELD* fields = mysql_fetch_fields(result);
  std::vector<uint32_t> lengths(count);
  for (long long added = 0; added < max; ++added) {
    MYSQL_ROW row = mysql_fetch_row(result);
    if (!row) break;
    unsigned long* sizes = mysql_fetch_lengths(result);
    for (unsigned int i = 0; i < count; ++i) lengths[i] = static_cast<uint32_t>(sizes[i]);
    addRow(request, conn, fields, const_cast<const char**>(row), lengths.data(), count);
  }
}

}  // namespace mysqlds
