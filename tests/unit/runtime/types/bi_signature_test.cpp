// The signature natives: the parts of a method's description, called
// through dispatch as compiled code calls them.
#include <gtest/gtest.h>

#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Checks what a signature reports about itself: its names, return type, rest name, doc comment,
// parameter descriptions and string form. full() builds one signature that has a required, an
// optional and a keyword parameter plus a rest name, and several tests share that recipe. Each
// call to it makes a fresh signature, so a test may alter its own. Answers come back through
// call() by dispatch, and elements() copies a staticarray answer into a vector for comparison.
class SignatureTest : public ::testing::Test {
 protected:
  CallHarness h;
  protean call(signature* self, const char16_t* name) { return h.callMember(object_word(self), T(name), {}); }
  static protean word(const void* p) { return object_word(p); }
  static std::vector<protean> elements(protean w) {
    auto* a = as_object<staticarray>(w);
    return {a->begin, a->end};
  }
  // f(x::integer, y =?, -k::string =?, ...more)
  static signature* full() {
    signature* s = makeSig(T(u"sigOwner"), u"f", {integer_tag, any_tag, string_tag});
    // The counts split the three parameters one each, in the order they are stored: x required, y
    // optional, k keyword.
    s->required_count = 1;
    s->optional_count = 1;
    s->keyword_count = 1;
    s->params[1].name = T(u"y");
    s->params[1].flags = param_flag_optional;
    s->params[2].name = T(u"k");
    s->params[2].flags = param_flag_optional | param_flag_keyword;
    s->params[0].name = T(u"x");
    s->rest = T(u"more");
    s->return_type = string_tag;
    // The character beyond the 16-bit range takes two UTF-16 units, so reading it back tests that
    // the pair is joined into one character.
    s->doc_comment = const_cast<char16_t*>(u"Adds \U0001F600 things");
    return s;
  }
};

TEST_F(SignatureTest, Parts) {
  signature* s = full();
  EXPECT_EQ(call(s, u"methodName"), word(T(u"f")));
  EXPECT_EQ(call(s, u"typeName"), word(T(u"sigOwner")));
  EXPECT_EQ(call(s, u"returntype"), word(string_tag));
  EXPECT_EQ(call(s, u"restname"), word(T(u"more")));
  EXPECT_EQ(as_object<vessa_string>(call(s, u"doccomment"))->text.toString(), "Adds \U0001F600 things");
}

TEST_F(SignatureTest, EmptyParts) {
  signature* s = vessa9_new_signature(nullptr, nullptr, testNative);
  // A missing method name or rest name answers void, but a missing owner reads as unbound, a
  // missing return type as any, and a missing doc comment as an empty string.
  EXPECT_EQ(call(s, u"methodName"), CallHarness::voidWord());
  EXPECT_EQ(call(s, u"typeName"), word(unbound_tag));
  EXPECT_EQ(call(s, u"returntype"), word(any_tag));
  EXPECT_EQ(call(s, u"restname"), CallHarness::voidWord());
  EXPECT_EQ(as_object<vessa_string>(call(s, u"doccomment"))->text.toString(), "");
  EXPECT_TRUE(elements(call(s, u"paramdescs")).empty());
}

TEST_F(SignatureTest, ParamdescsInStoredOrder) {
  signature* s = full();
  s->params[1].type = nullptr;  // an untyped parameter
  std::vector<protean> descs = elements(call(s, u"paramdescs"));
  ASSERT_EQ(descs.size(), 3u);
  // Each description is a three-element array of name, type and flags. Optional alone shows as 1
  // and optional with keyword as 3.
  auto desc = [&](tag* name, protean type, int64_t flags) {
    return std::vector<protean>{word(name), type, vessa_box_int(flags)};
  };
  EXPECT_EQ(elements(descs[0]), desc(T(u"x"), word(integer_tag), 0));
  EXPECT_EQ(elements(descs[1]), desc(T(u"y"), CallHarness::voidWord(), 1));
  EXPECT_EQ(elements(descs[2]), desc(T(u"k"), word(string_tag), 3));
}

TEST_F(SignatureTest, StringFormIsTheRuntimeRule) {
  signature* s = makeSig(unbound_tag, u"f", {integer_tag, any_tag});
  s->optional_count = 1;
  s->required_count = 1;
  s->params[0].name = T(u"x");
  s->params[1].name = T(u"y");
  s->params[1].flags = param_flag_optional;
  // This rest name prints as a bare "...", while another name follows the dots, as in "...more".
  // Likewise an unbound owner gets no "->" prefix and an any parameter shows no type.
  s->rest = rest_tag;
  EXPECT_EQ(as_object<vessa_string>(call(s, u"asstring"))->text.toString(), "f(x::integer, y =?, ...)");
  EXPECT_EQ(as_object<vessa_string>(call(full(), u"asstring"))->text.toString(),
            "sigOwner->f(x::integer, y =?, -k::string =?, ...more)");
}

}  // namespace
