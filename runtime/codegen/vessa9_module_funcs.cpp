// The functions every compiled module exports: the initialiser that fills a
// module's tag and prototype globals, the run-function accessor and the
// chain that runs several bodies as one entry.
#include "runtime/codegen/vessa9_module_funcs.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/codegen/vessa9_codegen_types.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// One function being built, with the module's declarations at hand.
struct Builder {
  // The module is given its declarations first, because the calls emitted later name them through
  // types. Instructions go into a new block called entry, so f must still have no body.
  Builder(llvm::Module& m, llvm::Function* f) : b(m.getContext()) {
    types.build(m);
    b.SetInsertPoint(llvm::BasicBlock::Create(m.getContext(), "entry", f));
  }

  // An id is numbered through all records, while a GEP counts within one, so fieldNumber converts
  // it: if a record's first member has id 10, its member with id 12 becomes index 2.
  llvm::Value* field(FieldId id, llvm::Value* record) {
    const FieldDesc& f = kFieldDescs[static_cast<size_t>(id)];
    return b.CreateStructGEP(types.record(f.record), record, fieldNumber(id));
  }
  // Opaque pointers carry no element type, so the loaded type is taken from the struct at the same
  // index that field addresses.
  llvm::Value* load(FieldId id, llvm::Value* record) {
    const FieldDesc& f = kFieldDescs[static_cast<size_t>(id)];
    return b.CreateLoad(types.record(f.record)->getElementType(fieldNumber(id)), field(id, record));
  }
  void store(FieldId id, llvm::Value* record, llvm::Value* value) { b.CreateStore(value, field(id, record)); }
  // The slot holds the thread's pointer, not the thread itself, so one load is needed before any
  // of its fields can be addressed.
  llvm::Value* thread(llvm::Value* slot) { return b.CreateLoad(b.getPtrTy(), slot, "thread"); }
  llvm::Value* current(llvm::Value* slot) { return load(FieldId::vessa_thread_current, thread(slot)); }

  vessa9_codegen_types types;
  llvm::IRBuilder<> b;
};

// Only declares the function; the caller must still give it a body through a Builder. LLVM renames
// a clashing name within the module, so callers keep the returned pointer rather than look the
// name up.
llvm::Function* continuation(llvm::Module& m, const char* name) {
  vessa9_codegen_types types;
  types.build(m);
  return llvm::Function::Create(types.vessa9_func_, llvm::GlobalValue::InternalLinkage, name, m);
}

}  // namespace

llvm::Function* createModuleInitializeFunc(llvm::Module& m, const char* name, ModuleGlobalList tags,
                                           ModuleGlobalList prototypes, const TextPointerFn& text) {
  vessa9_codegen_types types;
  types.build(m);
  auto* f = llvm::Function::Create(types.module_init_func_, llvm::GlobalValue::ExternalLinkage, name, m);
  Builder g(m, f);
  std::unordered_map<tag*, llvm::GlobalVariable*> tagGlobals;
  for (const auto& [t, global] : tags) {
    g.b.CreateStore(g.b.CreateCall(g.types.prim_gettag_, {text(t->name)}), global);
    // If a tag is listed twice, both globals are filled but the map keeps the first one.
    tagGlobals.emplace(t, global);
  }
  llvm::Constant* noThread = llvm::ConstantPointerNull::get(g.b.getPtrTy());
  // These loads come after the tag stores in the same block, so they read interned tags. A tag
  // absent from the first list makes at() throw.
  for (const auto& [t, global] : prototypes) {
    // Every prototype global comes with its tag's global.
    llvm::Value* tagValue = g.b.CreateLoad(g.b.getPtrTy(), tagGlobals.at(t));
    g.b.CreateStore(g.b.CreateCall(g.types.prim_ascopy_name_, {noThread, tagValue}), global);
  }
  g.b.CreateRetVoid();
  return f;
}

// The list must not be empty, since piece 0 uses bodies[0] and pieces[1]. For bodies A and B there
// are three pieces: piece 0 installs the chain and returns A, piece 1 returns B, and piece 2 goes
// back to the caller.
llvm::Function* unifyModuleRunFuncs(llvm::Module& m, std::span<llvm::Function* const> bodies) {
  if (bodies.size() == 1) return bodies[0];
  // Piece i runs after body i - 1 has returned into the chain's capture;
  // piece n gives control back to the chain's caller.
  std::vector<llvm::Function*> pieces;
  // All pieces are declared before any is filled, because each one but the last stores the address
  // of its successor.
  for (size_t i = 0; i <= bodies.size(); ++i)
    pieces.push_back(continuation(m, ("unified_run_func" + std::to_string(i)).c_str()));

  {
    Builder g(m, pieces[0]);
    llvm::Value* slot = pieces[0]->getArg(0);
    llvm::Value* zero = g.b.getInt32(0);
    llvm::Value* chain = g.b.CreateCall(g.types.prim_alloc_capture_, {slot, zero, zero, zero, zero});
    llvm::Value* thread = g.thread(slot);
    // The caller's capture must be saved in the chain before the next store replaces it as
    // current; otherwise the last piece could not find its way back.
    g.store(FieldId::capture_continuation, chain, g.load(FieldId::vessa_thread_current, thread));
    g.store(FieldId::vessa_thread_current, thread, chain);
    g.store(FieldId::capture_entry, chain, pieces[1]);
    g.b.CreateRet(bodies[0]);
  }
  for (size_t i = 1; i < bodies.size(); ++i) {
    Builder g(m, pieces[i]);
    // The chain has to be current again here, as the previous body leaves it. Its entry is
    // advanced before the next body starts, or that body would return into this same piece.
    g.store(FieldId::capture_entry, g.current(pieces[i]->getArg(0)), pieces[i + 1]);
    g.b.CreateRet(bodies[i]);
  }
  {
    llvm::Function* last = pieces.back();
    Builder g(m, last);
    llvm::Value* thread = g.thread(last->getArg(0));
    // Current is the chain, so its continuation is the capture saved by piece 0.
    llvm::Value* caller = g.load(FieldId::capture_continuation, g.load(FieldId::vessa_thread_current, thread));
    g.store(FieldId::vessa_thread_current, thread, caller);
    g.b.CreateRet(g.load(FieldId::capture_entry, caller));
  }
  return pieces[0];
}

llvm::Function* createModuleRunFunc(llvm::Module& m, std::span<llvm::Function* const> bodies, const char* name) {
  llvm::Function* entry = unifyModuleRunFuncs(m, bodies);
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(m.getContext());
  auto* f = llvm::Function::Create(llvm::FunctionType::get(ptr, false), llvm::GlobalValue::ExternalLinkage, name, m);
  llvm::IRBuilder<> b(llvm::BasicBlock::Create(m.getContext(), "entry", f));
  b.CreateRet(entry);
  return f;
}
