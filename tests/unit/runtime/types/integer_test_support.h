// What the integer and decimal tests share: values written as decimal text
// in either representation, and the text and representation of results.
#pragma once

#include <gmp.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/codegen/vessa9_entry_points.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/types/bi_integer.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

// The representation a result must have.
enum class Rep { kInline, kHeap, kEither };

// 2^n + plus, as decimal text.
inline std::string pow2(unsigned n, int64_t plus = 0) {
  mpz_t z;
  mpz_init(z);
  mpz_setbit(z, n);
  plus < 0 ? mpz_sub_ui(z, z, static_cast<unsigned long>(-plus)) : mpz_add_ui(z, z, static_cast<unsigned long>(plus));
  char* s = mpz_get_str(nullptr, 10, z);
  std::string out = s;
  void (*release)(void*, size_t);
  mp_get_memory_functions(nullptr, nullptr, &release);
  release(s, out.size() + 1);
  mpz_clear(z);
  return out;
}

inline std::string ascii(const std::u16string& s) { return std::string(s.begin(), s.end()); }

inline std::string neg(const std::string& text) { return text[0] == '-' ? text.substr(1) : "-" + text; }

// A method called on self with integer arguments, and the integer it must
// answer. All values are written as NumberTest::v reads them.
struct MethodCase {
  std::string self;
  const char16_t* op;
  std::vector<std::string> args;
  std::string expected;
  Rep rep;
};

class NumberTest : public ::testing::Test {
 protected:
  CallHarness h;

  // A value from its decimal text, normalised; with the prefix "h:" a heap
  // integer whatever its value.
  protean v(const std::string& text) {
    bool heap = text.rfind("h:", 0) == 0;
    std::string digits = heap ? text.substr(2) : text;
    protean word = h.keep(prim_alloc_reified_integer64_chars(h.slot(), digits.c_str(), 10));
    int64_t small;
    IntegerOperand value(heapInteger(word));
    if (!heap && inlineValueOf(value, &small)) return vessa_box_int(small);
    return word;
  }

  static std::string text(protean w) {
    if (vessa_is_inline_int(w)) return std::to_string(vessa_unbox_int(w));
    if (!vessa_is_object(w) || object_type(w) != global_integer_proto->type) return "<not an integer>";
    return integerText(w);
  }

  static std::string repName(protean w) { return vessa_is_inline_int(w) ? "inline" : "heap"; }

  static void expectInteger(protean w, const std::string& expected, Rep rep) {
    EXPECT_EQ(text(w), expected);
    if (rep == Rep::kInline) {
      EXPECT_TRUE(vessa_is_inline_int(w)) << "held as " << repName(w);
    } else if (rep == Rep::kHeap) {
      EXPECT_TRUE(vessa_is_object(w)) << "held as " << repName(w);
    }
  }

  protean str(const std::u16string& s) {
    protean word = h.keep(prim_ascopy_name(h.slot(), string_tag));
    as_object<vessa_string>(word)->text.appendU(s.c_str(), static_cast<uint32_t>(s.size()));
    return word;
  }

  static std::string textOf(protean string) { return as_object<vessa_string>(string)->text.toString(); }

  static std::vector<uint8_t> bytesOf(protean b) {
    const std::string& buffer = as_object<vessa_bytes>(b)->buffer;
    return {buffer.begin(), buffer.end()};
  }

  protean call(protean self, const char16_t* name, const std::vector<protean>& args) {
    return h.keep(h.callMember(self, T(name), args));
  }
  protean callUnbound(const char16_t* name, const std::vector<protean>& args) {
    return h.keep(h.callUnbound(T(name), args));
  }

  // The last run failed with code and message.
  static void expectFailure(int64_t code, const std::string& message) {
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, code);
    EXPECT_EQ(lastCall().message, message);
  }
  static void expectNoFailure() { EXPECT_FALSE(lastCall().failed) << lastCall().message; }

  void expectResults(const std::vector<MethodCase>& cases) {
    for (const MethodCase& c : cases) {
      std::string trace = c.self + " " + ascii(c.op);
      std::vector<protean> args;
      for (const std::string& a : c.args) args.push_back(v(a)), trace += " " + a;
      SCOPED_TRACE(trace);
      protean result = call(v(c.self), c.op, args);
      expectNoFailure();
      expectInteger(result, c.expected, c.rep);
    }
  }
};
