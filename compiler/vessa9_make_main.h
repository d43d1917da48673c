// The entry of a stand-alone program compiled by the driver.
#pragma once

namespace llvm {
class Module;
}  // namespace llvm

class vessa9_emitter;

// Emits the module initialiser and `main`, which starts the runtime,
// initialises the module and runs the body `vessa9_get_run_func` answers.
// The run function must already be in the module.
void makeMain(llvm::Module& module, vessa9_emitter& emitter);

// Emits `vessa9_module_init` over the tags and prototypes the emitter made.
void makeModuleInitializer(llvm::Module& module, vessa9_emitter& emitter);
