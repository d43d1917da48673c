// What a thread pool keeps alive through each built-in kind, and what it
// releases when such an object dies.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <set>
#include <vector>

#include "runtime/codegen/bi_sourcefile.h"
#include "runtime/value/vessa9_copy.h"
#include "runtime/modules/vessa9_dsinfo.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_pool_mark_funcs.h"
#include "runtime/value/vessa9_tag.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "runtime/registry/vessa9_type.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

// Probes are small objects whose destructor records that they died.
constexpr uint16_t kProbe = 60200;
std::set<void*> died;
void probeDied(void* object) { died.insert(object); }

bool reclaimed(protean w) { return died.count(vessa_unbox_object(w)); }

class MarkTest : public ::testing::Test {
 protected:
  MarkTest() {
    gc_pool::add_obj_config(kProbe, nullptr, probeDied);
    died.clear();
  }
  TestThread thread;
  vessa_thread** slot() { return thread.slot(); }
  protean make(tag* t) { return prim_ascopy_name(slot(), t); }
  protean probe() { return object_word(thread.pool().alloc(kProbe, 16)); }
  // Roots an object for the next collection through the pinned list.
  void pin(protean w) { thread.pool().push_pinned(vessa_unbox_object(w)); }
  void collect() { thread.pool().collect(); }
};

TEST_F(MarkTest, PairMarksOnlyObjectValues) {
  protean s = probe();
  protean p = make(pair_tag);
  as_object<pair>(p)->first = vessa_box_int(7);
  as_object<pair>(p)->second = s;
  pin(p);
  protean lost = probe();
  collect();
  EXPECT_FALSE(reclaimed(s));
  EXPECT_TRUE(reclaimed(lost));
}

TEST_F(MarkTest, StaticarrayMarksItsValuesNotItsSpareRoom) {
  staticarray* a = prim_alloc_staticarray(slot(), 10);
  pin(object_word(a));
  protean in[3], spare;
  for (protean& w : in) *a->end++ = w = probe();
  spare = probe();
  a->slots[5] = spare;  // beyond the end: not an element
  collect();
  for (protean w : in) EXPECT_FALSE(reclaimed(w));
  EXPECT_TRUE(reclaimed(spare));
}

TEST_F(MarkTest, KeywordMemberstreamAndCapture) {
  protean k = make(keyword_tag), m = make(memberstream_tag);
  protean kv = probe(), mv = probe();
  as_object<keyword>(k)->value = kv;
  as_object<memberstream>(m)->target = mv;
  pin(k);
  pin(m);

  auto* home = as_object<capture>(make(capture_tag));
  auto* c = as_object<capture>(make(capture_tag));
  c->home = home;
  c->self = probe();
  c->returned = probe();
  c->locals = prim_alloc_staticarray(slot(), 1);
  thread.thread()->current = c;
  collect();
  for (protean w : {kv, mv, c->self, c->returned, object_word(home), object_word(c->locals)})
    EXPECT_FALSE(reclaimed(w));
  protean onlyThroughCapture = c->self;
  thread.thread()->current = nullptr;
  collect();
  EXPECT_TRUE(reclaimed(onlyThroughCapture));
}

TEST_F(MarkTest, ThreadRecordRootsItsFields) {
  vessa_thread* t = thread.thread();
  t->self = probe();
  t->given_block = probe();
  t->dispatch_params = prim_alloc_staticarray(slot(), 4);
  protean var = probe();
  prim_threadvar_set2(slot(), prim_gettag(u"v"), var, nullptr);
  auto* root = static_cast<external_pool_root*>(gc_pool::alloc_nonpool(sizeof(external_pool_root)));
  root->value = probe();
  t->external_roots = root;
  protean lost = probe();
  collect();
  for (protean w : {t->self, t->given_block, object_word(t->dispatch_params), var, root->value})
    EXPECT_FALSE(reclaimed(w));
  EXPECT_TRUE(reclaimed(lost));
}

TEST_F(MarkTest, SharedObjectsAreNeverTraced) {
  for (any* shared : {global_null_proto, global_void_proto, global_true_proto, global_false_proto, global_tag_proto,
                      &prim_gettag(u"x")->hdr})
    EXPECT_TRUE(gc_not_gc_obj_func(&thread.pool(), shared));
  struct type traitType = *global_trait_proto->type;
  traitType.flags |= type_flag_trait;
  any traitObject{sizeof(any), &traitType};
  EXPECT_TRUE(gc_not_gc_obj_func(&thread.pool(), &traitObject));
  EXPECT_FALSE(gc_not_gc_obj_func(&thread.pool(), vessa_unbox_object(probe())));
  // A pair holding them collects without touching them.
  protean p = make(pair_tag);
  as_object<pair>(p)->first = object_word(prim_gettag(u"x"));
  as_object<pair>(p)->second = object_word(global_true_proto);
  pin(p);
  collect();
  EXPECT_EQ(gc_pool::header_of(global_true_proto)->flags, gc_flag_nonpool);
}

int finalizerRuns = 0;
void countFinalizer(void*) { ++finalizerRuns; }
int markRuns = 0;
void countMark(gc_pool*, uint16_t, void*) { ++markRuns; }

TEST_F(MarkTest, OpaqueCallbacksRunOnlyWithData) {
  finalizerRuns = markRuns = 0;
  protean withData = make(opaque_tag), without = make(opaque_tag);
  static int native;
  for (protean w : {withData, without}) {
    as_object<opaque_lt>(w)->finalizer = countFinalizer;
    as_object<opaque_lt>(w)->mark = countMark;
    pin(w);
  }
  as_object<opaque_lt>(withData)->data = &native;
  collect();
  EXPECT_EQ(markRuns, 1);
  thread.pool().pop_pinned();
  thread.pool().pop_pinned();
  collect();
  EXPECT_EQ(finalizerRuns, 1);
}

TEST_F(MarkTest, DsinfoKeepsItsColumnsAndRows) {
  auto* d = as_object<dsinfo>(make(dsinfo_tag));
  pin(object_word(d));
  d->refObj = probe();
  d->inputColumns = prim_alloc_staticarray(slot(), 1);
  d->resultSets.emplace_back();
  staticarray* row = prim_alloc_staticarray(slot(), 2);
  d->resultSets.back().rows.push_back(row);
  d->resultSets.back().columns.emplace_back();
  d->resultSets.back().columns.back().encoding = strdup("UTF-8");
  protean lost = probe();
  collect();
  EXPECT_FALSE(reclaimed(d->refObj));
  EXPECT_FALSE(reclaimed(object_word(d->inputColumns)));
  EXPECT_FALSE(reclaimed(object_word(row)));
  EXPECT_TRUE(reclaimed(lost));
  // A copy owns its column descriptions; freeing both must not double-free.
  protean copy = prim_ascopy(slot(), object_word(d));
  EXPECT_NE(as_object<dsinfo>(copy)->resultSets[0].columns[0].encoding, d->resultSets[0].columns[0].encoding);
  protean ref = d->refObj;
  thread.pool().pop_pinned();
  collect();
  EXPECT_TRUE(reclaimed(ref));  // neither the record nor its copy kept it
}

// A user type derived from `parent`, whose objects hold `builtin` bytes of the
// parent's record and then one data member.
struct type* makeKidType(const char16_t* name, struct type* parent, uint32_t builtin) {
  vessa9_runtime& rt = testRuntime();
  auto* kid = static_cast<struct type*>(gc_pool::alloc_nonpool(sizeof(struct type) + sizeof(data_member)));
  kid->name = prim_gettag(name);
  kid->parent = parent;
  kid->flags = type_flag_user;
  kid->data_member_count = 1;
  kid->data_members[0] = {prim_gettag(u"extra"), prim_gettag(u"any"), nullptr, builtin};
  uint32_t size = builtin + sizeof(protean);
  auto* proto = static_cast<any*>(gc_pool::alloc_nonpool(size));
  proto->size = size;
  proto->type = kid;
  EXPECT_TRUE(rt.addType(proto, nullptr));
  return kid;
}

// A user type derived from array with one data member after the array part.
struct type* arrayKidType() {
  static struct type* t = makeKidType(u"array kid", global_array_proto->type, sizeof(vessa_array));
  return t;
}

// A user type with one data member and no built-in part to trace.
struct type* plainKidType() {
  static struct type* t = makeKidType(u"plain kid", global_null_proto->type, sizeof(any));
  return t;
}

TEST_F(MarkTest, UserTypeDerivedFromArrayKeepsElementsAndReleasesStorage) {
  struct type* kid = arrayKidType();
  EXPECT_EQ(vessa9_runtime::selectCustomDtor(kid), &gc_custom_dtor_func);
  protean obj = make(kid->name);
  auto* a = as_object<vessa_array>(obj);
  protean elements[3];
  a->elements.begin = static_cast<protean*>(std::malloc(4 * sizeof(protean)));
  a->elements.end = a->elements.begin;
  a->elements.cap = a->elements.begin + 4;
  for (protean& w : elements) *a->elements.end++ = w = probe();
  protean member = probe();
  *reinterpret_cast<protean*>(reinterpret_cast<char*>(a) + sizeof(vessa_array)) = member;
  pin(obj);
  collect();
  for (protean w : elements) EXPECT_FALSE(reclaimed(w));
  EXPECT_FALSE(reclaimed(member));
  thread.pool().pop_pinned();
  collect();
  EXPECT_TRUE(reclaimed(member));
  // The dead block is poisoned under AddressSanitizer; its words stay.
  VESSA_POOL_UNPOISON(&a->elements.begin, sizeof a->elements.begin);
  EXPECT_EQ(a->elements.begin, nullptr);  // the array part was released
}

TEST_F(MarkTest, ObjectsOfTypesMetInTurnAreEachTracedAsTheirOwnTypeSays) {
  struct type traitType = *global_trait_proto->type;
  traitType.flags |= type_flag_trait;
  std::vector<protean> kept, untraced;
  constexpr int kRounds = 5;
  staticarray* a = prim_alloc_staticarray(slot(), 5 * kRounds);
  pin(object_word(a));
  // Each object is held by the array as soon as it is made, and each value
  // by its object.
  auto member = [](protean w) { return reinterpret_cast<protean*>(reinterpret_cast<char*>(vessa_unbox_object(w)) + sizeof(any)); };
  for (int i = 0; i < kRounds; ++i) {
    // A pool object of a trait type, which is never traced and so dies.
    auto* traitObject = static_cast<any*>(thread.pool().alloc(kProbe, sizeof(any)));
    traitObject->type = &traitType;
    untraced.push_back(*a->end++ = object_word(traitObject));
    protean p = *a->end++ = make(pair_tag);
    kept.push_back(as_object<pair>(p)->second = probe());
    protean plain = *a->end++ = make(plainKidType()->name);
    kept.push_back(*member(plain) = probe());
    // The array part of a user type's object is traced by the array's own
    // mark function, also right after an object of a type without one.
    protean withArray = *a->end++ = make(arrayKidType()->name);
    auto* elements = &as_object<vessa_array>(withArray)->elements;
    elements->begin = static_cast<protean*>(std::malloc(sizeof(protean)));
    elements->end = elements->begin;
    elements->cap = elements->begin + 1;
    kept.push_back(*elements->end++ = probe());
    *a->end++ = object_word(global_true_proto);
  }
  collect();
  for (protean w : kept) EXPECT_FALSE(reclaimed(w));
  for (protean w : untraced) EXPECT_TRUE(reclaimed(w));
  // Outside a mark nothing is kept: a type whose record changed is answered anew.
  any object{sizeof(any), &traitType};
  EXPECT_TRUE(gc_not_gc_obj_func(&thread.pool(), &object));
  traitType.flags &= ~type_flag_trait;
  EXPECT_FALSE(gc_not_gc_obj_func(&thread.pool(), &object));
}

// The objects not_gc_obj was asked about that were heap integers.
int integersAsked = 0;
bool countIntegersAsked(gc_pool* pool, void* object) {
  if (static_cast<any*>(object)->type == global_integer_proto->type) ++integersAsked;
  return gc_not_gc_obj_func(pool, object);
}

// Heap integers hold no references: a mark takes them without asking
// not_gc_obj, and keeps those it finds.
TEST_F(MarkTest, HeapIntegersAreMarkedWithoutAskingNotGc) {
  staticarray* a = prim_alloc_staticarray(slot(), 4);
  pin(object_word(a));
  for (int64_t v : {INT64_C(1) << 52, INT64_MIN}) *a->end++ = heapInteger64Of(slot(), v);
  integersAsked = 0;
  gc_pool::not_gc_obj = &countIntegersAsked;
  collect();
  gc_pool::not_gc_obj = &gc_not_gc_obj_func;
  EXPECT_EQ(integersAsked, 0);
  for (protean* w = a->begin; w < a->end; ++w)
    EXPECT_EQ(gc_pool::header_of(vessa_unbox_object(*w))->flags & gc_flag_free, 0) << *w;
  EXPECT_EQ(as_object<vessa_integer>(a->begin[0])->small, INT64_C(1) << 52);
  EXPECT_EQ(as_object<vessa_integer>(a->begin[1])->small, INT64_MIN);
}

TEST_F(MarkTest, SourcefilePathIsOwnedPerCopy) {
  auto* s = as_object<sourcefile>(make(sourcefile_tag));
  s->path = new (gc_pool::alloc_nonpool(sizeof(unistring_t))) unistring_t(u"/a/path.vessa", -1);
  auto* copy = as_object<sourcefile>(prim_ascopy(slot(), object_word(s)));
  ASSERT_NE(copy->path, s->path);
  EXPECT_EQ(copy->path->toString(), "/a/path.vessa");
  collect();  // both unreachable: each releases its own box
  VESSA_POOL_UNPOISON(&s->path, sizeof s->path);
  VESSA_POOL_UNPOISON(&copy->path, sizeof copy->path);
  EXPECT_EQ(s->path, nullptr);
  EXPECT_EQ(copy->path, nullptr);
}

TEST(SelectCustomDtor, OnlyTypesWithABuiltinAncestorGetOne) {
  testRuntime();
  struct type user{};
  user.flags = type_flag_user;
  user.parent = global_null_proto->type;
  EXPECT_EQ(vessa9_runtime::selectCustomDtor(&user), nullptr);
  struct type grandchild{};
  grandchild.flags = type_flag_user;
  grandchild.parent = arrayKidType();
  EXPECT_EQ(vessa9_runtime::selectCustomDtor(&grandchild), &gc_custom_dtor_func);
}

// Short strings and byte buffers keep their characters inline, so the pool
// passes over their dead objects without a destructor call; strings are
// listed only once their text takes a block.
TEST(InlineText, StringsAndBytesAreTestedWhereTheirTextsLie) {
  const gc_pool_obj_config strings = gc_string_obj_config(7);
  EXPECT_EQ(strings.inline_text_at, static_cast<int32_t>(offsetof(vessa_string, text)));
  EXPECT_TRUE(strings.listed_late);
  const gc_pool_obj_config bytes = gc_bytes_obj_config(8);
  EXPECT_EQ(bytes.inline_text_at, static_cast<int32_t>(offsetof(vessa_bytes, buffer)));
  EXPECT_FALSE(bytes.listed_late);
  vessa_string s{};
  s.text = unistring_t(3, 'a');
  EXPECT_TRUE(strings.text_is_inline(&s));
  s.text.str().append(20, 'b');
  EXPECT_FALSE(strings.text_is_inline(&s));
  // A text run on from its room past its string, into the rest of the
  // string's block.
  alignas(vessa_string) char block[sizeof(vessa_string) + 48];
  auto* beside = new (block) vessa_string{};
  beside->text.str().holdBeside(11);
  beside->text.str().append(11, 'c');
  EXPECT_TRUE(strings.text_is_inline(beside));
  beside->text.str().push_back('d');
  EXPECT_FALSE(strings.text_is_inline(beside));
  beside->text.~unistring_t();
  vessa_bytes b{};
  b.buffer = "short";
  EXPECT_TRUE(bytes.text_is_inline(&b));
  b.buffer.append(40, 'x');
  EXPECT_FALSE(bytes.text_is_inline(&b));
}

}  // namespace
