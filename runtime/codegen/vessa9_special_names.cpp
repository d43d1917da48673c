// The special-name test and the record-symbol spelling of method names.
#include "runtime/codegen/vessa9_special_names.h"

#include <array>

#include "runtime/text/vessa9_ascii.h"

namespace {

// The size must equal the number of names: a larger one would add empty entries that the test
// below also compares.
constexpr std::array<std::string_view, 10> kSpecialNames = {
    "match",       "select", "self", "givenblock",  "currentcapture",
    "staticarray", "params", "_ffi", "sys_library", "sys_load_dynamic_library"};

}  // namespace

bool isSpecialName(std::string_view name) {
  for (std::string_view special : kSpecialNames)
    if (equalsIgnoringCase(name, special)) return true;
  return false;
}

// Letter case is lost, but operators stay distinct: "Foo-Bar" becomes "foo.s.bar".
std::string encodeMethodName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    switch (c) {
      case '%':
        out += ".md.";
        break;
      case '*':
        out += ".m.";
        break;
      case '+':
        out += ".a.";
        break;
      case '-':
        out += ".s.";
        break;
      // A dot is spelled out too, so that it can't be mistaken for the start of a code: "a.s.b"
      // gives "a.p.s.p.b", while "a-b" gives "a.s.b".
      case '.':
        out += ".p.";
        break;
      case '/':
        out += ".d.";
        break;
      case '<':
        out += ".l.";
        break;
      case '=':
        out += ".e.";
        break;
      case '>':
        out += ".g.";
        break;
      default:
        out += lowerAscii(c);
    }
  }
  return out;
}
