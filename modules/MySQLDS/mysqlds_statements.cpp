// Built statements run through statements kept prepared per shape on their
// connection, or as text: the kept statements' bounded list, binding the
// shape's values, and reading a kept statement's rows as the text protocol
// would have sent them.
#include <errmsg.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "modules/MySQLDS/mysqlds.h"

namespace mysqlds {

namespace {

// Shapes kept a connection; the least recently used makes room for a new
// one.
constexpr size_t kKept = 32;

// Whether the binary protocol's value of a column reads back as exactly the
// text protocol's: integers written again in decimal (a zero-filled one
// would lose its zeros), texts, bytes and decimals as they are. Floats,
// times, bits and anything else take the text road.
bool sameAsText(const MYSQL_FIELD& field) {
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG: return (field.flags & ZEROFILL_FLAG) == 0;
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB: return true;
    default: return false;
  }
}

bool isInteger(const MYSQL_FIELD& field) {
  return field.type == MYSQL_TYPE_TINY || field.type == MYSQL_TYPE_SHORT || field.type == MYSQL_TYPE_INT24 ||
         field.type == MYSQL_TYPE_LONG || field.type == MYSQL_TYPE_LONGLONG;
}

bool resultAsText(MYSQL_STMT* stmt) {
  unsigned int count = mysql_stmt_field_count(stmt);
  for (unsigned int i = 0; i < count; ++i)
    if (!sameAsText(stmt->fields[i])) return false;
  return true;
}

void forget(KeptStatement& k) {
  if (k.stmt) mysql_stmt_close(k.stmt);
  k = KeptStatement{};
}

// Binds the result's columns to cells: integers as 64-bit numbers of the
// column's signedness, everything else as text.
bool bindResults(KeptStatement& k) {
  unsigned int count = mysql_stmt_field_count(k.stmt);
  k.cells.assign(count, {});
  k.results.assign(count, MYSQL_BIND{});
  for (unsigned int i = 0; i < count; ++i) {
    const MYSQL_FIELD& field = k.stmt->fields[i];
    KeptStatement::Cell& cell = k.cells[i];
    MYSQL_BIND& bind = k.results[i];
    bind.is_null = &cell.null;
    bind.length = &cell.length;
    bind.error = &cell.truncated;
    if (isInteger(field)) {
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.buffer = &cell.integer;
      bind.is_unsigned = (field.flags & UNSIGNED_FLAG) != 0;
    } else {
      cell.text.resize(std::clamp<unsigned long>(field.length, 16, 256));
      bind.buffer_type = MYSQL_TYPE_STRING;
      bind.buffer = cell.text.data();
      bind.buffer_length = static_cast<unsigned long>(cell.text.size());
    }
  }
  return count == 0 || mysql_stmt_bind_result(k.stmt, k.results.data()) == 0;
}

// The statement kept for a shape, prepared when the connection has none
// yet; null when the shape takes the text road.
KeptStatement* keptFor(Connection* c, const sqlbuild::Builder& b, size_t values) {
  size_t hash = b.shapeHash();
  ++c->clock;
  for (KeptStatement& k : c->statements)
    if (k.hash == hash && b.shapeIs(k.shape)) {
      k.used = c->clock;
      return &k;
    }
  KeptStatement* slot;
  if (c->statements.size() < kKept) {
    // Room for all at once: an execution holds its entry by address.
    c->statements.reserve(kKept);
    slot = &c->statements.emplace_back();
  } else {
    slot = &*std::min_element(c->statements.begin(), c->statements.end(),
                              [](const KeptStatement& x, const KeptStatement& y) { return x.used < y.used; });
    forget(*slot);
  }
  slot->shape = b.shape();
  slot->hash = hash;
  const std::string& shape = slot->shape;
  slot->used = c->clock;
  slot->stmt = mysql_stmt_init(c->mysql);
  if (!slot->stmt) return slot;
  // A shape the server will not prepare runs as text, which reports the
  // server's error as a statement of the script would.
  if (mysql_stmt_prepare(slot->stmt, shape.data(), shape.size()) != 0 || mysql_stmt_param_count(slot->stmt) != values ||
      !resultAsText(slot->stmt) || !bindResults(*slot)) {
    mysql_stmt_close(slot->stmt);
    slot->stmt = nullptr;
    return slot;
  }
  slot->parameters.assign(values, MYSQL_BIND{});
  for (MYSQL_BIND& bind : slot->parameters) bind.buffer_type = MYSQL_TYPE_STRING;
  return slot;
}


}  // namespace

void dropStatements(Connection* c) {
  for (KeptStatement& k : c->statements) forget(k);
  c->statements.clear();
}

Execution::~Execution() {
  if (stmt_) mysql_stmt_free_result(stmt_);
}

bool Execution::runText(const std::string& sql) { return mysqlds::run(conn_, sql); }

bool Execution::run(const sqlbuild::Builder& b) {
  Connection* c = connectionOf(request_);
  if (!c || !c->watched || !b.hasShape()) return runText(b.sql);
  const std::vector<std::string>& values = b.shapeValues();
  KeptStatement* kept = keptFor(c, b, values.size());
  MYSQL_STMT* stmt = kept->stmt;
  if (!stmt) return runText(b.sql);
  for (size_t i = 0; i < values.size(); ++i) {
    kept->parameters[i].buffer = const_cast<char*>(values[i].data());
    kept->parameters[i].buffer_length = static_cast<unsigned long>(values[i].size());
  }
  kept_ = kept;
  stmt_ = stmt;
  bool described = false;
  if ((!values.empty() && mysql_stmt_bind_param(stmt, kept->parameters.data())) || executeWatched(stmt, described)) {
    unsigned int number = mysql_stmt_errno(stmt);
    if (lostWith(number)) c->lost = true;
    if (number != CR_NEW_STMT_METADATA) return false;
    described = true;
  }
  // A table changed since the shape was prepared, so the server prepared
  // it again and described its columns anew: the shape is prepared again
  // next time and this request runs as text.
  if (described) {
    mysql_stmt_free_result(stmt);
    forget(*kept);
    kept_ = nullptr;
    stmt_ = nullptr;
    return runText(b.sql);
  }
  return true;
}

unsigned long long Execution::affected() const {
  return stmt_ ? mysql_stmt_affected_rows(stmt_) : mysql_affected_rows(conn_);
}

unsigned long long Execution::insertId() const { return stmt_ ? mysql_stmt_insert_id(stmt_) : mysql_insert_id(conn_); }

osError Execution::error() const {
  if (rowsError_) return reportError(request_, rowsError_, rowsMessage_.c_str());
  if (stmt_ && mysql_stmt_errno(stmt_)) return reportError(request_, mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_));
  return errorCheck(request_, conn_);
}

void Execution::noteRowsFailure(unsigned int number, const char* text) {
  if (!number || rowsError_) return;
  rowsError_ = number;
  rowsMessage_ = text;
}

// A kept statement's rows that failed: the client library leaves the
// server's error on the statement or, read from the connection, on it.
void Execution::noteStatementRowsFailure() {
  if (mysql_stmt_errno(stmt_))
    noteRowsFailure(mysql_stmt_errno(stmt_), mysql_stmt_error(stmt_));
  else
    noteRowsFailure(mysql_errno(conn_), mysql_error(conn_));
}

long long Execution::rows(bool store, long long skip, long long max) {
  if (!stmt_) {
    MYSQL_RES* result = store ? mysql_store_result(conn_) : mysql_use_result(conn_);
    if (!result) return -1;
    addColumns(request_, result, conn_, "", "");
    addRows(request_, conn_, result, skip, max);
    noteRowsFailure(mysql_errno(conn_), mysql_error(conn_));
    auto found = static_cast<long long>(mysql_num_rows(result));
    mysql_free_result(result);
    return found;
  }
  unsigned int count = mysql_stmt_field_count(stmt_);
  if (!count) return -1;
  const MYSQL_FIELD* fields = stmt_->fields;
  addColumns(request_, fields, count, conn_, "", "");
  std::vector<KeptStatement::Cell>& cells = kept_->cells;
  std::vector<MYSQL_BIND>& binds = kept_->results;
  long long found = 0;
  if (store && mysql_stmt_store_result(stmt_)) {
    noteStatementRowsFailure();
    return found;
  }
  if (store) {
    found = static_cast<long long>(mysql_stmt_num_rows(stmt_));
    if (skip > 0) mysql_stmt_data_seek(stmt_, static_cast<unsigned long long>(skip));
  }
  std::vector<const char*> values(count);
  std::vector<uint32_t> lengths(count);
  for (long long added = 0; added < max; ++added) {
    int rc = mysql_stmt_fetch(stmt_);
    if (rc == 1) noteStatementRowsFailure();
    if (rc != 0 && rc != MYSQL_DATA_TRUNCATED) break;
    if (!store) ++found;
    bool grown = false;
    for (unsigned int i = 0; i < count; ++i) {
      KeptStatement::Cell& cell = cells[i];
      if (cell.null) {
        values[i] = nullptr;
        lengths[i] = 0;
        continue;
      }
      if (binds[i].buffer_type == MYSQL_TYPE_LONGLONG) {
        char* end = binds[i].is_unsigned
                        ? std::to_chars(cell.digits, cell.digits + sizeof cell.digits,
                                        static_cast<unsigned long long>(cell.integer)).ptr
                        : std::to_chars(cell.digits, cell.digits + sizeof cell.digits, cell.integer).ptr;
        *end = '\0';
        values[i] = cell.digits;
        lengths[i] = static_cast<uint32_t>(end - cell.digits);
        continue;
      }
      if (cell.truncated || cell.length >= cell.text.size()) {
        // A value without room for its NUL in the block: the block grows
        // and the column is fetched again whole.
        cell.text.resize(cell.length + 1);
        binds[i].buffer = cell.text.data();
        binds[i].buffer_length = static_cast<unsigned long>(cell.text.size());
        mysql_stmt_fetch_column(stmt_, &binds[i], i, 0);
        grown = true;
      }
      // Values end in a NUL, as the text protocol's rows do.
      cell.text[cell.length] = '\0';
      values[i] = cell.text.data();
      lengths[i] = static_cast<uint32_t>(cell.length);
    }
    addRow(request_, conn_, fields, values.data(), lengths.data(), count);
    if (grown) mysql_stmt_bind_result(stmt_, binds.data());
  }
  // Rows not handed over are not counted, as the text road's result
  // counts only those it read.
  mysql_stmt_free_result(stmt_);
  return found;
}

}  // namespace mysqlds
