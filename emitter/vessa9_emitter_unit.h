// One source body compiled for the running process: emitted into a module
// of its own, verified, and handed to the JIT in a library of its own.
#pragma once

#include <string>

#include "parser/vessa9_syntax_tree.h"
#include "runtime/value/vessa9_object.h"

namespace llvm::orc {
class JITDylib;
}  // namespace llvm::orc

class vessa9_runtime;

struct vessa9_jit_unit {
  vessa9_func entry = nullptr;  // the body, run as a method with no parameters
  std::string failure;          // why there is no entry when errors are empty
  // The library holding the unit's code and data when nothing but a run of
  // the entry can reach them (see codeOutlivesRun), so that the library may
  // be removed once no run is left; null when they must stay for the
  // process's life.
  llvm::orc::JITDylib* releasable = nullptr;
  // With countBlocks, for a releasable unit that makes code blocks: the
  // count of its live blocks (a gc_live_count), in the unit's own data.
  uint64_t* liveBlocks = nullptr;
};

// Takes the runtime's engine lock. The emitter's notices are appended to
// `notices`; the entry is null when they hold an error, when the module does
// not verify or when the JIT refuses it (the reason in `failure`). The label
// names the library in diagnostics. With `dumpIR`, the module's text is
// written there before it is handed over. `traceIncludes` is the emitter's
// switch of that name, and so is `countBlocks`.
vessa9_jit_unit vessa9_compile_for_jit(vessa9_runtime& runtime, expr::expressionlist_t* root, const std::string& label,
                                       expr::NoticeTracker& notices, std::string* dumpIR = nullptr,
                                       bool traceIncludes = true, bool countBlocks = false);
