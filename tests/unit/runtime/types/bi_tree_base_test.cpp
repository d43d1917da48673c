// The map's native insertion of a key and a value: what it takes it makes
// as map->insert of their pair would, and what it declines it leaves as it
// was.
#include <gtest/gtest.h>

#include <string>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/types/bi_tree_base.h"
#include "tests/unit/runtime/text/string_test_support.h"

namespace {

class TreeBaseTest : public StringNativesTest {
 protected:
  TreeBaseTest() { bumpDispatchGeneration(); }

  protean size(protean m) { return h.callMember(m, T(u"size"), {}); }
};

// Whether the insertion is taken is the natives' to say (here, while plans
// they vouch for wait to be built, they may decline); a taken one holds the
// value under the key, replacing the value of a key met again and keeping
// that key, and a declined one has changed nothing.
TEST_F(TreeBaseTest, AnInsertionOfAKeyAndAValueIsTheInsertionOfTheirPair) {
  protean m = h.keep(h.callUnbound(T(u"map"), {}));
  ASSERT_FALSE(lastCall().failed);
  h.callMember(m, T(u"insert"), {h.keep(h.callUnbound(T(u"pair"), {i(0), i(0)}))});
  for (int64_t n = 1; n <= 40; ++n) {
    protean key = h.keep(str("k" + std::to_string(n % 20)));
    protean before = size(m);
    bool taken = map_insertNatively(h.slot(), m, key, i(n));
    if (!taken) {
      EXPECT_EQ(size(m), before);
      continue;
    }
    EXPECT_EQ(size(m), n <= 20 ? i(vessa_unbox_int(before) + 1) : before);
    EXPECT_EQ(h.callMember(m, T(u"get"), {str("K" + std::to_string(n % 20))}), i(n));
  }
  // A key of a type that is not ordered natively is declined.
  protean before = size(m);
  protean array = h.keep(h.callUnbound(T(u"array"), {}));
  EXPECT_FALSE(map_insertNatively(h.slot(), m, array, i(1)));
  EXPECT_EQ(size(m), before);
}

}  // namespace
