// The vessaapp file table: the folder walk that compiles pages and embeds
// static files, and the generated function that builds the table.
#include "compiler/vessa9_vessaapp.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <llvm/IR/Constants.h>
#include <llvm/IR/Function.h>
#include <llvm/IR/GlobalVariable.h>
#include <llvm/IR/Module.h>
#include <llvm/Support/Path.h>

#include "compiler/vessa9_compile_source.h"
#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_source_text.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/value/vessa9_tag.h"

namespace {

using fbd = vessa9_emitter::functionBuilderData;

bool isSourceFile(const std::string& path) {
  for (const char* extension : {".vessa9", ".vessa", ".inc"}) {
    std::string_view e(extension);
    if (path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0) return true;
  }
  return false;
}

// "rawData": the bytes, internal and constant; LLVM numbers repeated names.
llvm::GlobalVariable* rawData(llvm::Module& module, const std::string& bytes) {
  llvm::Constant* init = llvm::ConstantDataArray::getString(module.getContext(), bytes, false);
  return new llvm::GlobalVariable(module, init->getType(), true, llvm::GlobalValue::InternalLinkage, init, "rawData");
}

// An internal continuation whose entry block `fill` writes, given the thread
// slot, up to the value it answers; that value becomes the current frame's
// returned value and the function continues at the frame's entry.
template <typename Fill>
llvm::Function* valueFunction(vessa9_emitter& emitter, const std::string& name, Fill fill) {
  llvm::Module& module = emitter.module();
  llvm::Function* f =
      llvm::Function::Create(emitter.types().vessa9_func_, llvm::GlobalValue::InternalLinkage, name, module);
  fbd d(globalRuntime, module.getContext());
  d.head = f;
  emitter.setBuilderFunction(d, f, Position());
  llvm::Value* value = fill(d);
  llvm::Value* frame = emitter.loadFrame(d);
  emitter.storeField(d, FieldId::capture_returned, frame, value);
  emitter.emitTailContinue(d, emitter.loadField(d, FieldId::capture_entry, frame, "entry"));
  emitter.completeFunction(f, 2);
  return f;
}

// The accessor of a static file: a new bytes object with a copy of the
// embedded content.
llvm::Function* plainFileAccessor(vessa9_emitter& emitter, const std::string& appPath, const std::string& content) {
  llvm::GlobalVariable* data = rawData(emitter.module(), content);
  const vessa9_codegen_types& t = emitter.types();
  return valueFunction(emitter, appPath, [&](fbd& d) {
    llvm::IRBuilder<>& b = *d.builder;
    llvm::Value* object = b.CreateCall(t.prim_ascopy_name_, {emitter.getPool(d), emitter.loadTag(d, bytes_tag)});
    b.CreateCall(t.prim_bytes_setptr_,
                 {emitter.getProteanPtr(d, object), data, b.getInt32(static_cast<uint32_t>(content.size()))});
    return object;
  });
}

std::string readWhole(const std::string& path) {
  std::string bytes;
  if (!readFileBytes(path, bytes)) failWith("Unable to read: " + path);
  return bytes;
}

using FileId = std::pair<dev_t, ino_t>;

// The folders from the top of the walk down to the one being read, by device
// and inode, so that a link back to any of them is known at once.
using FolderChain = std::vector<FileId>;

// An output of the build by the folder it goes in and its name there: the
// walk takes neither it nor its temporaries, which a build into its own
// folder would otherwise embed in the next.
struct OutputPlace {
  FileId folder;
  std::string name;
};

struct Walk {
  FolderChain chain;
  std::vector<OutputPlace> outputs;
  VessaAppPairs& pairs;
  vessa9_emitter& emitter;
  bool verbose;
};

bool isOutput(const Walk& walk, const FileId& folder, const std::string& name) {
  for (const OutputPlace& output : walk.outputs)
    if (output.folder == folder &&
        (output.name == name || vessa9_emitter::isTemporaryName(output.name, name)))
      return true;
  return false;
}

void crawlFolder(const std::string& folder, const std::string& prefix, Walk& walk) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) failWith("Unable to open: " + folder);
  struct stat own;
  const bool known = fstat(dirfd(dir), &own) == 0;
  std::vector<std::string> names;
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
  closedir(dir);
  std::sort(names.begin(), names.end());

  for (const std::string& name : names) {
    std::string full = folder + "/" + name;
    std::string appPath = prefix + "/" + name;
    if (known && isOutput(walk, {own.st_dev, own.st_ino}, name)) {
      if (walk.verbose) std::printf("VessaApp: skipped %s, an output of this build\n", full.c_str());
      continue;
    }
    struct stat st;
    const bool there = stat(full.c_str(), &st) == 0;
    if (there && S_ISDIR(st.st_mode)) {
      const FileId id{st.st_dev, st.st_ino};
      if (std::find(walk.chain.begin(), walk.chain.end(), id) != walk.chain.end()) {
        if (walk.verbose) std::printf("VessaApp: skipped %s, a link to a folder it is in\n", full.c_str());
        continue;
      }
      walk.chain.push_back(id);
      crawlFolder(full, appPath, walk);
      walk.chain.pop_back();
    } else if (there && !S_ISREG(st.st_mode)) {
      // A pipe, socket or device holds no content to embed, and opening a
      // pipe would wait for a writer that may never come. Said even
      // without -V, since the application loses a path it may expect.
      std::printf("VessaApp: skipped %s, not a regular file\n", full.c_str());
    } else if (isSourceFile(full)) {
      if (walk.verbose) std::printf("VessaApp: source file %s\n", full.c_str());
      walk.pairs.emplace_back(appPath, compileSourceFile(full, walk.emitter, false));
    } else {
      if (walk.verbose) std::printf("VessaApp: plain file %s\n", full.c_str());
      walk.pairs.emplace_back(appPath, plainFileAccessor(walk.emitter, appPath, readWhole(full)));
    }
  }
}

}  // namespace

void crawlVessaAppDir(const std::string& folder, const std::string& prefix, const std::vector<std::string>& outputs,
                      VessaAppPairs& pairs, vessa9_emitter& emitter, bool verbose) {
  Walk walk{{}, {}, pairs, emitter, verbose};
  struct stat st;
  if (stat(folder.c_str(), &st) == 0) walk.chain.emplace_back(st.st_dev, st.st_ino);
  for (const std::string& output : outputs) {
    // A folder that is not there holds nothing the walk could take.
    const llvm::StringRef parent = llvm::sys::path::parent_path(output);
    if (stat(parent.empty() ? "." : parent.str().c_str(), &st) == 0)
      walk.outputs.push_back({{st.st_dev, st.st_ino}, llvm::sys::path::filename(output).str()});
  }
  crawlFolder(folder, prefix, walk);
}

llvm::Function* makeVessaAppRunFunc(const VessaAppPairs& pairs, vessa9_emitter& emitter, bool standAlone) {
  const vessa9_codegen_types& t = emitter.types();
  llvm::Module& module = emitter.module();
  llvm::Function* setVariable = nullptr;
  if (standAlone) {
    llvm::LLVMContext& c = module.getContext();
    llvm::PointerType* ptr = llvm::PointerType::getUnqual(c);
    llvm::FunctionCallee callee = module.getOrInsertFunction(
        "prim_threadvar_set2", llvm::FunctionType::get(ptr, {ptr, ptr, t.protean_, ptr}, false));
    setVariable = llvm::dyn_cast<llvm::Function>(callee.getCallee());
    if (!setVariable) {
      std::printf("Could not find prim_threadvar_set2!\n");
      std::exit(1);
    }
  }
  return valueFunction(emitter, "vessaapp_runfunc", [&](fbd& d) {
    llvm::IRBuilder<>& b = *d.builder;
    llvm::Value* table =
        b.CreateCall(t.prim_alloc_staticarray_, {emitter.getPool(d), b.getInt32(static_cast<uint32_t>(pairs.size()))});
    llvm::Value* word = emitter.makeProteanPtr(d, table).value;
    // Held by the frame while the sourcefiles are made, which may collect.
    emitter.storeField(d, FieldId::capture_returned, emitter.loadFrame(d), word);
    for (const auto& [appPath, function] : pairs) {
      llvm::Value* file =
          b.CreateCall(t.prim_alloc_sourcefile_, {emitter.getPool(d), rawData(module, appPath + '\0'), function});
      b.CreateCall(t.prim_staticarray_append_, {emitter.getPool(d), table, emitter.makeProteanPtr(d, file).value});
    }
    if (setVariable) {
      llvm::Value* name = emitter.loadTag(d, prim_gettag(u"_vessaapp_funcs"));
      b.CreateCall(setVariable, {emitter.getPool(d), name, word, llvm::ConstantPointerNull::get(b.getPtrTy())});
    }
    return word;
  });
}
