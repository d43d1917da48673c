// Copying values between heaps: what the shallow and deep copies share, own
// and keep of a graph's shape, and which pool the copy lives in.
#include "runtime/value/vessa9_copy.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/registry/vessa9_isa.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_pool_mark_funcs.h"
#include "runtime/value/vessa9_tag.h"
#include "tests/unit/runtime/test_runtime.h"
#include "tests/unit/runtime/value_builder.h"

namespace {

class CopyTest : public ::testing::Test {
 protected:
  TestThread source;
  TestThread target;
  protean make(tag* t) { return prim_ascopy_name(source.slot(), t); }
  // Roots an object of the source pool until the test ends.
  protean keep(protean w) {
    source.pool().push_pinned(vessa_unbox_object(w));
    return w;
  }
  protean text(const char16_t* s) {
    protean w = keep(make(string_tag));
    as_object<vessa_string>(w)->text.appendU(s);
    return w;
  }
  protean deep(protean w) { return prim_ascopydeep(target.slot(), w); }
};

std::u16string textOf(protean w) {
  std::u16string out;
  for (int cp : as_object<vessa_string>(w)->text.str()) out += static_cast<char16_t>(cp);
  return out;
}

TEST_F(CopyTest, ValuesThatAreNeverCopiedComeBackThemselves) {
  for (protean w : {object_word(global_null_proto), object_word(global_void_proto), object_word(global_true_proto),
                    object_word(global_false_proto), object_word(string_tag), vessa_box_int(42)}) {
    EXPECT_EQ(deep(w), w);
    EXPECT_EQ(prim_ascopy(target.slot(), w), w);
  }
}

TEST_F(CopyTest, SharingIsKept) {
  staticarray* shared = prim_alloc_staticarray(source.slot(), 1);
  keep(object_word(shared));
  *shared->end++ = vessa_box_int(1);
  protean p = keep(make(pair_tag));
  as_object<pair>(p)->first = as_object<pair>(p)->second = object_word(shared);

  auto* copy = as_object<pair>(deep(p));
  EXPECT_NE(copy->first, object_word(shared));
  EXPECT_EQ(copy->first, copy->second);
}

TEST_F(CopyTest, ShallowCopySharesWhatItHolds) {
  protean inner = text(u"x");
  protean p = keep(make(pair_tag));
  as_object<pair>(p)->first = inner;
  auto* copy = as_object<pair>(prim_ascopy(target.slot(), p));
  EXPECT_NE(object_word(copy), p);
  EXPECT_EQ(copy->first, inner);
}

TEST_F(CopyTest, CyclesAreKept) {
  protean a = keep(make(array_tag));
  auto& elements = as_object<vessa_array>(a)->elements;
  elements.begin = static_cast<protean*>(std::malloc(2 * sizeof(protean)));
  elements.end = elements.cap = elements.begin + 2;
  elements.begin[0] = a;
  elements.begin[1] = vessa_box_int(5);

  protean copy = deep(a);
  auto& copied = as_object<vessa_array>(copy)->elements;
  ASSERT_EQ(copied.end - copied.begin, 2);
  EXPECT_NE(copy, a);
  EXPECT_EQ(copied.begin[0], copy);
  EXPECT_EQ(copied.begin[1], vessa_box_int(5));
}

TEST_F(CopyTest, TextAndBytesAreOwnedByTheCopy) {
  protean s = text(u"hello");
  protean b = keep(make(bytes_tag));
  as_object<vessa_bytes>(b)->buffer = "raw bytes";

  protean sc = deep(s), bc = deep(b);
  auto* sourceText = as_object<vessa_string>(s)->text.data();
  EXPECT_NE(as_object<vessa_string>(sc)->text.data(), sourceText);
  EXPECT_NE(as_object<vessa_bytes>(bc)->buffer.data(), as_object<vessa_bytes>(b)->buffer.data());
  as_object<vessa_string>(s)->text.appendU(u" again");
  as_object<vessa_bytes>(b)->buffer[0] = 'R';
  EXPECT_EQ(textOf(sc), u"hello");
  EXPECT_EQ(as_object<vessa_bytes>(bc)->buffer, "raw bytes");
}

// A string whose text lies in its own room is copied from one block and its
// bytes. The copy must be the one the general copy makes (taken here through
// an identity map, which the short road never sees), byte for byte except
// the text's first word, which points at each copy's own room; each is held
// in the target pool and listed for finalising only once its text takes a
// block. A text that owns a block is copied into a block of the copy's own.
TEST_F(CopyTest, AShortTextIsCopiedAsTheGeneralCopyMakesIt) {
  constexpr size_t textAt = offsetof(vessa_string, text);
  for (const char16_t* chars : {u"", u"k1", u"k123456", u"k1234567"}) {
    SCOPED_TRACE(std::char_traits<char16_t>::length(chars));
    protean w = text(chars);
    const bool inRoom = as_object<vessa_string>(w)->text.str().isLocal();
    copy_map map;
    protean general = _prim_ascopy(target.slot(), w, &map);
    target.pool().push_pinned(vessa_unbox_object(general));
    protean copy = prim_ascopy(target.slot(), w);
    target.pool().push_pinned(vessa_unbox_object(copy));
    auto* g = as_object<vessa_string>(general);
    auto* c = as_object<vessa_string>(copy);
    ASSERT_NE(g, c);
    EXPECT_EQ(textOf(copy), chars);
    EXPECT_EQ(c->text.str().isLocal(), inRoom);
    EXPECT_NE(c->text.data(), as_object<vessa_string>(w)->text.data());
    if (inRoom) {
      EXPECT_EQ(std::memcmp(g, c, textAt), 0);
      EXPECT_EQ(std::memcmp(reinterpret_cast<char*>(g) + textAt + 8, reinterpret_cast<char*>(c) + textAt + 8,
                            sizeof(vessa_string) - textAt - 8),
                0);
    }
    const gc_pool_obj_header* gh = gc_pool::header_of(g);
    const gc_pool_obj_header* ch = gc_pool::header_of(c);
    EXPECT_EQ(ch->size, gh->size);
    EXPECT_EQ(ch->config, gh->config);
    EXPECT_EQ(ch->flags, gh->flags);
    EXPECT_FALSE(ch->flags & gc_flag_nonpool);
    const size_t listed = target.pool().finalisable_entries();
    c->text.appendU(u" and on past the room");
    EXPECT_EQ(target.pool().finalisable_entries(), listed + (inRoom ? 1 : 0));
    EXPECT_EQ(textOf(w), chars) << "the source keeps its text";
    target.pool().pop_pinned();
    target.pool().pop_pinned();
  }
}

TEST_F(CopyTest, StaticarrayHoldingOneObjectTwiceCopiesItOnce) {
  protean s = text(u"twice");
  staticarray* a = prim_alloc_staticarray(source.slot(), 5);
  keep(object_word(a));
  *a->end++ = s;
  *a->end++ = s;

  auto* copy = as_object<staticarray>(deep(object_word(a)));
  ASSERT_EQ(copy->end - copy->begin, 2);
  EXPECT_EQ(copy->limit - copy->begin, 2) << "room for exactly the source's values";
  EXPECT_NE(copy->begin[0], s);
  EXPECT_EQ(copy->begin[0], copy->begin[1]);
}

TEST_F(CopyTest, WideStaticarrayCopiesEveryValueInOrder) {
  // More values than the walk keeps in its queue before moving it to the
  // heap.
  constexpr int kWidth = 100;
  staticarray* a = prim_alloc_staticarray(source.slot(), kWidth);
  keep(object_word(a));
  for (int i = 0; i < kWidth; ++i) *a->end++ = text(std::u16string(static_cast<size_t>(i + 1), u'x').c_str());

  auto* copy = as_object<staticarray>(deep(object_word(a)));
  ASSERT_EQ(copy->end - copy->begin, kWidth);
  for (int i = 0; i < kWidth; ++i) {
    EXPECT_NE(copy->begin[i], a->begin[i]);
    EXPECT_EQ(textOf(copy->begin[i]), std::u16string(static_cast<size_t>(i + 1), u'x'));
  }
}

TEST_F(CopyTest, CaptureCopyIsADetachedClosure) {
  capture* c = prim_alloc_capture(source.slot(), 4, 2, 0, 0);
  keep(object_word(c));
  capture* home = prim_alloc_capture(source.slot(), 0, 0, 0, 0);
  c->home = c->continuation = home;
  c->self = text(u"self");
  *c->stack_top++ = c->self;
  c->locals->begin[0] = c->self;

  auto* copy = as_object<capture>(deep(object_word(c)));
  EXPECT_EQ(copy->continuation, nullptr);
  EXPECT_EQ(copy->home, nullptr);
  EXPECT_NE(copy->self, c->self);
  EXPECT_EQ(copy->stack_base, reinterpret_cast<protean*>(copy + 1));
  ASSERT_EQ(copy->stack_top - copy->stack_base, 1);
  EXPECT_EQ(copy->stack_base[0], copy->self);
  ASSERT_NE(copy->locals, c->locals);
  EXPECT_EQ(copy->locals->begin[0], copy->self);
}

protean& memberValue(protean object) {
  auto* o = as_object<any>(object);
  return *reinterpret_cast<protean*>(reinterpret_cast<char*>(o) + o->type->data_members[0].offset);
}

TEST_F(CopyTest, UserTypeDataMembersAreDeepCopied) {
  staticarray* given = prim_alloc_staticarray(source.slot(), 1);
  keep(object_word(given));
  *given->end++ = text(u"default");
  tag* names[] = {prim_gettag(u"copy_test_member")};
  tag* types[] = {any_tag};
  protean defaults[] = {object_word(given)};
  any* proto = prim_alloc_custom(nullptr, null_tag, 1, names, types, defaults, nullptr);
  ASSERT_NE(proto, nullptr);
  protean inProto = memberValue(object_word(proto));
  EXPECT_NE(inProto, object_word(given));
  EXPECT_TRUE(gc_pool::header_of(vessa_unbox_object(inProto))->flags & gc_flag_nonpool);

  protean shallow = keep(prim_ascopy(source.slot(), object_word(proto)));
  EXPECT_NE(memberValue(shallow), inProto);
  ASSERT_EQ(prim_type(memberValue(shallow)), staticarray_tag);

  protean back = keep(make(pair_tag));
  as_object<pair>(back)->first = shallow;
  memberValue(shallow) = back;
  protean copy = deep(shallow);
  EXPECT_NE(copy, shallow);
  EXPECT_EQ(object_type(copy), object_type(shallow));
  EXPECT_EQ(as_object<pair>(memberValue(copy))->first, copy);
}

TEST(CopyPoolTest, CopyLivesInTheTargetPoolAndOutlivesTheSource) {
  TestThread target;
  protean copy;
  {
    TestThread source;
    protean s = prim_ascopy_name(source.slot(), string_tag);
    source.pool().push_pinned(vessa_unbox_object(s));
    as_object<vessa_string>(s)->text.appendU(u"carried");
    protean p = prim_ascopy_name(source.slot(), pair_tag);
    as_object<pair>(p)->first = s;
    as_object<pair>(p)->second = vessa_box_int(9);
    copy = prim_ascopydeep(target.slot(), p);
    source.pool().pop_pinned();
    source.pool().collect();
  }
  EXPECT_FALSE(gc_pool::header_of(vessa_unbox_object(copy))->flags & gc_flag_nonpool);
  target.pool().push_pinned(vessa_unbox_object(copy));
  for (int i = 0; i < 1000; ++i) prim_ascopy_name(target.slot(), pair_tag);
  target.pool().collect();
  EXPECT_EQ(textOf(as_object<pair>(copy)->first), u"carried");
  EXPECT_EQ(as_object<pair>(copy)->second, vessa_box_int(9));
  target.pool().pop_pinned();
}

TEST(CopyPoolTest, NullTargetCopiesOutsideThePools) {
  TestThread source;
  protean s = prim_ascopy_name(source.slot(), string_tag);
  protean copy = prim_ascopydeep(nullptr, s);
  void* block = vessa_unbox_object(copy);
  EXPECT_TRUE(gc_pool::header_of(block)->flags & gc_flag_nonpool);
  // Nothing collects a block outside the pools: its holder frees it.
  gc_string_dtor_func(block);
  gc_pool::free_nonpool(block);
}

// 300 000 levels of one container kind (a native recursion would have to
// take under 28 bytes a level to fit in 8 MB of stack) copy without the
// native stack growing with the depth; every level of the copy is a new
// object of the target pool.
TEST(CopyDepthTest, DeepNestingCopiesLevelByLevel) {
  constexpr int kDepth = 300000;
  constexpr uint32_t kGraphHeaps = 96;
  for (Nesting kind : {Nesting::staticarray, Nesting::array, Nesting::pair}) {
    SCOPED_TRACE(ValueBuilder::name(kind));
    // Heaps that hold the whole graph: no collection runs while it is built.
    TestThread source(kGraphHeaps), target(kGraphHeaps);
    ValueBuilder build(source);
    protean original = build.nested(kind, kDepth, vessa_box_int(1));
    protean copy = prim_ascopydeep(target.slot(), original);
    target.pool().push_pinned(vessa_unbox_object(copy));
    target.pool().collect();  // a collection walks the whole copy as well
    int depth = 0;
    for (protean s = original, c = copy; vessa_is_object(c); s = ValueBuilder::inside(s), c = ValueBuilder::inside(c)) {
      ASSERT_NE(c, s);
      ASSERT_EQ(object_type(c), object_type(s));
      ++depth;
    }
    EXPECT_EQ(depth, kDepth);
    target.pool().pop_pinned();
  }
}

TEST_F(CopyTest, SharingAndCyclesAcrossKindsAreKept) {
  ValueBuilder build(source);
  protean shared = build.staticarrayOf({vessa_box_int(1)});
  protean array = build.arrayOf({});
  protean k = build.keywordOf(u"k", array);
  ValueBuilder::setElements(array, {shared, build.pairOf(shared, k), array});

  protean copy = deep(array);
  auto& e = as_object<vessa_array>(copy)->elements;
  ASSERT_EQ(e.end - e.begin, 3);
  auto* p = as_object<pair>(e.begin[1]);
  EXPECT_NE(e.begin[0], shared);
  EXPECT_EQ(p->first, e.begin[0]) << "one copy of the shared staticarray";
  EXPECT_EQ(as_object<keyword>(p->second)->value, copy) << "the cycle closes on the copy";
  EXPECT_EQ(e.begin[2], copy);
}

// Native data whose finaliser counts its calls and frees it.
struct CountedData {
  int finalised = 0;
  static void finalise(void* data) { ++static_cast<CountedData*>(data)->finalised; }
  static void* duplicate(void* data) { return new CountedData(*static_cast<CountedData*>(data)); }
};

protean opaqueOf(TestThread& thread, CountedData* data, bool withCopy) {
  protean w = prim_ascopy_name(thread.slot(), opaque_tag);
  auto* o = as_object<opaque_lt>(w);
  o->data = data;
  o->finalizer = &CountedData::finalise;
  o->copy = withCopy ? &CountedData::duplicate : nullptr;
  return w;
}

// Without a copy callback the copies share the data, which is finalised
// once, when its last holder goes, whichever that is.
TEST(CopyOpaqueTest, SharedNativeDataIsFinalisedOnce) {
  for (bool sourceFirst : {true, false}) {
    SCOPED_TRACE(sourceFirst ? "source collected first" : "copies collected first");
    CountedData data;
    TestThread a, b;
    protean original = opaqueOf(a, &data, false);
    a.pool().push_pinned(vessa_unbox_object(original));
    protean deepCopy = prim_ascopydeep(b.slot(), original);
    b.pool().push_pinned(vessa_unbox_object(deepCopy));
    protean shallowCopy = prim_ascopy(b.slot(), original);
    EXPECT_EQ(as_object<opaque_lt>(deepCopy)->data, &data);
    EXPECT_EQ(as_object<opaque_lt>(shallowCopy)->data, &data);

    auto collect = [](TestThread& t) {
      t.pool().pop_pinned();
      t.pool().collect();
    };
    collect(sourceFirst ? a : b);
    EXPECT_EQ(data.finalised, 0);
    collect(sourceFirst ? b : a);
    EXPECT_EQ(data.finalised, 1);
  }
}

TEST(CopyOpaqueTest, CopyCallbackGivesEachCopyItsOwnData) {
  CountedData data;
  TestThread a, b;
  protean original = opaqueOf(a, &data, true);
  a.pool().push_pinned(vessa_unbox_object(original));
  protean copy = prim_ascopydeep(b.slot(), original);
  auto* own = static_cast<CountedData*>(as_object<opaque_lt>(copy)->data);
  ASSERT_NE(own, &data);
  b.pool().collect();
  EXPECT_EQ(own->finalised, 1);
  EXPECT_EQ(data.finalised, 0);
  delete own;
  a.pool().pop_pinned();
  a.pool().collect();
  EXPECT_EQ(data.finalised, 1);
}

}  // namespace

// A user type named like a built-in type, standing at its index as it does
// once registered over it: its copies, shallow and deep, are traced as a
// user type's objects (no destructor, or the one that finalises a built-in
// part), never by the built-in kind's configuration, which has other words.
TEST(CopyConfigTest, AUserTypeAtABuiltinIndexIsTracedAsAUserType) {
  TestThread t;
  tag* names[] = {prim_gettag(u"only")};
  tag* types[] = {any_tag};
  protean defaults[] = {vessa_box_int(7)};
  auto configOf = [](protean w) { return gc_pool::obj_config(gc_pool::header_of(vessa_unbox_object(w))->config); };
  for (tag* parent : {null_tag, string_tag}) {
    SCOPED_TRACE(parent == null_tag ? "no built-in part" : "a built-in part");
    any* proto = prim_alloc_custom(nullptr, parent, 1, names, types, defaults, nullptr);
    proto->type->name = pair_tag;
    for (protean copy : {prim_ascopy(t.slot(), object_word(proto)), prim_ascopydeep(t.slot(), object_word(proto))}) {
      EXPECT_EQ(as_object<any>(copy)->type, proto->type);
      EXPECT_EQ(configOf(copy)->mark, &gc_custom_mark_func);
      EXPECT_EQ(configOf(copy)->dtor, parent == null_tag ? nullptr : &gc_custom_dtor_func);
    }
  }
  EXPECT_EQ(testRuntime().builtinPrototype(pair_tag->type_index), global_pair_proto);
  EXPECT_EQ(object_type(newPairOf(t.slot(), vessa_box_int(1), vessa_box_int(2))), global_pair_proto->type);
}
