// The C module interface through a real C module: loading it, its tags,
// its type, value conversion both ways, and the text-record and handle
// rules the module relies on.
#include "runtime/modules/VessaCAPI.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "runtime/text/bi_bytes.h"
#include "runtime/text/bi_string.h"
#include "runtime/value/vessa9_asstring.h"
#include "runtime/calls/vessa9_intparam.h"
#include "tests/unit/runtime/modules/capi_test_support.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

// Goes through _asstring, so the tests compare what a value reads as in script, whatever word or
// object holds it.
std::string asText(protean v) {
  unistring_t text;
  _asstring(v, text);
  return text.toString();
}

TEST(VessaCAPILoad, MissingFileFailsWithTheLoadersText) {
  CallHarness h;
  // The second round shows that a failed load leaves nothing behind that changes the answer: code
  // and message are the same again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    h.callUnbound(T(u"vcapi_loadmodule"), {h.keep(stringWord(h.slot(), "/nonexistent.so"))});
    EXPECT_TRUE(lastCall().failed);
    EXPECT_EQ(lastCall().code, -1);
    // This is the wording of glibc's dynamic loader, handed on unchanged, so the expectation holds
    // only where that loader is in use.
    EXPECT_EQ(lastCall().message, "/nonexistent.so: cannot open shared object file: No such file or directory");
  }
}

TEST(VessaCAPILoad, LibraryWithoutEntryIsRefused) {
  CallHarness h;
  // The runtime library itself exports no registerVessaModule.
  Dl_info info{};
  // dladdr gives the path of the shared object that holds vessa_log, which saves naming the
  // library's build path here. It answers 0 when no object holds the address, and dli_fname would
  // then be unset.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&vessa_log), &info), 0);
  h.callUnbound(T(u"vcapi_loadmodule"), {h.keep(stringWord(h.slot(), info.dli_fname))});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  EXPECT_NE(lastCall().message.find("registerVessaModule"), std::string::npos) << lastCall().message;
}

TEST(VessaCAPILoad, PathHoldingANulNamesNoFile) {
  CallHarness h;
  // The NUL is added as a one-character string because appending a literal would stop at it. The
  // part before the NUL names the real module, so a loader that passed the path on as a C string
  // would load that module and succeed.
  std::string named = std::string(VESSA_CAPI_TEST_MODULE) + std::string(1, '\0') + "junk";
  h.callUnbound(T(u"vcapi_loadmodule"), {h.keep(stringWord(h.slot(), named))});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  // Only the part before the NUL appears in the message.
  EXPECT_EQ(lastCall().message, std::string(VESSA_CAPI_TEST_MODULE) + ": a path holding a NUL names no file");
}

TEST(VessaCAPILoad, ModuleCutShortIsRefusedUnopened) {
  CallHarness h;
  std::ifstream whole(VESSA_CAPI_TEST_MODULE, std::ios::binary);
  // The first 4096 bytes keep the start of the real module, so the file looks like a shared object
  // but ends before the parts its headers describe. Mapping such a file can fault on pages past
  // its end, which is why it has to be refused before it is opened.
  std::string bytes(4096, '\0');
  whole.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string cut = testing::TempDir() + "vessa-capi-cut.so";
  // The unnamed stream is destroyed at the end of this statement, so the bytes are on file before
  // the load below looks at them.
  std::ofstream(cut, std::ios::binary) << bytes;
  h.callUnbound(T(u"vcapi_loadmodule"), {h.keep(stringWord(h.slot(), cut))});
  std::remove(cut.c_str());
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  EXPECT_EQ(lastCall().message, cut + ": file too short");
}

TEST(VessaCAPILoad, ModuleRegistersItsDataSources) {
  loadTestModule();
  CallHarness h;
  protean list = h.callUnbound(T(u"vcapi_listdatasources"), {});
  staticarray* a = as_object<staticarray>(list);
  // Guards the two reads below. More sources may be registered, but the module's own two must come
  // first and in this order.
  ASSERT_GE(a->end - a->begin, 2);
  EXPECT_EQ(asText(a->begin[0]), "capitest_ds");
  EXPECT_EQ(asText(a->begin[1]), "capitest_plain_ds");
}

// loadTestModule ends in an ASSERT. When that fails inside SetUp, gtest skips the test body, so
// the tests below never run without the module.
class VessaCAPITags : public ::testing::Test {
 protected:
  void SetUp() override { loadTestModule(); }
  CallHarness h;
};

TEST_F(VessaCAPITags, KeywordArgumentArrivesAsPair) {
  protean r = h.callUnbound(T(u"capitest_keyword"), {h.keywordArg(u"limit", vessa_box_int(5))});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  EXPECT_EQ(asText(r), "-limit=5");
}

TEST_F(VessaCAPITags, LargeIntegerResult) {
  protean r = h.callUnbound(T(u"capitest_big"), {});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  // The number is 2 to the 60th. Its low 32 bits are all zero, so a result narrowed to 32 bits on
  // the way would arrive as 0.
  EXPECT_EQ(GetIntParam(r), 1152921504606846976LL);
}

TEST_F(VessaCAPITags, NonZeroResultFailsWithJoinedMessage) {
  h.callUnbound(T(u"capitest_fail"), {});
  EXPECT_TRUE(lastCall().failed);
  // The module's own nonzero result becomes the code of the failed call, unchanged.
  EXPECT_EQ(lastCall().code, 77);
  EXPECT_EQ(lastCall().message, "first second");
}

TEST_F(VessaCAPITags, TagFromSourceIsASignatureOfTheCompiledBody) {
  protean r = h.callUnbound(T(u"capitest_fromsource"), {h.keep(stringWord(h.slot(), "define capitest_compiled() => 1"))});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  // Asserted before the cast below, so that only a signature is ever read as one.
  ASSERT_EQ(typeOfValue(r)->name, signature_tag);
  EXPECT_NE(as_object<signature>(r)->entry, nullptr);
}

TEST_F(VessaCAPITags, TagFromSourceThatDoesNotCompileIsInvalid) {
  // The source has a closing parenthesis too many. The call itself succeeds and hands back the
  // compile result as an ordinary integer, so failed is false although the value is
  // VESSA_CAPI_INVALID.
  protean r = h.callUnbound(T(u"capitest_fromsource"), {h.keep(stringWord(h.slot(), "x(1))"))});
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  EXPECT_EQ(GetIntParam(r), VESSA_CAPI_INVALID);
}

TEST_F(VessaCAPITags, EveryKindConvertsBothWays) {
  vessa_thread** s = h.slot();
  protean pairValue = h.instance(pair_tag);
  as_object<pair>(pairValue)->first = vessa_box_int(1);
  as_object<pair>(pairValue)->second = h.keep(stringWord(s, "x"));
  // The length is given because the text holds a NUL; without it the string would end after "a".
  protean bytes = h.keep(bytesWord(s, std::string("a\0b", 3)));
  // The checks after the loop pick values by position: index 3 is INT64_MIN and index 9 the bytes.
  // Add new kinds at the end, or change those indexes too.
  std::vector<protean> values = {
      vessa_box_int(7),
      vessa_box_int(-1),
      h.keep(MakeIntProtean(s, -(int64_t{1} << 62))),
      h.keep(MakeIntProtean(s, INT64_MIN)),
      vessa_box_decimal(2.5),
      object_word(global_true_proto),
      object_word(global_false_proto),
      object_word(global_null_proto),
      h.keep(stringWord(s, "h\xC3\xA9llo")),
      bytes,
      pairValue,
      h.staticarrayOf({vessa_box_int(3), h.keep(stringWord(s, "y"))}),
  };
  protean r = h.callUnbound(T(u"capitest_roundtrip"), values);
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  staticarray* out = as_object<staticarray>(r);
  ASSERT_EQ(out->end - out->begin, static_cast<ptrdiff_t>(values.size()));
  // Type name and text are compared instead of the words themselves, so a value that comes back as
  // a new object still matches.
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(typeOfValue(out->begin[i])->name, typeOfValue(values[i])->name);
    EXPECT_EQ(asText(out->begin[i]), asText(values[i]));
  }
  // The loop runs both sides through the same text conversion, so a loss common to both would not
  // show there. These two checks compare with fixed values: all three bytes including the NUL, and
  // the lowest 64-bit integer.
  EXPECT_EQ(as_object<vessa_bytes>(out->begin[9])->buffer, std::string("a\0b", 3));
  EXPECT_EQ(GetIntParam(out->begin[3]), INT64_MIN);
}

TEST_F(VessaCAPITags, TypeModuleMakesInstancesWithMembers) {
  protean counter = h.keep(h.callUnbound(T(u"capitest_counter"), {}));
  ASSERT_FALSE(lastCall().failed) << lastCall().message;
  EXPECT_EQ(typeOfValue(counter)->name, T(u"capitest_counter"));
  EXPECT_TRUE(typeOfValue(counter)->flags & type_flag_user);
  // A new counter answers 1 to its first next, so this has to be the first such call on the
  // instance.
  EXPECT_EQ(h.callMember(counter, T(u"next"), {}), vessa_box_int(1));
  EXPECT_EQ(asText(h.callMember(counter, T(u"label"), {})), "x");
}

TEST_F(VessaCAPITags, PointersInDataMembers) {
  protean counter = h.keep(h.callUnbound(T(u"capitest_counter"), {}));
  // Built by hand on the harness's thread, so that the interface's functions can be called
  // straight from the test, outside any tag.
  CAPICallState request(h.slot(), T(u"x"), 0);
  vessa_type_t_* instance = capiMakeHandle(&request, counter);
  // Starts out non-null so that the null expected below, from a member never given a pointer, must
  // have been written by the call.
  void* pointer = &request;
  EXPECT_EQ(vessa_getPtrMemberW(&request, instance, u"nosuch", &pointer), VESSA_CAPI_NO_MEMBER);
  ASSERT_EQ(vessa_getPtrMember(&request, instance, "count", &pointer), 0);
  EXPECT_EQ(pointer, nullptr);
  // Static so that the lambda can reach it without capturing; only a lambda without captures
  // converts to a plain function pointer. The callback leaves its argument alone, so it may run
  // after payload is gone.
  static int released = 0;
  int payload = 5;
  ASSERT_EQ(vessa_setPtrMember(&request, instance, "count", &payload, [](void*) { ++released; }), 0);
  ASSERT_EQ(vessa_getPtrMemberW(&request, instance, u"count", &pointer), 0);
  EXPECT_EQ(pointer, &payload);
  EXPECT_EQ(vessa_setPtrMemberW(nullptr, instance, u"count", &payload, nullptr), VESSA_CAPI_INVALID);
  // vessa_typeIsA answers with an error code, not a truth value: 0 means the type matches and
  // VESSA_CAPI_INVALID that it does not. An integer is not a custom type, and an unknown code
  // matches nothing.
  EXPECT_EQ(vessa_typeIsA(&request, instance, VESSA_TYPE_CUSTOM), 0);
  EXPECT_EQ(vessa_typeIsA(&request, capiMakeHandle(&request, vessa_box_int(1)), VESSA_TYPE_CUSTOM), VESSA_CAPI_INVALID);
  EXPECT_EQ(vessa_typeIsA(&request, instance, VESSA_FOURCC('z', 'z', 'z', 'z')), VESSA_CAPI_INVALID);
  vessa_value_t name;
  ASSERT_EQ(vessa_typeGetName(&request, instance, &name), 0);
  EXPECT_STREQ(name.name, "capitest_counter");
  // A type's name fills only the name half of the record.
  EXPECT_EQ(name.data, nullptr);
}

TEST_F(VessaCAPITags, StringsInANamedCharset) {
  CAPICallState request(h.slot(), T(u"x"), 0);
  vessa_value_t v;
  ASSERT_EQ(vessa_typeGetStringConv(&request, capiMakeHandle(&request, h.keep(stringWord(h.slot(), "caf\xC3\xA9"))), &v,
                                    "ISO-8859-1"),
            0);
  // The accented letter is two bytes in UTF-8 (C3 A9) but one in ISO-8859-1 (E9), so the five
  // bytes put in come out as four.
  EXPECT_EQ(std::string(v.name, v.nameLength), "caf\xE9");
  // A plain string has one text, and both halves of the record point at the same buffer.
  EXPECT_EQ(v.data, v.name);
  // An unknown charset is no error here: the call answers 0 and the text is empty, even for a
  // number whose digits are plain ASCII.
  ASSERT_EQ(vessa_typeGetStringConv(&request, capiMakeHandle(&request, vessa_box_int(12)), &v, "no-such"), 0);
  EXPECT_EQ(v.nameLength, 0u);
  vessa_type_t_* made = nullptr;
  // The other direction: three ISO-8859-1 bytes become five in UTF-8, since each E9 grows to C3
  // A9.
  ASSERT_EQ(vessa_typeAllocStringConv(&request, &made, "\xE9t\xE9", 3, "ISO-8859-1"), 0);
  EXPECT_EQ(asText(made->value), "\xC3\xA9t\xC3\xA9");
  // The charset name "binary" selects the kind of value: the result is a blob, not a string.
  ASSERT_EQ(vessa_typeAllocStringConv(&request, &made, "ab", 2, "binary"), 0);
  EXPECT_EQ(vessa_typeIsA(&request, made, VESSA_TYPE_BLOB), 0);
}

// Ignores its arguments, so a 9 shows only that the call reached this function.
osError answerNine(vessa_request_t_* r, int32_t) { return vessa_returnTagValueInteger(r, 9); }

TEST_F(VessaCAPITags, TypedTagFunctionMatchesItsParameters) {
  tag* types[] = {integer_tag, string_tag};
  ASSERT_EQ(prim_register_capitag_function(answerNine, unbound_tag, T(u"capitest_typed"), 2, types, nullptr), 1);
  protean text = h.keep(stringWord(h.slot(), "a"));
  EXPECT_EQ(h.callUnbound(T(u"capitest_typed"), {vessa_box_int(1), text}), vessa_box_int(9));
  EXPECT_FALSE(lastCall().failed);
  // The same two values in the other order fit neither parameter type, so the call fails instead
  // of answering 9.
  h.callUnbound(T(u"capitest_typed"), {text, vessa_box_int(1)});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -9948);
}

TEST_F(VessaCAPITags, CallLeavesTheThreadsRootsAsTheyWere) {
  // Read before the string is made and kept, so neither that nor the call may leave this pointer
  // changed.
  external_pool_root* before = h.thread()->external_roots;
  h.callUnbound(T(u"capitest_roundtrip"), {vessa_box_int(1), h.keep(stringWord(h.slot(), "z"))});
  EXPECT_EQ(h.thread()->external_roots, before);
}

TEST_F(VessaCAPITags, RegisteringATypeTwiceIsRefused) {
  // The fixture's module has already registered this type, so this is the second registration.
  EXPECT_EQ(vessa_registerTypeModule("capitest", "counter", nullptr, 0, nullptr, nullptr), VESSA_CAPI_INVALID);
}

// ---- text records, paths, logging

TEST(VessaCAPIText, DataSharingTheNameBuffer) {
  vessa_value_t v;
  const char* text = "shared";
  // When data is the same pointer as name, the data length passed in is ignored: 99 would run far
  // past the six characters, and the record gets 6.
  ASSERT_EQ(vessa_allocValue(&v, text, 6, text, 99, VESSA_TYPE_TEXT), 0);
  EXPECT_EQ(v.data, v.name);
  EXPECT_EQ(v.dataLength, 6u);
  EXPECT_STREQ(v.name, "shared");
  // Both halves share one buffer here, so it must be released once. Freeing clears the pointer but
  // keeps the type.
  EXPECT_EQ(vessa_freeValue(&v), 0);
  EXPECT_EQ(v.name, nullptr);
  EXPECT_EQ(v.type, VESSA_TYPE_TEXT);
}

TEST(VessaCAPIText, NullTextsAreAbsent) {
  // The fields start as junk so that each null and zero checked below must have been written by
  // the call. The junk pointers must not be followed or freed.
  vessa_value_w_t v{reinterpret_cast<vessa_char16_t*>(1), 5, reinterpret_cast<vessa_char16_t*>(2), 7, 0};
  // Lengths given with null texts do not count; 3 and 4 both become 0.
  ASSERT_EQ(vessa_allocValueW(&v, nullptr, 3, nullptr, 4, VESSA_TYPE_TEXT), 0);
  EXPECT_EQ(v.name, nullptr);
  EXPECT_EQ(v.data, nullptr);
  EXPECT_EQ(v.nameLength, 0u);
  EXPECT_EQ(v.dataLength, 0u);
  EXPECT_EQ(vessa_allocValue(nullptr, "a", 1, nullptr, 0, 0), VESSA_CAPI_INVALID);
}

TEST(VessaCAPIText, ConversionIntoUnknownCharsetLeavesTextAbsent) {
  vessa_value_t v;
  // Name and data are converted each on its own. The unknown charset leaves the name null, while
  // the data still arrives as four ISO-8859-1 bytes, and the call answers 0.
  ASSERT_EQ(vessa_allocValueConv(&v, u"caf\u00e9", 4, "no-such-charset", u"caf\u00e9", 4, "ISO-8859-1", 0), 0);
  EXPECT_EQ(v.name, nullptr);
  ASSERT_NE(v.data, nullptr);
  EXPECT_EQ(std::string(v.data, v.dataLength), "caf\xE9");
  vessa_freeValue(&v);
}

TEST(VessaCAPIText, PathsKeepTheirFirst1024Characters) {
  std::string path(2000, 'p');
  // Room for 1024 characters and the closing NUL.
  char out[1025];
  using PathFn = char* (*)(const char*, char*);
  for (PathFn fn : {PathFn{vessa_getPlatformSpecificPath}, PathFn{vessa_getInternalPath}}) {
    // Refilled for each function, so that a missing NUL or a result left from the previous round
    // would show in the comparison.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(fn(path.c_str(), out), out);
    EXPECT_EQ(std::string(out), path.substr(0, 1024));
  }
  EXPECT_EQ(std::string(vessa_resolvePath(nullptr, "/a/b", out)), "/a/b");
  // A leading slash decides; an empty path or a trailing slash does not make a path full.
  EXPECT_EQ(vessa_isFullInternalPath(""), 0);
  EXPECT_EQ(vessa_isFullInternalPath("/x"), 1);
  EXPECT_EQ(vessa_isFullInternalPath("x/"), 0);
}

TEST(VessaCAPIText, LogPrintsALine) {
  testing::internal::CaptureStdout();
  EXPECT_EQ(vessa_log(9, "count %d", 3), 0);
  // The line break comes from vessa_log, and the first argument does not appear in the output.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "count 3\n");
}

// ---- values without a module

TEST(VessaCAPIValues, IntegersAndBooleans) {
  testRuntime();
  TestThread t;
  CAPICallState request(t.slot(), T(u"x"), 0);
  // Each number must come back exactly, including both ends of the 64-bit range.
  for (int64_t n : {int64_t{0}, int64_t{1} << 49, int64_t{1} << 62, -(int64_t{1} << 62), INT64_MIN, INT64_MAX}) {
    vessa_type_t_* h = nullptr;
    ASSERT_EQ(vessa_typeAllocInteger(&request, &h, n), 0);
    int64_t back = 0;
    ASSERT_EQ(vessa_typeGetInteger(&request, h, &back), 0);
    EXPECT_EQ(back, n);
  }
  struct Case {
    protean value;
    uint8_t truth;
  };
  vessa_type_t_* empty = nullptr;
  vessa_typeAllocStringConv(&request, &empty, nullptr, 0, nullptr);
  // Null, void, false and both zeros are false. The empty string and NaN are true, so the rule is
  // not that of "empty or not a number means false".
  for (Case c : {Case{object_word(global_null_proto), 0}, Case{object_word(global_void_proto), 0},
                 Case{object_word(global_false_proto), 0}, Case{vessa_box_int(0), 0}, Case{vessa_box_decimal(0.0), 0},
                 Case{empty->value, 1}, Case{vessa_box_decimal(std::nan("")), 1}, Case{vessa_box_int(3), 1}}) {
    // Neither 0 nor 1, so an output that was never written fails the check.
    uint8_t truth = 9;
    vessa_typeGetBoolean(&request, capiMakeHandle(&request, c.value), &truth);
    EXPECT_EQ(truth, c.truth) << asText(c.value);
  }
}

TEST(VessaCAPIValues, UnsignedIntegersKeepTheirValue) {
  testRuntime();
  TestThread t;
  CAPICallState request(t.slot(), T(u"x"), 0);
  // INT64_MAX + 1 is the first value a signed 64-bit integer cannot hold; reinterpreted it would
  // print as -9223372036854775808. The text is compared because it shows the full unsigned value.
  for (uint64_t n : {uint64_t{0}, uint64_t{INT64_MAX}, uint64_t{INT64_MAX} + 1, UINT64_MAX}) {
    vessa_type_t_* h = nullptr;
    ASSERT_EQ(vessa_typeAllocUnsignedInteger(&request, &h, n), 0);
    EXPECT_EQ(asText(h->value), std::to_string(n));
  }
}

TEST(VessaCAPIValues, AbsentTextMakesAnEmptyValueInAnyCharset) {
  testRuntime();
  TestThread t;
  CAPICallState request(t.slot(), T(u"x"), 0);
  for (const char* charset : {"BINARY", "UTF-8", "ISO-8859-1"}) {
    vessa_type_t_* h = nullptr;
    // The length 5 must be ignored when the text is null, or five bytes would be read from a null
    // pointer.
    ASSERT_EQ(vessa_typeAllocStringConv(&request, &h, nullptr, 5, charset), 0) << charset;
    EXPECT_EQ(asText(h->value), "") << charset;
  }
}

TEST(VessaCAPIValues, ArraySetElementGrowsWithVoids) {
  testRuntime();
  TestThread t;
  CAPICallState request(t.slot(), T(u"x"), 0);
  vessa_type_t_ *array = nullptr, *value = nullptr;
  vessa_typeAllocArray(&request, &array, 0, nullptr);
  vessa_typeAllocInteger(&request, &value, 9);
  // Indexes start at 0, so setting element 5 of an empty array makes its size 6 and fills 0 to 4
  // with void.
  ASSERT_EQ(vessa_arraySetElement(&request, array, 5, value), 0);
  int32_t size = 0;
  vessa_arrayGetSize(&request, array, &size);
  EXPECT_EQ(size, 6);
  staticarray* a = as_object<staticarray>(array->value);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a->begin[i], object_word(global_void_proto));
  EXPECT_EQ(a->begin[5], vessa_box_int(9));
  EXPECT_EQ(vessa_arraySetElement(&request, array, -1, value), VESSA_CAPI_INVALID);
  vessa_type_t_* out = nullptr;
  // Only setting grows the array. Reading index 6, one past the last element, is refused, as is a
  // negative index when setting.
  EXPECT_EQ(vessa_arrayGetElement(&request, array, 6, &out), VESSA_CAPI_INVALID);
}

TEST(VessaCAPIValues, StringFormsOfPairsKeywordsAndBytes) {
  testRuntime();
  TestThread t;
  CAPICallState request(t.slot(), T(u"x"), 0);
  protean p = prim_ascopy_name(t.slot(), pair_tag);
  // Pinned because the pair must outlive the allocations that follow; the pop at the end of the
  // test balances this push.
  t.pool().push_pinned(as_object<void>(p));
  as_object<pair>(p)->first = vessa_box_int(1);
  as_object<pair>(p)->second = stringWord(t.slot(), "a");
  vessa_value_t v;
  // A pair splits across the record: its first part becomes the name and its second the data.
  ASSERT_EQ(vessa_typeGetString(&request, capiMakeHandle(&request, p), &v), 0);
  EXPECT_EQ(std::string(v.name, v.nameLength), "1");
  EXPECT_EQ(std::string(v.data, v.dataLength), "a");
  protean k = prim_ascopy_name(t.slot(), keyword_tag);
  as_object<keyword>(k)->name = T(u"x");
  as_object<keyword>(k)->value = vessa_box_int(2);
  ASSERT_EQ(vessa_typeGetString(&request, capiMakeHandle(&request, k), &v), 0);
  // A keyword's name comes with its leading dash, and its value becomes the data.
  EXPECT_EQ(std::string(v.name, v.nameLength), "-x");
  EXPECT_EQ(std::string(v.data, v.dataLength), "2");
  ASSERT_EQ(vessa_typeGetString(&request, capiMakeHandle(&request, bytesWord(t.slot(), std::string("a\0b", 3))), &v),
            0);
  // Compared by length because the bytes hold a NUL; read as a C string the name would end after
  // "a".
  EXPECT_EQ(std::string(v.name, v.nameLength), std::string("a\0b", 3));
  t.pool().pop_pinned();
}

TEST(VessaCAPIValues, DefinitionOnlyFunctionsRefuseACall) {
  testRuntime();
  TestThread t;
  CAPICallState request(t.slot(), T(u"x"), 0);
  vessa_type_t_* out = nullptr;
  // This request belongs to no type definition, so the functions that build a type refuse it.
  EXPECT_EQ(vessa_typeAllocCustomW(&request, &out, u"t"), VESSA_CAPI_INVALID);
  EXPECT_EQ(vessa_typeAddDataMemberW(&request, nullptr, u"m", nullptr), VESSA_CAPI_INVALID);
  // A null request gets different codes from different functions: VESSA_CAPI_NO_REQUEST here,
  // VESSA_CAPI_INVALID from the next.
  EXPECT_EQ(vessa_setResultMessageW(nullptr, u"m"), VESSA_CAPI_NO_REQUEST);
  EXPECT_EQ(vessa_returnTagValueInteger(nullptr, 1), VESSA_CAPI_INVALID);
}

}  // namespace
