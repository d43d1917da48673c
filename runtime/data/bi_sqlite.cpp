// The sqlite3 and sqlite3_stmt types: one method per SQLite call over a
// connection or a prepared statement, text passing as UTF-16 both ways, and
// the SQL functions sqrt, pow and distance that a connection adds on request.
#include <sqlite3.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/calls/vessa9_intparam.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/text/vessa9_icutext.h"
#include "runtime/text/vessa9_native_backed.h"
#include "runtime/types/bi_integer.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

tag* sqliteStmtTag = nullptr;
// VESSA9_PRINT_SQLITE_OPENCLOSE, read once at registration.
bool sqliteTraceOpenClose = false;

// The holders stay with their objects; only the handle in them changes. A
// copy gets a holder of its own without a handle, so that two objects never
// share one.
struct SqliteDbHolder {
  sqlite3* db = nullptr;
};
struct SqliteStmtHolder {
  sqlite3_stmt* stmt = nullptr;
};

void* newSqliteDbHolder(void*) { return new SqliteDbHolder; }
void* newSqliteStmtHolder(void*) { return new SqliteStmtHolder; }

void traceSqliteClose(sqlite3* db) {
  if (sqliteTraceOpenClose) {
    std::printf("sqlite3: close 0x%lX\n", reinterpret_cast<unsigned long>(db));
    std::fflush(stdout);
  }
}

// close_v2 leaves the connection to its statements until the last of them
// is finalized, so the collector may free either first.
void closeSqliteDb(SqliteDbHolder& h) {
  if (!h.db) return;
  traceSqliteClose(h.db);
  sqlite3_close_v2(h.db);
  h.db = nullptr;
}

void finalize_sqlite_db(void* data) {
  auto* h = static_cast<SqliteDbHolder*>(data);
  closeSqliteDb(*h);
  delete h;
}

void finalize_sqlite_stmt(void* data) {
  auto* h = static_cast<SqliteStmtHolder*>(data);
  sqlite3_finalize(h->stmt);
  delete h;
}

SqliteDbHolder& dbHolderOf(vessa_thread** slot, protean object) {
  return nativeHolder<SqliteDbHolder>(slot, object, &newSqliteDbHolder, &finalize_sqlite_db);
}
SqliteStmtHolder& stmtHolderOf(vessa_thread** slot, protean object) {
  return nativeHolder<SqliteStmtHolder>(slot, object, &newSqliteStmtHolder, &finalize_sqlite_stmt);
}

void* dbNotOpen(vessa_thread** slot) { return prim_dispatch_failure(slot, -1, u"SQLite3 database must be open"); }
void* stmtNotPrepared(vessa_thread** slot) {
  return prim_dispatch_failure(slot, -1, u"First parameter must be a sqlite3_stmt");
}

// A new string of SQLite's zero-terminated UTF-16 text (empty for none).
// The text is asked for after the string is made: the allocation may run
// finalizers, though never this object's.
template <class Text>
void* returnSqliteText(vessa_thread** slot, Text text) {
  vessa_string* s = newString(slot);
  if (const void* units = text()) s->text.appendU(static_cast<const char16_t*>(units));
  return nativeReturn(slot, object_word(s));
}

void* sqliteFailure(vessa_thread** slot, int code, const void* message) {
  unistring_t text;
  if (message) text.appendU(static_cast<const char16_t*>(message));
  return raiseFailure(slot, code, std::move(text));
}

// The UTF-16 form of the i-th argument, zero-terminated.
icu::UnicodeString utf16Arg(vessa_thread** slot, uint32_t i) { return icuText(stringArg(slot, i)); }

// SQLite reads a path or an SQL text only up to its first NUL: one inside
// would open another file than the script named, or prepare a shorter
// statement (a DELETE without its WHERE), so such a text is refused with
// the code and SQLite's own text for it.
bool holdsNul(const icu::UnicodeString& text) { return text.indexOf(char16_t(0)) >= 0; }
void* refuseNulText(vessa_thread** slot, int code) {
  unistring_t text;
  text.appendC(sqlite3_errstr(code));
  return raiseFailure(slot, code, std::move(text));
}

// ---- sqlite3

void* sqlite3_open_native(vessa_thread** slot) {
  icu::UnicodeString path = utf16Arg(slot, 0);
  if (holdsNul(path)) return refuseNulText(slot, SQLITE_CANTOPEN);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open16(path.getTerminatedBuffer(), &db);
  if (rc != SQLITE_OK) {
    // The message belongs to the handle open16 gave back, which is closed
    // once the message has been copied.
    unistring_t text;
    if (const void* m = sqlite3_errmsg16(db)) text.appendU(static_cast<const char16_t*>(m));
    sqlite3_close_v2(db);
    return raiseFailure(slot, rc, std::move(text));
  }
  if (sqliteTraceOpenClose) {
    std::string utf8;
    path.toUTF8String(utf8);
    std::printf("sqlite3: open %d 0x%lX %s\n", 0, reinterpret_cast<unsigned long>(db), utf8.c_str());
    std::fflush(stdout);
  }
  SqliteDbHolder& h = dbHolderOf(slot, nativeSelf(slot));
  closeSqliteDb(h);
  h.db = db;
  return returnVoid(slot);
}

void* sqlite3_close_native(vessa_thread** slot) {
  closeSqliteDb(dbHolderOf(slot, nativeSelf(slot)));
  return returnVoid(slot);
}

void* sqlite3_prepare_native(vessa_thread** slot) {
  sqlite3* db = dbHolderOf(slot, nativeSelf(slot)).db;
  if (!db) return dbNotOpen(slot);
  icu::UnicodeString sql = utf16Arg(slot, 0);
  if (holdsNul(sql)) return refuseNulText(slot, SQLITE_MISUSE);
  sqlite3_stmt* stmt = nullptr;
  const void* tail = nullptr;
  // Only the first statement is prepared; the tail is not looked at.
  const int rc = sqlite3_prepare16_v2(db, sql.getTerminatedBuffer(), sql.length() * 2, &stmt, &tail);
  if (rc != SQLITE_OK) return sqliteFailure(slot, rc, sqlite3_errmsg16(db));
  if (!stmt) return prim_dispatch_failure(slot, -1, u"Unable to prepare statement");
  protean result = prim_ascopy_name(slot, sqliteStmtTag);
  stmtHolderOf(slot, result).stmt = stmt;
  return nativeReturn(slot, result);
}

// The connection's methods that need an open handle and answer a value.
template <class Answer>
void* withSqliteDb(vessa_thread** slot, Answer answer) {
  sqlite3* db = dbHolderOf(slot, nativeSelf(slot)).db;
  return db ? answer(db) : dbNotOpen(slot);
}

void* sqlite3_last_insert_rowid_native(vessa_thread** slot) {
  return withSqliteDb(slot, [&](sqlite3* db) { return returnInteger(slot, sqlite3_last_insert_rowid(db)); });
}
void* sqlite3_total_changes_native(vessa_thread** slot) {
  return withSqliteDb(slot, [&](sqlite3* db) { return returnInteger(slot, sqlite3_total_changes(db)); });
}
void* sqlite3_interrupt_native(vessa_thread** slot) {
  return withSqliteDb(slot, [&](sqlite3* db) {
    sqlite3_interrupt(db);
    return returnVoid(slot);
  });
}
void* sqlite3_errcode_native(vessa_thread** slot) {
  return withSqliteDb(slot, [&](sqlite3* db) { return returnInteger(slot, sqlite3_errcode(db)); });
}
void* sqlite3_errmsg_native(vessa_thread** slot) {
  return withSqliteDb(slot, [&](sqlite3* db) { return returnSqliteText(slot, [db] { return sqlite3_errmsg16(db); }); });
}

// ---- the SQL functions; a NULL reads as 0.0 where no NULL result is due.
void sqrtFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  sqlite3_result_double(context, std::sqrt(sqlite3_value_double(argv[0])));
}

void powFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  if (sqlite3_value_type(argv[0]) == SQLITE_NULL) return sqlite3_result_null(context);
  sqlite3_result_double(context, std::pow(sqlite3_value_double(argv[0]), sqlite3_value_double(argv[1])));
}

void distanceFunc(sqlite3_context* context, int, sqlite3_value** argv) {
  const double dx = sqlite3_value_double(argv[0]) - sqlite3_value_double(argv[2]);
  const double dy = sqlite3_value_double(argv[1]) - sqlite3_value_double(argv[3]);
  sqlite3_result_double(context, std::sqrt(dx * dx + dy * dy));
}

void* sqlite3_addmathfunctions_native(vessa_thread** slot) {
  if (sqlite3* db = dbHolderOf(slot, nativeSelf(slot)).db) {
    sqlite3_create_function(db, "sqrt", 1, SQLITE_UTF8, nullptr, &sqrtFunc, nullptr, nullptr);
    sqlite3_create_function(db, "pow", 2, SQLITE_UTF8, nullptr, &powFunc, nullptr, nullptr);
    sqlite3_create_function(db, "distance", 4, SQLITE_UTF8, nullptr, &distanceFunc, nullptr, nullptr);
  }
  return returnVoid(slot);
}

// ---- sqlite3_stmt

void* sqlite3_stmt_finalize_native(vessa_thread** slot) {
  SqliteStmtHolder& h = stmtHolderOf(slot, nativeSelf(slot));
  sqlite3_finalize(h.stmt);
  h.stmt = nullptr;
  return returnVoid(slot);
}

// The statement's methods: each needs a prepared statement.
template <class Answer>
void* withSqliteStmt(vessa_thread** slot, Answer answer) {
  sqlite3_stmt* stmt = stmtHolderOf(slot, nativeSelf(slot)).stmt;
  return stmt ? answer(stmt) : stmtNotPrepared(slot);
}

// An index argument: read as 64 bits, used as SQLite's int.
int sqliteIndexArg(vessa_thread** slot, uint32_t i) { return static_cast<int>(GetIntParam(nativeArg(slot, i))); }

// A result code, or a count, as the caller's result.
template <class Call>
void* stmtInteger(vessa_thread** slot, Call call) {
  return withSqliteStmt(slot, [&](sqlite3_stmt* stmt) { return returnInteger(slot, call(stmt)); });
}

void* sqlite3_stmt_step_native(vessa_thread** slot) { return stmtInteger(slot, sqlite3_step); }
void* sqlite3_stmt_reset_native(vessa_thread** slot) { return stmtInteger(slot, sqlite3_reset); }
void* sqlite3_stmt_column_count_native(vessa_thread** slot) { return stmtInteger(slot, sqlite3_column_count); }

void* sqlite3_stmt_bind_blob_native(vessa_thread** slot) {
  return stmtInteger(slot, [&](sqlite3_stmt* stmt) {
    const std::string& data = bytesArg(slot, 1)->buffer;
    return sqlite3_bind_blob64(stmt, sqliteIndexArg(slot, 0), data.data(), data.size(), SQLITE_TRANSIENT);
  });
}
void* sqlite3_stmt_bind_double_native(vessa_thread** slot) {
  return stmtInteger(slot, [&](sqlite3_stmt* stmt) {
    return sqlite3_bind_double(stmt, sqliteIndexArg(slot, 0), vessa_unbox_decimal(nativeArg(slot, 1)));
  });
}
void* sqlite3_stmt_bind_int_native(vessa_thread** slot) {
  return stmtInteger(slot, [&](sqlite3_stmt* stmt) {
    return sqlite3_bind_int64(stmt, sqliteIndexArg(slot, 0), GetIntParam(nativeArg(slot, 1)));
  });
}
void* sqlite3_stmt_bind_null_native(vessa_thread** slot) {
  return stmtInteger(slot, [&](sqlite3_stmt* stmt) { return sqlite3_bind_null(stmt, sqliteIndexArg(slot, 0)); });
}
void* sqlite3_stmt_bind_text_native(vessa_thread** slot) {
  return stmtInteger(slot, [&](sqlite3_stmt* stmt) {
    icu::UnicodeString text = utf16Arg(slot, 1);
    return sqlite3_bind_text16(stmt, sqliteIndexArg(slot, 0), text.getBuffer(), text.length() * 2, SQLITE_TRANSIENT);
  });
}

void* sqlite3_stmt_bind_parameter_index_native(vessa_thread** slot) {
  return withSqliteStmt(slot, [&](sqlite3_stmt* stmt) {
    // SQLite looks parameter names up in UTF-8.
    const int index = sqlite3_bind_parameter_index(stmt, stringArg(slot, 0).toString().c_str());
    if (index == 0) return prim_dispatch_failure(slot, -1, u"The indicated bind parameter name was not found");
    return returnInteger(slot, index);
  });
}

template <class Column>
void* stmtColumnText(vessa_thread** slot, Column column) {
  return withSqliteStmt(slot, [&](sqlite3_stmt* stmt) {
    const int index = sqliteIndexArg(slot, 0);
    return returnSqliteText(slot, [&] { return column(stmt, index); });
  });
}

void* sqlite3_stmt_column_name_native(vessa_thread** slot) { return stmtColumnText(slot, sqlite3_column_name16); }
void* sqlite3_stmt_column_decltype_native(vessa_thread** slot) {
  return stmtColumnText(slot, sqlite3_column_decltype16);
}
// A column's text whole, by its length: a NUL inside a bound text comes
// back as it went in.
void* sqlite3_stmt_column_text_native(vessa_thread** slot) {
  return withSqliteStmt(slot, [&](sqlite3_stmt* stmt) {
    const int index = sqliteIndexArg(slot, 0);
    vessa_string* s = newString(slot);
    if (const void* units = sqlite3_column_text16(stmt, index))
      s->text.appendU(static_cast<const char16_t*>(units),
                      static_cast<uint32_t>(sqlite3_column_bytes16(stmt, index) / 2));
    return nativeReturn(slot, object_word(s));
  });
}

void* sqlite3_stmt_column_blob_native(vessa_thread** slot) {
  return withSqliteStmt(slot, [&](sqlite3_stmt* stmt) {
    const int index = sqliteIndexArg(slot, 0);
    const auto* data = static_cast<const char*>(sqlite3_column_blob(stmt, index));
    std::string content;
    if (data) content.assign(data, static_cast<size_t>(sqlite3_column_bytes(stmt, index)));
    return returnNewBytes(slot, std::move(content));
  });
}
void* sqlite3_stmt_column_double_native(vessa_thread** slot) {
  return withSqliteStmt(slot, [&](sqlite3_stmt* stmt) {
    return nativeReturn(slot, vessa_box_decimal(sqlite3_column_double(stmt, sqliteIndexArg(slot, 0))));
  });
}
void* sqlite3_stmt_column_int64_native(vessa_thread** slot) {
  return stmtInteger(slot, [&](sqlite3_stmt* stmt) { return sqlite3_column_int64(stmt, sqliteIndexArg(slot, 0)); });
}
void* sqlite3_stmt_column_type_native(vessa_thread** slot) {
  return stmtInteger(slot, [&](sqlite3_stmt* stmt) { return sqlite3_column_type(stmt, sqliteIndexArg(slot, 0)); });
}

}  // namespace

void sqlite_init_builtins() {
  // Connections move between worker threads with their script thread, and
  // every connection of the process shares one cache; both are set before
  // the first connection is opened.
  sqlite3_config(SQLITE_CONFIG_SERIALIZED);
  sqlite3_enable_shared_cache(1);
  const char* trace = std::getenv("VESSA9_PRINT_SQLITE_OPENCLOSE");
  sqliteTraceOpenClose = trace && trace[0] == '1';

  tag* db = prim_gettag(u"sqlite3");
  sqliteStmtTag = prim_gettag(u"sqlite3_stmt");
  tag* member = prim_gettag(u"private");
  registerNativeBackedType(db, member);
  registerNativeBackedType(sqliteStmtTag, member);
  tag* st = sqliteStmtTag;
  tag* s = string_tag;
  tag* integer = integer_tag;
  vessa9_register_natives({
      {db, u"oncreate", nativeBackedOncreate, {}},
      {db, u"open", sqlite3_open_native, {s}},
      {db, u"close", sqlite3_close_native, {}},
      {db, u"prepare", sqlite3_prepare_native, {s}},
      {db, u"last_insert_rowid", sqlite3_last_insert_rowid_native, {}},
      {db, u"total_changes", sqlite3_total_changes_native, {}},
      {db, u"interrupt", sqlite3_interrupt_native, {}},
      {db, u"errcode", sqlite3_errcode_native, {}},
      {db, u"errmsg", sqlite3_errmsg_native, {}},
      {db, u"addmathfunctions", sqlite3_addmathfunctions_native, {}},
      {st, u"oncreate", nativeBackedOncreate, {}},
      {st, u"finalize", sqlite3_stmt_finalize_native, {}},
      {st, u"step", sqlite3_stmt_step_native, {}},
      {st, u"bind_blob", sqlite3_stmt_bind_blob_native, {integer, bytes_tag}},
      {st, u"bind_double", sqlite3_stmt_bind_double_native, {integer, decimal_tag}},
      {st, u"bind_int", sqlite3_stmt_bind_int_native, {integer, integer}},
      {st, u"bind_null", sqlite3_stmt_bind_null_native, {integer}},
      {st, u"bind_text", sqlite3_stmt_bind_text_native, {integer, s}},
      {st, u"bind_parameter_index", sqlite3_stmt_bind_parameter_index_native, {s}},
      {st, u"reset", sqlite3_stmt_reset_native, {}},
      {st, u"column_count", sqlite3_stmt_column_count_native, {}},
      {st, u"column_name", sqlite3_stmt_column_name_native, {integer}},
      {st, u"column_decltype", sqlite3_stmt_column_decltype_native, {integer}},
      {st, u"column_blob", sqlite3_stmt_column_blob_native, {integer}},
      {st, u"column_double", sqlite3_stmt_column_double_native, {integer}},
      {st, u"column_int64", sqlite3_stmt_column_int64_native, {integer}},
      {st, u"column_text", sqlite3_stmt_column_text_native, {integer}},
      {st, u"column_type", sqlite3_stmt_column_type_native, {integer}},
  });
}
