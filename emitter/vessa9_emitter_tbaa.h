// Type-based alias tags for the memory generated code reads and writes: one
// class per described record field, one for every value word kept in memory,
// one for a loop frame's slots, one for the trampoline's thread slot and one
// for a module's tag and prototype globals. Two accesses with different tags never touch the same
// bytes; an access left untagged may touch anything.
#pragma once

#include <vector>

#include "runtime/codegen/vessa9_records.h"

namespace llvm {
class LLVMContext;
class MDNode;
}  // namespace llvm

class vessa9_emitter_tbaa {
 public:
  // The nodes are uniqued by the context, so every module built in it (and
  // every module linked with one) shares the same classes.
  explicit vessa9_emitter_tbaa(llvm::LLVMContext& context);

  // The tag of a field read or written whole; null for a field that is not a
  // scalar (embedded records, arrays, library objects), whose bytes are only
  // reached through other descriptions.
  llvm::MDNode* field(FieldId id) const { return fields_[static_cast<size_t>(id)]; }
  // Operand stack slots, local slots and staticarray elements.
  llvm::MDNode* valueWord() const { return valueWord_; }
  // A loop frame's slots (its counter and step), which generated code reaches
  // only where a round goes on to the next.
  llvm::MDNode* loopSlot() const { return loopSlot_; }
  // The slot every continuation receives, which holds the running thread.
  llvm::MDNode* threadSlot() const { return threadSlot_; }
  // A module's tag and prototype globals, which only the module initialiser
  // writes.
  llvm::MDNode* moduleGlobal() const { return moduleGlobal_; }

 private:
  std::vector<llvm::MDNode*> fields_;
  llvm::MDNode* valueWord_;
  llvm::MDNode* loopSlot_;
  llvm::MDNode* threadSlot_;
  llvm::MDNode* moduleGlobal_;
};
