// Loading a library bound on first call (vessa9_lazy_libraries.h).
#include "runtime/modules/vessa9_lazy_libraries.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace {

// A descriptor kept for the loads: loading a library opens each of its files
// for a moment, and a process that has used up its descriptors, as a server
// under load may, would otherwise end at its first call into one. A load
// that fails is tried once more with it let go, and it is taken again after.
std::mutex reserveLock;
int reserve = -1;

void* openLibrary(const char* soname) {
  if (void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return handle;
  std::lock_guard<std::mutex> hold(reserveLock);
  if (reserve < 0) return nullptr;
  close(reserve);
  void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return handle;
}

[[noreturn]] void lazyFailed(const char* what, const char* library) {
  std::fprintf(stderr, "Vessa could not load %s: %s\n", library, what);
  std::abort();
}

void lazyLoad(unsigned library) {
  const char* soname = vessa9_lazy_library_names[library];
  void* handle = openLibrary(soname);
  if (!handle) lazyFailed(dlerror(), soname);
  for (unsigned i = 0; i < vessa9_lazy_symbol_count; ++i) {
    const vessa9_lazy_symbol& s = vessa9_lazy_symbols[i];
    if (s.library != library) continue;
    void* at = dlsym(handle, s.name);
    if (!at) lazyFailed(s.name, soname);
    __atomic_store_n(&vessa9_lazy_slots[i], at, __ATOMIC_RELEASE);
  }
}

}  // namespace

void vessa9_lazy_reserve() {
  std::lock_guard<std::mutex> hold(reserveLock);
  if (reserve < 0) reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void* vessa9_lazy_bind(unsigned index) {
  const unsigned library = vessa9_lazy_symbols[index].library;
  std::call_once(vessa9_lazy_once[library], lazyLoad, library);
  return __atomic_load_n(&vessa9_lazy_slots[index], __ATOMIC_ACQUIRE);
}

// The stub every slot starts at jumps here with the slot's index in r11: the
// arguments in registers (and al, the count of vector registers a variadic
// call passes) are kept across the binding, then the call goes on into the
// function bound, with the caller's stack as it was.
asm(R"(
    .text
    .p2align 4
    .globl vessa9_lazy_resolve
    .hidden vessa9_lazy_resolve
    .type vessa9_lazy_resolve, @function
vessa9_lazy_resolve:
    endbr64
    pushq %rbp
    movq %rsp, %rbp
    pushq %rdi
    pushq %rsi
    pushq %rdx
    pushq %rcx
    pushq %r8
    pushq %r9
    pushq %rax
    pushq %r11
    subq $128, %rsp
    movdqa %xmm0, 0(%rsp)
    movdqa %xmm1, 16(%rsp)
    movdqa %xmm2, 32(%rsp)
    movdqa %xmm3, 48(%rsp)
    movdqa %xmm4, 64(%rsp)
    movdqa %xmm5, 80(%rsp)
    movdqa %xmm6, 96(%rsp)
    movdqa %xmm7, 112(%rsp)
    movl %r11d, %edi
    call vessa9_lazy_bind@PLT
    movq %rax, %r11
    movdqa 0(%rsp), %xmm0
    movdqa 16(%rsp), %xmm1
    movdqa 32(%rsp), %xmm2
    movdqa 48(%rsp), %xmm3
    movdqa 64(%rsp), %xmm4
    movdqa 80(%rsp), %xmm5
    movdqa 96(%rsp), %xmm6
    movdqa 112(%rsp), %xmm7
    addq $136, %rsp
    popq %rax
    popq %r9
    popq %r8
    popq %rcx
    popq %rdx
    popq %rsi
    popq %rdi
    popq %rbp
    jmp *%r11
    .size vessa9_lazy_resolve, .-vessa9_lazy_resolve
)");
