// The module globals generated code reads tags, prototypes and constant texts
// through: one per distinct tag, prototype and text (and code point form) in
// each module.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace llvm {
class Constant;
class GlobalVariable;
class Module;
}  // namespace llvm

class vessa9_runtime;
struct tag;

// Not thread-safe: used under the module's generation. With a JIT engine the
// tag and prototype globals are constants holding the running process's
// values; without one (compile-only) they start empty, and tags() and
// prototypes() list them, in order of creation, for the module initialiser.
class vessa9_emitter_globals {
 public:
  vessa9_emitter_globals(vessa9_runtime* runtime, llvm::Module* module);

  // ".uc": a constant zero-terminated array of the UTF-16 units.
  llvm::GlobalVariable* textGlobal(const std::u16string& text);
  // The address of the text's first unit.
  llvm::Constant* textPointer(const std::u16string& text);
  // The address of ".ucp", a constant array of the text's code points as a
  // string holds them (a surrogate pair becomes one); count gets their number.
  llvm::Constant* codePointsPointer(const std::u16string& text, uint32_t& count);
  // ".tag_N": a pointer to the tag.
  llvm::GlobalVariable* tagGlobal(tag* t);
  // ".proto_<name>_N": the value word of the prototype of the type the tag
  // names (the singletons for void, null, true and false); makes the tag's
  // global too.
  llvm::GlobalVariable* prototypeGlobal(tag* t);

  const std::vector<std::pair<tag*, llvm::GlobalVariable*>>& tags() const { return tagList_; }
  const std::vector<std::pair<tag*, llvm::GlobalVariable*>>& prototypes() const { return protoList_; }

 private:
  vessa9_runtime* runtime_;
  llvm::Module* module_;
  bool bound_;  // values known at generation: the JIT runs the module here
  std::map<std::u16string, llvm::GlobalVariable*> texts_;
  std::map<std::u16string, std::pair<llvm::Constant*, uint32_t>> codePoints_;
  std::unordered_map<tag*, llvm::GlobalVariable*> tagGlobals_;
  std::unordered_map<tag*, llvm::GlobalVariable*> protoGlobals_;
  std::vector<std::pair<tag*, llvm::GlobalVariable*>> tagList_;
  std::vector<std::pair<tag*, llvm::GlobalVariable*>> protoList_;
};
