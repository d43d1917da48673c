// The alias classes of generated code's memory, named after the record list
// so that modules compiled apart agree on them.
#include "emitter/vessa9_emitter_tbaa.h"

#include <llvm/IR/MDBuilder.h>

#include <string>

namespace {

bool isScalar(FieldShape shape) {
  switch (shape) {
    case FieldShape::i8:
    case FieldShape::i16:
    case FieldShape::i32:
    case FieldShape::i64:
    case FieldShape::f64:
    case FieldShape::ptr:
      return true;
    case FieldShape::bytes:
    case FieldShape::record:
    case FieldShape::values:
    case FieldShape::records:
      return false;
  }
  return false;
}

// An access tag for a whole scalar of the class: every class sits directly
// under the root, so no two classes alias.
llvm::MDNode* classTag(llvm::MDBuilder& md, llvm::MDNode* root, const std::string& name) {
  llvm::MDNode* type = md.createTBAAScalarTypeNode(name, root);
  return md.createTBAAStructTagNode(type, type, 0);
}

}  // namespace

vessa9_emitter_tbaa::vessa9_emitter_tbaa(llvm::LLVMContext& context) {
  llvm::MDBuilder md(context);
  llvm::MDNode* root = md.createTBAARoot("vessa9 memory");
  fields_.reserve(std::size(kFieldDescs));
  for (const FieldDesc& f : kFieldDescs)
    fields_.push_back(isScalar(f.kind.shape)
                          ? classTag(md, root, std::string(recordDesc(f.record).llvmName) + "." + f.member)
                          : nullptr);
  valueWord_ = classTag(md, root, "value word");
  loopSlot_ = classTag(md, root, "loop slot");
  threadSlot_ = classTag(md, root, "thread slot");
  moduleGlobal_ = classTag(md, root, "module global");
}
