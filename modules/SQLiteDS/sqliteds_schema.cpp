// Names, TableNames and Info: the files of the host folder, the tables of a
// database and the columns of a table.
#include <dirent.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "modules/SQLiteDS/sqliteds_actions.h"
#include "modules/SQLiteDS/sqliteds_connect.h"
#include "modules/sqlbuild/sqlbuild.h"

namespace sqliteds {
namespace {

// A file name as UTF-8 in composed (NFC) form; bytes that are no UTF-8 come
// back as U+FFFD.
std::string normalized(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(name);
  if (U_FAILURE(status)) return name;
  icu::UnicodeString composed = nfc->normalize(text, status);
  if (U_FAILURE(status)) return name;
  std::string out;
  composed.toUTF8String(out);
  return out;
}

// Compiles exactly one statement: a tail that holds more is refused, so the
// text can run nothing besides it.
RunResult compileOne(sqlite3* db, const std::string& sql, sqlite3_stmt** statement) {
  const char* tail = nullptr;
  RunResult r;
  r.code = sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), statement, &tail);
  if (r.code == SQLITE_OK && tail && *tail) {
    sqlite3_finalize(*statement);
    *statement = nullptr;
    r.code = SQLITE_ERROR;
    r.message = "The statement holds more than one statement.";
    return r;
  }
  if (r.code != SQLITE_OK) r.message = sqlite3_errmsg(db);
  return r;
}

// Runs one compiled query in the attempt loop, handing each row to onRow.
template <class OnRow>
RunResult eachRow(sqlite3* db, const std::string& sql, OnRow onRow) {
  RunResult result;
  withAttempts([&] {
    sqlite3_stmt* statement = nullptr;
    result = compileOne(db, sql, &statement);
    if (result.code != SQLITE_OK) return result.code;
    int rc;
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) onRow(statement);
    if (rc != SQLITE_DONE) {
      result.code = rc;
      result.inStep = true;
      result.message = sqlite3_errmsg(db);
    }
    sqlite3_finalize(statement);
    return result.code;
  });
  return result;
}

std::string textAt(sqlite3_stmt* statement, int column) {
  const unsigned char* text = sqlite3_column_text(statement, column);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(sqlite3_column_bytes(statement, column)))
              : std::string();
}

uint32_t declaredType(std::string declared) {
  std::transform(declared.begin(), declared.end(), declared.begin(), [](unsigned char c) { return std::tolower(c); });
  auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
  if (has("char") || has("clob") || has("text")) return VESSA_TYPE_TEXT;
  if (has("blob")) return VESSA_TYPE_BLOB;
  if (has("real") || has("floa") || has("doub")) return VESSA_TYPE_DOUB;
  return VESSA_TYPE_LONG;
}

}  // namespace

osError namesAction(vessa_request_t_* request) {
  vessa_value_t host{};
  vessa_getDataHost(request, &host, nullptr);
  std::string folder = host.name ? std::string(host.name, host.nameLength) : std::string();
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') names.push_back(normalized(entry->d_name));
    closedir(dir);
  }
  // The folder's order is the file system's: sorted, a listing stays the same.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) vessa_addDataSourceResultUTF8(request, name.c_str());
  vessa_addDataSourceResult(request, ":memory:");
  return 0;
}

osError tableNamesAction(vessa_request_t_* request) {
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  RunResult r = eachRow(db, "select name from sqlite_master where type='table'", [&](sqlite3_stmt* statement) {
    vessa_addDataSourceResultUTF8(request, textAt(statement, 0).c_str());
  });
  return r.code == SQLITE_OK ? 0 : reportFailure(request, r);
}

osError infoAction(vessa_request_t_* request) {
  vessa_value_t table{};
  vessa_getTableName(request, &table);
  if (!table.name || table.nameLength == 0) return 0;
  sqlite3* db = doConnect(request);
  if (!db) return notConnected(request);
  sqlbuild::Request none;
  sqlbuild::Builder b(sqlbuild::Dialect::SQLite, none);
  b.append("PRAGMA table_info(").quotedName(std::string_view(table.name, table.nameLength)).append(")");
  const std::string& sql = b.sql;
  if (statementOnly(request, sql)) return 0;
  RunResult r = eachRow(db, sql, [&](sqlite3_stmt* statement) {
    // The not-null field is 1 for a NOT NULL column.
    int nullable = textAt(statement, 3) == "0" ? 1 : 0;
    vessa_addColumnInfo(request, textAt(statement, 1).c_str(), nullable, declaredType(textAt(statement, 2)),
                        vcapi_datasourceProtectionNone);
  });
  return r.code == SQLITE_OK ? 0 : reportFailure(request, r);
}

}  // namespace sqliteds
