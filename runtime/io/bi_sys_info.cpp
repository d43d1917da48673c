// What the runtime and the host report about themselves: the collector's
// heap and the thread pool's collection, the count of the runtime's own
// script threads, the registered types, traits and unbound methods, loading
// a shared library, the system's name and the acknowledgements.
#include <dlfcn.h>
#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/io/bi_sys.h"
#include "runtime/io/vessa9_osnative.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_type.h"
#include "runtime/threads/vessa9_thread.h"
#include "runtime/value/vessa9_gc.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

// A new staticarray of the words; none of them lives in a pool (tags and
// signatures live for the process).
void* returnWordArray(vessa_thread** slot, const std::vector<protean>& words) {
  staticarray* a = prim_alloc_staticarray(slot, static_cast<uint32_t>(words.size()));
  for (protean w : words) *a->end++ = w;
  return nativeReturn(slot, object_word(a));
}

// The names of the registered types whose trait flag is as asked, in table
// order. Placeholders stand for names not yet defined and are left out.
void* listTypes(vessa_thread** slot, bool traits) {
  std::vector<protean> names;
  {
    vessa9_runtime& rt = *globalRuntime;
    EngineLock hold(rt);
    for (size_t i = 1; i < rt.prototypeCount(); ++i) {
      const struct type* t = rt.prototype(static_cast<uint32_t>(i))->type;
      if (t->flags & type_flag_placeholder) continue;
      if (((t->flags & type_flag_trait) != 0) == traits) names.push_back(object_word(t->name));
    }
  }
  return returnWordArray(slot, names);
}

constexpr char kCredits[] =
    "Vessa 9 is built with the help of the software components acknowledged below, and thanks their authors.\n\n"
    "ICU License - ICU 1.8.1 and later\n"
    "\n"
    "COPYRIGHT AND PERMISSION NOTICE\n"
    "\n"
    "Copyright (c) 1995-2016 International Business Machines Corporation and others\n"
    "All rights reserved.\n"
    "\n"
    "Permission is hereby granted, free of charge, to any person obtaining\n"
    "a copy of this software and associated documentation files (the\n"
    "\"Software\"), to deal in the Software without restriction, including\n"
    "without limitation the rights to use, copy, modify, merge, publish,\n"
    "distribute, and/or sell copies of the Software, and to permit persons\n"
    "to whom the Software is furnished to do so, provided that the above\n"
    "copyright notice(s) and this permission notice appear in all copies of\n"
    "the Software and that both the above copyright notice(s) and this\n"
    "permission notice appear in supporting documentation.\n"
    "\n"
    "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND,\n"
    "EXPRESS OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF\n"
    "MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT\n"
    "OF THIRD PARTY RIGHTS. IN NO EVENT SHALL THE COPYRIGHT HOLDER OR\n"
    "HOLDERS INCLUDED IN THIS NOTICE BE LIABLE FOR ANY CLAIM, OR ANY\n"
    "SPECIAL INDIRECT OR CONSEQUENTIAL DAMAGES, OR ANY DAMAGES WHATSOEVER\n"
    "RESULTING FROM LOSS OF USE, DATA OR PROFITS, WHETHER IN AN ACTION OF\n"
    "CONTRACT, NEGLIGENCE OR OTHER TORTIOUS ACTION, ARISING OUT OF OR IN\n"
    "CONNECTION WITH THE USE OR PERFORMANCE OF THIS SOFTWARE.\n"
    "\n"
    "Except as contained in this notice, the name of a copyright holder\n"
    "shall not be used in advertising or otherwise to promote the sale, use\n"
    "or other dealings in this Software without prior written authorization\n"
    "of the copyright holder.\n"
    "\n"
    "All trademarks and registered trademarks mentioned herein are the\n"
    "property of their respective owners.\n"
    "\n--\n";

}  // namespace

void* sys_credits(vessa_thread** slot) { return returnUtf8(slot, kCredits, sizeof kCredits - 1); }

void* sys_listtypes(vessa_thread** slot) { return listTypes(slot, false); }

void* sys_listtraits(vessa_thread** slot) { return listTypes(slot, true); }

void* sys_listunboundmethods(vessa_thread** slot) {
  std::vector<protean> signatures;
  {
    vessa9_runtime& rt = *globalRuntime;
    EngineLock hold(rt);
    for (size_t i = 1; i < rt.unboundGroupCount(); ++i)
      for (member_method** m = rt.unboundGroup(static_cast<uint32_t>(i)); m && *m; ++m)
        signatures.push_back(object_word((*m)->sig));
  }
  return returnWordArray(slot, signatures);
}

void* sys_getthreadcount(vessa_thread** slot) { return returnInteger(slot, globalRuntime->liveWorkerCount().load()); }

void* sys_growheapby(vessa_thread** slot) {
  auto bytes = static_cast<uint32_t>(osIntArg(slot, 0));
  return returnInteger(slot, vessa9_gc_expand_heap(bytes));
}

void* sys_getheapsize(vessa_thread** slot) { return returnInteger(slot, static_cast<int64_t>(vessa9_gc_heap_size())); }

void* sys_getheapfreebytes(vessa_thread** slot) {
  return returnInteger(slot, static_cast<int64_t>(vessa9_gc_free_bytes()));
}

void* sys_getbytessincegc(vessa_thread** slot) {
  return returnInteger(slot, static_cast<int64_t>(vessa9_gc_bytes_since_gc()));
}

// The calling thread's own pool, not the collector's heap.
void* sys_garbagecollect(vessa_thread** slot) {
  (*slot)->pool.collect();
  return returnVoid(slot);
}

// True when loading failed: the facility's own error flag. The library
// stays loaded, its symbols in the process's global scope, where the JIT
// resolves names too.
void* sys_loadlibrary(vessa_thread** slot) {
  std::string path;
  if (!pathArg(slot, 0, path)) return returnBoolean(slot, true);
  return returnBoolean(slot, dlopen(path.c_str(), RTLD_LAZY | RTLD_GLOBAL) == nullptr);
}

void* sys_uname(vessa_thread** slot) {
  struct utsname names;
  if (uname(&names) == -1) return raiseOSError(slot, errno);
  const char* fields[] = {names.sysname, names.nodename, names.release, names.version, names.machine};
  vessa_thread* th = *slot;
  staticarray* a = prim_alloc_staticarray(slot, 5);
  th->pool.push_pinned(a);
  for (const char* field : fields) *a->end++ = newUtf8String(slot, field, std::strlen(field));
  th->pool.pop_pinned();
  return nativeReturn(slot, object_word(a));
}
