// Interning of tags: normalisation, hashing and the process-wide tag set.
#include "runtime/value/vessa9_tag.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"

// Turns a spelling into the one tag that stands for it, so that names can be compared by pointer.
// Each entry point feeds its text through a Normaliser, which tidies white space into a
// NameBuffer; intern then hashes the result and, under one process-wide lock, finds the tag in the
// set or makes and inserts it. Hashing and comparison both ignore case by full case folding and
// must agree, or equal names would get separate tags. The set keeps pointers to the tags and never
// removes one.
vessa9_func tag_default_unbound_dispatcher = &_return_tagnotfound;

namespace {

// A UTF-16 buffer that lives on the stack for names of ordinary length and
// moves to the heap for longer ones, so that a lookup allocates nothing.
class NameBuffer {
 public:
  NameBuffer() = default;
  // A copy's data_ would point at the original's inline array or share its heap block, which both
  // would free.
  NameBuffer(const NameBuffer&) = delete;
  NameBuffer& operator=(const NameBuffer&) = delete;
  ~NameBuffer() {
    if (data_ != inline_) std::free(data_);
  }
  void push(char16_t u) {
    if (length_ == capacity_) grow();
    data_[length_++] = u;
  }
  void pop() { --length_; }
  char16_t back() const { return data_[length_ - 1]; }
  size_t length() const { return length_; }
  // The zero is written past the text and not counted, so length() is unchanged. The pointer holds
  // until the next push, which may overwrite the zero or move the buffer.
  const char16_t* terminated() {
    push(0);
    --length_;
    return data_;
  }

 private:
  void grow() {
    size_t capacity = capacity_ * 2;
    auto* p = static_cast<char16_t*>(std::malloc(capacity * sizeof(char16_t)));
    // Nothing has changed yet at this point, so a failed allocation leaves the buffer as it was.
    // Capacity goes from 128 to 256, 512 and so on.
    if (!p) throw std::bad_alloc();
    std::memcpy(p, data_, length_ * sizeof(char16_t));
    if (data_ != inline_) std::free(data_);
    data_ = p;
    capacity_ = capacity;
  }

  char16_t inline_[128];
  char16_t* data_ = inline_;
  size_t length_ = 0;
  size_t capacity_ = 128;
};

// ICU's white-space test, answered from a table for ASCII, where nearly
// every name lies.
const std::array<bool, 128> kAsciiSpace = [] {
  std::array<bool, 128> t{};
  for (UChar32 i = 0; i < 128; ++i) t[i] = u_isspace(i);
  return t;
}();

inline bool isSpace(UChar32 c) { return c < 128 ? kAsciiSpace[c] : u_isspace(c); }

// Names equal under full case folding; ASCII names are compared directly.
bool sameName(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    // Everything before this position matched, so only the rest is compared. One side being ASCII
    // is no proof of a difference: the Kelvin sign U+212A folds to k.
    if (x >= 128 || y >= 128) return u_strcasecmp(a, b, U_FOLD_CASE_DEFAULT) == 0;
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return false;
    if (!x) return true;
  }
}

// Collapses every white-space run to one space and trims both ends.
class Normaliser {
 public:
  void add(UChar32 c) {
    if (isSpace(c)) {
      // The length test drops leading spaces and the flag drops repeats, so a tab and two spaces
      // between Foo and Bar leave "Foo Bar". One trailing space can remain until finish removes
      // it.
      if (buffer_.length() && !lastWasSpace_) {
        buffer_.push(u' ');
        lastWasSpace_ = true;
      }
      return;
    }
    lastWasSpace_ = false;
    // Only UTF-32 input gets here with such values: U+1F600 becomes D83D DE00. UTF-16 input
    // arrives unit by unit, so its surrogates pass through below as they are.
    if (c > 0xFFFF) {
      buffer_.push(static_cast<char16_t>(U16_LEAD(c)));
      buffer_.push(static_cast<char16_t>(U16_TRAIL(c)));
    } else {
      buffer_.push(static_cast<char16_t>(c));
    }
  }
  NameBuffer& finish() {
    while (buffer_.length() && isSpace(buffer_.back())) buffer_.pop();
    return buffer_;
  }

 private:
  NameBuffer buffer_;
  bool lastWasSpace_ = false;
};

// Bucket counts for rehash, in rising order and each about twice the one before, so that growth
// stays rare.
constexpr uint32_t kPrimes[] = {53,        97,        193,       389,       769,       1543,     3079,
                                6151,      12289,     24593,     49157,     98317,     196613,   393241,
                                786433,    1572869,   3145739,   6291469,   12582917,  25165843, 50331653,
                                100663319, 201326611, 402653189, 805306457, 1610612741};

// The chained hash set behind interning.
class TagSet {
 public:
  TagSet() : buckets_(193) {}
  TagSet(const TagSet&) = delete;
  TagSet& operator=(const TagSet&) = delete;

  tag* find(const char16_t* name, uint32_t hash) const {
    // The stored hash is compared first because a bucket mixes hashes: 14 and 207 both fall in
    // bucket 14 of 193. The text decides only when the full hashes agree.
    for (Node* n = buckets_[hash % buckets_.count()]; n; n = n->next)
      if (n->t->hash == hash && sameName(n->t->name, name)) return n->t;
    return nullptr;
  }

  void insert(tag* t) {
    // Keeps at most one tag per bucket on average. The 194th tag moves a set of 193 buckets to
    // 389. No duplicate test is made here, so the caller must have searched under the same lock.
    if (count_ + 1 > buckets_.count()) rehash(count_ + 1);
    // Taken after the rehash, which replaces the array that this reference points into.
    Node*& head = buckets_[t->hash % buckets_.count()];
    head = new Node{t, head};
    ++count_;
  }

  size_t count() const { return count_; }

 private:
  struct Node {
    tag* t;
    Node* next;
  };

  class Buckets {
   public:
    explicit Buckets(size_t n) : heads_(new Node*[n]()), count_(n) {}
    // Frees the array alone. The nodes live on, since rehash has by then linked them into the new
    // array.
    ~Buckets() { delete[] heads_; }
    Buckets(const Buckets&) = delete;
    Buckets& operator=(const Buckets&) = delete;
    void swap(Buckets& other) {
      std::swap(heads_, other.heads_);
      std::swap(count_, other.count_);
    }
    Node*& operator[](size_t i) { return heads_[i]; }
    Node* operator[](size_t i) const { return heads_[i]; }
    size_t count() const { return count_; }
    struct Range {
      Node** b;
      Node** e;
      Node** begin() const { return b; }
      Node** end() const { return e; }
    };
    Range all() const { return {heads_, heads_ + count_}; }

   private:
    Node** heads_;
    size_t count_;
  };

  void rehash(size_t wanted) {
    // Past the largest prime the set keeps that many buckets and its chains simply lengthen.
    size_t n = kPrimes[sizeof kPrimes / sizeof kPrimes[0] - 1];
    for (uint32_t p : kPrimes)
      if (p >= wanted) {
        n = p;
        break;
      }
    Buckets grown(n);
    for (Node* chain : buckets_.all()) {
      while (chain) {
        // Saved before the node is relinked, as its next pointer is about to lead into the new
        // chain. A tag of hash 400 moves from bucket 14 of 193 to bucket 11 of 389, using the
        // stored hash.
        Node* next = chain->next;
        Node*& head = grown[chain->t->hash % n];
        chain->next = head;
        head = chain;
        chain = next;
      }
    }
    buckets_.swap(grown);
  }

  Buckets buckets_;
  size_t count_ = 0;
};

// Neither is ever destroyed: threads that outlive main may still intern, and
// tags live for the process.
std::recursive_mutex& tagsMapLock() {
  static auto* lock = new std::recursive_mutex;
  return *lock;
}

TagSet& gTagSet() {
  static auto* set = new TagSet;
  return *set;
}

tag* makeTag(const char16_t* name, size_t length, uint32_t hash) {
  auto* t = static_cast<tag*>(gc_pool::alloc_nonpool(sizeof(tag)));
  // Brings in the prototype's type and other fields; the tag's own size, name, hash and dispatcher
  // must be set after it, or it would share the prototype's name. Before the prototype exists the
  // block keeps its zeros.
  if (global_tag_proto) std::memcpy(t, global_tag_proto, sizeof(tag));
  t->hdr.size = sizeof(tag);
  t->name = static_cast<char16_t*>(std::malloc((length + 1) * sizeof(char16_t)));
  if (!t->name) throw std::bad_alloc();
  std::memcpy(t->name, name, length * sizeof(char16_t));
  t->name[length] = 0;
  t->hash = hash;
  t->unbound_dispatcher = tag_default_unbound_dispatcher;
  return t;
}

// Looks the normalised name up, interning it unless only asked whether it exists.
tag* intern(Normaliser& normaliser, bool create) {
  NameBuffer& name = normaliser.finish();
  const char16_t* text = name.terminated();
  uint32_t hash = tag_hash(text, name.length());
  // Held across both search and insertion: if it were released between them, two threads could
  // each make a tag for one name. Normalising and hashing touch only the caller's buffer and stay
  // outside.
  std::lock_guard<std::recursive_mutex> hold(tagsMapLock());
  if (tag* found = gTagSet().find(text, hash)) return found;
  if (!create) return nullptr;
  tag* t = makeTag(text, name.length(), hash);
  gTagSet().insert(t);
  return t;
}

void addUtf16(Normaliser& n, const char16_t* units, size_t count) {
  // The count is tested before the unit is read, so a segment needs no terminator.
  for (size_t i = 0; i < count && units[i]; ++i) n.add(units[i]);
}

void addUtf32(Normaliser& n, const int32_t* name) {
  for (; *name; ++name) n.add(*name);
}

}  // namespace

uint32_t tag_hash(const char16_t* name, size_t length) {
  uint32_t h = 0;
  size_t ascii = 0;
  while (ascii < length && name[ascii] < 128) {
    char16_t u = name[ascii++];
    // Letters count as lower case, so "Ab" and "ab" both give 97 * 5 + 98 = 583. Long names wrap
    // round modulo 2^32.
    h = h * 5 + (u >= 'A' && u <= 'Z' ? u + 32 : u);
  }
  if (ascii == length) return h;
  // Full case folding can lengthen the text (ß folds to ss), so fold in runs
  // through a small buffer rather than unit by unit.
  char16_t folded[3 * 32];
  size_t i = ascii;
  while (i < length) {
    // With 40 units left the runs are 32 and 8. Folding yields at most three units for each one,
    // which the buffer's 96 can hold.
    size_t run = length - i < 32 ? length - i : 32;
    // Never split a surrogate pair between runs.
    if (run == 32 && U16_IS_LEAD(name[i + run - 1])) --run;
    UErrorCode status = U_ZERO_ERROR;
    int32_t n = u_strFoldCase(folded, sizeof folded / sizeof folded[0], name + i, static_cast<int32_t>(run),
                              U_FOLD_CASE_DEFAULT, &status);
    // Continues the same formula over the folded units, so ß gives 115 * 5 + 115 = 690, exactly as
    // the ASCII path does for "ss".
    for (int32_t k = 0; k < n; ++k) h = h * 5 + folded[k];
    i += run;
  }
  return h;
}

size_t tag_count() {
  std::lock_guard<std::recursive_mutex> hold(tagsMapLock());
  return gTagSet().count();
}

extern "C" tag* prim_gettag(const char16_t* name) {
  Normaliser n;
  // No count limits the text, so only the zero unit ends it. A blank name is interned as the empty
  // name rather than refused.
  addUtf16(n, name, SIZE_MAX);
  return intern(n, true);
}

extern "C" tag* prim_gettagsegment(const char16_t* units, uint32_t count) {
  if (count == 0 || units[0] == 0) return nullptr;
  Normaliser n;
  addUtf16(n, units, count);
  // Catches a segment of nothing but white space, which the first test lets through. Finishing
  // here and again in intern does no harm, as the second call finds nothing to trim.
  if (n.finish().length() == 0) return nullptr;
  return intern(n, true);
}

extern "C" tag* prim_gettag_u32(const int32_t* name) {
  Normaliser n;
  addUtf32(n, name);
  return intern(n, true);
}

extern "C" tag* prim_tag_exists_u32(const int32_t* name) {
  Normaliser n;
  addUtf32(n, name);
  return intern(n, false);
}
