// A map's insert and get made at their call site: the core's natives answer
// for a map while its methods are the core's, and every other receiver, or
// an answer the natives do not give, is left to the dispatch.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/text/bi_string.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

class MapSitesTest : public StringNativesTest {
 protected:
  // The answers are kept per dispatch generation, whose first one a
  // registry fact takes as already answered no.
  MapSitesTest() { bumpDispatchGeneration(); }

  protean pairOf(protean first, protean second) { return h.keep(h.callUnbound(T(u"pair"), {first, second})); }
};

// Whether the natives take a call is theirs to say (here, while plans they
// vouch for wait to be built, they may not); whatever they answer, the site
// answers the same, and a declined call has changed nothing.
TEST_F(MapSitesTest, AMapAnswersAsItsNativesDo) {
  protean m = h.keep(h.callUnbound(T(u"map"), {}));
  ASSERT_FALSE(lastCall().failed);
  h.callMember(m, T(u"insert"), {pairOf(i(2), i(0))});
  for (int64_t n = 1; n <= 3; ++n) {
    protean before = h.callMember(m, T(u"size"), {});
    protean answer = prim_map_insert(h.slot(), m, pairOf(str("k" + std::to_string(n)), i(7)));
    ASSERT_TRUE(answer == CallHarness::voidWord() || answer == 0u);
    EXPECT_EQ(h.callMember(m, T(u"size"), {}), answer ? i(vessa_unbox_int(before) + 1) : before);
    protean found = prim_map_get(h.slot(), m, str("K" + std::to_string(n)));
    EXPECT_TRUE(found == i(7) || found == 0u);
  }
  // A value false in a condition, a missing key and a value that is no
  // pair for insert(k::any) are the methods' to answer.
  EXPECT_EQ(prim_map_get(h.slot(), m, i(2)), 0u);
  EXPECT_EQ(prim_map_get(h.slot(), m, i(3)), 0u);
  protean before = h.callMember(m, T(u"size"), {});
  EXPECT_EQ(prim_map_insert(h.slot(), m, i(4)), 0u);
  EXPECT_EQ(h.callMember(m, T(u"size"), {}), before);
}

TEST_F(MapSitesTest, AnyOtherReceiverIsLeftToTheDispatch) {
  protean array = h.keep(h.callUnbound(T(u"array"), {}));
  EXPECT_EQ(prim_map_insert(h.slot(), array, pairOf(i(1), i(2))), 0u);
  EXPECT_EQ(prim_map_get(h.slot(), array, i(1)), 0u);
  EXPECT_EQ(prim_map_get(h.slot(), i(5), i(1)), 0u);
  EXPECT_EQ(prim_map_insert(h.slot(), str("map"), i(1)), 0u);
}

// insert(pair(key, value)) takes its values from the pending call's
// parameters and answers as the native insertion does, for a map only; a
// keyword among them is the pair's dispatch to bind.
TEST_F(MapSitesTest, APairsValuesAreInsertedWithoutThePairOnAMapOnly) {
  protean m = h.keep(h.callUnbound(T(u"map"), {}));
  ASSERT_FALSE(lastCall().failed);
  staticarray* params = (*h.slot())->dispatch_params;
  auto pending = [params](protean first, protean second) {
    params->begin[0] = first;
    params->begin[1] = second;
    params->end = params->begin + 2;
  };
  for (int64_t n = 1; n <= 3; ++n) {
    protean before = h.callMember(m, T(u"size"), {});
    pending(h.keep(str("k" + std::to_string(n))), i(n));
    protean answer = prim_map_insert_pair(h.slot(), m);
    ASSERT_TRUE(answer == CallHarness::voidWord() || answer == 0u);
    EXPECT_EQ(h.callMember(m, T(u"size"), {}), answer ? i(vessa_unbox_int(before) + 1) : before);
    if (answer) {
      EXPECT_EQ(h.callMember(m, T(u"get"), {str("K" + std::to_string(n))}), i(n));
    }
  }
  protean before = h.callMember(m, T(u"size"), {});
  protean named = h.instance(keyword_tag);
  pending(str("x"), named);
  EXPECT_EQ(prim_map_insert_pair(h.slot(), m), 0u);
  pending(named, i(1));
  EXPECT_EQ(prim_map_insert_pair(h.slot(), m), 0u);
  EXPECT_EQ(h.callMember(m, T(u"size"), {}), before);
  pending(i(1), i(2));
  EXPECT_EQ(prim_map_insert_pair(h.slot(), h.keep(h.callUnbound(T(u"array"), {}))), 0u);
  EXPECT_EQ(prim_map_insert_pair(h.slot(), i(5)), 0u);
}

// get('text' + value) answers the value get answers for the joined string,
// once get has been asked through the map's methods (which builds the plans
// the natives vouch for); a key missing, a value false in a condition, a
// right side the join does not make natively, a text longer than the site's
// room and a receiver that is no map are left to the call as written.
TEST_F(MapSitesTest, AJoinedKeysValueIsFoundWithoutItsString) {
  protean m = h.keep(h.callUnbound(T(u"map"), {}));
  ASSERT_FALSE(lastCall().failed);
  for (int64_t n = 1; n <= 20; ++n) h.callMember(m, T(u"insert"), {pairOf(str("k" + std::to_string(n)), i(n))});
  h.callMember(m, T(u"insert"), {pairOf(str("kab"), i(0))});
  const std::string longKey(40, 'x');
  h.callMember(m, T(u"insert"), {pairOf(str(longKey), i(40))});
  ASSERT_EQ(h.callMember(m, T(u"get"), {str("K7")}), i(7));
  // The core's + vouches for the native join when it first runs.
  ASSERT_EQ(utf8(h.keep(h.callMember(str("k"), T(u"+"), {i(1)}))), "k1");
  const int32_t k[] = {'K'};
  for (int64_t n = 1; n <= 20; ++n) EXPECT_EQ(prim_map_get_joined(m, k, 1, i(n)), i(n));
  EXPECT_EQ(prim_map_get_joined(m, k, 1, i(21)), 0u);
  EXPECT_EQ(prim_map_get_joined(m, k, 1, str("ab")), 0u);
  EXPECT_EQ(prim_map_get_joined(m, k, 1, str("AB")), 0u);
  EXPECT_EQ(prim_map_get_joined(m, k, 1, str("1")), i(1));
  EXPECT_EQ(prim_map_get_joined(m, k, 1, h.keep(h.callUnbound(T(u"decimal"), {i(1)}))), 0u);
  std::vector<int32_t> x(39, 'x');
  EXPECT_EQ(prim_map_get_joined(m, x.data(), 39, str("x")), 0u);
  EXPECT_EQ(h.callMember(m, T(u"get"), {str(longKey)}), i(40));
  EXPECT_EQ(prim_map_get_joined(h.keep(h.callUnbound(T(u"array"), {})), k, 1, i(1)), 0u);
  EXPECT_EQ(prim_map_get_joined(i(5), k, 1, i(1)), 0u);
}

// insert(pair('text' + value, other)) inserts under the joined text, its
// key a new plain string of that text, once the map's methods and the join
// have run (building the plans the natives vouch for); a key met again keeps
// its key and takes the value. A right side the join does not make
// natively, a text longer than the site's room, a keyword value and a
// receiver that is no map are left to the call as written, changing nothing.
TEST_F(MapSitesTest, AJoinedKeysPairIsInsertedWithoutItsString) {
  protean m = h.keep(h.callUnbound(T(u"map"), {}));
  ASSERT_FALSE(lastCall().failed);
  for (const char* key : {"k0", "ka", "kb", "kc"}) h.callMember(m, T(u"insert"), {pairOf(str(key), i(0))});
  ASSERT_EQ(h.callMember(m, T(u"get"), {str("K0")}), i(0));
  ASSERT_EQ(utf8(h.keep(h.callMember(str("k"), T(u"+"), {i(1)}))), "k1");
  const int32_t k[] = {'K'};
  for (int64_t n = 1; n <= 20; ++n) {
    EXPECT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, i(n), i(n * 10)), CallHarness::voidWord());
    EXPECT_EQ(h.callMember(m, T(u"size"), {}), i(n + 4));
  }
  EXPECT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, str("ey of medium length"), i(7)), CallHarness::voidWord());
  EXPECT_EQ(h.callMember(m, T(u"get"), {str("k7")}), i(70));
  EXPECT_EQ(h.callMember(m, T(u"get"), {str("key of medium length")}), i(7));
  EXPECT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, str("7"), i(77)), CallHarness::voidWord());
  EXPECT_EQ(h.callMember(m, T(u"get"), {str("k7")}), i(77));
  protean size = h.callMember(m, T(u"size"), {});
  EXPECT_EQ(size, i(25));

  protean one = h.keep(h.callUnbound(T(u"map"), {}));
  ASSERT_EQ(prim_map_insert_joined(h.slot(), one, k, 1, str("ey"), i(1)), CallHarness::voidWord());
  protean key = h.keep(h.callMember(h.keep(h.callMember(one, T(u"keys"), {})), T(u"first"), {}));
  EXPECT_EQ(object_type(key), global_string_proto->type);
  EXPECT_EQ(utf8(key), "Key");

  protean big = h.keep(h.callUnbound(T(u"integer"), {str("562949953421311")}));
  EXPECT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, big, i(1)), 0u);
  EXPECT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, h.keep(h.callUnbound(T(u"decimal"), {i(1)})), i(1)), 0u);
  std::vector<int32_t> x(32, 'x');
  EXPECT_EQ(prim_map_insert_joined(h.slot(), m, x.data(), 32, str("x"), i(1)), 0u);
  EXPECT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, i(99), h.instance(keyword_tag)), 0u);
  EXPECT_EQ(h.callMember(m, T(u"size"), {}), size);
  EXPECT_EQ(prim_map_insert_joined(h.slot(), h.keep(h.callUnbound(T(u"array"), {})), k, 1, i(1), i(1)), 0u);
  EXPECT_EQ(prim_map_insert_joined(h.slot(), i(5), k, 1, i(1), i(1)), 0u);
}

// The copy of a string key that an insertion makes lies in the block right
// after its new node, whether the key came as a string or as a join's text,
// even while blocks of a string's size wait on the free lists for a copy
// made apart, and is a string block as such a copy is: the string's
// configuration, unlisted. A text past a string's own room runs on from it
// past the string's end, in the same block, which is just long enough.
TEST_F(MapSitesTest, AKeysCopyAndItsTextAreMadeRightAfterItsNode) {
  if (gc_pool::stress) GTEST_SKIP() << "under stress every block is made apart";
  protean m = h.keep(h.callUnbound(T(u"map"), {}));
  ASSERT_FALSE(lastCall().failed);
  // The map's methods and the join run first, building the plans the
  // natives vouch for.
  for (const char* key : {"k0", "ka", "kc", "kd"}) h.callMember(m, T(u"insert"), {pairOf(str(key), i(0))});
  ASSERT_EQ(h.callMember(m, T(u"get"), {str("K0")}), i(0));
  ASSERT_EQ(utf8(h.keep(h.callMember(str("k"), T(u"+"), {i(1)}))), "k1");
  // Strings dropped between kept ones leave blocks of their size free.
  for (int n = 0; n < 64; ++n) {
    protean s = str("free " + std::to_string(n));
    if (n % 2) h.keep(s);
  }
  (*h.slot())->pool.collect();
  const int32_t k[] = {'k'};
  ASSERT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, i(5), i(50)), CallHarness::voidWord());
  ASSERT_EQ(prim_map_insert_joined(h.slot(), m, k, 1, i(1234567890), i(51)), CallHarness::voidWord());
  staticarray* params = (*h.slot())->dispatch_params;
  for (const char* key : {"kb", "a key of 20 letters"}) {
    params->begin[0] = h.keep(str(key));
    params->begin[1] = i(60);
    params->end = params->begin + 2;
    ASSERT_EQ(prim_map_insert_pair(h.slot(), m), CallHarness::voidWord());
  }
  const protean sample = h.keep(h.callMember(str("k"), T(u"+"), {i(2)}));
  const gc_pool_obj_header* apart = gc_pool::header_of(vessa_unbox_object(sample));
  for (const char* c : {"k5", "kb", "k1234567890", "a key of 20 letters"}) {
    protean node = h.keep(h.callMember(m, T(u"getNode"), {str(c)}));
    protean key = h.keep(h.callMember(node, T(u"key"), {}));
    ASSERT_EQ(utf8(key), c);
    auto* copy = as_object<vessa_string>(key);
    EXPECT_EQ(gc_pool::block_after(vessa_unbox_object(node)), copy) << c;
    const gc_pool_obj_header* made = gc_pool::header_of(copy);
    EXPECT_EQ(made->config, apart->config) << c;
    EXPECT_EQ(made->flags, apart->flags) << c;
    const size_t size = std::strlen(c);
    if (size <= StringText::kInline) {
      EXPECT_TRUE(copy->text.str().isLocal()) << c;
      EXPECT_EQ(made->size, sizeof(vessa_string)) << c;
      continue;
    }
    EXPECT_FALSE(copy->text.str().isLocal()) << c;
    const char* room = reinterpret_cast<const char*>(&copy->text) + unistring_t::inlineRoomAt();
    EXPECT_EQ(reinterpret_cast<const char*>(copy->text.str().data()), room) << c;
    const size_t end = static_cast<size_t>(room - reinterpret_cast<const char*>(copy)) + 4 * (size + 1);
    EXPECT_EQ(made->size, (end + 7) & ~size_t{7}) << c;
  }
}

}  // namespace
