// The names the code generator compiles itself and the record spelling of
// method names.
#include "runtime/codegen/vessa9_special_names.h"

#include <gtest/gtest.h>

namespace {

TEST(SpecialNames, WholeNamesWithoutRegardToCase) {
  for (const char* name : {"match", "SELECT", "Self", "givenblock", "currentcapture", "staticarray", "params", "_FFI",
                           "sys_library", "Sys_Load_Dynamic_Library"})
    EXPECT_TRUE(isSpecialName(name)) << name;
  for (const char* name : {"", "matches", "sel", "self ", "handle", "while", "params2", "sys_librar"})
    EXPECT_FALSE(isSpecialName(name)) << name;
}

TEST(EncodeMethodName, OperatorsAreSpelledOutAndLettersLowered) {
  EXPECT_EQ(encodeMethodName("+"), ".a.");
  EXPECT_EQ(encodeMethodName(">="), ".g..e.");
  EXPECT_EQ(encodeMethodName("Foo_Bar"), "foo_bar");
  EXPECT_EQ(encodeMethodName("%*-./<"), ".md..m..s..p..d..l.");
  EXPECT_EQ(encodeMethodName("size="), "size.e.");
  // Bytes above 127 stay as they are.
  EXPECT_EQ(encodeMethodName("\xC3\x84x"), "\xC3\x84x");
  EXPECT_EQ(encodeMethodName(""), "");
}

}  // namespace
