// The compiler driver's source compilation: the unit each source is compiled
// under, shared by the sources of one base name.
#include "compiler/vessa9_compile_source.h"

#include <gtest/gtest.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "emitter/vessa9_emitter.h"
#include "tests/unit/runtime/test_runtime.h"

namespace {

namespace fs = std::filesystem;

// The count of two units holds only if nothing earlier in the same process has filled
// gCompileUnitCache.
TEST(CompileUnitCache, SourcesOfOneBaseNameShareOneUnit) {
  // The process id keeps test runs going on at the same time out of each other's folders.
  fs::path dir = fs::temp_directory_path() / ("vessa9_units." + std::to_string(getpid()));
  for (const char* folder : {"a", "b"}) fs::create_directories(dir / folder);
  for (const char* file : {"a/page.vessa", "b/page.vessa", "a/other.vessa"})
    std::ofstream(dir / file) << "local(x = 1)\n";

  llvm::LLVMContext context;
  llvm::Module module("units", context);
  vessa9_emitter emitter(&testRuntime(), &module);
  std::vector<std::unique_ptr<llvm::Module>> modules;
  std::vector<llvm::Function*> bodies;
  // Looks the unit up by base name alone and compares it by address; the cache keeps ownership. A
  // missing entry makes at() throw, which fails the test.
  auto unitAfterCompiling = [&](const char* file) {
    doCompileSource((dir / file).string(), emitter, modules, bodies, false);
    return gCompileUnitCache.at(fs::path(file).filename().string()).get();
  };

  const vessa9_compile_unit* page = unitAfterCompiling("a/page.vessa");
  EXPECT_EQ(unitAfterCompiling("b/page.vessa"), page);
  const vessa9_compile_unit* other = unitAfterCompiling("a/other.vessa");
  EXPECT_NE(other, page);
  EXPECT_EQ(page->sourceName(), "page.vessa");
  EXPECT_EQ(other->sourceName(), "other.vessa");
  EXPECT_EQ(gCompileUnitCache.size(), 2u);
  // Sharing a unit does not skip compilation: both page.vessa files and other.vessa each add a
  // body.
  EXPECT_EQ(bodies.size(), 3u);
  fs::remove_all(dir);
}

}  // namespace
