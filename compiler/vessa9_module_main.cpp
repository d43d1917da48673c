// vessa9c, the compiler driver: compiles sources ahead of time into one LLVM
// module, links bitcode inputs into it, gives it the entry points of a
// module, a loadable library or a stand-alone program, and writes it.
#include <gc.h>
#include <llvm/Bitcode/BitcodeReader.h>
#include <llvm/Bitcode/BitcodeWriter.h>
#include <llvm/IR/DiagnosticInfo.h>
#include <llvm/IR/DiagnosticPrinter.h>
#include <llvm/IR/LLVMContext.h>
#include <llvm/IR/Module.h>
#include <llvm/Linker/Linker.h>
#include <llvm/MC/SubtargetFeature.h>
#include <llvm/MC/TargetRegistry.h>
#include <llvm/Support/CommandLine.h>
#include <llvm/Support/FileSystem.h>
#include <llvm/Support/ManagedStatic.h>
#include <llvm/Support/MemoryBuffer.h>
#include <llvm/Support/Path.h>
#include <llvm/Support/TargetSelect.h>
#include <llvm/Support/raw_ostream.h>
#include <llvm/Target/TargetMachine.h>
#include <llvm/Target/TargetOptions.h>
#include <llvm/TargetParser/Host.h>
#include <llvm/TargetParser/Triple.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compiler/vessa9_compile_source.h"
#include "compiler/vessa9_make_main.h"
#include "compiler/vessa9_vessaapp.h"
#include "emitter/vessa9_emitter.h"
#include "runtime/codegen/vessa9_module_funcs.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/gc_pool.h"

namespace cl = llvm::cl;

namespace {

// The driver's own options, the only ones help lists: libLLVM registers
// hundreds of its own in the same parser.
cl::OptionCategory Driver("vessa9c options");

cl::opt<std::string> OutputFilename("o", cl::Required, cl::desc("<output file>"), cl::cat(Driver));
cl::list<std::string> InputFilenames(cl::Positional, cl::ZeroOrMore, cl::desc("<input files>"), cl::cat(Driver));
cl::opt<bool> App("app", cl::desc("Generate code for a stand-alone executable"), cl::cat(Driver));
cl::opt<bool> VessaApp("vessaapp", cl::desc("Generate a VessaApp from a set of source files"), cl::cat(Driver));
cl::opt<bool> Dll("dll", cl::desc("Generate code for a dynamic library"), cl::cat(Driver));
cl::opt<bool> AutoCollect("autocollect", cl::desc("Build source body code with auto-collect"), cl::cat(Driver));
cl::opt<bool> Assembly("s", cl::desc("Generate assembly code"), cl::cat(Driver));
cl::opt<bool> Object("obj", cl::desc("Generate object file"), cl::cat(Driver));
cl::opt<bool> NoBitcode("n", cl::desc("Do not write bc file when generating assembly"), cl::cat(Driver));
cl::opt<bool> Debug("g", cl::desc("Generate DWARF debug info"), cl::cat(Driver));
cl::opt<bool> Optimize("O", cl::desc("Optimize generated code"), cl::cat(Driver));
cl::opt<std::string> Entry("entry", cl::desc("File to use as application entry"), cl::cat(Driver));
cl::opt<bool> Verbose("V", cl::desc("Verbose"), cl::cat(Driver));
cl::opt<std::string> Arch("arch", cl::desc("Architecture to generate code for:"), cl::cat(Driver));
cl::opt<std::string> TargetTriple("mtriple", cl::desc("Override target triple for module"), cl::cat(Driver));
cl::opt<std::string> Cpu("cpu", cl::desc("Target a specific cpu type"), cl::value_desc("cpu-name"), cl::cat(Driver));
cl::list<std::string> Attrs("attr", cl::CommaSeparated, cl::desc("Target specific attributes"),
                            cl::value_desc("a1,+a2,-a3,..."), cl::cat(Driver));

// The linker reports through the context's diagnostic handler.
std::string gLinkMessage;

void keepLinkMessage(const llvm::DiagnosticInfo& info, void*) {
  if (info.getSeverity() != llvm::DS_Error) return;
  std::string text;
  llvm::raw_string_ostream out(text);
  llvm::DiagnosticPrinterRawOStream printer(out);
  info.print(printer);
  if (gLinkMessage.empty()) gLinkMessage = out.str();
}

bool endsWithBitcodeExtension(const std::string& path) {
  return path.size() >= 3 && llvm::StringRef(path).take_back(3).equals_insensitive(".bc");
}

// Standard input, read whole, compiled as the source "stdin"; input that
// fails to read (a folder, a closed descriptor) is a source that cannot be
// read, not an empty one.
llvm::Function* compileStandardInput(vessa9_emitter& emitter) {
  std::string text;
  char block[1024];
  size_t n;
  while ((n = std::fread(block, 1, sizeof block, stdin)) > 0) text.append(block, n);
  if (std::ferror(stdin)) failWith("compile script: Unable to read stdin");
  llvm::Function* body = compileScript("stdin", text, emitter, AutoCollect);
  if (!body) failWith("Unable to compile: stdin");
  return body;
}

std::unique_ptr<llvm::Module> readBitcode(const std::string& path, llvm::LLVMContext& context) {
  auto buffer = llvm::MemoryBuffer::getFileOrSTDIN(path);
  if (!buffer) failWith("Bitcode module file path was invalid: " + path);
  auto parsed = llvm::parseBitcodeFile((*buffer)->getMemBufferRef(), context);
  if (!parsed) failWith("Bitcode module was invalid: " + llvm::toString(parsed.takeError()));
  return std::move(*parsed);
}

// The target machine for the module's triple, or the host's; target errors
// end the process with status 1.
std::unique_ptr<llvm::TargetMachine> selectTarget(llvm::Module& module, const std::string& arch, const char* program) {
  if (!TargetTriple.empty()) module.setTargetTriple(TargetTriple);
  llvm::Triple triple(module.getTargetTriple().empty() ? llvm::sys::getDefaultTargetTriple()
                                                       : module.getTargetTriple());
  const llvm::Target* target = nullptr;
  if (arch.empty()) {
    std::string error;
    target = llvm::TargetRegistry::lookupTarget(triple.getTriple(), error);
    if (!target) {
      llvm::errs() << program << ": error auto-selecting target for module '" << error
                   << "'.  Please use the -arch option to explicitly "
                   << "pick a target.\n";
      std::exit(1);
    }
  } else {
    for (const llvm::Target& t : llvm::TargetRegistry::targets())
      if (arch == t.getName()) target = &t;
    if (!target) {
      llvm::errs() << program << ": error: invalid target '" << arch << "'.\n";
      std::exit(1);
    }
  }
  llvm::Triple::ArchType type = llvm::Triple::getArchTypeForLLVMName(target->getName());
  if (type != llvm::Triple::UnknownArch) triple.setArch(type);
  std::string features;
  if (!Cpu.empty() || !Attrs.empty()) {
    llvm::SubtargetFeatures f;
    for (const std::string& a : Attrs) f.AddFeature(a);
    features = f.getString();
  }
  // Without -O the back end selects instructions the fast way: most of a
  // compile's time is spent there.
  return std::unique_ptr<llvm::TargetMachine>(target->createTargetMachine(
      triple.getTriple(), Cpu.empty() ? "generic" : Cpu.getValue(), features, llvm::TargetOptions(), llvm::Reloc::PIC_,
      std::nullopt, Optimize ? llvm::CodeGenOpt::Default : llvm::CodeGenOpt::None));
}

std::string bitcodePath() {
  return endsWithBitcodeExtension(OutputFilename) ? OutputFilename.getValue() : OutputFilename + ".bc";
}

// "-o build/", "-o ." or an empty path names a folder, not a file: the
// outputs would be hidden files named by their extension alone.
void requireOutputFileName() {
  const llvm::StringRef path = OutputFilename.getValue();
  const llvm::StringRef name = llvm::sys::path::filename(path);
  if (path.empty() || llvm::sys::path::is_separator(path.back()) || name == "." || name == "..")
    failWith("Error: " + OutputFilename + ": the output path names no file");
}

// The files the run writes.
std::vector<std::string> outputPaths() {
  std::vector<std::string> paths;
  if (Assembly || Object) paths.push_back(vessa9_emitter::outputPathFor(OutputFilename, Assembly));
  if (!NoBitcode) paths.push_back(bitcodePath());
  return paths;
}

// Each output replaces the entry of its name, so a link to an input is
// replaced itself and the input kept: entries are compared, not what they
// lead to.
bool sameEntry(const std::string& a, const std::string& b) {
  llvm::sys::fs::file_status sa, sb;
  return !llvm::sys::fs::status(a, sa, false) && !llvm::sys::fs::status(b, sb, false) &&
         sa.getUniqueID() == sb.getUniqueID();
}

// No output may be one of the inputs: the source or module would be lost to
// its own output, whatever became of the run.
void refuseOutputsOverInputs() {
  std::vector<std::string> inputs = InputFilenames;
  if (!Entry.empty()) inputs.push_back(Entry);
  for (const std::string& output : outputPaths())
    for (const std::string& input : inputs)
      if (sameEntry(input, output)) failWith("Error: " + output + ": the output would replace the input " + input);
}

// A bitcode file that cannot be written whole is removed and reported, so
// that a build never goes on with a truncated module; the assembly or object
// file this run wrote before it (madeBefore, when not empty) goes too, so
// that a failed run leaves no output.
void writeBitcode(llvm::Module& module, const std::string& madeBefore) {
  const std::string path = bitcodePath();
  auto fail = [&](const std::string& message) {
    if (!madeBefore.empty()) llvm::sys::fs::remove(madeBefore);
    failWith("Error: " + path + ": " + message);
  };
  // remove would take an empty folder of that name too: a folder is kept,
  // and opening it fails.
  if (!llvm::sys::fs::is_directory(path)) llvm::sys::fs::remove(path);
  std::error_code e;
  llvm::raw_fd_ostream out(path, e, llvm::sys::fs::OF_None);
  if (e) fail(e.message());
  llvm::WriteBitcodeToFile(module, out);
  out.close();
  if (out.has_error()) {
    std::string message = out.error().message();
    out.clear_error();
    llvm::sys::fs::remove(path);
    fail(message);
  }
}

}  // namespace

int main(int argc, char** argv) {
  GC_init();
  cl::HideUnrelatedOptions(Driver);
  cl::ParseCommandLineOptions(argc, argv);
  if ((App && VessaApp) && Entry.empty())
    failWith("-entry option must be specified when building stand-alone VessaApp");
  if (!Entry.empty() && !App) failWith("-entry option specified but -app was not");
  requireOutputFileName();
  refuseOutputsOverInputs();

  void* place = gc_pool::alloc_nonpool(sizeof(vessa9_runtime));
  new (place) vessa9_runtime(true);

  std::string arch;
  if (!Arch.empty()) {
    if (Arch == "x86_64")
      arch = "x86-64";
    else if (Arch == "i386")
      arch = "x86";
    else
      failWith("Unsupported arch " + Arch);
  }

  llvm::LLVMContext context;
  context.setDiagnosticHandlerCallBack(keepLinkMessage);
  auto module = std::make_unique<llvm::Module>(OutputFilename.getValue(), context);
  if (!globalRuntime->init()) return 1;
  vessa9_emitter emitter(globalRuntime, module.get());
  emitter.debugFlag = Debug;
  emitter.optimisationLevel = Optimize ? 2 : 0;
  emitter.includeFailureEndsProcess = true;
  gPrintCollectedOutput = App && !VessaApp;

  std::vector<llvm::Function*> bodies;
  // Bitcode inputs in input order; compiled sources leave null entries.
  std::vector<std::unique_ptr<llvm::Module>> modules;
  VessaAppPairs appFiles;
  for (const std::string& path : InputFilenames) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) failWith("Unable to open: " + path);
    if (S_ISDIR(st.st_mode)) {
      if (!VessaApp) failWith("Unable to open: " + path);
      crawlVessaAppDir(path, "", outputPaths(), appFiles, emitter, Verbose);
    } else if (VessaApp) {
      failWith("A source directory must be given when building a VessaApp: " + path);
    } else if (endsWithBitcodeExtension(path)) {
      modules.push_back(readBitcode(path, context));
    } else {
      doCompileSource(path, emitter, modules, bodies, AutoCollect);
    }
  }
  if (InputFilenames.empty()) bodies.push_back(compileStandardInput(emitter));

  for (std::unique_ptr<llvm::Module>& linked : modules) {
    if (linked && llvm::Linker::linkModules(*module, std::move(linked))) failWith("Error: " + gLinkMessage);
  }

  if (VessaApp) bodies.push_back(makeVessaAppRunFunc(appFiles, emitter, App));
  if (App) {
    if (!Entry.empty()) doCompileSource(Entry, emitter, modules, bodies, AutoCollect);
    createModuleRunFunc(*module, bodies, "vessa9_get_run_func");
    makeMain(*module, emitter);
  } else if (Dll) {
    makeModuleInitializer(*module, emitter);
    createModuleRunFunc(*module, bodies, "vessa9_get_run_func");
  }

  llvm::InitializeAllTargetInfos();
  llvm::InitializeAllTargets();
  llvm::InitializeAllTargetMCs();
  llvm::InitializeAllAsmPrinters();
  std::unique_ptr<llvm::TargetMachine> machine = selectTarget(*module, arch, argv[0]);

  std::string made;
  if (Assembly || Object) {
    std::string failure = vessa9_emitter::emitAssemblyOrObject(*module, Assembly, OutputFilename, *machine);
    if (!failure.empty()) failWith("Error: " + failure);
    made = vessa9_emitter::outputPathFor(OutputFilename, Assembly);
  }
  if (!NoBitcode) writeBitcode(*module, made);
  llvm::llvm_shutdown();
  return 0;
}
