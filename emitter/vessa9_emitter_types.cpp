// Type and trait definitions: the exported records a module carries for
// them, and the steps a body runs to load what they build on and to
// register them with their methods.
#include <llvm/IR/Constants.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>

#include <string>
#include <vector>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_text.h"
#include "runtime/codegen/vessa9_compiled_records.h"
#include "runtime/registry/vessa9_runtime.h"

using namespace emitter_text;

namespace {

// A type record's flag word: 1 with required members; 2 for a thread type,
// which never carries 4; else 4 when no oncreate is declared.
constexpr uint16_t kHasRequirements = 1;

// Required members combine with either other bit: with no oncreate declared the word is 1 | 4 = 5,
// and for a thread type it is 1 | 2 = 3.
uint16_t typeFlags(const expr::workingtype_t* type) {
  uint16_t flags = type->requires_.empty() ? 0 : kHasRequirements;
  if (type->flags & expr::workingtype_t::kThreadType) {
    flags |= compiled_type_flag_thread;
  } else if (type->flags & expr::workingtype_t::kNoOnCreate) {
    flags |= compiled_type_flag_generic_creator;
  }
  return flags;
}

uint16_t accessCode(uint8_t access) {
  switch (access) {
    case expr::dataDesc::kPublic:
      return compiled_data_access_public;
    case expr::dataDesc::kProtected:
      return compiled_data_access_protected;
    case expr::dataDesc::kPrivate:
      return compiled_data_access_private;
    default:
      return compiled_data_access_none;
  }
}

// A default written as a literal: its initialiser answers an equal value
// each time and has no effect, so the runtime may make instances without it.
bool isConstantDefault(const expr::expression_t* value) {
  // A null value answers false, so a member without a default does not get the constant mark. A
  // doccomment_t is turned down although it may pass the first cast.
  return dynamic_cast<const expr::constant_t*>(value) && !dynamic_cast<const expr::doccomment_t*>(value);
}

expr::tagname_t* nameNode(const std::string& text, const Position& at) {
  auto* n = expr::makeNode<expr::tagname_t>(at);
  n->name = text;
  return n;
}

// A member body as a method body: a block loses its capture mark, a single
// expression becomes a list returning it.
expr::expressionlist_t* asMethodBody(expr::expression_t* body, const Position& fallback) {
  // A list is changed in place and handed back, so the tree's own node becomes the method body. A
  // null body fails the cast and ends as a return without a value, placed at the fallback
  // position.
  if (auto* list = dynamic_cast<expr::expressionlist_t*>(body)) {
    list->flags &= ~expr::expressionlist_t::kCapture;
    return list;
  }
  const Position& at = body ? body->position : fallback;
  auto* ret = expr::makeNode<expr::return_t>(at);
  ret->value = body;
  auto* list = expr::makeNode<expr::expressionlist_t>(at);
  list->expressions.push_back(ret);
  return list;
}

// A constant record other modules and the loader find by its symbol.
llvm::GlobalVariable* exportedRecord(llvm::Module& module, llvm::Constant* fields, const std::string& symbol) {
  auto* g = new llvm::GlobalVariable(module, fields->getType(), true, llvm::GlobalValue::ExternalLinkage, fields,
                                     symbol);
  g->setVisibility(llvm::GlobalValue::DefaultVisibility);
  return g;
}

}  // namespace

// Each requirement is defined as a method with no body, under the given owner. Building one may
// leave d.current null, after which there is no function to emit into, so the test comes before
// each of them.
void vessa9_emitter::defineRequirements(fbd& d, const expr::gcvector<expr::signature_t*>& requirements,
                                        expr::tagname_t* owner) {
  for (expr::signature_t* required : requirements) {
    if (!d.current) return;
    required->owner = owner;
    buildDefineMethod(d, required, nullptr);
  }
}

// Empty text becomes a null pointer, so in the records an absent name, type or comment and an
// empty one look the same.
llvm::Constant* vessa9_emitter::textOrNull(std::string_view text) {
  if (text.empty()) return llvm::ConstantPointerNull::get(llvm::PointerType::getUnqual(module_->getContext()));
  return globals_.textPointer(utf16Of(text));
}

// Cuts the body in two around the load. The rest of the body goes into a new piece, which is made
// the frame's entry before the call, so that the load can return to it. The current function is
// then completed and the builder moves to the piece; instruction values made before this step
// belong to the old function and cannot be used after it.
void vessa9_emitter::emitLoadSymbolStep(fbd& d, tag* name, const Position& at) {
  llvm::Function* piece = makeSubFunction(d, ".");
  storeField(d, FieldId::capture_entry, loadFrame(d), piece);
  llvm::Value* next = d.builder->CreateCall(types_.prim_try_load_symbol_, {getPool(d), loadTag(d, name)});
  emitTailContinue(d, next);
  completeFunction(d.current, optimisationLevel);
  setBuilderFunction(d, piece, at);
}

// Makes no new piece itself, unlike the load step: the primitive's answer decides between leaving
// the function and going on in it. A missing comment and an empty one both pass null.
void vessa9_emitter::emitRegistrationStep(fbd& d, llvm::Function* primitive, llvm::Constant* record,
                                          expr::doccomment_t* comment, const Position& at) {
  addCallDebugInfo(d, at);
  llvm::Constant* text = textOrNull(comment ? textOf(comment->text) : std::string_view());
  emitContinueUnlessNull(d, d.builder->CreateCall(primitive, {getPool(d), record, text}), "retErr", "goOnBlock");
}

// Compiles the default as a function of its own that returns the value, so the expression runs
// when that function is called and not where the type is defined. The value must not be null, as
// its position is read first.
llvm::Constant* vessa9_emitter::buildDataDefault(fbd& d, expr::expression_t* value) {
  const Position& at = value->position;
  auto* ret = expr::makeNode<expr::return_t>(at);
  ret->value = value;
  auto* list = expr::makeNode<expr::expressionlist_t>(at);
  list->sourceName = d.sourceName;
  list->expressions.push_back(ret);
  list->signature = expr::makeNode<expr::signature_t>(at);
  list->signature->name = nameNode("dataDefault", at);
  llvm::Function* f = createFunction(list, d.debugScope);
  // Without a function the record gets null, the same as for a member that has no default.
  if (f) return f;
  return llvm::ConstantPointerNull::get(llvm::PointerType::getUnqual(module_->getContext()));
}

// Steps run in this order: the type's own trait, the parent, the type's record, its requirements,
// its methods and, for a thread type, the call that creates it. The trait and parent steps may
// move the builder to another function, so only constants are carried across them into the record.
void vessa9_emitter::buildDefineType(fbd& d, expr::workingtype_t* type) {
  llvm::LLVMContext& c = module_->getContext();
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(c);
  llvm::Constant* none = llvm::ConstantPointerNull::get(ptr);
  std::string name(textOf(type->name->name));

  std::string traitName;
  if (type->trait) {
    // A trait written inside a type gets a name made from the type's: Foo gives $$trait.Foo. The
    // same string goes into the type's record, which is how the two are tied together.
    traitName = "$$trait." + name;
    type->trait->name = nameNode(traitName, type->trait->position);
    buildDefineTrait(d, type->trait);
    if (!d.current) return;
  }
  if (type->parent) {
    tag* parent = tagOf(textOf(type->parent->name));
    // Built-in parents skip this step, so the body is not split for them.
    if (!runtime_->isBuiltinType(parent)) emitLoadSymbolStep(d, parent, type->position);
  }

  std::vector<llvm::Constant*> members;
  for (auto& [key, member] : type->dataMembers) {
    std::string memberType = typeText(member->type);
    // A member declared as any is recorded like one with no declared type: the cleared string
    // becomes null in the record.
    if (expr::sameName(memberType, "any")) memberType.clear();
    llvm::Constant* initialiser = member->defaultValue ? buildDataDefault(d, member->defaultValue) : none;
    uint16_t access = accessCode(member->access);
    // The mark shares one 16-bit word with the access code, so the codes must leave its bit free.
    if (isConstantDefault(member->defaultValue)) access |= compiled_data_flag_constant_default;
    members.push_back(llvm::ConstantStruct::get(
        types_.compiled_data_rep_, {textOrNull(textOf(member->name->name)), textOrNull(memberType), initialiser,
                                    llvm::ConstantInt::get(llvm::Type::getInt16Ty(c), access)}));
  }
  llvm::Constant* data = none;
  // LLVM arrays of length zero are avoided: a type without data members has a null pointer and a
  // count of 0.
  if (!members.empty()) {
    auto* arrayType = llvm::ArrayType::get(types_.compiled_data_rep_, members.size());
    data = new llvm::GlobalVariable(*module_, arrayType, true, llvm::GlobalValue::InternalLinkage,
                                    llvm::ConstantArray::get(arrayType, members), "type." + name + ".data");
  }
  // The values must follow the field order and types of compiled_type_rep_. The member count goes
  // in as 16 bits beside the array, which has no end mark.
  llvm::Constant* fields = llvm::ConstantStruct::get(
      types_.compiled_type_rep_,
      {textOrNull(name), type->parent ? textOrNull(textOf(type->parent->name)) : none, textOrNull(traitName),
       llvm::ConstantInt::get(llvm::Type::getInt16Ty(c), typeFlags(type)),
       llvm::ConstantInt::get(llvm::Type::getInt16Ty(c), members.size()), data, none});
  // The symbol is lower-cased while the name inside the record keeps its spelling: Foo is exported
  // as type.foo and still records Foo.
  llvm::GlobalVariable* record = exportedRecord(*module_, fields, "type." + lowered(name));
  emitRegistrationStep(d, types_.prim_register_compiled_type2_, record, type->docComment, type->position);
  defineRequirements(d, type->requires_, type->name);
  // Signature flags 2 and 4 are the protected and private marks.
  for (auto [methods, flag] : {std::pair{&type->publicMembers, 0u}, std::pair{&type->protectedMembers, 2u},
                               std::pair{&type->privateMembers, 4u}}) {
    for (expr::member_t& entry : *methods) {
      if (!d.current) return;
      // Entries without a signature cannot be defined as methods and are passed over.
      if (!entry.signature) continue;
      entry.signature->flags |= flag;
      expr::expressionlist_t* body = asMethodBody(entry.body, entry.signature->position);
      // The body needs its signature, and the signature its owner and access flag, before
      // buildDefineMethod reads them.
      body->signature = entry.signature;
      entry.signature->owner = type->name;
      buildDefineMethod(d, body);
    }
  }

  // Defining a thread type also sends oncreate to the type by name, so this must come after
  // registration and the methods. The call context bits are cleared first, so that the call is not
  // built under those of the surrounding expression.
  if ((type->flags & expr::workingtype_t::kThreadType) && d.current) {
    auto* byName = expr::makeNode<expr::invoke_t>(type->position);
    byName->name = type->name;
    auto* create = expr::makeNode<expr::invoke_t>(type->position);
    create->target = byName;
    create->name = nameNode("oncreate", type->position);
    d.flags &= ~kCallContextBits;
    buildExpr(d, create);
  }
}

// Serves both a trait defined by itself and the one inside a type, which arrives here already
// renamed. Imports are loaded before the trait is registered, and its methods are defined after
// that.
void vessa9_emitter::buildDefineTrait(fbd& d, expr::workingtrait_t* trait) {
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(module_->getContext());
  llvm::Constant* none = llvm::ConstantPointerNull::get(ptr);
  std::string name(textOf(trait->name->name));

  std::vector<llvm::Constant*> imports;
  for (expr::tagname_t* import : trait->imports) {
    // Each import splits the body once more. The list keeps only constants, which stay usable in
    // whichever function the builder ends up in.
    emitLoadSymbolStep(d, tagOf(textOf(import->name)), trait->position);
    imports.push_back(textOrNull(textOf(import->name)));
  }
  llvm::Constant* importArray = none;
  if (!imports.empty()) {
    // The trait's record has no count, so a null ends the array: two imports make three pointers.
    // With no imports the record holds null instead of an array.
    imports.push_back(none);
    auto* arrayType = llvm::ArrayType::get(ptr, imports.size());
    importArray = new llvm::GlobalVariable(*module_, arrayType, true, llvm::GlobalValue::InternalLinkage,
                                           llvm::ConstantArray::get(arrayType, imports), "trait." + name + ".imports");
  }
  llvm::GlobalVariable* record = exportedRecord(
      *module_, llvm::ConstantStruct::get(types_.compiled_trait_rep_, {textOrNull(name), importArray}),
      "trait." + lowered(name));
  emitRegistrationStep(d, types_.prim_register_compiled_trait2_, record, trait->docComment, trait->position);
  defineRequirements(d, trait->requires_, trait->name);
  if (!d.current) return;
  for (expr::expressionlist_t* provided : trait->provides) {
    if (!d.current) return;
    if (!provided || !provided->signature) continue;
    // The capture mark is taken off, as asMethodBody does for a type's members, so that the block
    // is built as a method body.
    provided->flags &= ~expr::expressionlist_t::kCapture;
    provided->signature->owner = trait->name;
    buildDefineMethod(d, provided);
  }
}
