// Whether a name's unbound methods are still the ones the core library
// defines, so that generated code may do in place what they would do, the
// cache that keeps such an answer until the registry changes, and the roads
// the core library's body names for natives that do its methods' work.
#pragma once

#include <atomic>
#include <cstdint>

#include "runtime/calls/vessa9_call_sites.h"
#include "runtime/value/vessa9_object.h"

struct member_method;
struct methods_header;

// True when the name has exactly count unbound methods and the code of each
// lies in the core library. A script's own definition under the name adds
// or replaces a method whose code lies elsewhere. Any thread may call it; it
// neither allocates nor runs script code.
bool unboundMethodsAreCore(tag* name, uint32_t count);

// True when the name has one unbound method and its code is entry (a
// native's, which a script's definition would replace).
bool unboundMethodIs(tag* name, vessa9_func entry);

// True when the type has methods under the name and the code of every one
// lies in the core library or in the runtime itself (a native), or in the
// loaded file whose base address is library when that is not null: a
// script's own definition, or a C module's, adds or replaces one whose code
// lies elsewhere. Inherited members count as the type's own. Any thread may
// call it; it neither allocates nor runs script code.
bool typeMethodsAreOwn(struct type* t, tag* name, const void* library = nullptr);

// The same for the name's unbound methods.
bool unboundMethodsAreOwn(tag* name, const void* library = nullptr);

// True when t dispatches by its groups and its group of the name holds the
// native and otherwise only methods whose code lies in the core library. Any
// thread may call it; it neither allocates nor runs script code.
bool memberMethodsAreCore(struct type* t, tag* name, vessa9_func native);

// t's group of the name, when t dispatches by its groups and has one; null
// otherwise. Any thread may call it; it neither allocates nor runs script code.
methods_header* dispatchGroup(struct type* t, tag* name);

// The one member of t's group of the name, when that group holds exactly
// one; null otherwise.
const member_method* soleGroupMember(struct type* t, tag* name);

// True when t's group of the name holds one member and its code is entry.
bool groupRunsSole(struct type* t, tag* name, vessa9_func entry);

// The dispatch generation now. An answer worked out from the registry holds
// while it stays the same: every change to methods, types or modules bumps
// it once the change is published.
inline uint64_t registryGeneration() { return __atomic_load_n(&vessa9_dispatch_generation, __ATOMIC_ACQUIRE); }

// A yes-or-no answer about the registry, worked out again only once the
// dispatch generation has moved on. The answer and the generation it was
// worked out in share one word, so a reader on any thread sees a pair that
// belongs together; a late store of an older pair only makes the next
// reader work it out again. Constant-initialised, so it may be a global or
// a function's static without a guard. The check must neither allocate nor
// run script code. Generated code may test the word in place: it is
// generation << 1 | 1 exactly while a yes worked out in this generation
// holds.
class RegistryFact {
 public:
  template <typename Check>
  bool holds(Check&& check) {
    uint64_t generation = registryGeneration();
    uint64_t known = word_.load(std::memory_order_relaxed);
    if (known >> 1 == generation) return known & 1;
    bool answer = check();
    word_.store(generation << 1 | static_cast<uint64_t>(answer), std::memory_order_relaxed);
    return answer;
  }

  // Whether a yes worked out in this generation holds, without working
  // anything out.
  bool knownYes() const { return word_.load(std::memory_order_relaxed) == (registryGeneration() << 1 | 1); }

  // As holds, keeping only a yes: for a check whose no may turn into a yes
  // within one generation (a group whose plan its next call builds).
  template <typename Check>
  bool holdsOnceYes(Check&& check) {
    uint64_t yes = registryGeneration() << 1 | 1;
    if (word_.load(std::memory_order_relaxed) == yes) return true;
    if (!check()) return false;
    word_.store(yes, std::memory_order_relaxed);
    return true;
  }

 private:
  std::atomic<uint64_t> word_{0};  // generation << 1 | answer; 0 before the first check
};
static_assert(sizeof(RegistryFact) == sizeof(uint64_t) && std::atomic<uint64_t>::is_always_lock_free);

// Whether loop_count is the core's and reads the runtime's nearest loop, the
// fact that prim_loop_count_is_core works out again.
extern "C" [[gnu::visibility("default")]] RegistryFact vessa9_loop_count_fact;

// Whether integer's group of each arithmetic operator (+, -, *, / and %, in
// prim_safe_math_op's order) still holds only the runtime's natives and the
// core library's methods, the facts that prim_integer_math_op works out
// again: compiled code reads them in place to compute on heap integers.
extern "C" [[gnu::visibility("default")]] RegistryFact vessa9_integer_operator_facts[5];

// unboundMethodsAreCore(name, count), kept per name in a RegistryFact.
bool unboundMethodsStayCore(tag* name, uint32_t count);

// A road: the calls a core library method makes, and those of the methods it
// calls in turn, that a native does itself. The core library's body vouches
// for it once, naming the road and its calls with core_vouchRoad(::road,
// (: 'name', 'type->name', ...)): a bare name stands for an unbound group,
// type->name for a type's group of the name (inherited members counting as
// the type's). The road holds while every group listed holds only the core
// library's or the runtime's own methods, or those of the library whose
// body vouched (a module other than the core may vouch for a road through
// its own methods): a script's definition, or a C module's, under any of
// them turns it off. Before the vouch it does not
// hold, and that answer is not kept. Constant-initialised, so it may be a
// function's static without a guard; any thread may ask, and asking neither
// allocates nor runs script code. Script code asks the same with
// core_roadHolds(::road).
class CoreRoad {
 public:
  explicit constexpr CoreRoad(const char16_t* name) : name_(name) {}
  // Inline while a yes of this generation is known, the common case.
  bool holds() { return fact_.knownYes() || workedOut(); }
  // Whether a yes of this generation is known, working nothing out: a no
  // may only mean that it is not known yet, for which holds() answers.
  bool knownToHold() const { return fact_.knownYes(); }

 private:
  bool workedOut();

  const char16_t* name_;
  std::atomic<const void*> calls_{nullptr};  // the vouched list, once found
  RegistryFact fact_;
};

// The type named by the tag, or null when none is registered under it.
struct type* typeOfName(tag* name);
