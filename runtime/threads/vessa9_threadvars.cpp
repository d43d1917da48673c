// Thread variables: the table's buckets and growth, the constraint rule,
// and the primitives and natives that read and assign variables.
#include "runtime/threads/vessa9_threadvars.h"

#include <algorithm>
#include <iterator>
#include <new>
#include <utility>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/text/base_unistring.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"

namespace {

// Gives each script thread its own hash table of named values and lets scripts and native code
// store, look up, remove and list them. The assigning, removing and defaulting entry points create
// the table when the thread has none, while plain lookups and listings treat a missing table as
// empty. An insertion calls reserve first, because insert itself does not grow the buckets.
// Natives hand back either a finished return or a failure continuation that their caller passes
// on.
constexpr int32_t kConstraintFailure = -1;

// The bucket counts of the GNU hash tables, so that growth happens at the
// same counts as there (at the 194th variable a table grows to 389).
constexpr uint32_t kBucketPrimes[] = {53,        97,        193,       389,       769,        1543,        3079,
                                      6151,      12289,     24593,     49157,     98317,      196613,      393241,
                                      786433,    1572869,   3145739,   6291469,   12582917,   25165843,    50331653,
                                      100663319, 201326611, 402653189, 805306457, 1610612741, 3221225473u, 4294967291u};
constexpr uint32_t kInitialBuckets = 100;

// Binary search for the first prime not below n: the initial 100 gives 193, 193 gives itself and
// 194 gives 389. Past the last prime the answer stays there, so chains lengthen instead.
uint32_t bucketsFor(uint32_t n) {
  const uint32_t* p = std::lower_bound(std::begin(kBucketPrimes), std::end(kBucketPrimes), n);
  return p == std::end(kBucketPrimes) ? kBucketPrimes[std::size(kBucketPrimes) - 1] : *p;
}

threadvar_table* tableOf(vessa_thread* t) {
  if (!t->threadvars) t->threadvars = threadvar_table::make();
  return t->threadvars;
}

// `any` stands for no constraint, whether passed on or stored.
tag* constraintArg(vessa_thread** slot, uint32_t i) {
  auto* k = as_object<tag>(nativeArg(slot, i));
  return k == any_tag ? nullptr : k;
}

// The any_tag test is still needed after constraintArg, since prim_threadvar_set2 stores whatever
// constraint its caller passes.
bool admits(tag* constraint, protean value) {
  return !constraint || constraint == any_tag || vessa_isa_tag(value, constraint) != 0;
}

void* constraintFailure(vessa_thread** slot, const tag* constraint) {
  unistring_t text;
  text.appendC("Type constraint violation: the variable can only hold type ");
  appendTagText(text, constraint);
  return raiseFailure(slot, kConstraintFailure, std::move(text));
}

// The result is void, and the failure names the pending call's first
// argument, which is still the variable's name.
void* variableNotFound(vessa_thread** slot) {
  (*slot)->current->returned = voidWord();
  return reinterpret_cast<void*>(&prim_error_var_not_found);
}

// The array gets room for exactly count() words and the walk does not check it, so count_ must
// match the number of chained nodes.
void* listVariables(vessa_thread** slot, bool keys) {
  const threadvar_table* vars = (*slot)->threadvars;
  staticarray* out = prim_alloc_staticarray(slot, vars ? vars->count() : 0);
  if (vars) vars->forEach([&](tag* key, protean value) { *out->end++ = keys ? object_word(key) : value; });
  return nativeReturn(slot, object_word(out));
}

}  // namespace

// ---------------------------------------------------------------------------
// The table

threadvar_table* threadvar_table::make() {
  // Built by placement new, so destroy has to pair an explicit destructor call with free_nonpool.
  auto* table = new (gc_pool::alloc_nonpool(sizeof(threadvar_table))) threadvar_table();
  table->assignBuckets(bucketsFor(kInitialBuckets));
  return table;
}

// Drops whatever the chains held without freeing it, so it suits only a table without nodes. The
// bitmap size rounds up: 193 buckets take 4 words.
void threadvar_table::assignBuckets(uint32_t n) {
  buckets_.assign(n, nullptr);
  occupied_.assign((n + 63) / 64, 0);
}

void threadvar_table::clear() {
  // Clearing an empty table leaves the write count alone, so values remembered by readers stay
  // valid.
  if (count_ == 0) return;
  noteWrite();
  forEachBucket([&](size_t b) {
    // Never null here, because only buckets whose bit is set are visited; a stale bit would break
    // this loop.
    threadvar_node* last = buckets_[b];
    while (last->next) last = last->next;
    last->next = spare_;
    spare_ = buckets_[b];
    buckets_[b] = nullptr;
  });
  std::fill(occupied_.begin(), occupied_.end(), 0);
  count_ = 0;
}

void threadvar_table::destroy(threadvar_table* table) {
  if (!table) return;
  // Moves the live nodes onto the spare list, so that the one loop below frees both kinds.
  table->clear();
  while (threadvar_node* n = table->spare_) {
    table->spare_ = n->next;
    delete n;
  }
  table->~threadvar_table();
  gc_pool::free_nonpool(table);
}

threadvar_node* threadvar_table::find(const tag* key) const {
  for (threadvar_node* n = buckets_[bucketOf(key)]; n; n = n->next)
    if (n->key == key) return n;
  return nullptr;
}

// Nodes are relinked, not copied, so pointers to them survive growth, but the visiting order may
// change. No write is noted, as no value changes.
void threadvar_table::reserve(uint32_t n) {
  if (n <= buckets_.size()) return;
  std::vector<threadvar_node*> old(bucketsFor(n), nullptr);
  // The new buckets must be in place before rehashing, because bucketOf divides by their present
  // number.
  old.swap(buckets_);
  occupied_.assign((buckets_.size() + 63) / 64, 0);
  for (threadvar_node* head : old)
    while (head) {
      threadvar_node* next = head->next;
      const size_t b = bucketOf(head->key);
      head->next = buckets_[b];
      buckets_[b] = head;
      markOccupied(b);
      head = next;
    }
}

threadvar_node* threadvar_table::insert(tag* key) {
  const size_t b = bucketOf(key);
  // A reused node is overwritten whole below, so no old value or constraint carries over.
  threadvar_node* n = spare_;
  if (n)
    spare_ = n->next;
  else
    n = new threadvar_node;
  *n = threadvar_node{buckets_[b], key, {0, nullptr}};
  buckets_[b] = n;
  markOccupied(b);
  ++count_;
  noteWrite();
  return n;
}

uint32_t threadvar_table::erase(const tag* key) {
  const size_t b = bucketOf(key);
  // Walking the links rather than the nodes lets the head and a later node be unlinked the same
  // way.
  for (threadvar_node** link = &buckets_[b]; *link; link = &(*link)->next)
    if ((*link)->key == key) {
      threadvar_node* gone = *link;
      *link = gone->next;
      if (!buckets_[b]) markEmpty(b);
      gone->next = spare_;
      spare_ = gone;
      --count_;
      noteWrite();
      return 1;
    }
  return 0;
}

// ---------------------------------------------------------------------------
// Primitives

extern "C" void* prim_threadvar_set2(vessa_thread** slot, tag* name, protean value, tag* constraint) {
  threadvar_table* vars = tableOf(*slot);
  // Runs before the lookup, so even reassigning one of 193 existing variables grows the table to
  // 389 buckets.
  vars->reserve(vars->count() + 1);
  threadvar_node* n = vars->find(name);
  if (!n) n = vars->insert(name);
  // The first assignment that names a constraint fixes it for good.
  if (!n->pair.constraint) n->pair.constraint = constraint;
  // On failure an existing variable keeps its old value, a new one stays in the table with the
  // zero word, and the constraint remains fixed either way.
  if (!admits(n->pair.constraint, value)) return constraintFailure(slot, n->pair.constraint);
  n->pair.value = value;
  vars->noteWrite();
  return nullptr;
}

extern "C" int32_t prim_threadvar_find2(vessa_thread** slot, tag* name, protean* out) {
  const threadvar_table* vars = (*slot)->threadvars;
  const threadvar_node* n = vars ? vars->find(name) : nullptr;
  if (!n) return 0;
  *out = n->pair.value;
  return 1;
}

// The constraint goes with the node, so a later assignment may fix a different one.
extern "C" int32_t prim_threadvar_remove2(vessa_thread** slot, tag* name) {
  return static_cast<int32_t>(tableOf(*slot)->erase(name));
}

// ---------------------------------------------------------------------------
// Natives

extern "C" void* prim_threadvar_get(vessa_thread** slot) {
  auto* name = as_object<tag>(nativeArg(slot, 0));
  protean fallback = nativeArg(slot, 1);
  threadvar_table* vars = tableOf(*slot);
  // Reading never tests the constraint.
  if (const threadvar_node* n = vars->find(name)) return nativeReturn(slot, n->pair.value);
  // A void default means none was given: nothing is inserted.
  if (fallback == voidWord()) return variableNotFound(slot);
  tag* constraint = constraintArg(slot, 2);
  vars->reserve(vars->count() + 1);
  threadvar_node* n = vars->insert(name);
  n->pair.constraint = constraint;
  // A default that fails its constraint leaves the variable with the zero
  // word and the constraint fixed, as a failing first assignment does.
  if (!admits(constraint, fallback)) return constraintFailure(slot, constraint);
  // No noteWrite is needed, since insert has already counted this change.
  n->pair.value = fallback;
  return nativeReturn(slot, fallback);
}

extern "C" void* prim_threadvar_set(vessa_thread** slot) {
  protean value = nativeArg(slot, 1);
  if (void* failure = prim_threadvar_set2(slot, as_object<tag>(nativeArg(slot, 0)), value, constraintArg(slot, 2)))
    return failure;
  return nativeReturn(slot, value);
}

// Assigns only to a variable that exists, testing against its stored constraint and never adding
// or changing one.
extern "C" void* prim_threadvar_set_asrt(vessa_thread** slot) {
  protean value = nativeArg(slot, 1);
  threadvar_table* vars = tableOf(*slot);
  threadvar_node* n = vars->find(as_object<tag>(nativeArg(slot, 0)));
  if (!n) return variableNotFound(slot);
  if (!admits(n->pair.constraint, value)) return constraintFailure(slot, n->pair.constraint);
  n->pair.value = value;
  vars->noteWrite();
  return nativeReturn(slot, value);
}

extern "C" void* prim_threadvar_find(vessa_thread** slot) {
  // Stays void when the lookup misses, as prim_threadvar_find2 then leaves it untouched; a
  // variable holding void looks the same.
  protean value = voidWord();
  prim_threadvar_find2(slot, as_object<tag>(nativeArg(slot, 0)), &value);
  return nativeReturn(slot, value);
}

extern "C" void* prim_var_keys(vessa_thread** slot) { return listVariables(slot, true); }

extern "C" void* prim_var_values(vessa_thread** slot) { return listVariables(slot, false); }
