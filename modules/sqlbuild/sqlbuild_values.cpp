// Identifiers and value literals in each dialect, and the INSERT and UPDATE
// lists made from the consolidated input columns.
#include <strings.h>

#include <algorithm>
#include <cstring>

#include "modules/sqlbuild/sqlbuild.h"

namespace sqlbuild {

namespace {

bool isLike(uint32_t op) {
  switch (op) {
    case vcapi_datasourceOpBW:
    case vcapi_datasourceOpCT:
    case vcapi_datasourceOpEW:
    case vcapi_datasourceOpNBW:
    case vcapi_datasourceOpNCT:
    case vcapi_datasourceOpNEW: return true;
    default: return false;
  }
}

bool leadingWildcard(uint32_t op) {
  return op == vcapi_datasourceOpCT || op == vcapi_datasourceOpEW || op == vcapi_datasourceOpNEW ||
         op == vcapi_datasourceOpNCT;
}

bool trailingWildcard(uint32_t op) {
  return op == vcapi_datasourceOpNBW || op == vcapi_datasourceOpNCT || op == vcapi_datasourceOpBW ||
         op == vcapi_datasourceOpCT;
}

std::string_view beforeNul(std::string_view text) { return text.substr(0, text.find('\0')); }

// Appends text to out with every quote character doubled, a run at a time.
void appendDoubling(std::string& out, std::string_view text, char quote) {
  for (size_t at = text.find(quote); at != std::string_view::npos; at = text.find(quote)) {
    out.append(text.substr(0, at + 1)).push_back(quote);
    text.remove_prefix(at + 1);
  }
  out.append(text);
}

std::string hexOf(std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

}  // namespace

// Written in the connection's set; a name the set cannot hold fails the
// statement.
void Builder::name(std::string_view text) {
  if (!hooks_.convertName) {
    append(text);
    return;
  }
  std::string converted;
  if (!hooks_.convertName(text, converted)) {
    failed_ = true;
    return;
  }
  append(converted);
}

// MySQL column names keep the form scripts have always relied on: one
// leading backtick skipped, the name cut before a NUL, backtick, "#" or
// "--". Every other identifier is the whole name up to a NUL with its
// backticks doubled.
Builder& Builder::identifier(std::string_view text) {
  if (dialect_ == Dialect::SQLite) return quotedName(text);
  if (!text.empty() && text[0] == '`') text.remove_prefix(1);
  size_t end = 0;
  while (end < text.size()) {
    char c = text[end];
    if (c == '\0' || c == '`' || c == '#' || (c == '-' && end + 1 < text.size() && text[end + 1] == '-')) break;
    ++end;
  }
  append("`");
  name(text.substr(0, end));
  return append("`");
}

Builder& Builder::quotedName(std::string_view text) {
  text = beforeNul(text);
  append("`");
  if (hooks_.convertName) {
    std::string doubled;
    appendDoubling(doubled, text, '`');
    name(doubled);
  } else {
    appendDoubling(sql, text, '`');
  }
  return append("`");
}

void Builder::hexLiteral(std::string_view bytes) { append("X'").append(hexOf(bytes)).append("'"); }

// A quoted text literal: escaped by the connection (MySQL) or with its
// quotes doubled (SQLite, where a text holding NUL is cast from its bytes).
void Builder::quotedText(std::string_view raw) {
  if (dialect_ == Dialect::SQLite) {
    if (raw.find('\0') != std::string_view::npos) {
      append("CAST(");
      hexLiteral(raw);
      append(" AS TEXT)");
      return;
    }
    sql += '\'';
    appendDoubling(sql, raw, '\'');
    sql += '\'';
    return;
  }
  escaped_.clear();
  if (!hooks_.escape || !hooks_.escape(raw, escaped_)) {
    failed_ = true;
    return;
  }
  sql += '\'';
  sql += escaped_;
  sql += '\'';
}

// LIKE patterns match the value as it is: "%", "_" and the escape character
// itself are escaped with a backslash, named by an ESCAPE clause wherever
// backslash is not the default escape.
void Builder::likeLiteral(const Column& value, uint32_t op, bool escapeWildcards) {
  std::string_view lead = leadingWildcard(op) ? "%" : "";
  std::string_view trail = trailingWildcard(op) ? "%" : "";
  if (dialect_ == Dialect::SQLite && value.valueType == VESSA_TYPE_BLOB) {
    append("'").append(lead).append(hexOf(value.data)).append(trail).append("'");
    return;
  }
  bool escaped = false;
  if (dialect_ == Dialect::MySQL && hooks_.backslashEscapes) {
    // The connection's escaping already doubled each backslash: a doubled
    // one is doubled again so that LIKE, too, reads a plain backslash.
    std::string text;
    if (!hooks_.escape || !hooks_.escape(value.data, text)) {
      failed_ = true;
      return;
    }
    std::string pattern;
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c == '\\' && i + 1 < text.size()) {
        char next = text[++i];
        pattern += next == '\\' && escapeWildcards ? "\\\\\\\\" : std::string{'\\', next};
      } else if ((c == '%' || c == '_') && escapeWildcards) {
        pattern += '\\';
        pattern += c;
      } else {
        pattern += c;
      }
    }
    append("'").append(lead).append(pattern).append(trail).append("'");
    return;
  }
  std::string pattern(lead);
  for (char c : value.data) {
    if (escapeWildcards && (c == '%' || c == '_' || c == '\\')) {
      pattern += '\\';
      escaped = true;
    }
    pattern += c;
  }
  pattern += trail;
  quotedText(pattern);
  if (escaped) append(" ESCAPE '\\'");
}

// SQLite's LIKE reads its texts only up to a NUL, so that a pattern holding
// one would match on what comes before it alone: a criterion of the LIKE
// family on such a text compares the bytes instead, ASCII letters without
// regard to case as LIKE does. The text is contained where instr finds it,
// and begins or ends the column's text where the hexadecimal digits of as
// many bytes at that end are its own. False, writing nothing, for any other
// criterion.
bool Builder::nulLikeCriterion(const Column& c) {
  if (dialect_ != Dialect::SQLite || !isLike(c.op) || c.valueType == VESSA_TYPE_BLOB ||
      c.data.find('\0') == std::string::npos)
    return false;
  bool negated = c.op == vcapi_datasourceOpNBW || c.op == vcapi_datasourceOpNCT || c.op == vcapi_datasourceOpNEW;
  if (negated) append("NOT (");
  if (c.op == vcapi_datasourceOpCT || c.op == vcapi_datasourceOpNCT) {
    append("instr(lower(");
    identifier(c.name);
    append("),lower(");
    quotedText(c.data);
    append(")) > 0");
  } else {
    std::string digits = std::to_string(2 * c.data.size());
    bool begins = c.op == vcapi_datasourceOpBW || c.op == vcapi_datasourceOpNBW;
    append("substr(hex(lower(");
    identifier(c.name);
    append(")),").append(begins ? "1," : "-").append(digits).append(") = hex(lower(");
    quotedText(c.data);
    append("))");
  }
  if (negated) append(")");
  return true;
}

// Operators whose text literal compares as a bound string does.
bool plainComparison(uint32_t op) {
  switch (op) {
    case vcapi_datasourceOpEQ:
    case vcapi_datasourceOpNOT:
    case vcapi_datasourceOpLT:
    case vcapi_datasourceOpLTEQ:
    case vcapi_datasourceOpGT:
    case vcapi_datasourceOpGTEQ:
    case VESSA_TYPE_NULL: return true;
    default: return false;
  }
}

// Room for a placeholder per key and input column at once, rather than
// grown (and the values moved) placeholder by placeholder.
void Builder::recordShape() {
  shape_ = Shape::Recording;
  size_t columns = request_.keys.size() + request_.inputs.size();
  shapeSpans_.reserve(columns);
  shapeValues_.reserve(columns);
}

// A literal of a value just written from begin on: a placeholder of the
// shape when it is a plain text compared or stored, else the end of the
// shape.
void Builder::notePlain(const Column& value, uint32_t op, size_t begin) {
  if (shape_ != Shape::Recording || failed_) return;
  if (!plainComparison(op) || value.valueType == VESSA_TYPE_BLOB) {
    shape_ = Shape::None;
    return;
  }
  if (!hooks_.convertName) {
    shapeSpans_.emplace_back(begin, sql.size());
    shapeValues_.push_back(value.data);
    return;
  }
  std::string converted;
  if (!hooks_.convertName(value.data, converted)) {
    shape_ = Shape::None;
    return;
  }
  shapeSpans_.emplace_back(begin, sql.size());
  shapeValues_.push_back(std::move(converted));
}

std::string Builder::shape() const {
  std::string out;
  out.reserve(sql.size());
  size_t at = 0;
  for (const auto& [begin, end] : shapeSpans_) {
    out.append(sql, at, begin - at).push_back('?');
    at = end;
  }
  return out.append(sql, at, std::string::npos);
}

// The pieces between placeholders mixed eight bytes at a time, each
// placeholder as '?'. A literal '?' elsewhere in the text may make an equal
// shape hash otherwise, which costs a statement prepared twice, never a
// wrong one: shapeIs decides.
size_t Builder::shapeHash() const {
  uint64_t hash = 14695981039346656037ull;
  auto mix = [&hash](std::string_view bytes) {
    while (!bytes.empty()) {
      uint64_t word = 0;
      size_t n = std::min<size_t>(bytes.size(), 8);
      std::memcpy(&word, bytes.data(), n);
      hash = (hash ^ word ^ n) * 0x9E3779B97F4A7C15ull;
      hash ^= hash >> 29;
      bytes.remove_prefix(n);
    }
  };
  std::string_view text = sql;
  size_t at = 0;
  for (const auto& [begin, end] : shapeSpans_) {
    mix(text.substr(at, begin - at));
    mix("?");
    at = end;
  }
  mix(text.substr(at));
  return static_cast<size_t>(hash);
}

bool Builder::shapeIs(std::string_view other) const {
  std::string_view text = sql;
  size_t at = 0;
  for (const auto& [begin, end] : shapeSpans_) {
    std::string_view piece = text.substr(at, begin - at);
    if (other.size() <= piece.size() || other.substr(0, piece.size()) != piece || other[piece.size()] != '?')
      return false;
    other.remove_prefix(piece.size() + 1);
    at = end;
  }
  return other == text.substr(at);
}

Builder& Builder::literal(const Column& value, uint32_t op, bool escapeWildcards) {
  if (!value.present) return append("NULL");
  size_t begin = sql.size();
  if (value.data.empty() && value.valueType != VESSA_TYPE_BLOB) {
    append("''");
    notePlain(value, op, begin);
    return *this;
  }
  if (value.data.empty()) return append("X''");
  if (isLike(op)) {
    likeLiteral(value, op, escapeWildcards);
    notePlain(value, op, begin);
    return *this;
  }
  if (op == vcapi_datasourceOpIN || op == vcapi_datasourceOpNIN) {
    // Each item of the list text is a literal of its own.
    append("(");
    std::string_view list = value.data;
    for (size_t start = 0;;) {
      size_t comma = list.find(',', start);
      std::string_view item = list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
      if (start) append(",");
      quotedText(item);
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    append(")");
    notePlain(value, op, begin);
    return *this;
  }
  bool fullText = op == vcapi_datasourceOpFT;
  if (fullText) append("(");
  if (value.valueType == VESSA_TYPE_BLOB)
    hexLiteral(value.data);
  else
    quotedText(value.data);
  if (fullText) append(")");
  notePlain(value, op, begin);
  return *this;
}

std::vector<Column> consolidateInput(Dialect dialect, const std::vector<Column>& inputs) {
  std::vector<Column> out;
  out.reserve(inputs.size());
  for (const Column& c : inputs) {
    if (c.name.empty() || c.name[0] == '-') continue;
    Column* same = nullptr;
    for (Column& e : out) {
      bool match = dialect == Dialect::MySQL ? e.name.size() == c.name.size() &&
                                                   strncasecmp(e.name.data(), c.name.data(), c.name.size()) == 0
                                             : e.name == c.name;
      if (match) {
        same = &e;
        break;
      }
    }
    if (!same) {
      out.push_back(c);
      out.back().op = VESSA_TYPE_NULL;
      continue;
    }
    if (!c.present) continue;
    if (same->present) same->data += ',';
    same->data += c.data;
    same->present = true;
  }
  return out;
}

const std::vector<Column>& Builder::listEntries(std::vector<Column>& merged) const {
  const std::vector<Column>& inputs = request_.inputs;
  for (size_t i = 0; i < inputs.size(); ++i) {
    const std::string& name = inputs[i].name;
    bool merges = name.empty() || name[0] == '-';
    for (size_t j = 0; j < i && !merges; ++j) {
      const std::string& other = inputs[j].name;
      merges = dialect_ == Dialect::MySQL
                   ? other.size() == name.size() && strncasecmp(other.data(), name.data(), name.size()) == 0
                   : other == name;
    }
    if (merges) return merged = consolidateInput(dialect_, inputs);
  }
  return inputs;
}

Builder& Builder::insertLists() {
  std::vector<Column> merged;
  const std::vector<Column>& entries = listEntries(merged);
  if (entries.empty()) return dialect_ == Dialect::SQLite ? append(" DEFAULT VALUES") : *this;
  append(" (");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) append(",");
    identifier(entries[i].name);
  }
  append(") VALUES (");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) append(",");
    literal(entries[i], VESSA_TYPE_NULL, false);
  }
  return append(")");
}

Builder& Builder::updateAssignments() {
  std::vector<Column> merged;
  const std::vector<Column>& entries = listEntries(merged);
  if (entries.empty()) return *this;
  append(" SET ");
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) append(",");
    identifier(entries[i].name);
    append(" = ");
    literal(entries[i], VESSA_TYPE_NULL, false);
  }
  return *this;
}

}  // namespace sqlbuild
