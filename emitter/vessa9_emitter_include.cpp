// Compile-time includes: sys_library("path") reads, compiles and generates
// the named file into the including module as a body of its own, and the
// including code jumps into it at the call and goes on after it returns.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "emitter/vessa9_emitter.h"
#include "emitter/vessa9_source_text.h"
#include "parser/vessa9_parser.h"
#include "transformer/vessa9_transformer.h"

namespace {

// The path as written when absolute, else taken from the working directory
// (never from the including file's folder).
std::string fullPathOf(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char* cwd = getcwd(nullptr, 0);
  std::string full = cwd ? std::string(cwd) + "/" + path : path;
  std::free(cwd);
  return full;
}

// Each include is compiled inside the compilation of the file that includes
// it, a few kilobytes of stack a level. An include is refused while less than
// this is left below it, the room kept for the included file's own stages.
constexpr size_t kIncludeStackReserve = 512 * 1024;

// The bytes of the calling thread's stack left below the caller; everything
// when the thread's stack cannot be read.
size_t stackLeft() {
  thread_local const uintptr_t lowest = [] {
    pthread_attr_t attributes;
    void* start = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) != 0) return uintptr_t{0};
    if (pthread_attr_getstack(&attributes, &start, &size) != 0) start = nullptr;
    pthread_attr_destroy(&attributes);
    return reinterpret_cast<uintptr_t>(start);
  }();
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  if (lowest == 0) return SIZE_MAX;
  return here > lowest ? here - lowest : 0;
}

std::string stageFailure(const char* stage, const std::string& fullPath, const expr::NoticeTracker& notices,
                         int line) {
  const auto& e = notices.errors.front();
  return std::string(stage) + " error. " + fullPath + ": " + std::string(e.message.data(), e.message.size()) +
         ", line: " + std::to_string(e.position.line) + ", col: " + std::to_string(e.position.column) +
         ", (vessa9_emitter_include.cpp " + std::to_string(line) + ")";
}

}  // namespace

value_info_t vessa9_emitter::buildSysLibrary(fbd& d, const std::string& path, const Position& at) {
  if (traceIncludes) {
    std::printf("Sys Library: %s\n", path.c_str());
    std::fflush(stdout);
  }
  // Answers the call's value after a failure, which either ends the process
  // or becomes a notice of this compilation; included tells that it is the
  // failure of the included file's own code.
  auto fail = [&](const std::string& message, bool included = false) {
    if (includeFailureEndsProcess) {
      std::printf("%s\n", message.c_str());
      std::fflush(stdout);
      std::exit(-1);
    }
    if (errors.empty()) firstErrorIncluded_ = included;
    error(message, at);
    return voidValue(d);
  };

  std::string fullPath = fullPathOf(path);
  std::string bytes;
  struct stat st;
  if (!readFileBytes(fullPath, bytes) || stat(fullPath.c_str(), &st) != 0)
    return fail("sys_library: Unable to read " + fullPath);
  const std::pair<uint64_t, uint64_t> file{st.st_dev, st.st_ino};
  size_t depth = 0;
  for (const vessa9_emitter* e = this; e; e = e->including_, ++depth)
    if (e->includedFile_ == file) return fail("sys_library: Include cycle: " + fullPath + " is already being included");
  if (stackLeft() < kIncludeStackReserve)
    return fail("sys_library: Includes nested too deeply: " + fullPath + " would be included " + std::to_string(depth) +
                " levels deep");
  std::string text;
  if (!decodeSourceText(bytes, text)) return fail("Parser error. Unable to determine encoding for file " + fullPath);
  if (text.empty()) return voidValue(d);

  expr::Vessa9Parser parser;
  expr::expressionlist_t* root = parser.parse(path.c_str(), text, expr::Vessa9Parser::kAutoCollectBody);
  if (!parser.errors.empty()) return fail(stageFailure("Parser", fullPath, parser, __LINE__));
  if (!root) return fail("sys_library: Unable to compile " + fullPath);
  if (root->signature && root->signature->name) root->signature->name->name = fullPath.c_str();

  vessa9_transformer transformer;
  transformer.transform(root);
  if (!transformer.errors.empty()) return fail(stageFailure("Parser", fullPath, transformer, __LINE__));

  llvm::Function* body = nullptr;
  {
    vessa9_emitter included(*this);
    included.includedFile_ = file;
    root->sourceName = fullPath.c_str();
    body = included.createFunction(root);
    // A failure from deeper in the chain has said where it came from: the
    // levels above it do not wrap its text again.
    if (!included.errors.empty() && included.firstErrorIncluded_) {
      const auto& first = included.errors.front().message;
      return fail(std::string(first.data(), first.size()), true);
    }
    if (!included.errors.empty()) return fail(stageFailure("Compiler", fullPath, included, __LINE__), true);
  }
  if (!body) return fail("sys_library: Unable to compile " + fullPath);

  // The included body runs as a call with no arguments whose caller's entry
  // is the piece after the include.
  llvm::Function* piece = makeSubFunction(d, ".");
  storeField(d, FieldId::capture_entry, loadFrame(d), piece);
  llvm::Value* params = loadField(d, FieldId::vessa_thread_dispatch_params, getPoolLoad(d), "dispatchParams");
  storeField(d, FieldId::staticarray_end, params, loadField(d, FieldId::staticarray_begin, params));
  emitTailContinue(d, body);
  completeFunction(d.current, optimisationLevel);
  setBuilderFunction(d, piece, at);
  return voidValue(d);
}
