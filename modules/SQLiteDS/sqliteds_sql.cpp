// The SQLite dialect of the data-source SQL builder (see the header).
#include "modules/SQLiteDS/sqliteds_sql.h"

#include <strings.h>

#include <cstdio>

namespace sqliteds {
namespace {

// Turns a request's columns, values and options into pieces of SQLite SQL, appended to a string
// the caller owns. For a condition, readCriteria flattens the columns into a list with open and
// close markers, and appendSearchCriteria walks that list with a stack of groups. For inserts and
// updates, consolidateInput first merges repeated columns, and its result goes to
// appendInsertLists or appendUpdateAssignments. Quoting is concentrated in appendIdentifier and
// appendValue, so a new piece of SQL should pass its names and values through them.
constexpr uint32_t kOpLT = VESSA_FOURCC('<', ' ', ' ', ' ');
constexpr uint32_t kOpLTEQ = VESSA_FOURCC('<', '=', ' ', ' ');
constexpr uint32_t kOpGT = VESSA_FOURCC('>', ' ', ' ', ' ');
constexpr uint32_t kOpGTEQ = VESSA_FOURCC('>', '=', ' ', ' ');
constexpr uint32_t kOpBW = VESSA_FOURCC('b', 'g', 'w', 't');
constexpr uint32_t kOpCT = VESSA_FOURCC('c', 'o', 'n', 't');
constexpr uint32_t kOpEW = VESSA_FOURCC('e', 'n', 'd', 's');
constexpr uint32_t kOpNBW = VESSA_FOURCC('!', 'b', 'g', 's');
constexpr uint32_t kOpNCT = VESSA_FOURCC('!', 'c', 't', 's');
constexpr uint32_t kOpNEW = VESSA_FOURCC('!', 'e', 'n', 'd');
constexpr uint32_t kOpRX = VESSA_FOURCC(' ', 'r', 'x', 'p');
constexpr uint32_t kOpNRX = VESSA_FOURCC('!', 'r', 'x', 'p');

bool isLike(uint32_t op) {
  return op == kOpBW || op == kOpCT || op == kOpEW || op == kOpNBW || op == kOpNCT || op == kOpNEW;
}
// Together with trailingPercent this decides where the wildcards go: for the value ab, kOpBW gives
// ab%, kOpEW gives %ab and kOpCT gives %ab%. The negated operators use the same patterns under NOT
// LIKE.
bool leadingPercent(uint32_t op) { return op == kOpCT || op == kOpEW || op == kOpNEW || op == kOpNCT; }
bool trailingPercent(uint32_t op) { return op == kOpNBW || op == kOpNCT || op == kOpBW || op == kOpCT; }

// Comparing with NULL by = or <> is never true in SQL, so an absent value needs IS or IS NOT. The
// other operators have no such form; readCriteria drops their absent values beforehand. An unknown
// code compares for equality.
const char* operatorText(uint32_t op, bool absent) {
  switch (op) {
    case kOpEQ: return absent ? " IS " : " = ";
    case kOpNOT: return absent ? " IS NOT " : " <> ";
    case kOpLT: return " < ";
    case kOpLTEQ: return " <= ";
    case kOpGT: return " > ";
    case kOpGTEQ: return " >= ";
    case kOpBW: case kOpCT: case kOpEW: return " LIKE ";
    case kOpNBW: case kOpNCT: case kOpNEW: return " NOT LIKE ";
    case kOpIN: return " IN ";
    case kOpNIN: return " NOT IN ";
    case kOpRX: return " REGEXP ";
    case kOpNRX: return " NOT REGEXP ";
    case kOpFT: return " AGAINST ";
    default: return " = ";
  }
}

void appendHex(std::string& sql, std::string_view bytes) {
  static const char digits[] = "0123456789ABCDEF";
  // The unsigned type matters: a byte from 0x80 up held in a signed char would shift to a negative
  // index. 0xE9 gives E9.
  for (unsigned char c : bytes) {
    sql += digits[c >> 4];
    sql += digits[c & 15];
  }
}

// SQLite has no backslash escapes: a quote is doubled, and a text holding a
// NUL, which a quoted literal would cut, is written as its bytes cast to text.
void appendText(std::string& sql, std::string_view text) {
  // For example, the three bytes a, NUL, b become CAST(X'610062' AS TEXT). This also keeps the NUL
  // out of the SQL text, which runStatements would refuse whole.
  if (text.find('\0') != std::string_view::npos) {
    sql += "CAST(X'";
    appendHex(sql, text);
    sql += "' AS TEXT)";
    return;
  }
  sql += '\'';
  for (char c : text) {
    if (c == '\'') sql += '\'';
    sql += c;
  }
  sql += '\'';
}

void appendLike(std::string& sql, const SqlValue& value, uint32_t op, bool escapeWildcards) {
  bool blob = value.type == VESSA_TYPE_BLOB;
  std::string pattern;
  if (leadingPercent(op)) pattern += '%';
  bool escaped = false;
  if (blob) {
    appendHex(pattern, value.bytes);
  } else {
    for (char c : value.bytes) {
      // Wildcards in the value are to match themselves, while the percent signs added around the
      // loop stay active. The backslash is escaped too, or it would swallow the character after it
      // once the ESCAPE clause is present. With kOpCT, 50% becomes '%50\%%' ESCAPE '\'.
      if (escapeWildcards && (c == '%' || c == '_' || c == '\\')) {
        pattern += '\\';
        escaped = true;
      }
      pattern += c;
    }
  }
  if (trailingPercent(op)) pattern += '%';
  appendText(sql, pattern);
  // LIKE has no escape character in SQLite unless the clause names one, so it is written just when
  // the pattern relies on it.
  if (escaped) sql += " ESCAPE '\\'";
}

// IN and NOT IN take the value as a list text: each item is one literal.
void appendList(std::string& sql, std::string_view list) {
  sql += '(';
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    // The last item has no comma after it, so it is written before the loop ends. Spaces are kept:
    // "a, b" gives ('a',' b').
    appendText(sql, list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) break;
    sql += ',';
    start = comma + 1;
  }
  sql += ')';
}

// Keeps null apart from empty: a null data pointer leaves present false and is later written as
// NULL, while a zero length with a pointer is an empty text. The bytes are copied, so the result
// doesn't depend on v.
SqlValue valueOf(const vessa_value_t& v, uint32_t type) {
  SqlValue out;
  out.present = v.data != nullptr;
  if (out.present) out.bytes.assign(v.data, v.dataLength);
  out.type = type;
  return out;
}

bool nameIs(const std::string& name, const char* wanted) { return strcasecmp(name.c_str(), wanted) == 0; }
bool isOpenMarker(const std::string& name) { return nameIs(name, "-opbegin") || nameIs(name, "-operatorbegin"); }
bool isCloseMarker(const std::string& name) { return nameIs(name, "-opend") || nameIs(name, "-operatorend"); }

// The logical code of an open marker's data.
uint32_t groupWord(const Criterion& marker) {
  // Case doesn't matter here, and a missing or different word makes an AND group.
  if (marker.value.present && nameIs(marker.value.bytes, "not")) return kOpNOT;
  if (marker.value.present && nameIs(marker.value.bytes, "or")) return kOpOR;
  return kOpAND;
}

}  // namespace

// SQLite accepts names in backticks, with a backtick inside doubled: a`b becomes `a``b`. The name
// ends at its first NUL.
void appendIdentifier(std::string& sql, std::string_view name) {
  sql += '`';
  for (char c : name) {
    if (c == '\0') break;
    if (c == '`') sql += '`';
    sql += c;
  }
  sql += '`';
}

// The order of the tests matters: an absent value is NULL under every operator, and the pattern
// and list forms must be taken before the plain literal. Callers outside a condition pass kOpNull,
// which reaches the plain literal.
void appendValue(std::string& sql, const SqlValue& value, uint32_t op, bool escapeWildcards) {
  if (!value.present) {
    sql += "NULL";
    return;
  }
  bool blob = value.type == VESSA_TYPE_BLOB;
  if (isLike(op)) return appendLike(sql, value, op, escapeWildcards);
  if ((op == kOpIN || op == kOpNIN) && !blob) return appendList(sql, value.bytes);
  if (op == kOpFT) sql += '(';
  if (blob) {
    sql += "X'";
    appendHex(sql, value.bytes);
    sql += '\'';
  } else {
    // Numbers are quoted as well; SQLite converts them by the affinity of the column they are
    // compared with or stored in.
    appendText(sql, value.bytes);
  }
  if (op == kOpFT) sql += ')';
}

// The first entry is a made-up open marker carrying the request's logical operator, so the reader
// of the list treats the top level like any other group. A list of one entry therefore means no
// criteria.
CriteriaList readCriteria(vessa_request_t_* request, bool useKeys) {
  CriteriaList out;
  uint32_t logical = 0;
  vessa_getLogicalOp(request, &logical);
  Criterion outermost;
  outermost.name = "-opbegin";
  outermost.value.present = true;
  outermost.value.bytes = logical == kOpOR ? "or" : "and";
  out.entries.push_back(outermost);

  int32_t keys = 0, inputs = 0;
  vessa_getPrimaryKeyColumnCount(request, &keys);
  vessa_getInputColumnCount(request, &inputs);
  // Key columns win over input columns whenever the request has some. With useKeys the inputs are
  // not consulted even if there are no keys, which leaves the list without criteria.
  bool readKeys = useKeys || keys > 0;
  int32_t count = readKeys ? keys : inputs;
  int32_t depth = 1;  // open groups, the outermost included
  for (int32_t i = 0; i < count; ++i) {
    vessa_value_t v{};
    uint32_t type = VESSA_TYPE_TEXT;
    osError e = readKeys ? vessa_getPrimaryKeyColumn2(request, i, &v, &type) : vessa_getInputColumn2(request, i, &v, &type);
    if (e) break;
    if (!v.name || v.nameLength == 0) continue;
    Criterion c;
    c.name.assign(v.name, v.nameLength);
    c.op = v.type;
    c.value = valueOf(v, type);
    if (isCloseMarker(c.name)) {
      // A close marker never closes the outermost group.
      if (depth <= 1) continue;
      --depth;
      // A group closed right after it was opened is removed along with its opener, as empty
      // parentheses would not be valid SQL. Nested empty groups vanish the same way, from the
      // inside out.
      if (isOpenMarker(out.entries.back().name)) {
        out.entries.pop_back();
      } else {
        out.entries.push_back(std::move(c));
      }
      continue;
    }
    if (nameIs(c.name, "-uselimit")) {
      out.useLimit = true;
      continue;
    }
    bool open = isOpenMarker(c.name);
    if (!open && c.name[0] == '-') {
      if (nameIs(c.name, "-groupby") && c.value.present && !c.value.bytes.empty()) out.groupBys.push_back(c.value.bytes);
      continue;
    }
    // An empty kOpCT value would otherwise become LIKE '%%' and match every text. Equality and
    // inequality stay, since testing for empty or NULL is meaningful.
    if ((!c.value.present || c.value.bytes.empty()) && c.op != kOpEQ && c.op != kOpNOT) continue;
    if (open) ++depth;
    out.entries.push_back(std::move(c));
  }
  return out;
}

// Returns whether a WHERE was written, so that a caller can tell a restricted statement from one
// that touches the whole table. Sorting and the limit are added for the two reading actions alone.
bool appendSearchCriteria(vessa_request_t_* request, std::string& sql, datasource_action_t action, bool* useLimit) {
  bool wrote = false;
  bool limit = false;
  if (action != datasourceFindAll) {
    CriteriaList criteria = readCriteria(request, action != datasourceSearch);
    limit = criteria.useLimit;
    const std::vector<Criterion>& entries = criteria.entries;
    if (entries.size() > 1) {
      sql += " WHERE ";
      wrote = true;
      std::vector<uint32_t> stack;
      // With an outermost "and", the entries a=1, open "or", b=2, c=3, close, d=4 give `a` = '1'
      // AND (`b` = '2' OR `c` = '3') AND `d` = '4'.
      for (size_t i = 0; i < entries.size(); ++i) {
        const Criterion& c = entries[i];
        if (isOpenMarker(c.name)) {
          uint32_t word = groupWord(c);
          stack.push_back(word);
          if (word == kOpNOT)
            sql += "NOT (";
          else if (stack.size() >= 2)
            sql += '(';
          continue;
        }
        if (isCloseMarker(c.name)) {
          stack.pop_back();
          if (!stack.empty()) sql += ')';
        } else {
          if (c.op == kOpFT) {
            sql += "MATCH(";
            appendIdentifier(sql, c.name);
            sql += ')';
          } else {
            appendIdentifier(sql, c.name);
          }
          sql += operatorText(c.op, !c.value.present);
          appendValue(sql, c.value, c.op, true);
        }
        // A joiner goes after a finished criterion or group, unless a close marker follows. Open
        // markers have left by continue, so none lands just inside a parenthesis.
        if (i + 1 < entries.size() && !isCloseMarker(entries[i + 1].name)) {
          uint32_t word = kOpAND;
          // A NOT group has no joiner of its own and borrows that of the nearest group around it.
          // The outermost is AND or OR, so the search finds one.
          for (auto it = stack.rbegin(); it != stack.rend(); ++it)
            if (*it != kOpNOT) {
              word = *it;
              break;
            }
          sql += word == kOpAND ? " AND " : " OR ";
        }
      }
      // Groups the request left open are closed here. The outermost never wrote a parenthesis, so
      // it stays on the stack.
      for (; stack.size() >= 2; stack.pop_back()) sql += ')';
    }
    if (action == datasourceSearch && !criteria.groupBys.empty()) {
      sql += " GROUP BY ";
      for (size_t i = 0; i < criteria.groupBys.size(); ++i) {
        if (i) sql += ',';
        appendIdentifier(sql, criteria.groupBys[i]);
      }
    }
  }
  if (useLimit) *useLimit = limit;
  if (action != datasourceSearch && action != datasourceFindAll) return wrote;
  appendSortOrder(request, sql);
  if (limit) {
    int32_t skip = 0, max = 0;
    vessa_getSkipRows(request, &skip);
    vessa_getMaxRows(request, &max);
    if (max == -1) max = 2147483647;
    char text[40];
    // The comma form puts the offset first: skip 20 and max 10 give LIMIT 20,10, rows 21 to 30.
    // Two numbers of 11 characters still fit the buffer.
    std::snprintf(text, sizeof(text), " LIMIT %d,%d", skip, max);
    sql += text;
  }
  return wrote;
}

void appendSortOrder(vessa_request_t_* request, std::string& sql) {
  int32_t count = 0;
  vessa_getSortColumnCount(request, &count);
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    vessa_value_t v{};
    if (vessa_getSortColumn(request, i, &v)) break;
    if (!v.data || v.dataLength == 0) continue;
    // Tests any rather than i, because a skipped empty column must not use up the ORDER BY.
    sql += any ? "," : " ORDER BY ";
    any = true;
    appendIdentifier(sql, std::string_view(v.data, v.dataLength));
    if (v.type == 1) sql += " DESC ";
  }
  vessa_value_t random{};
  // A random order after a sort list is its last key, so the SQL stays valid.
  if (vessa_findInputColumn(request, "-sortrandom", &random) == 0) sql += any ? ",RAND()" : " ORDER BY RAND()";
}

void appendReturnFields(vessa_request_t_* request, std::string& sql) {
  int32_t count = 0;
  vessa_getReturnColumnCount(request, &count);
  if (count == 0) {
    sql += '*';
    return;
  }
  for (int32_t i = 0; i < count; ++i) {
    vessa_value_t v{};
    if (vessa_getReturnColumn(request, i, &v)) break;
    if (i) sql += ',';
    if (v.data && v.dataLength) appendIdentifier(sql, std::string_view(v.data, v.dataLength));
  }
}

// Gives one entry per column name, in order of first appearance and with the first type. Names are
// compared with their case. Values red and blue under one name become "red,blue".
std::vector<InputEntry> consolidateInput(vessa_request_t_* request) {
  std::vector<InputEntry> out;
  int32_t count = 0;
  vessa_getInputColumnCount(request, &count);
  for (int32_t i = 0; i < count; ++i) {
    vessa_value_t v{};
    uint32_t type = VESSA_TYPE_TEXT;
    if (vessa_getInputColumn2(request, i, &v, &type)) continue;
    if (!v.name || v.nameLength == 0 || v.name[0] == '-') continue;
    std::string name(v.name, v.nameLength);
    // The pointer into out stays valid because the vector grows only when no entry was found.
    InputEntry* same = nullptr;
    for (InputEntry& e : out)
      if (e.name == name) same = &e;
    if (!same) {
      out.push_back({std::move(name), valueOf(v, type)});
      continue;
    }
    if (!v.data) continue;
    // A first value that was null takes the new one without a comma; a null arriving later changes
    // nothing.
    if (same->value.present) same->value.bytes += ',';
    same->value.present = true;
    same->value.bytes.append(v.data, v.dataLength);
  }
  return out;
}

void appendInsertLists(std::string& sql, const std::vector<InputEntry>& entries) {
  // SQLite needs a list or DEFAULT VALUES; an empty list adds a row of defaults.
  if (entries.empty()) {
    sql += " DEFAULT VALUES";
    return;
  }
  sql += " (";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) sql += ',';
    appendIdentifier(sql, entries[i].name);
  }
  sql += ") VALUES (";
  // Runs in the same order as the name list, so each value lines up with its column.
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) sql += ',';
    appendValue(sql, entries[i].value, kOpNull, false);
  }
  sql += ')';
}

void appendUpdateAssignments(std::string& sql, const std::vector<InputEntry>& entries) {
  // Nothing is written for an empty list, and an UPDATE without SET is not valid SQL, so the
  // caller has to handle that case.
  if (entries.empty()) return;
  sql += " SET ";
  for (size_t i = 0; i < entries.size(); ++i) {
    if (i) sql += ',';
    appendIdentifier(sql, entries[i].name);
    sql += " = ";
    // Here = assigns rather than compares, so an absent value is rightly written as = NULL. A
    // merged "red,blue" stays one literal.
    appendValue(sql, entries[i].value, kOpNull, false);
  }
}

}  // namespace sqliteds
