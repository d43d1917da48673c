// Handles of loaded compiled modules: native shared objects opened through
// the collector, and bitcode files that the JIT compiles on first use
// (vessa9_bc_library_wrapper.h, in the code-generation library). Code a
// handle has handed out stays mapped for the life of the process.
#pragma once

#include <string>

class library_wrapper {
 public:
  virtual ~library_wrapper() {}
  // Forgets the module. Code that may be running or registered stays usable:
  // a shared object stays mapped, and a bitcode module already in the JIT
  // stays there.
  virtual void close() = 0;
  // The address of the symbol, or null when the module does not define it.
  virtual void* findSymbol(const std::string& name) = 0;

  // Null for a path that holds a NUL or names a FIFO, socket, device or
  // folder, which is never opened. Else a bitcode handle for a path ending
  // in ".bc" (any case), even when the file is not readable as bitcode, or
  // null when the code generator cannot be loaded (said on standard error);
  // else a shared-object handle, or null when the object cannot be opened.
  // A fresh handle is for a file that changed since it was opened: a shared
  // object is then opened from a copy of its own, since the old image stays
  // mapped under the path.
  static library_wrapper* getWrapperFor(const std::string& path, bool fresh = false);
};

class dl_library_wrapper : public library_wrapper {
 public:
  // Opens the path lazily bound; the handle may stay null.
  explicit dl_library_wrapper(const std::string& path);
  // Adopts a handle already open.
  explicit dl_library_wrapper(void* handle) : handle_(handle) {}
  ~dl_library_wrapper() override { close(); }
  // The object is never unloaded: its methods may be registered or running.
  void close() override { handle_ = nullptr; }
  void* findSymbol(const std::string& name) override;

 private:
  void* handle_ = nullptr;
};
