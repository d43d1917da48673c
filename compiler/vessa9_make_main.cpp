// The program entry of a stand-alone executable: the runtime starts, the
// module's globals are filled, and the run list holds the module's body.
#include "compiler/vessa9_make_main.h"

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/IRBuilder.h>
#include <llvm/IR/Module.h>

#include "emitter/vessa9_emitter.h"
#include "runtime/codegen/vessa9_module_funcs.h"

void makeModuleInitializer(llvm::Module& module, vessa9_emitter& emitter) {
  vessa9_emitter_globals& globals = emitter.globals();
  createModuleInitializeFunc(module, "vessa9_module_init", globals.tags(), globals.prototypes(),
                             [&](const std::u16string& text) { return globals.textPointer(text); });
}

void makeMain(llvm::Module& module, vessa9_emitter& emitter) {
  makeModuleInitializer(module, emitter);
  llvm::LLVMContext& c = module.getContext();
  llvm::Type* i32 = llvm::Type::getInt32Ty(c);
  llvm::PointerType* ptr = llvm::PointerType::getUnqual(c);
  auto* mainType = llvm::FunctionType::get(i32, {i32, ptr}, false);
  llvm::Function* main = module.getFunction("main");
  if (main) {
    // A linked module's own entry gives way to this one.
    main->deleteBody();
    main->setLinkage(llvm::GlobalValue::ExternalLinkage);
  } else {
    main = llvm::Function::Create(mainType, llvm::GlobalValue::ExternalLinkage, "main", module);
  }
  llvm::FunctionCallee initRuntime = module.getOrInsertFunction("vessa9_init_runtime", mainType);
  llvm::FunctionCallee run =
      module.getOrInsertFunction("vessa9_run", llvm::FunctionType::get(i32, {ptr, i32, i32, ptr}, false));
  llvm::FunctionCallee moduleInit =
      module.getOrInsertFunction("vessa9_module_init", llvm::FunctionType::get(llvm::Type::getVoidTy(c), false));
  llvm::FunctionCallee runFunc = module.getOrInsertFunction("vessa9_get_run_func", llvm::FunctionType::get(ptr, false));

  llvm::Value* argc = main->getArg(0);
  llvm::Value* argv = main->getArg(1);
  auto* entry = llvm::BasicBlock::Create(c, "entry", main);
  auto* goOn = llvm::BasicBlock::Create(c, "goOn", main);
  auto* finish = llvm::BasicBlock::Create(c, "finish", main);
  llvm::IRBuilder<> b(entry);
  llvm::AllocaInst* result = b.CreateAlloca(i32, nullptr, "result");
  llvm::Value* started = b.CreateCall(initRuntime, {argc, argv});
  b.CreateStore(started, result);
  b.CreateCondBr(b.CreateICmpEQ(started, b.getInt32(0)), goOn, finish);

  b.SetInsertPoint(goOn);
  b.CreateCall(moduleInit);
  llvm::AllocaInst* runList = b.CreateAlloca(llvm::ArrayType::get(ptr, 1), nullptr, "runList");
  b.CreateStore(b.CreateCall(runFunc), b.CreateConstGEP2_32(runList->getAllocatedType(), runList, 0, 0));
  b.CreateStore(b.CreateCall(run, {runList, b.getInt32(1), argc, argv}), result);
  b.CreateBr(finish);

  b.SetInsertPoint(finish);
  b.CreateRet(b.CreateLoad(i32, result));
}
