// Thread variables: the per-thread table of named values with their type
// constraints, the primitives native and generated code use on it, and the
// natives the transformer turns variable forms into.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/value/vessa9_object.h"

// A variable's value word and its constraint (null for none).
struct prot_tag_pair {
  protean value;
  tag* constraint;
};

// One variable, on the native heap, in its bucket's chain.
struct threadvar_node {
  threadvar_node* next;
  tag* key;
  prot_tag_pair pair;
};

// A chained hash table keyed by tag identity, whose bucket counts follow
// the prime sequence 53, 97, 193, ... Only the operating-system thread that
// runs the owning script thread touches it, so it takes no lock.
class threadvar_table {
 public:
  // A table block outside the pools with 193 empty buckets; destroy frees
  // it with its nodes and buckets.
  static threadvar_table* make();
  static void destroy(threadvar_table* table);
  // Empties the table and keeps its buckets and nodes, for a table that is
  // filled again soon.
  void clear();

  threadvar_node* find(const tag* key) const;
  // Grows the buckets when n exceeds their number; every node is rehashed.
  void reserve(uint32_t n);
  // A new node at the head of its chain: the zero value, no constraint. The
  // caller has reserved room and knows the key is absent.
  threadvar_node* insert(tag* key);
  // The number of nodes removed, 0 or 1.
  uint32_t erase(const tag* key);

  uint32_t count() const { return count_; }
  size_t bucketCount() const { return buckets_.size(); }
  // Counts every change of the table: a node inserted (which its inserter
  // fills before anything reads it), a node erased, the table cleared, a
  // value stored into a node found (whoever stores it calls noteWrite), so
  // that a reader who saw a value can tell it is still there.
  uint64_t writes() const { return writes_; }
  void noteWrite() { ++writes_; }

  // Visits every variable, buckets from first to last and each chain from
  // its head, so that repeated visits without changes meet the same order.
  template <class F>
  void forEach(F&& visit) const {
    forEachNode([&](const threadvar_node& n) { visit(n.key, n.pair.value); });
  }
  // The same order, each variable with its constraint.
  template <class F>
  void forEachNode(F&& visit) const {
    forEachBucket([&](size_t b) {
      for (threadvar_node* n = buckets_[b]; n; n = n->next) visit(*n);
    });
  }

 private:
  size_t bucketOf(const tag* key) const { return reinterpret_cast<uintptr_t>(key) % buckets_.size(); }
  // The non-empty buckets, first to last.
  template <class F>
  void forEachBucket(F&& visit) const {
    for (size_t w = 0; w < occupied_.size(); ++w)
      for (uint64_t bits = occupied_[w]; bits; bits &= bits - 1) visit(w * 64 + __builtin_ctzll(bits));
  }
  void markOccupied(size_t b) { occupied_[b / 64] |= uint64_t{1} << (b % 64); }
  void markEmpty(size_t b) { occupied_[b / 64] &= ~(uint64_t{1} << (b % 64)); }
  void assignBuckets(uint32_t n);

  std::vector<threadvar_node*> buckets_;
  // One bit a bucket, set while its chain is not empty.
  std::vector<uint64_t> occupied_;
  // Nodes a clear or an erase gave back, chained through next, for inserts.
  threadvar_node* spare_ = nullptr;
  uint32_t count_ = 0;
  uint64_t writes_ = 0;
};

extern "C" {
// Stores the value, fixing the constraint when the variable has none yet
// and testing the value against the one it has. Answers 0 when stored,
// otherwise the continuation of the constraint failure, which the caller
// returns. Makes the table when the thread has none; may allocate only
// when it fails.
void* prim_threadvar_set2(vessa_thread** slot, tag* name, protean value, tag* constraint);
// 1 and the value through out when the variable exists, else 0; never
// makes the table.
int32_t prim_threadvar_find2(vessa_thread** slot, tag* name, protean* out);
// The number of variables removed, 0 or 1.
int32_t prim_threadvar_remove2(vessa_thread** slot, tag* name);

// ---- natives, owner $$unbound$$: threadvar_get(name::tag, default::any,
// constraint::tag), threadvar_set(name::tag, value::any, constraint::tag),
// threadvar_set_asrt(name::tag, value::any), threadvar_find(name::tag),
// var_keys() and var_values(). threadvar_get and threadvar_find are also
// called by name from generated code.
void* prim_threadvar_get(vessa_thread** slot);
void* prim_threadvar_set(vessa_thread** slot);
void* prim_threadvar_set_asrt(vessa_thread** slot);
void* prim_threadvar_find(vessa_thread** slot);
// Staticarrays of the thread's pool; the n-th key names the n-th value.
void* prim_var_keys(vessa_thread** slot);
void* prim_var_values(vessa_thread** slot);
}
