// The SQL text both SQL data-source modules build from a data-source request:
// the request's columns read into plain records, the WHERE clause with its
// nested groups, the literal of a value, identifiers, ORDER BY, GROUP BY,
// LIMIT, the return fields and the INSERT and UPDATE lists, in the MySQL or
// the SQLite dialect.
//
// Nothing a script passes can change the shape of the statement: values are
// written as escaped literals (IN lists item by item), names as quoted
// identifiers. The builder runs no SQL and keeps no state between requests.
//
// Stable interface: the SQLite module builds on these declarations as they
// stand; add to them, do not change what is here.
#ifndef VESSA_MODULES_SQLBUILD_H
#define VESSA_MODULES_SQLBUILD_H

#include <charconv>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/public/vessa9_capi.h"

struct vessa_request_t_;

namespace sqlbuild {

enum class Dialect { MySQL, SQLite };

// One key or input column: name, value (absent for a null value), search
// operator and value type ('TEXT', 'blob', 'long', 'doub', 'null').
struct Column {
  std::string name;
  bool present = false;
  std::string data;
  uint32_t op = vcapi_datasourceOpEQ;
  uint32_t valueType = VESSA_TYPE_TEXT;
};

struct SortColumn {
  std::string name;
  int32_t order = vcapi_datasourceSortAscending;
};

// What the builder reads of a request.
struct Request {
  uint32_t logicalOp = vcapi_datasourceOpAND;
  std::vector<Column> keys;
  std::vector<Column> inputs;
  std::vector<SortColumn> sorts;
  std::vector<std::string> returns;  // an empty entry stands for one without a name
  int32_t skip = 0;
  int32_t max = 0x7fffffff;  // no maximum reads as 2147483647

  // Whether an input column of that name (without regard to case) exists.
  bool hasInput(std::string_view name) const;
};

// Fills a Request from a data-source request through the C module interface;
// a column the interface cannot read ends that list.
Request readRequest(vessa_request_t_* request);

// Whether the request asks for its SQL statement only, not for it to run.
inline bool statementOnly(vessa_request_t_* request) {
  uint8_t only = 0;
  vessa_getIsStatementOnly(request, &only);
  return only != 0;
}

// Whether an integer value's digits (its string form) are the 64-bit number
// read from it: a bigger integer reads as its low 64 bits, so a prepared
// statement binds such a one as its digits rather than as another number.
inline bool sameInteger(std::string_view digits, int64_t number) {
  char written[24];
  char* end = std::to_chars(written, written + sizeof written, number).ptr;
  return digits == std::string_view(written, static_cast<size_t>(end - written));
}

// The statement a PrepareSQL left with the request's connection, or null.
template <class Statement>
Statement* preparedOf(vessa_request_t_* request) {
  int64_t word = 0;
  vessa_getDSPreparedPtr(request, &word);
  return reinterpret_cast<Statement*>(word);
}

// How the connection writes text (the MySQL dialect). escape turns a UTF-8
// value into the text between single quotes of a literal in the
// connection's character set; convertName turns a UTF-8 name into that set.
// Either answers false when the set cannot hold the text. Byte values
// ('blob') are written in hexadecimal and never reach escape. The SQLite
// dialect encodes values itself; without convertName names pass unchanged.
struct TextHooks {
  std::function<bool(std::string_view, std::string&)> escape;
  std::function<bool(std::string_view, std::string&)> convertName;
  // Whether the escaped text treats a backslash as an escape (MySQL without
  // NO_BACKSLASH_ESCAPES); LIKE patterns then need no ESCAPE clause.
  bool backslashEscapes = true;
};

// One statement under construction.
class Builder {
 public:
  Builder(Dialect dialect, const Request& request, TextHooks hooks = {});

  std::string sql;

  // The statement's shape, noted once recordShape is called before the
  // first literal: the SQL with each value literal of a comparison (=, <>,
  // <, >, <=, >=) or of an INSERT or UPDATE list as a placeholder, and
  // those values unescaped, in the connection's set (through convertName),
  // in order. A statement with any other literal of a value (LIKE, IN,
  // REGEXP, full text, bytes) has no shape.
  void recordShape();
  bool hasShape() const { return shape_ == Shape::Recording && !failed_; }
  std::string shape() const;
  // A hash of the shape, and whether it is the given text, both read from
  // sql and the placeholders' places without the shape made.
  size_t shapeHash() const;
  bool shapeIs(std::string_view text) const;
  const std::vector<std::string>& shapeValues() const { return shapeValues_; }

  // True once a value or name could not be written in the connection's set;
  // the statement must then not run.
  bool failed() const { return failed_; }
  // Whether searchCriteria wrote a LIMIT clause, so the rows need no paging.
  bool wroteLimit() const { return wroteLimit_; }

  Builder& append(std::string_view text);
  // A column name as an identifier.
  Builder& identifier(std::string_view name);
  // A database, table or group-by name: the whole name as one identifier.
  Builder& quotedName(std::string_view name);
  // The literal of a value for an operator ('null' for INSERT and UPDATE).
  Builder& literal(const Column& value, uint32_t op, bool escapeWildcards);
  // The WHERE, GROUP BY, ORDER BY and LIMIT clauses for a data-source action.
  // FindAll reads no criteria; actions other than Search and FindAll stop
  // after WHERE. The MySQL dialect writes LIMIT when useLimit is set, the
  // SQLite dialect when the request's criteria hold "-uselimit". Answers
  // whether a WHERE clause was written.
  bool searchCriteria(int32_t action, bool useLimit);
  Builder& sortClause();
  Builder& returnFields();
  // " (" columns ") VALUES (" values ")"; without input nothing (MySQL) or
  // " DEFAULT VALUES" (SQLite, which has no empty form).
  Builder& insertLists();
  // " SET " assignments, or nothing without input.
  Builder& updateAssignments();

 private:
  struct Criterion {
    enum Kind { Open, Close, Value } kind;
    uint32_t word;  // an open marker's logical code
    const Column* column;
  };
  std::vector<Criterion> readCriteria(bool useKeys, bool* sawUseLimit, std::vector<const Column*>* groupBys) const;
  void operatorText(uint32_t op, bool present);
  void name(std::string_view text);
  void quotedText(std::string_view raw);
  void hexLiteral(std::string_view bytes);
  void likeLiteral(const Column& value, uint32_t op, bool escapeWildcards);
  bool nulLikeCriterion(const Column& c);
  void sortLimit(bool useLimit);

  Dialect dialect_;
  const Request& request_;
  TextHooks hooks_;
  bool failed_ = false;
  bool wroteLimit_ = false;
  enum class Shape { Off, Recording, None } shape_ = Shape::Off;
  // Where each placeholder's literal stands in sql, and its value.
  std::vector<std::pair<size_t, size_t>> shapeSpans_;
  std::vector<std::string> shapeValues_;
  void notePlain(const Column& value, uint32_t op, size_t begin);
  // The input columns an INSERT or UPDATE list writes: the request's own
  // when no name repeats and none is an option, else consolidateInput's,
  // kept in merged.
  const std::vector<Column>& listEntries(std::vector<Column>& merged) const;
  // The escaped text of the latest value, kept so that its room serves the
  // next.
  std::string escaped_;
};

// Input columns of one name (MySQL without regard to case, SQLite exactly)
// joined into one comma-separated value; option columns left out.
std::vector<Column> consolidateInput(Dialect dialect, const std::vector<Column>& inputs);

}  // namespace sqlbuild

#endif
