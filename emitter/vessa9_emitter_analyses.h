// The analysis managers one pass run needs, registered with its pass
// builder, with type-based and basic alias analysis as the alias analyses.
#pragma once

#include <llvm/Analysis/AliasAnalysis.h>
#include <llvm/Analysis/BasicAliasAnalysis.h>
#include <llvm/Analysis/TypeBasedAliasAnalysis.h>
#include <llvm/IR/PassManager.h>
#include <llvm/Passes/PassBuilder.h>

struct vessa9_emitter_analyses {
  llvm::LoopAnalysisManager lam;
  llvm::FunctionAnalysisManager fam;
  llvm::CGSCCAnalysisManager cam;
  llvm::ModuleAnalysisManager mam;

  explicit vessa9_emitter_analyses(llvm::PassBuilder& builder) {
    fam.registerPass([] {
      llvm::AAManager aa;
      aa.registerFunctionAnalysis<llvm::TypeBasedAA>();
      aa.registerFunctionAnalysis<llvm::BasicAA>();
      return aa;
    });
    builder.registerModuleAnalyses(mam);
    builder.registerCGSCCAnalyses(cam);
    builder.registerFunctionAnalyses(fam);
    builder.registerLoopAnalyses(lam);
    builder.crossRegisterProxies(lam, fam, cam, mam);
  }
};
