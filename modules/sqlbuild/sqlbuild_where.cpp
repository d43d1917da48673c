// The criteria list read from a request's key or input columns and the
// clauses written from it: WHERE with nested groups, GROUP BY, ORDER BY,
// LIMIT and the return fields.
#include <charconv>
#include <strings.h>

#include "modules/sqlbuild/sqlbuild.h"

namespace sqlbuild {

namespace {

// Comparing lengths first keeps strncasecmp inside the view, which need not end in a NUL, and
// stops a mere prefix from matching.
bool sameName(std::string_view a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  return a.size() == n && strncasecmp(a.data(), b, n) == 0;
}

bool isOpenMarker(std::string_view name) { return sameName(name, "-opbegin") || sameName(name, "-operatorbegin"); }
bool isCloseMarker(std::string_view name) { return sameName(name, "-opend") || sameName(name, "-operatorend"); }

// A null value, an empty one or any word other than "not" and "or" makes an AND group.
uint32_t groupWord(const Column& c) {
  std::string_view data = c.present ? std::string_view(c.data) : std::string_view();
  if (sameName(data, "not")) return vcapi_datasourceOpNOT;
  if (sameName(data, "or")) return vcapi_datasourceOpOR;
  return vcapi_datasourceOpAND;
}

}  // namespace

bool Request::hasInput(std::string_view name) const {
  for (const Column& c : inputs)
    if (c.name.size() == name.size() && strncasecmp(c.name.data(), name.data(), name.size()) == 0) return true;
  return false;
}

// Only a reference to the request is kept, so the Request must outlive the Builder; the hooks are
// moved in and owned.
Builder::Builder(Dialect dialect, const Request& request, TextHooks hooks)
    : dialect_(dialect), request_(request), hooks_(std::move(hooks)) {
  // Room for a usual statement at once rather than grown append by append.
  sql.reserve(160);
}

Builder& Builder::append(std::string_view text) {
  sql.append(text);
  return *this;
}

// Group markers and column criteria in request order behind the outermost
// group's opener. A close marker of the outermost group is dropped, an empty
// group leaves no entry, and a group still open after its last criterion is
// dropped, so that whatever the request holds the clause is well formed.
std::vector<Builder::Criterion> Builder::readCriteria(bool useKeys, bool* sawUseLimit,
                                                      std::vector<const Column*>* groupBys) const {
  // With useKeys set, an empty key list stays empty rather than falling back to the inputs, so the
  // values an update stores are not taken for its criteria.
  const std::vector<Column>& columns = useKeys || !request_.keys.empty() ? request_.keys : request_.inputs;
  std::vector<Criterion> list;
  list.reserve(columns.size() + 1);
  // The outermost word is AND or OR but never NOT; the search for a joining word in searchCriteria
  // relies on that to end.
  uint32_t outer = request_.logicalOp == vcapi_datasourceOpOR ? vcapi_datasourceOpOR : vcapi_datasourceOpAND;
  list.push_back({Criterion::Open, outer, nullptr});
  int depth = 1;
  for (const Column& c : columns) {
    if (c.name.empty()) continue;
    if (isCloseMarker(c.name)) {
      // Depth 1 is the outermost group, so a close marker met there has no opener to match.
      if (depth <= 1) continue;
      --depth;
      // An opener still last in the list has had nothing added since, so the pair vanishes. Nested
      // empty groups go the same way: for two openers and two closers, the first closer removes
      // the inner opener and the second then finds the outer one last.
      if (list.back().kind == Criterion::Open)
        list.pop_back();
      else
        list.push_back({Criterion::Close, 0, &c});
      continue;
    }
    bool open = isOpenMarker(c.name);
    // Open markers also begin with "-", so they are excepted here before other such names are
    // treated as options.
    if (!open && c.name[0] == '-') {
      if (sameName(c.name, "-uselimit")) {
        if (sawUseLimit) *sawUseLimit = true;
      } else if (sameName(c.name, "-groupby") && c.present && !c.data.empty() && groupBys) {
        groupBys->push_back(&c);
      }
      continue;
    }
    // Only = and <> have a meaning for a null or empty value. An empty "contains" criterion, for
    // one, would otherwise be written as LIKE '' and match empty texts only.
    if ((!c.present || c.data.empty()) && c.op != vcapi_datasourceOpEQ && c.op != vcapi_datasourceOpNOT) continue;
    if (open) {
      ++depth;
      list.push_back({Criterion::Open, groupWord(c), &c});
    } else {
      list.push_back({Criterion::Value, 0, &c});
    }
  }
  while (list.size() > 1 && list.back().kind == Criterion::Open) list.pop_back();
  return list;
}

// Walks the list once, with a stack of the logical words of the groups now open. Under an outer
// OR, a NOT group holding a=1 and b=2, followed by c=3, gives WHERE NOT (`a` = '1' OR `b` = '2')
// OR `c` = '3'.
bool Builder::searchCriteria(int32_t action, bool useLimit) {
  bool sawUseLimit = false;
  bool wrote = false;
  if (action != datasourceFindAll) {
    std::vector<const Column*> groupBys;
    std::vector<Criterion> list = readCriteria(action != datasourceSearch, &sawUseLimit, &groupBys);
    // The first entry is the outermost opener, so a list of one holds no criteria and no WHERE is
    // written.
    if (list.size() > 1) {
      wrote = true;
      append(" WHERE ");
      std::vector<uint32_t> stack;
      for (size_t i = 0; i < list.size(); ++i) {
        const Criterion& e = list[i];
        if (e.kind == Criterion::Open) {
          if (e.word == vcapi_datasourceOpNOT) {
            append("NOT (");
            stack.push_back(e.word);
          } else {
            stack.push_back(e.word);
            // The outermost group, alone on the stack at size 1, gets no parenthesis.
            if (stack.size() >= 2) append("(");
          }
          continue;
        }
        if (e.kind == Criterion::Close) {
          // This cannot pop the outermost word, since readCriteria drops close markers that have
          // no inner group.
          stack.pop_back();
          if (!stack.empty()) append(")");
        } else {
          const Column& c = *e.column;
          // When it answers true, the whole criterion is already written, operator included.
          if (!nulLikeCriterion(c)) {
            if (c.op == vcapi_datasourceOpFT) {
              append("MATCH(");
              identifier(c.name);
              append(")");
            } else {
              identifier(c.name);
            }
            operatorText(c.op, c.present);
            literal(c, c.op, true);
          }
        }
        // A joining word goes between two neighbours in a group, so none follows an opener or
        // precedes a closer. NOT says nothing about how its members join: they take the word of
        // the nearest enclosing AND or OR group.
        if (i + 1 < list.size() && list[i + 1].kind != Criterion::Close) {
          size_t k = stack.size();
          while (k > 1 && stack[k - 1] == vcapi_datasourceOpNOT) --k;
          append(stack[k - 1] == vcapi_datasourceOpAND ? " AND " : " OR ");
        }
      }
      // Groups the request left open are closed here; the outermost one has no parenthesis to
      // close.
      while (stack.size() >= 2) {
        append(")");
        stack.pop_back();
      }
    }
    if (action == datasourceSearch && !groupBys.empty()) {
      append(" GROUP BY ");
      for (size_t i = 0; i < groupBys.size(); ++i) {
        if (i) append(",");
        quotedName(groupBys[i]->data);
      }
    }
    if (action != datasourceSearch) return wrote;
  }
  // FindAll arrives here without reading criteria, so sawUseLimit is still false and the SQLite
  // dialect writes no LIMIT for it.
  sortLimit(dialect_ == Dialect::MySQL ? useLimit : sawUseLimit);
  return wrote;
}

void Builder::sortLimit(bool useLimit) {
  sortClause();
  if (!useLimit) return;
  wroteLimit_ = true;
  // The numbers go through to_chars: snprintf cost a key lookup a third of
  // what writing its criteria costs.
  char numbers[32];
  // Offset first, then count: skip 20 and max 10 give LIMIT 20,10. Two 32-bit numbers and the
  // comma take at most 23 characters of the buffer.
  char* end = std::to_chars(numbers, numbers + sizeof numbers, request_.skip).ptr;
  *end++ = ',';
  // A maximum of -1 means no maximum and is written as 2147483647.
  end = std::to_chars(end, numbers + sizeof numbers, request_.max == -1 ? 0x7fffffff : request_.max).ptr;
  append(" LIMIT ").append(std::string_view(numbers, static_cast<size_t>(end - numbers)));
}

// A sort list and "-sortrandom" together sort by the list, then at random.
Builder& Builder::sortClause() {
  // Nameless sort entries are skipped, so this flag rather than the index decides between the
  // keyword and a comma.
  bool any = false;
  for (const SortColumn& s : request_.sorts) {
    if (s.name.empty()) continue;
    append(any ? "," : " ORDER BY ");
    any = true;
    identifier(s.name);
    if (s.order == vcapi_datasourceSortDescending) append(" DESC ");
  }
  if (request_.hasInput("-sortrandom")) append(any ? ",RAND()" : " ORDER BY RAND()");
  return *this;
}

Builder& Builder::returnFields() {
  if (request_.returns.empty()) return append("*");
  for (size_t i = 0; i < request_.returns.size(); ++i) {
    if (i) append(",");
    if (!request_.returns[i].empty()) identifier(request_.returns[i]);
  }
  return *this;
}

// Null needs IS and IS NOT, because = NULL is true for no row; literal writes the matching NULL.
// The other operators ignore present, as readCriteria has already dropped their null values.
void Builder::operatorText(uint32_t op, bool present) {
  switch (op) {
    case vcapi_datasourceOpEQ: append(present ? " = " : " IS "); break;
    case vcapi_datasourceOpNOT: append(present ? " <> " : " IS NOT "); break;
    case vcapi_datasourceOpLT: append(" < "); break;
    case vcapi_datasourceOpLTEQ: append(" <= "); break;
    case vcapi_datasourceOpGT: append(" > "); break;
    case vcapi_datasourceOpGTEQ: append(" >= "); break;
    case vcapi_datasourceOpBW:
    case vcapi_datasourceOpCT:
    case vcapi_datasourceOpEW: append(" LIKE "); break;
    case vcapi_datasourceOpNBW:
    case vcapi_datasourceOpNCT:
    case vcapi_datasourceOpNEW: append(" NOT LIKE "); break;
    case vcapi_datasourceOpIN: append(" IN "); break;
    case vcapi_datasourceOpNIN: append(" NOT IN "); break;
    case vcapi_datasourceOpRX: append(" REGEXP "); break;
    case vcapi_datasourceOpNRX: append(" NOT REGEXP "); break;
    case vcapi_datasourceOpFT: append(" AGAINST "); break;
    default: append(" = "); break;
  }
}

}  // namespace sqlbuild
