// Names the code generator compiles itself, and the spelling of method names
// in exported record symbols. Pure functions shared by the transformer, which
// marks special calls, the code generator, which compiles and exports them,
// and the library loader, which searches modules for the records.
#pragma once

#include <string>
#include <string_view>

// True for the unbound names whose calls the code generator translates itself
// instead of dispatching them; compared whole and without regard to ASCII case.
bool isSpecialName(std::string_view name);

// The method name as it stands in a record symbol: ASCII letters lower-cased,
// the operator characters % * + - . / < = > spelled out as ".md.", ".m.",
// ".a.", ".s.", ".p.", ".d.", ".l.", ".e.", ".g."; other bytes copied (bytes
// above 127 unchanged). The library loader searches with the same spelling.
std::string encodeMethodName(std::string_view name);
