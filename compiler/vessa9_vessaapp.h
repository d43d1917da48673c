// A vessaapp folder as one module: each source file a compiled page, each
// other file a constant with an accessor, and the file-table function.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace llvm {
class Function;
}

class vessa9_emitter;

// (path inside the application, beginning with "/"; its function).
using VessaAppPairs = std::vector<std::pair<std::string, llvm::Function*>>;

// Walks the folder, entries sorted by name so that every machine builds the
// same table, subfolders where they sort, names beginning with "." skipped.
// Links are followed, but never to a folder the walk is already in: a link
// to the folder itself or one above it is skipped.
// Files ending ".vessa9", ".vessa" or ".inc" (as written) are compiled; any
// other becomes a constant with an accessor answering a new bytes object.
// A pipe, socket or device is skipped, and said to be. The files at the
// `outputs` paths, and their temporaries, are left out, so that a build
// whose output goes inside the folder never takes in an earlier one.
// `verbose` prints each file taken. An unreadable folder ends the process.
void crawlVessaAppDir(const std::string& folder, const std::string& prefix, const std::vector<std::string>& outputs,
                      VessaAppPairs& pairs, vessa9_emitter& emitter, bool verbose);

// vessaapp_runfunc: answers the file table, a staticarray of sourcefiles in
// the order of the pairs; `standAlone` also stores it in the thread
// variable _vessaapp_funcs.
llvm::Function* makeVessaAppRunFunc(const VessaAppPairs& pairs, vessa9_emitter& emitter, bool standAlone);
