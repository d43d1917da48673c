// The JIT engine over ORC's LLJIT: creation for the host, libraries that see
// the process's symbols, adding modules and looking symbols up.
#include "runtime/codegen/vessa9_jit.h"

#include <llvm/ExecutionEngine/Orc/ExecutionUtils.h>
#include <llvm/ExecutionEngine/Orc/JITTargetMachineBuilder.h>
#include <llvm/ExecutionEngine/JITLink/EHFrameSupport.h>
#include <llvm/ExecutionEngine/Orc/LLJIT.h>
#include <llvm/ExecutionEngine/Orc/ObjectLinkingLayer.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/Process.h>
#include <llvm/Support/TargetSelect.h>

#include "runtime/codegen/vessa9_jit_memory.h"

namespace {

bool initialiseNativeTarget() {
  static const bool ready = !llvm::InitializeNativeTarget() && !llvm::InitializeNativeTargetAsmPrinter() &&
                            !llvm::InitializeNativeTargetAsmParser();
  return ready;
}

// Two back-end passes take time that grows with the square of a stretch of
// code, for code that gains nothing from them, as it mostly calls into the
// runtime. On a host with AVX-512, the x86 pass that moves integer work into
// the mask registers: a script body holding one statement of 400 sums took
// 50 s to compile, nearly all of it there. The machine scheduler, over the
// stores that push a call's arguments: array() of 2 000 numbers took 24 s.
// They are turned off through their options, once, before the first compile.
void turnOffQuadraticPasses() {
  static const bool done = [] {
    llvm::StringMap<llvm::cl::Option*>& options = llvm::cl::getRegisteredOptions();
    for (const auto& [name, value] : {std::pair{"disable-x86-domain-reassignment", "true"},
                                      std::pair{"enable-misched", "false"}, std::pair{"post-RA-scheduler", "false"}}) {
      auto found = options.find(name);
      if (found != options.end()) found->second->addOccurrence(1, found->first(), value);
    }
    return true;
  }();
  (void)done;
}

// A function of more instructions than this, as one long expression makes
// (a sum of 200 terms), is compiled as unoptimised code is: the back end's
// passes that skip such code grow faster than it, machine common-subexpression
// elimination above all, which at every value it merges clears the kill flags
// of all the uses merged before, so that a sum of 800 terms took 28 s. The
// other functions keep those passes, whose code runs the faster for them.
constexpr unsigned kLargeFunction = 20000;

void leaveLargeFunctionsUnoptimised(llvm::Module& module) {
  for (llvm::Function& f : module) {
    if (f.isDeclaration() || f.getInstructionCount() < kLargeFunction) continue;
    f.removeFnAttr(llvm::Attribute::AlwaysInline);
    f.addFnAttr(llvm::Attribute::NoInline);
    f.addFnAttr(llvm::Attribute::OptimizeNone);
  }
}

}  // namespace

Vessa9JIT::Vessa9JIT(std::recursive_mutex& codeLock, std::unique_ptr<llvm::orc::LLJIT> jit,
                     llvm::orc::JITDylib& processSymbols)
    : mutex_(codeLock), jit_(std::move(jit)), processSymbols_(processSymbols) {}

Vessa9JIT::~Vessa9JIT() = default;

const llvm::DataLayout& Vessa9JIT::dataLayout() const { return jit_->getDataLayout(); }

const llvm::Triple& Vessa9JIT::targetTriple() const { return jit_->getTargetTriple(); }

llvm::orc::JITDylib& Vessa9JIT::mainDylib() { return jit_->getMainJITDylib(); }

llvm::Expected<llvm::orc::JITDylib&> Vessa9JIT::createDylib(llvm::StringRef label) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // The session requires every library name to be new.
  auto dylib = jit_->createJITDylib((label + "#" + llvm::Twine(++dylibSerial_)).str());
  if (dylib) {
    dylib->addToLinkOrder(processSymbols_);
    liveDylibs_.fetch_add(1, std::memory_order_relaxed);
  }
  return dylib;
}

llvm::Error Vessa9JIT::removeDylib(llvm::orc::JITDylib& dylib) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (llvm::Error e = jit_->getExecutionSession().removeJITDylib(dylib)) return e;
  liveDylibs_.fetch_sub(1, std::memory_order_relaxed);
  return llvm::Error::success();
}

llvm::Error Vessa9JIT::addModule(llvm::orc::ThreadSafeModule module, llvm::orc::JITDylib& dylib) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  module.withModuleDo(leaveLargeFunctionsUnoptimised);
  return jit_->addIRModule(dylib, std::move(module));
}

llvm::Expected<void*> Vessa9JIT::lookup(llvm::orc::JITDylib& dylib, llvm::StringRef name) {
  std::lock_guard<std::recursive_mutex> lock(machineCode_);
  auto address = jit_->lookup(dylib, name);
  if (!address) return address.takeError();
  return address->toPtr<void*>();
}

std::unique_ptr<Vessa9JIT> createJIT(std::recursive_mutex& codeLock) {
  if (!initialiseNativeTarget()) return nullptr;
  turnOffQuadraticPasses();
  auto machine = llvm::orc::JITTargetMachineBuilder::detectHost();
  if (!machine) {
    llvm::consumeError(machine.takeError());
    return nullptr;
  }
  std::string error;
  const llvm::Target* target = llvm::TargetRegistry::lookupTarget(machine->getTargetTriple().str(), error);
  if (!target || !target->hasJIT()) return nullptr;
  machine->setCodeGenOptLevel(llvm::CodeGenOpt::Aggressive);
  // Instructions are selected one by one where the fast selector can, the
  // rest (tail calls among them) by the full one: a page's first compile
  // takes a third less time, and the code measured no slower, as what it
  // runs is mostly calls into the runtime.
  machine->getOptions().EnableFastISel = true;
  // The small code model reaches globals and functions of the same module
  // directly; JITLink places each module's sections in one block, within the
  // range that model needs, and builds the stubs that reach the runtime.
  machine->setCodeModel(llvm::CodeModel::Small);
  machine->setRelocationModel(llvm::Reloc::PIC_);

  auto jit = llvm::orc::LLJITBuilder()
                 .setJITTargetMachineBuilder(std::move(*machine))
                 .setObjectLinkingLayerCreator([](llvm::orc::ExecutionSession& session, const llvm::Triple&) {
                   // Memory of its own, which a removed library gives back.
                   auto layer = std::make_unique<llvm::orc::ObjectLinkingLayer>(
                       session, std::make_unique<Vessa9JITMemory>(llvm::sys::Process::getPageSizeEstimate()));
                   layer->addPlugin(std::make_unique<llvm::orc::EHFrameRegistrationPlugin>(
                       session, std::make_unique<llvm::jitlink::InProcessEHFrameRegistrar>()));
                   return llvm::Expected<std::unique_ptr<llvm::orc::ObjectLayer>>(std::move(layer));
                 })
                 .create();
  if (!jit) {
    llvm::consumeError(jit.takeError());
    return nullptr;
  }
  auto symbols =
      llvm::orc::DynamicLibrarySearchGenerator::GetForCurrentProcess((*jit)->getDataLayout().getGlobalPrefix());
  if (!symbols) {
    llvm::consumeError(symbols.takeError());
    return nullptr;
  }
  // A library of its own, so that a name compiled into one library never
  // resolves a reference from another.
  auto processSymbols = (*jit)->createJITDylib("vessa9.process");
  if (!processSymbols) {
    llvm::consumeError(processSymbols.takeError());
    return nullptr;
  }
  processSymbols->addGenerator(std::move(*symbols));
  (*jit)->getMainJITDylib().addToLinkOrder(*processSymbols);
  return std::unique_ptr<Vessa9JIT>(new Vessa9JIT(codeLock, std::move(*jit), *processSymbols));
}
