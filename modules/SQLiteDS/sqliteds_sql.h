// The SQLite dialect of the data-source SQL builder: identifiers, literals,
// the criteria list with its groups, WHERE, GROUP BY, ORDER BY, LIMIT, the
// return fields and the INSERT and UPDATE lists. No request text can change
// the shape of what it writes: every name is one quoted identifier and every
// value one literal (or one list of literals for IN).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/public/vessa9_capi.h"

namespace sqliteds {

// Search-operator, logical-operator and value-type codes the builder reads.
constexpr uint32_t kOpEQ = VESSA_FOURCC('=', ' ', ' ', ' ');
constexpr uint32_t kOpNOT = VESSA_FOURCC('N', 'O', 'T', ' ');
constexpr uint32_t kOpAND = VESSA_FOURCC('A', 'N', 'D', ' ');
constexpr uint32_t kOpOR = VESSA_FOURCC('O', 'R', ' ', ' ');
constexpr uint32_t kOpIN = VESSA_FOURCC(' ', 'n', 'l', 't');
constexpr uint32_t kOpNIN = VESSA_FOURCC('!', 'n', 'l', 't');
constexpr uint32_t kOpFT = VESSA_FOURCC(' ', 'f', 't', 'x');
constexpr uint32_t kOpNull = VESSA_FOURCC('n', 'u', 'l', 'l');
constexpr uint32_t kRowAny = VESSA_FOURCC('a', 'n', 'y', ' ');

// One value as the request holds it: absent for a null value.
struct SqlValue {
  bool present = false;
  std::string bytes;
  uint32_t type = VESSA_TYPE_TEXT;  // 'TEXT', 'blob', 'long', 'doub' or 'null'
};

// A column criterion or a group marker, in request order.
struct Criterion {
  std::string name;
  uint32_t op = kOpEQ;
  SqlValue value;
};

struct CriteriaList {
  std::vector<Criterion> entries;  // the first is always the outermost opener
  std::vector<std::string> groupBys;
  bool useLimit = false;
};

// One INSERT column or SET target: repeated names joined by ",".
struct InputEntry {
  std::string name;
  SqlValue value;
};

// `name`: embedded backticks doubled, the name cut at its first NUL.
void appendIdentifier(std::string& sql, std::string_view name);
// The literal of one value under an operator: NULL, a quoted text (a text
// holding NUL as CAST(X'…' AS TEXT)), X'…' for a blob, a LIKE pattern with
// its wildcards escaped, or for IN and NOT IN a list of quoted items.
void appendValue(std::string& sql, const SqlValue& value, uint32_t op, bool escapeWildcards);

// The request's criteria (keys when useKeys, else keys when there are any,
// else the input columns), with empty groups and stray close markers dropped.
CriteriaList readCriteria(vessa_request_t_* request, bool useKeys);
// WHERE and, for Search, GROUP BY; for Search and FindAll the sort clause and
// a LIMIT when "-uselimit" was among the criteria (never for FindAll). True
// when a WHERE clause was written; useLimit reports the flag.
bool appendSearchCriteria(vessa_request_t_* request, std::string& sql, datasource_action_t action, bool* useLimit);
void appendSortOrder(vessa_request_t_* request, std::string& sql);
void appendReturnFields(vessa_request_t_* request, std::string& sql);

std::vector<InputEntry> consolidateInput(vessa_request_t_* request);
void appendInsertLists(std::string& sql, const std::vector<InputEntry>& entries);
void appendUpdateAssignments(std::string& sql, const std::vector<InputEntry>& entries);

}  // namespace sqliteds
