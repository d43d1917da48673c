// Method-group dispatch: building a group's decision plan from the selection
// rule, running it, the one-member shortcuts, the method return sequence
// with its access check, and the lazy entry that chooses between them.
#include "runtime/calls/vessa9_dispatch_method.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <vector>

#include "runtime/modules/VessaCAPI.h"
#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_dispatch_type.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/calls/vessa9_keywords.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/registry/vessa9_retired.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"


namespace {

constexpr int32_t kNotFound = -1;
constexpr int32_t kAmbiguous = -2;
constexpr int32_t kNoKeywordCase = -3;

// The most parameters that the exact-type path of a plan tests.
constexpr int32_t kExactParams = 6;

constexpr uint32_t kKindCModule = 1, kKindDataSource = 2;  // member_method kind bits
constexpr uint8_t kAccessPublic = 0, kAccessProtected = 1, kAccessPrivate = 2;

// methodsort's classes of a first parameter's declared type, in rank order.
constexpr uint8_t kRankType = 0, kRankTrait = 1, kRankUntyped = 2;

// A test of whether a value is of exactly one type, settled for the inline
// kinds when it is made, so that an inline integer or decimal is answered
// without reading the type of its prototype. An empty one takes nothing.
struct ExactType {
  const struct type* type = nullptr;
  bool inlineInteger = false;
  bool inlineDecimal = false;
};

ExactType exactTypeOf(const struct type* t) {
  return {t, t == global_integer_proto->type, t == global_decimal_proto->type};
}

inline bool isExactly(protean value, const ExactType& e) {
  if (vessa_is_inline_int(value)) return e.inlineInteger;
  if (vessa_is_object(value)) return object_type(value) == e.type;
  return e.inlineDecimal;
}

// One member with everything the return sequence needs worked out ahead.
struct PreparedMember {
  const signature* sig;
  tag* firstType;        // declared type of the first positional parameter; null untyped
  ExactType firstExact;  // its type when the member was prepared, a fast path of the test
  vessa9_func entry;
  struct type* ownerType;  // the dispatch type it runs with; null: the type of self
  tag* owner;
  tag** keywordNames;
  tag** keywordTypes;
  uint8_t* keywordRequired;
  int32_t required;
  int32_t positional;  // required + optional
  int32_t keywordCount;
  uint32_t kind;
  uint8_t access;
  uint8_t rank;
  bool hasRest;
  bool setsDispatchType;
  bool creator;
  bool plain;  // public, no keyword parameters, run by its entry
};

// One argument position with one candidate set.
struct PlanNode {
  // Type index of the argument to the next node; its missing value is the
  // node of the untyped candidates, or kNotFound.
  const ProbeTable<int32_t>* cases = nullptr;
  // The member that runs when the arguments end here (at the last position:
  // the winner), or kNotFound.
  int32_t stop = kNotFound;
  // For a keyword argument: a member, kAmbiguous, or kNoKeywordCase when
  // keywords go through the cases like any value.
  int32_t onKeyword = kNoKeywordCase;
  bool last = false;        // the position after the longest positional list
  bool countCheck = false;  // last: the winner takes exactly that many arguments
};

}  // namespace

struct alignas(64) MethodPlan {
  // A lone plain member with at most kExactParams parameters, all required:
  // a call of exactCount values, each of the exact type declared (null:
  // untyped), runs it without walking the nodes, which would choose it too.
  // exactCount is -1 when there is no such path. First, so that a call of
  // up to three values reads one cache line of the plan.
  int32_t exactCount = -1;
  bool exactSetsDispatchType = false;
  vessa9_func exactEntry = nullptr;
  ExactType exactTypes[kExactParams];  // an untyped parameter's is empty
  PreparedMember first;                // members[0], where the shortcuts read it
  std::vector<PreparedMember> members;
  std::vector<PlanNode> nodes;  // nodes[0] is position 0
  std::vector<tag*> keywordTags;
  std::vector<uint8_t> keywordRequired;
  methods_header* unknown = nullptr;  // the owner's _unknowntag group
  uint32_t keywordIndex = 0;
  int32_t zeroWinner = kNotFound;  // runs a call without arguments
};

namespace {

// The type a tag names now, without making a placeholder for it.
struct type* registeredType(const tag* t) {
  return t && t->type_index ? globalRuntime->prototype(t->type_index)->type : nullptr;
}

uint8_t rankOf(tag* t) {
  if (!t || t == any_tag || t == null_tag) return kRankUntyped;
  struct type* ty = registeredType(t);
  return ty && (ty->flags & type_flag_trait) ? kRankTrait : kRankType;
}

// methodsort: more required parameters first; with equal counts above 0 the
// first parameter's type decides: a type, then a trait, then untyped.
bool ranksBefore(const PreparedMember& a, const PreparedMember& b) {
  if (a.required != b.required) return a.required > b.required;
  return a.required > 0 && a.rank < b.rank;
}

// Whether a value may take a parameter declared with type t. A value of the
// type t named when the plan was built always may; other values take the
// full test, which walks parents and traits.
inline bool matches(protean value, tag* t, const ExactType& known) {
  if (!t || isExactly(value, known) || t == any_tag) return true;
  return vessa_isa_tag(value, t) != 0;
}

uint32_t argumentCount(const vessa_thread* th) {
  return static_cast<uint32_t>(th->dispatch_params->end - th->dispatch_params->begin);
}

// Supplies count missing optional arguments at position at, ahead of the
// keyword arguments that may follow there. The array may move to a larger
// one, so no pointer into it survives this. False only when the values could
// not fit one staticarray.
bool insertVoids(vessa_thread** slot, uint32_t at, uint32_t count) {
  if (!ensureParamsCapacity(slot, argumentCount(*slot) + uint64_t{count})) return false;
  staticarray* a = (*slot)->dispatch_params;
  protean* gap = a->begin + at;
  std::move_backward(gap, a->end, a->end + count);
  std::fill(gap, gap + count, object_word(global_void_proto));
  a->end += count;
  return true;
}

bool isKeywordTyped(protean value) { return typeOfValue(value)->name == keyword_tag; }

void setDispatchType(vessa_thread* th, const PreparedMember& m) {
  th->dispatch_type = m.ownerType ? m.ownerType : typeOfValue(th->self);
}

bool accessAllowed(const vessa_thread* th, const PreparedMember& m, bool shortcutForm) {
  struct type* caller = th->caller_dispatch_type;
  if (!caller) return false;
  if (m.access == kAccessPrivate) {
    // A thread type's own methods run dispatched on the type it stands for.
    if (shortcutForm && (caller->flags & type_flag_thread)) {
      const type_set& stands = caller->dispatch->inheriting;
      if (stands.empty()) return false;
      caller = *stands.begin();
    }
    return caller->name == m.owner;
  }
  return vessa_isa_tag(th->self, caller->name) != 0;
}

void* bindKeywords(vessa_thread** slot, const PreparedMember& m, int32_t first) {
  return prim_keyword_dispatch(slot, m.entry, first, m.keywordCount, m.keywordNames, m.keywordTypes, m.keywordRequired,
                               m.sig->flags & signature_flag_keyword_values);
}

// The method return sequence of a plan's winner at stop position s.
void* returnMethod(vessa_thread** slot, const PreparedMember& m, uint32_t s) {
  vessa_thread* th = *slot;
  if (m.access != kAccessPublic && !accessAllowed(th, m, false)) return continuation(&prim_error_methodaccessfailed);
  if (m.kind & kKindCModule) return prim_capi_call_bridge(slot, reinterpret_cast<void*>(m.entry), m.creator);
  if (m.kind & kKindDataSource) return prim_capi_ds_bridge(slot, reinterpret_cast<void*>(m.entry));
  uint32_t first = s;
  if (s < static_cast<uint32_t>(m.positional)) {
    if (!insertVoids(slot, s, m.positional - s)) return continuation(&prim_error_tagnotfound);
    first = m.positional;
  }
  if (m.setsDispatchType) setDispatchType(th, m);
  void* e = continuation(m.entry);
  if (m.keywordCount) e = bindKeywords(slot, m, static_cast<int32_t>(first));
  if (m.creator)
    if (void* created = prim_oncreate_prelude(slot, reinterpret_cast<vessa9_func>(e))) e = created;
  return e;
}

// The shortcuts' ending for a member that is not plain.
void* finishCheckedShortcut(vessa_thread** slot, const PreparedMember& m) {
  if (m.access != kAccessPublic && !accessAllowed(*slot, m, true)) return continuation(&prim_error_methodaccessfailed);
  if (m.keywordCount) return bindKeywords(slot, m, m.positional);
  if (m.kind & kKindCModule) return prim_capi_call_bridge(slot, reinterpret_cast<void*>(m.entry), 0);
  if (m.kind & kKindDataSource) return prim_capi_ds_bridge(slot, reinterpret_cast<void*>(m.entry));
  return continuation(m.entry);
}

// The shortcuts' ending, once their tests have passed and any missing
// optional arguments have been supplied.
[[gnu::always_inline]] inline void* finishShortcut(vessa_thread** slot, const PreparedMember& m) {
  setDispatchType(*slot, m);
  return m.plain ? continuation(m.entry) : finishCheckedShortcut(slot, m);
}

const MethodPlan& planOf(methods_header* group) {
  return *static_cast<const MethodPlan*>(acquireField(group->generated_dispatcher));
}

void* methodNotFound(vessa_thread** slot, const MethodPlan& plan) {
  if (plan.unknown && (*slot)->call_tag != globalRuntime->unknowntag_tag_) return enterGroup(slot, plan.unknown);
  return continuation(&prim_error_tagnotfound);
}

// The index that picks a value's case: its type's, or the nearest
// ancestor's when the type's name has none.
uint32_t caseIndexOf(protean value) {
  struct type* t = typeOfValue(value);
  while (!t->name->type_index && t->parent != t) t = t->parent;
  return t->name->type_index;
}

// ---------------------------------------------------------------------------
// Building

PreparedMember prepare(const member_method* mm) {
  const signature* s = mm->sig;
  PreparedMember m{};
  m.sig = s;
  m.creator = s->flags & signature_flag_creator;
  m.entry = m.creator ? s->entry : mm->entry;
  m.owner = s->owner;
  m.setsDispatchType = s->owner != unbound_tag;
  if (uint32_t index = s->owner->type_index) m.ownerType = globalRuntime->prototype(index)->type;
  m.required = s->required_count;
  m.positional = s->required_count + s->optional_count;
  m.keywordCount = s->keyword_count;
  m.kind = mm->kind;
  m.access = kAccessPublic;
  if (s->flags & signature_flag_protected) m.access = kAccessProtected;
  if (s->flags & signature_flag_private) m.access = kAccessPrivate;
  if (m.positional && s->params[0].type != any_tag) {
    m.firstType = s->params[0].type;
    struct type* named = registeredType(m.firstType);
    // Names that share another type's index (true, false) are no fast path.
    if (named && named->name == m.firstType) m.firstExact = exactTypeOf(named);
  }
  m.rank = m.required ? rankOf(m.firstType) : kRankUntyped;
  m.hasRest = s->rest != nullptr;
  m.plain = m.access == kAccessPublic && !m.keywordCount && !(m.kind & (kKindCModule | kKindDataSource));
  return m;
}

using Candidates = std::vector<int32_t>;  // member indices, ascending

Candidates unite(const Candidates& a, const Candidates& b) {
  Candidates u;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(u));
  return u;
}

class PlanBuilder {
 public:
  explicit PlanBuilder(MethodPlan& plan) : plan_(plan) {
    for (const PreparedMember& m : plan.members) longest_ = std::max(longest_, static_cast<uint32_t>(m.positional));
  }

  int32_t position(uint32_t b, const Candidates& x) {
    auto key = std::make_pair(b, x);
    if (auto it = memo_.find(key); it != memo_.end()) return it->second;
    auto id = static_cast<int32_t>(plan_.nodes.size());
    memo_.emplace(key, id);
    plan_.nodes.emplace_back();
    PlanNode node = b >= longest_ ? lastPosition(x) : innerPosition(b, x);
    plan_.nodes[id] = node;
    return id;
  }

 private:
  using TypeMap = std::map<struct type*, std::set<int32_t>>;

  int32_t best(const Candidates& x) const {
    int32_t winner = kNotFound;
    for (int32_t i : x)
      if (winner == kNotFound || ranksBefore(plan_.members[i], plan_.members[winner])) winner = i;
    return winner;
  }

  // The member a keyword argument selects among these: the one, none, or
  // an ambiguity.
  static int32_t keywordCase(const Candidates& keywords) {
    if (keywords.empty()) return kNoKeywordCase;
    return keywords.size() == 1 ? keywords[0] : kAmbiguous;
  }

  // A winner that takes exactly these arguments leaves a keyword argument
  // past them to the members with keyword parameters: f(a) beside
  // f(a, -k) still answers f(x, -k=v).
  PlanNode lastPosition(const Candidates& x) const {
    PlanNode node;
    node.last = true;
    node.stop = best(x);
    if (node.stop != kNotFound) {
      const PreparedMember& w = plan_.members[node.stop];
      node.countCheck = !w.hasRest && w.keywordCount == 0;
    }
    if (node.countCheck) {
      Candidates keywords;
      for (int32_t i : x)
        if (plan_.members[i].keywordCount) keywords.push_back(i);
      node.onKeyword = keywordCase(keywords);
    }
    return node;
  }

  // Enters member i under t and under every type that matches t: its
  // subtypes, and a trait's users; below the type `trait`, only its subtypes.
  void addMethodIndexForType(int32_t i, struct type* t, TypeMap& map, bool follow,
                             std::set<std::pair<struct type*, bool>>& seen) const {
    if (!seen.insert({t, follow}).second) return;
    map[t].insert(i);
    if (t->name == null_tag || !t->dispatch) return;
    if (follow && (t->flags & type_flag_trait)) {
      if (const type_set* users = t->dispatch->trait_users)
        for (struct type* u : *users) addMethodIndexForType(i, u, map, true, seen);
      return;
    }
    for (struct type* sub : t->dispatch->inheriting) addMethodIndexForType(i, sub, map, t->name != trait_tag, seen);
  }

  PlanNode innerPosition(uint32_t b, const Candidates& x) {
    Candidates stops, untyped, keywords, skipping;
    TypeMap typed;
    for (int32_t i : x) {
      const PreparedMember& m = plan_.members[i];
      if (m.required <= static_cast<int32_t>(b)) stops.push_back(i);
      if (static_cast<int32_t>(b) < m.positional) {
        const param& p = m.sig->params[b];
        if (!p.type || p.type == any_tag) {
          untyped.push_back(i);
          continue;
        }
        // A keyword argument here may also end the positional arguments
        // and leave the optional parameters from b on out.
        if (static_cast<int32_t>(b) >= m.required && m.keywordCount) skipping.push_back(i);
        std::set<std::pair<struct type*, bool>> seen;
        if (struct type* t = type_dispatch_data::getTypeForTag(p.type)) addMethodIndexForType(i, t, typed, true, seen);
        // An optional parameter also takes void, which a caller may pass for it.
        if (static_cast<int32_t>(b) >= m.required && p.type != void_tag) {
          seen.clear();
          addMethodIndexForType(i, global_void_proto->type, typed, true, seen);
        }
      } else if (m.keywordCount) {
        keywords.push_back(i);
      }
    }

    PlanNode node;
    node.stop = best(stops);
    // A rest parameter goes on taking values at later positions, also where
    // another member wins a call that ends here: integer(...rest) still
    // answers integer(1, 2) after integer(i::integer) takes integer(1).
    for (int32_t i : stops) {
      const PreparedMember& m = plan_.members[i];
      if (m.hasRest && static_cast<int32_t>(b) >= m.positional) untyped = unite(untyped, {i});
    }
    // Members that take no positional value here come first; members that
    // leave optional parameters out follow only when no parameter at b
    // takes a keyword as its value.
    if (keywords.empty() && untyped.empty() && !skipping.empty() && !typed.count(global_keyword_proto->type)) keywords = skipping;
    node.onKeyword = keywordCase(keywords);

    // Types with the same candidates share one next node.
    std::map<std::set<int32_t>, std::vector<struct type*>> byCandidates;
    std::vector<const std::set<int32_t>*> formed;
    for (auto& [t, indices] : typed) {
      auto [it, fresh] = byCandidates.try_emplace(indices);
      if (fresh) formed.push_back(&it->first);
      it->second.push_back(t);
    }
    std::set<uint32_t> placed = {0};
    if (!keywords.empty()) placed.insert(plan_.keywordIndex);
    std::vector<ProbeTable<int32_t>::Entry> cases;
    for (const std::set<int32_t>* indices : formed) {
      int32_t next = position(b + 1, unite(Candidates(indices->begin(), indices->end()), untyped));
      for (struct type* t : byCandidates[*indices]) {
        if (t->name == anonymous_tag) continue;
        uint32_t index = t->name->type_index;
        if (placed.insert(index).second) cases.push_back({index, next});
      }
    }
    int32_t fallback = untyped.empty() ? kNotFound : position(b + 1, untyped);
    node.cases = ProbeTable<int32_t>::make(cases, fallback);
    return node;
  }

  MethodPlan& plan_;
  uint32_t longest_ = 0;
  std::map<std::pair<uint32_t, Candidates>, int32_t> memo_;
};

// Each member's keyword names, types and required flags, as runs that
// prim_keyword_dispatch reads; reserved whole so the runs stay put.
void prepareKeywords(MethodPlan& plan) {
  size_t total = 0;
  for (const PreparedMember& m : plan.members) total += m.keywordCount;
  plan.keywordTags.reserve(2 * total);
  plan.keywordRequired.reserve(total);
  for (PreparedMember& m : plan.members) {
    if (!m.keywordCount) continue;
    const param* keywords = m.sig->params + m.positional;
    m.keywordNames = plan.keywordTags.data() + plan.keywordTags.size();
    for (int32_t j = 0; j < m.keywordCount; ++j) plan.keywordTags.push_back(keywords[j].name);
    m.keywordTypes = plan.keywordTags.data() + plan.keywordTags.size();
    for (int32_t j = 0; j < m.keywordCount; ++j) plan.keywordTags.push_back(keywords[j].type ? keywords[j].type : any_tag);
    m.keywordRequired = plan.keywordRequired.data() + plan.keywordRequired.size();
    for (int32_t j = 0; j < m.keywordCount; ++j) plan.keywordRequired.push_back(keywords[j].flags & param_flag_optional ? 0 : 1);
  }
}

// The zero-argument member (no required and no keyword parameter), else
// the rest-only member; the last such in group order.
int32_t zeroWinnerOf(const MethodPlan& plan) {
  int32_t zero = kNotFound, restOnly = kNotFound;
  for (int32_t i = 0, n = static_cast<int32_t>(plan.members.size()); i < n; ++i) {
    const PreparedMember& m = plan.members[i];
    if (m.required == 0 && m.keywordCount == 0) zero = i;
    if (m.positional == 0 && m.hasRest) restOnly = i;
  }
  return zero != kNotFound ? zero : restOnly;
}

// Sets the exact-type path of a plan whose lone member allows one.
void prepareExactTypes(MethodPlan& plan) {
  if (plan.members.size() != 1) return;
  const PreparedMember& m = plan.members[0];
  if (!m.plain || m.hasRest || m.creator || m.required == 0 || m.positional != m.required) return;
  if (m.required > kExactParams) return;
  for (int32_t i = 0; i < m.required; ++i) {
    tag* declared = m.sig->params[i].type;
    if (!declared || declared == any_tag) continue;
    struct type* named = registeredType(declared);
    if (!named || named->name != declared) return;
    plan.exactTypes[i] = exactTypeOf(named);
  }
  plan.exactCount = m.required;
  plan.exactSetsDispatchType = m.setsDispatchType;
  plan.exactEntry = m.entry;
}

inline bool isExactlyOrUntyped(protean value, const ExactType& e) { return !e.type || isExactly(value, e); }

[[gnu::noinline]] bool exactMatchAfterFirst(const MethodPlan& plan, const protean* args, ptrdiff_t n) {
  for (ptrdiff_t i = 1; i < n; ++i)
    if (!isExactlyOrUntyped(args[i], plan.exactTypes[i])) return false;
  return true;
}

// The first value is tested in line, so that a call of one value, the most
// common, needs no loop.
inline bool exactMatch(const MethodPlan& plan, const protean* args, ptrdiff_t n) {
  if (n != plan.exactCount || !isExactlyOrUntyped(args[0], plan.exactTypes[0])) return false;
  return n == 1 || exactMatchAfterFirst(plan, args, n);
}

}  // namespace

MethodPlan* buildMethodPlan(member_method** members, const type_dispatch_data* owner, bool shortcutIfSingle) {
  auto* plan = new MethodPlan;
  for (member_method** m = members; m && *m; ++m)
    if ((*m)->sig) plan->members.push_back(prepare(*m));
  prepareKeywords(*plan);
  if (!plan->members.empty()) plan->first = plan->members[0];
  if (shortcutIfSingle && plan->members.size() == 1) return plan;

  plan->keywordIndex = keyword_tag->type_index;
  plan->zeroWinner = zeroWinnerOf(*plan);
  tag* unknown = globalRuntime->unknowntag_tag_;
  if (owner && !plan->members.empty() && plan->members[0].sig->name != unknown) plan->unknown = owner->findGroup(unknown);
  Candidates all(plan->members.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
  PlanBuilder(*plan).position(0, all);
  prepareExactTypes(*plan);
  return plan;
}

namespace {

// What a plan's nodes choose for a list of arguments: the member and the
// position its arguments stop at, or no member and why (kNotFound or
// kAmbiguous in stop).
struct PlanChoice {
  const PreparedMember* member;
  int32_t stop;
};

// The member a keyword argument at position b selects at this node.
inline PlanChoice keywordChoice(const MethodPlan* plan, const PlanNode* node, uint32_t b) {
  if (node->onKeyword == kAmbiguous) return {nullptr, kAmbiguous};
  return {&plan->members[node->onKeyword], static_cast<int32_t>(b)};
}

inline PlanChoice choosePlanMember(const MethodPlan* plan, const protean* args, uint32_t n) {
  if (n == 0 && plan->zeroWinner != kNotFound) return {&plan->members[plan->zeroWinner], 0};
  const PlanNode* node = plan->nodes.data();
  for (uint32_t b = 0;; ++b) {
    if (node->last) {
      if (node->stop == kNotFound) return {nullptr, kNotFound};
      if (node->countCheck && n != b) {
        if (node->onKeyword == kNoKeywordCase || caseIndexOf(args[b]) != plan->keywordIndex)
          return {nullptr, kNotFound};
        return keywordChoice(plan, node, b);
      }
      return {&plan->members[node->stop], static_cast<int32_t>(b)};
    }
    if (n == b) {
      if (node->stop == kNotFound) return {nullptr, kNotFound};
      return {&plan->members[node->stop], static_cast<int32_t>(b)};
    }
    uint32_t index = caseIndexOf(args[b]);
    if (index == plan->keywordIndex && node->onKeyword != kNoKeywordCase) return keywordChoice(plan, node, b);
    int32_t next = node->cases->find(index);
    if (next == kNotFound) return {nullptr, kNotFound};
    node = &plan->nodes[next];
  }
}

// The keyword form of loneSelection: each position is guarded, so that a
// hit has values exactly where the member's positional parameters are and
// keywords after them.
bool loneKeywordSelection(const PreparedMember& m, const protean* args, uint32_t n, LoneSelection& out) {
  auto positional = static_cast<uint32_t>(m.positional);
  if (m.access != kAccessPublic || (m.kind & (kKindCModule | kKindDataSource)) || m.creator || n >= 32 ||
      n < positional || !(m.sig->flags & signature_flag_keyword_values) || !m.sig->bound_head ||
      m.entry != m.sig->entry)
    return false;
  for (uint32_t i = 0; i < n; ++i)
    if (isKeywordWord(args[i]) != (i >= positional)) return false;
  out = {m.entry, m.sig->bound_head, m.ownerType, (uint32_t{1} << n) - 1, false};
  return true;
}

// The form of loneSelection for a plan of several members: what its nodes
// choose reads only the arguments' classes (and which are keywords), so with
// every position guarded a hit chooses the same member, when that member
// needs no voids supplied and nothing but its bound head checked.
bool chosenSelection(const MethodPlan* plan, const protean* args, uint32_t n, LoneSelection& out) {
  if (plan->nodes.empty() || n >= 32) return false;
  PlanChoice choice = choosePlanMember(plan, args, n);
  if (!choice.member) return false;
  const PreparedMember& m = *choice.member;
  if ((m.setsDispatchType && !m.ownerType) || choice.stop < m.positional) return false;
  if (m.keywordCount) return choice.stop == m.positional && loneKeywordSelection(m, args, n, out);
  if (!m.plain || m.creator) return false;
  out = {m.entry, m.entry, m.setsDispatchType ? m.ownerType : nullptr, (uint32_t{1} << n) - 1, false};
  return true;
}

}  // namespace

bool loneSelection(const MethodPlan* plan, const protean* args, uint32_t n, LoneSelection& out) {
  if (plan->members.size() != 1) return chosenSelection(plan, args, n, out);
  const PreparedMember& m = plan->members[0];
  if (m.setsDispatchType && !m.ownerType) return false;
  if (m.keywordCount) return loneKeywordSelection(m, args, n, out);
  auto positional = static_cast<uint32_t>(m.positional);
  if (!m.plain || n < positional || (n > positional && !m.hasRest) || n > 32) return false;
  out = {m.entry, m.entry, m.setsDispatchType ? m.ownerType : nullptr, 0, m.creator};
  for (uint32_t i = 0; i < positional; ++i) {
    tag* declared = m.sig->params[i].type;
    if (declared && declared != any_tag) out.typed |= uint32_t{1} << i;
  }
  return true;
}

void* enterLoneCreator(vessa_thread** slot, const MethodPlan* plan) {
  if (plan->members.size() != 1 || !plan->first.creator || !plan->first.plain) return nullptr;
  const staticarray* params = (*slot)->dispatch_params;
  return returnMethod(slot, plan->first, static_cast<uint32_t>(params->end - params->begin));
}

void publishPlan(void*& field, MethodPlan* plan) {
  void* old = field;
  publishField(field, static_cast<void*>(plan));
  if (old) vessa9_retire(old);
}

namespace {

// Walks the plan's nodes; kept out of line so that the exact-type path in
// front of it stays small.
[[gnu::noinline]] void* walkMethodPlan(vessa_thread** slot, const MethodPlan* plan) {
  const staticarray* params = (*slot)->dispatch_params;
  PlanChoice choice = choosePlanMember(plan, params->begin, static_cast<uint32_t>(params->end - params->begin));
  if (choice.member) return returnMethod(slot, *choice.member, static_cast<uint32_t>(choice.stop));
  if (choice.stop == kAmbiguous) return continuation(&prim_error_ambiguousmethod);
  return methodNotFound(slot, *plan);
}

// Whether a call of exactly m's positional parameters, all required and
// given, runs m's entry as it stands: nothing is checked, bound or bridged.
bool runsEntryAsIs(const PreparedMember& m, uint32_t n) {
  return m.plain && !m.creator && !m.hasRest && m.required == m.positional && static_cast<uint32_t>(m.required) == n;
}

}  // namespace

void* runMethodPlan(vessa_thread** slot, const MethodPlan* plan) {
  const staticarray* params = (*slot)->dispatch_params;
  if (exactMatch(*plan, params->begin, params->end - params->begin)) {
    if (plan->exactSetsDispatchType) setDispatchType(*slot, plan->first);
    return continuation(plan->exactEntry);
  }
  return walkMethodPlan(slot, plan);
}

const MethodPlan* builtMethodPlan(methods_header* group) {
  if (acquireField(group->dispatch) == &type_dispatch_data::dispatch_method_lazy) return nullptr;
  return &planOf(group);
}

vessa9_func methodPlanEntry(const MethodPlan* plan, const protean* args, uint32_t n) {
  if (plan->nodes.empty()) {
    // A one-member group's shortcut reads only the member: it runs when
    // every argument takes its parameter.
    const PreparedMember& m = plan->first;
    if (!runsEntryAsIs(m, n)) return nullptr;
    for (uint32_t i = 0; i < n; ++i)
      if (!matches(args[i], m.sig->params[i].type, i ? ExactType{} : m.firstExact)) return nullptr;
    return m.entry;
  }
  PlanChoice choice = choosePlanMember(plan, args, n);
  return choice.member && runsEntryAsIs(*choice.member, n) ? choice.member->entry : nullptr;
}

// ---------------------------------------------------------------------------
// Group entries

void* dispatch_method_no_params(vessa_thread** slot, methods_header* group) {
  if (argumentCount(*slot)) return continuation(&prim_error_tagnotfound);
  return finishShortcut(slot, planOf(group).first);
}

void* dispatch_method_no_params_rest(vessa_thread** slot, methods_header* group) {
  return finishShortcut(slot, planOf(group).first);
}

void* dispatch_method_one_req_param_isa_test(vessa_thread** slot, methods_header* group) {
  const PreparedMember& m = planOf(group).first;
  const staticarray* params = (*slot)->dispatch_params;
  if (params->end == params->begin || !matches(params->begin[0], m.firstType, m.firstExact))
    return continuation(&prim_error_tagnotfound);
  return finishShortcut(slot, m);
}

void* dispatch_method_isa_tests(vessa_thread** slot, methods_header* group) {
  const PreparedMember& m = planOf(group).first;
  const protean* args = (*slot)->dispatch_params->begin;
  auto n = static_cast<int32_t>(argumentCount(*slot));
  if (n < m.required) return continuation(&prim_error_tagnotfound);
  // Every test comes before the first supplied optional argument, so a
  // refused call leaves the parameters as they were.
  // A keyword argument that an optional parameter's type refuses ends the
  // positional arguments there, when the member takes keywords.
  int32_t present = std::min(n, m.positional);
  for (int32_t i = 0; i < present; ++i) {
    if (matches(args[i], m.sig->params[i].type, i ? ExactType{} : m.firstExact)) continue;
    if (i < m.required || !m.keywordCount || !isKeywordTyped(args[i])) return continuation(&prim_error_tagnotfound);
    present = i;
  }
  if (present < m.positional && !insertVoids(slot, present, m.positional - present))
    return continuation(&prim_error_tagnotfound);
  return finishShortcut(slot, m);
}

void* dispatch_method_plan(vessa_thread** slot, methods_header* group) { return runMethodPlan(slot, &planOf(group)); }

namespace {

using GroupEntry = void* (*)(vessa_thread**, methods_header*);

GroupEntry shortcutFor(const signature* s) {
  if (s->params && s->required_count + s->optional_count + s->keyword_count > 0)
    return s->required_count == 1 && s->optional_count == 0 && s->keyword_count == 0
               ? &dispatch_method_one_req_param_isa_test
               : &dispatch_method_isa_tests;
  return s->rest ? &dispatch_method_no_params_rest : &dispatch_method_no_params;
}

}  // namespace

const MethodPlan* readyMethodPlan(methods_header* group, const type_dispatch_data* owner) {
  // A built plan is read without the lock, as a call reads it.
  if (const MethodPlan* built = builtMethodPlan(group)) return built;
  {
    EngineLock lock(*globalRuntime);
    // Decided again under the lock, so that threads making a group's first
    // call together build once.
    if (acquireField(group->dispatch) == &type_dispatch_data::dispatch_method_lazy) {
      MethodPlan* plan = buildMethodPlan(acquireField(group->members), owner, true);
      GroupEntry entry = plan->nodes.empty() ? shortcutFor(plan->members[0].sig) : &dispatch_method_plan;
      globalRuntime->noteDispatcherBuilt(group);
      publishPlan(group->generated_dispatcher, plan);
      publishField(group->dispatch, entry);
    }
  }
  return builtMethodPlan(group);
}

void* type_dispatch_data::dispatch_method_lazy(vessa_thread** slot, methods_header* group) {
  readyMethodPlan(group, (*slot)->dispatch_type->dispatch);
  return enterGroup(slot, group);
}
