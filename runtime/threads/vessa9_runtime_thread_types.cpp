// Thread types: registering a type as an active object (its implementation
// type, the proxy that forwards to it, the message pipe and the object's
// script thread) and the register_thread native.
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "runtime/calls/vessa9_calls.h"
#include "runtime/calls/vessa9_creators.h"
#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_native.h"
#include "runtime/registry/vessa9_natives.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/registry/vessa9_signature.h"
#include "runtime/threads/vessa9_active_message.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/value/gc_pool.h"
#include "runtime/value/vessa9_globals.h"
#include "runtime/value/vessa9_llvmbootstrap.h"
#include "runtime/value/vessa9_tag.h"

namespace {

const char16_t kNoPipe[] = u"The message pipe of the thread type could not be made";
const char16_t kAbstractOrTrait[] = u"A thread type can not be abstract and can not be a trait";

// The first name of the form <name>_thread$, $$, ... that names no type.
tag* implementationName(tag* name) {
  std::u16string text = std::u16string(name->name) + u"_thread$";
  tag* t;
  while ((t = prim_gettag(text.c_str()))->type_index) text += u'$';
  return t;
}

// A value outside the pools holding one pipe end's record.
protean pipeEndValue(int fd) {
  fdData* r = fdData::make();
  r->fd = fd;
  r->family = fd_family_pipe;
  auto* o = as_object<opaque_lt>(ascopyBuiltin(nullptr, opaque_tag));
  return object_word(r->attach(o));
}

void setMember(any* object, const data_member& m, protean value) {
  *reinterpret_cast<protean*>(reinterpret_cast<char*>(object) + m.offset) = value;
}

// Every public member of the proxy forwards to the object's thread; what is
// protected or private stays as it is. Members still without an owner (the
// accessors of the pipe members) take the proxy's name.
void forwardMembers(struct type* proxy) {
  type_dispatch_data* d = proxy->dispatch;
  for (uint32_t i = 0, n = d->groups.size(); i < n; ++i) {
    methods_header* g = d->groups[i];
    for (uint32_t k = 0; k < g->count; ++k) {
      member_method* m = g->members[k];
      if (!(m->sig->flags & (signature_flag_protected | signature_flag_private))) {
        member_method* forward = active_message_forwarding_member(m->sig);
        publishField(g->members[k], forward);
        vessa9_retire(m);
        m = forward;
      }
      if (m->sig->owner == anonymous_tag) m->sig->owner = proxy->name;
    }
    publishField(g->dispatch, &type_dispatch_data::dispatch_method_lazy);
  }
}

}  // namespace

bool vessa9_runtime::addThreadType(any* proto, const char16_t** message) {
  EngineLock lock(*this);
  // Made first, so that a refusal leaves the registry untouched. The write
  // end is non-blocking too: a caller that finds the pipe full parks instead
  // of holding up its worker, which the object may need to drain the pipe.
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) {
    if (message) *message = kNoPipe;
    return false;
  }
  switchToNBIO(ends[0]);
  switchToNBIO(ends[1]);

  struct type* impl = proto->type;
  tag* name = impl->name;
  tag* implTag = implementationName(name);
  impl->name = implTag;
  __atomic_store_n(&implTag->type_index, appendPrototype(proto), __ATOMIC_RELEASE);

  tag* members[] = {active_message_read_member(), active_message_write_member()};
  tag* filedesc = prim_gettag(u"filedesc");
  tag* types[] = {filedesc, filedesc};
  protean defaults[] = {0, 0};
  any* proxyProto = prim_alloc_custom(nullptr, implTag, 2, members, types, defaults, nullptr);
  struct type* proxy = proxyProto->type;
  proxy->name = name;
  proxy->flags |= type_flag_proxy | (impl->flags & type_flag_has_initialisers);
  forwardMembers(proxy);
  publishField(proxy->dispatcher, static_cast<vessa9_func>(&active_message_forward));

  uint32_t k = proxy->data_member_count - 2;
  setMember(proxyProto, proxy->data_members[k], pipeEndValue(ends[0]));
  setMember(proxyProto, proxy->data_members[k + 1], pipeEndValue(ends[1]));
  t_prepNewFD(active_message_member_record(object_word(proxyProto), members[0]));

  if (name->type_index == 0) {
    __atomic_store_n(&name->type_index, appendPrototype(proxyProto), __ATOMIC_RELEASE);
  } else {
    registerObjConfig(name->type_index, proxy);
    vessa9_retire(prototypes_[name->type_index].exchange(proxyProto, std::memory_order_acq_rel));
  }

  // Calling the type's name answers the proxy prototype, the one object.
  signature* creator = vessa9_new_signature(unbound_tag, name, &fetch_defined_type);
  if (addUnboundMethod(creator, message)) return false;

  auto* start = as_object<capture>(ascopyBuiltin(nullptr, capture_tag));
  start->entry = &active_message_thread_entry;
  start->self = object_word(proxyProto);
  runWorker(start, object_word(global_void_proto), false, true, false, nullptr, nullptr)->release();
  // The thread runs on its own deep copy.
  gc_pool::free_nonpool(start);
  return true;
}

extern "C" void* register_thread_type(vessa_thread** slot) {
  auto* name = as_object<tag>(nativeArg(slot, 0));
  protean value = nativeArg(slot, 1);
  std::u16string refused = std::u16string(u"The thread type ") + name->name + u" could not be registered";
  // Only a type made for script objects can become a thread type: the
  // registration renames the type and gives it a thread of its own.
  if (!vessa_is_object(value)) return prim_dispatch_failure(slot, -1, refused.c_str());
  auto* proto = as_object<any>(value);
  struct type* t = proto->type;
  if (t->flags & (type_flag_trait | type_flag_abstract)) return prim_dispatch_failure(slot, -1, kAbstractOrTrait);
  if (!(t->flags & type_flag_user) || (t->flags & (type_flag_thread | type_flag_proxy)))
    return prim_dispatch_failure(slot, -1, refused.c_str());
  t->flags |= type_flag_thread;
  t->name = name;
  const char16_t* message = nullptr;
  if (globalRuntime->addType(proto, &message)) return nativeReturn(slot, object_word(global_void_proto));
  if (message) refused += std::u16string(u": ") + message;
  return prim_dispatch_failure(slot, -1, refused.c_str());
}
