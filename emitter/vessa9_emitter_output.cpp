// Assembly and object files: the module optimised once more and handed to
// the target's code generator, written beside the output and renamed over
// it only when everything was written.
#include <llvm/ADT/SmallString.h>
#include <llvm/ADT/StringExtras.h>
#include <llvm/IR/LegacyPassManager.h>
#include <llvm/IR/Module.h>
#include <llvm/IR/Verifier.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/Path.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Transforms/Scalar/ADCE.h>
#include <llvm/Transforms/Scalar/CorrelatedValuePropagation.h>
#include <llvm/Transforms/Scalar/DeadStoreElimination.h>
#include <llvm/Transforms/Scalar/EarlyCSE.h>
#include <llvm/Transforms/Scalar/GVN.h>
#include <llvm/Transforms/Scalar/IndVarSimplify.h>
#include <llvm/Transforms/Scalar/JumpThreading.h>
#include <llvm/Transforms/Scalar/LICM.h>
#include <llvm/Transforms/Scalar/LoopDeletion.h>
#include <llvm/Transforms/Scalar/LoopIdiomRecognize.h>
#include <llvm/Transforms/Scalar/LoopPassManager.h>
#include <llvm/Transforms/Scalar/LoopRotation.h>
#include <llvm/Transforms/Scalar/LoopUnrollPass.h>
#include <llvm/Transforms/Scalar/MemCpyOptimizer.h>
#include <llvm/Transforms/Scalar/Reassociate.h>
#include <llvm/Transforms/Scalar/SCCP.h>
#include <llvm/Transforms/Scalar/SROA.h>
#include <llvm/Transforms/Scalar/SimpleLoopUnswitch.h>
#include <llvm/Transforms/Scalar/SimplifyCFG.h>
#include <llvm/Transforms/Scalar/TailRecursionElimination.h>
#include <llvm/Transforms/InstCombine/InstCombine.h>

#include <string_view>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_emitter_analyses.h"

namespace {

// A temporary's name beside the output, after the output's own: each % a
// random hexadecimal digit.
constexpr std::string_view kTemporaryModel = "-%%%%%%.tmp";

// The ahead-of-time list, in its order: level 2, loops unrolled, no inliner.
void runOptimisationList(llvm::Module& module, llvm::TargetMachine& target) {
  // Giving the builder the target lets the passes ask for that target's costs.
  llvm::PassBuilder builder(&target);
  vessa9_emitter_analyses analyses(builder);

  llvm::FunctionPassManager fpm;
  fpm.addPass(llvm::InstCombinePass());
  fpm.addPass(llvm::SimplifyCFGPass());
  // Promoting stack slots to SSA values early matters, as the redundancy and loop passes after it
  // see far more through values than through memory.
  fpm.addPass(llvm::SROAPass(llvm::SROAOptions::ModifyCFG));
  fpm.addPass(llvm::EarlyCSEPass());
  fpm.addPass(llvm::JumpThreadingPass());
  fpm.addPass(llvm::CorrelatedValuePropagationPass());
  fpm.addPass(llvm::SimplifyCFGPass());
  fpm.addPass(llvm::InstCombinePass());
  // Self-recursive tail calls become loops here, ahead of the loop passes, which can then work on
  // them.
  fpm.addPass(llvm::TailCallElimPass());
  fpm.addPass(llvm::SimplifyCFGPass());
  fpm.addPass(llvm::ReassociatePass());
  llvm::LoopPassManager loops;
  // Rotation moves the loop test to the bottom, which gives LICM a place to hoist to that runs
  // only if the loop does.
  loops.addPass(llvm::LoopRotatePass());
  loops.addPass(llvm::LICMPass(llvm::LICMOptions()));
  loops.addPass(llvm::SimpleLoopUnswitchPass());
  // LICM stops with a fatal error if MemorySSA is not supplied, so this adaptor must ask for it.
  // The second loop group does not need it.
  fpm.addPass(llvm::createFunctionToLoopPassAdaptor(std::move(loops), /*UseMemorySSA=*/true));
  fpm.addPass(llvm::InstCombinePass());
  llvm::LoopPassManager inner;
  inner.addPass(llvm::IndVarSimplifyPass());
  inner.addPass(llvm::LoopIdiomRecognizePass());
  inner.addPass(llvm::LoopDeletionPass());
  fpm.addPass(llvm::createFunctionToLoopPassAdaptor(std::move(inner)));
  fpm.addPass(llvm::LoopUnrollPass(llvm::LoopUnrollOptions(2)));
  fpm.addPass(llvm::InstCombinePass());
  fpm.addPass(llvm::GVNPass());
  fpm.addPass(llvm::MemCpyOptPass());
  fpm.addPass(llvm::SCCPPass());
  fpm.addPass(llvm::InstCombinePass());
  fpm.addPass(llvm::JumpThreadingPass());
  fpm.addPass(llvm::CorrelatedValuePropagationPass());
  // Dead stores go first, since removing them leaves the values they stored unused for ADCE, and
  // the last SimplifyCFG then clears up the emptied blocks.
  fpm.addPass(llvm::DSEPass());
  fpm.addPass(llvm::ADCEPass());
  fpm.addPass(llvm::SimplifyCFGPass());
  for (llvm::Function& f : module)
    if (!f.isDeclaration()) fpm.run(f, analyses.fam);
}

}  // namespace

// The extension is compared without regard to case and is appended, never replaced: for assembly,
// "a.S" stays as it is, while "a.o" becomes "a.o.s".
std::string vessa9_emitter::outputPathFor(const std::string& path, bool asAssembly) {
  llvm::StringRef wanted = asAssembly ? ".s" : ".o";
  if (llvm::sys::path::extension(path).equals_insensitive(wanted)) return path;
  return path + wanted.str();
}

// Recognises names made from kTemporaryModel for this output. For "a.o", "a.o-3f09bc.tmp" matches,
// while "a.o-3f09.tmp" fails on its length.
bool vessa9_emitter::isTemporaryName(const std::string& outputName, const std::string& name) {
  std::string_view rest(name);
  if (!rest.starts_with(outputName)) return false;
  rest.remove_prefix(outputName.size());
  // Equal lengths are what keep the indexing in the loop below within both strings.
  if (rest.size() != kTemporaryModel.size()) return false;
  for (size_t i = 0; i < rest.size(); ++i)
    if (kTemporaryModel[i] == '%' ? !llvm::isHexDigit(rest[i]) : rest[i] != kTemporaryModel[i]) return false;
  return true;
}

// Returns an empty string on success and a message otherwise. The module is changed on the way: it
// takes on the target's layout and triple and is optimised in place.
std::string vessa9_emitter::emitAssemblyOrObject(llvm::Module& module, bool asAssembly, const std::string& path,
                                                 llvm::TargetMachine& target) {
  // Generated modules are loaded as shared modules: code made for one
  // address would not link into them.
  if (!target.isPositionIndependent()) return "The target machine does not generate position-independent code";
  std::string report;
  llvm::raw_string_ostream reportStream(report);
  // verifyModule answers true when the module is broken. Checking here means a bad module creates
  // no file, and the emission below runs with its own verifier off.
  if (llvm::verifyModule(module, &reportStream)) return "The module does not verify: " + reportStream.str();

  std::string output = outputPathFor(path, asAssembly);
  int fd = -1;
  llvm::SmallString<256> temporary;
  // The temporary lies in the output's directory, so the final rename does not have to cross file
  // systems.
  if (std::error_code e = llvm::sys::fs::createUniqueFile(output + std::string(kTemporaryModel), fd, temporary))
    return output + ": " + e.message();
  std::string failure;
  {
    llvm::raw_fd_ostream file(fd, /*shouldClose=*/true);
    // The layout has to be set before the optimisation list runs, because passes take sizes and
    // alignments from it.
    module.setDataLayout(target.createDataLayout());
    module.setTargetTriple(target.getTargetTriple().str());
    module.setPICLevel(llvm::PICLevel::BigPIC);
    runOptimisationList(module, target);
    {
      // The emission passes write into the stream until they are destroyed.
      llvm::legacy::PassManager emit;
      auto kind = asAssembly ? llvm::CGFT_AssemblyFile : llvm::CGFT_ObjectFile;
      target.Options.MCOptions.AsmVerbose = true;
      // True means the target cannot emit this kind of file; nothing is run then, and the
      // temporary is removed at the end.
      if (target.addPassesToEmitFile(emit, file, nullptr, kind, /*DisableVerify=*/true)) {
        failure = "The target cannot write this kind of file";
      } else {
        emit.run(module);
      }
    }
    // Closing flushes the buffer, so a late write error such as a full disk shows up in the
    // has_error test that follows.
    file.close();
    if (failure.empty() && file.has_error()) failure = output + ": " + file.error().message();
    // The stream's destructor ends the process on an error still pending, so it is cleared once it
    // has been copied into failure.
    file.clear_error();
  }
  if (failure.empty()) {
    if (std::error_code e = llvm::sys::fs::rename(temporary, output)) failure = output + ": " + e.message();
  }
  // This also covers a failed rename. An existing output is left alone by failures before the
  // rename.
  if (!failure.empty()) llvm::sys::fs::remove(temporary);
  return failure;
}
