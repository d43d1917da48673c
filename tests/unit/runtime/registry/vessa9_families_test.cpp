// The start-up order of the built-in families' registration functions.
#include "runtime/registry/vessa9_families.h"

#include <gtest/gtest.h>

#include <iterator>

namespace {

// Pins the table that builtinFamilies() returns: the first test compares its names row by row, the
// second compares function pointers at the first, a middle and the last position. A new family
// therefore needs its name in the expected list at the same position as in the table, and a row
// inserted before position 16 also moves the index that the second test uses.
TEST(Families, RegisteredInStartupOrder) {
  const char* expected[] = {
      "null_init_builtins",      "integer_init_builtins",     "decimal_init_builtins",
      "trait_init_builtins",     "staticarray_init_builtins", "capture_init_builtins",
      "pair_init_builtins",      "io_init_builtins",          "bytes_init_builtins",
      "string_init_builtins",    "locale_init_builtins",      "ucal_init_builtins",
      "xml_init_builtins",       "sys_init_builtins",         "vcapicall_init_builtins",
      "cipher_init_builtins",    "XMLStream_register",        "memberstream_init_builtins",
      "sqlite_init_builtins",    "sourcefile_init_builtins",  "tag_init_builtins",
      "mime_init_builtins",      "curl_init_builtins",        "regexp_init_builtins",
      "keyword_init_builtins",   "array_init_builtins",       "boolean_init_builtins",
      "tree_base_init_builtins", "zip_init_builtins",         "signature_init_builtins",
      "zlib_init_builtins",      "fastcgi_init_builtins",     "array_sort_init_builtins",
      "key_order_init_builtins", "string_form_init_builtins", "core_roads_init_builtins",
      "debug_init_builtins",      "query_walk_init_builtins",  "array_walk_init_builtins",
      "serialization_xml_init_builtins",
  };
  std::span<const BuiltinFamily> families = builtinFamilies();
  // An ASSERT, because the loop indexes expected by the table's size and would read past its end
  // if the table had more rows.
  ASSERT_EQ(families.size(), std::size(expected));
  for (size_t i = 0; i < families.size(); ++i) {
    EXPECT_STREQ(families[i].name, expected[i]) << "position " << i;
    EXPECT_NE(families[i].init, nullptr);
  }
}

TEST(Families, EachRowCallsTheFunctionItNames) {
  std::span<const BuiltinFamily> families = builtinFamilies();
  ASSERT_FALSE(families.empty());
  EXPECT_EQ(families.front().init, &null_init_builtins);
  // Counting from 0, XMLStream_register is row 16 of the expected list, the one entry whose name
  // does not end in _init_builtins.
  EXPECT_EQ(families[16].init, &XMLStream_register);
  EXPECT_EQ(families.back().init, &serialization_xml_init_builtins);
}

}  // namespace
