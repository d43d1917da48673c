// Running SQL on a connection (see the header).
#include "modules/SQLiteDS/sqliteds_run.h"

#include <unistd.h>

#include <charconv>

namespace sqliteds {

std::atomic<int32_t> gSQLiteSleepMillis{100};
std::atomic<int32_t> gSQLiteSleepTries{200};

void sleepAfterBusy(int32_t millis) { usleep(static_cast<useconds_t>(millis) * 1000); }

namespace {

// SQLite writes a double with 15 significant digits, which hold most but
// not every one: one that needs 16 or 17 to read back as itself gets them
// here, in SQLite's form (a point or an exponent always). False for one
// that 15 hold, whose SQLite text reads back exactly.
bool writeWideDouble(double value, std::array<char, 32>& out, uint32_t* length) {
  char* begin = out.data();
  char* last = begin + out.size() - 3;  // room for ".0" and the NUL
  char* end = std::to_chars(begin, last, value, std::chars_format::scientific).ptr;
  int significant = 0;
  for (char* c = begin; c < end && *c != 'e'; ++c) significant += *c >= '0' && *c <= '9';
  if (significant <= 15) return false;
  end = std::to_chars(begin, last, value, std::chars_format::general, significant).ptr;
  if (std::find_if(begin, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
    *end++ = '.';
    *end++ = '0';
  }
  *end = '\0';
  *length = static_cast<uint32_t>(end - begin);
  return true;
}

}  // namespace

void RowState::take(sqlite3_stmt* statement, bool hasRow) {
  int columns = sqlite3_column_count(statement);
  if (seen == 0) {
    for (int i = 0; i < columns; ++i) {
      uint32_t type = VESSA_TYPE_TEXT;
      if (hasRow) switch (sqlite3_column_type(statement, i)) {
          case SQLITE_INTEGER: type = VESSA_TYPE_LONG; break;
          case SQLITE_FLOAT: type = VESSA_TYPE_DOUB; break;
          case SQLITE_BLOB: type = VESSA_TYPE_BLOB; break;
          default: break;
        }
      const char* name = sqlite3_column_name(statement, i);
      vessa_addColumnInfo(request, name ? name : "", 1, type, vcapi_datasourceProtectionNone);
    }
  }
  if (!hasRow) return;
  ++seen;
  if (skip >= 0 && seen <= static_cast<uint32_t>(skip)) return;
  if (max >= 0 && added >= static_cast<uint32_t>(max)) return;
  ++added;
  fields_.resize(static_cast<size_t>(columns));
  lengths_.resize(static_cast<size_t>(columns));
  numbers_.resize(static_cast<size_t>(columns));
  // The row is read under the connection's lock, taken once here rather than
  // by each of the column calls below.
  sqlite3_mutex* lock = sqlite3_db_mutex(sqlite3_db_handle(statement));
  sqlite3_mutex_enter(lock);
  for (int i = 0; i < columns; ++i) {
    int type = sqlite3_column_type(statement, i);
    if (type == SQLITE_NULL) {
      fields_[i] = nullptr;
      lengths_[i] = 0;
      continue;
    }
    if (type == SQLITE_INTEGER) {
      // Written here as SQLite would write it, without converting the value
      // in the statement to text first; ended by a NUL, as SQLite's texts are.
      char* digits = numbers_[i].data();
      char* end = std::to_chars(digits, digits + numbers_[i].size() - 1, sqlite3_column_int64(statement, i)).ptr;
      *end = '\0';
      fields_[i] = digits;
      lengths_[i] = static_cast<uint32_t>(end - digits);
      continue;
    }
    if (type == SQLITE_FLOAT && writeWideDouble(sqlite3_column_double(statement, i), numbers_[i], &lengths_[i])) {
      fields_[i] = numbers_[i].data();
      continue;
    }
    const void* bytes = type == SQLITE_BLOB ? sqlite3_column_blob(statement, i) : sqlite3_column_text(statement, i);
    lengths_[i] = static_cast<uint32_t>(sqlite3_column_bytes(statement, i));
    // An empty blob comes back as a null pointer; it is a value all the same.
    fields_[i] = bytes ? static_cast<const char*>(bytes) : "";
  }
  sqlite3_mutex_leave(lock);
  vessa_addResultRow(request, fields_.data(), lengths_.data(), columns);
}

void RowState::startNewSet(sqlite3* db) {
  vessa_setRowID64(request, sqlite3_last_insert_rowid(db));
  vessa_setNumRowsFound(request, static_cast<int32_t>(seen));
  vessa_addResultSet(request);
  seen = added = 0;
}

namespace {

RunResult failure(sqlite3* db, int code, bool inStep) {
  RunResult r;
  r.code = code;
  r.inStep = inStep;
  const char* text = sqlite3_errmsg(db);
  r.message = text ? text : "";
  return r;
}

// One attempt at the statements from *position on; *position moves past
// every statement that completed, so a busy retry resumes where it stopped.
// With newSets a completed statement leaves *setPending, so that the next
// one starts its result set once, however often a busy file retries it.
RunResult attemptStatements(sqlite3* db, const std::string& sql, size_t* position, RowState& rows, bool newSets,
                            bool* setPending) {
  const char* begin = sql.c_str();
  const char* end = begin + sql.size();
  while (begin + *position < end) {
    const char* text = begin + *position;
    const char* tail = nullptr;
    sqlite3_stmt* statement = nullptr;
    // The length counts the terminating NUL, which tells SQLite the text
    // ends there and spares it a copy of the statement.
    int rc = sqlite3_prepare_v2(db, text, static_cast<int>(end - text) + 1, &statement, &tail);
    if (rc != SQLITE_OK) return failure(db, rc, false);
    if (!statement) {  // only white space or a comment was left
      *position = static_cast<size_t>(tail - begin);
      continue;
    }
    if (*setPending) {
      rows.startNewSet(db);
      *setPending = false;
    }
    RunResult r = stepStatement(db, statement, rows);
    sqlite3_finalize(statement);
    if (r.code != SQLITE_OK) return r;
    *setPending = newSets;
    *position = static_cast<size_t>(tail - begin);
  }
  return RunResult{};
}

}  // namespace

RunResult nulInSQL() {
  RunResult r;
  r.code = SQLITE_ERROR;
  r.message = "The SQL text holds a NUL character.";
  return r;
}

RunResult runStatements(sqlite3* db, const std::string& sql, RowState& rows, bool newSets) {
  // SQLite would take what follows a NUL for no statement at all, again and
  // again.
  if (sql.find('\0') != std::string::npos) return nulInSQL();
  size_t position = 0;
  bool setPending = false;
  bool outsideTransaction = sqlite3_get_autocommit(db) != 0;
  RunResult result;
  withAttempts([&] {
    result = attemptStatements(db, sql, &position, rows, newSets, &setPending);
    return result.code;
  });
  // A text that began a transaction and failed before its end rolls it
  // back: left open, it would hold the file's lock and take in the
  // connection's later statements, whose changes its close then dropped.
  if (result.code != SQLITE_OK && outsideTransaction && !sqlite3_get_autocommit(db))
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  return result;
}

RunResult stepStatement(sqlite3* db, sqlite3_stmt* statement, RowState& rows) {
  // A busy step keeps the rows already handed over: a retry goes on stepping.
  for (;;) {
    int rc = sqlite3_step(statement);
    if (rc == SQLITE_ROW) {
      rows.take(statement, true);
      continue;
    }
    if (rc == SQLITE_DONE) {
      rows.take(statement, false);
      return RunResult{};
    }
    RunResult r = failure(db, rc, true);
    sqlite3_reset(statement);
    return r;
  }
}

}  // namespace sqliteds
