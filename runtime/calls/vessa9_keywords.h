// Binding a call to the method a dispatcher chose: keyword arguments, the
// creation prelude of oncreate with the data-member initialisers, and the
// size of the thread's parameter array.
#pragma once

#include "runtime/value/vessa9_object.h"

struct signature;

// The first three are entry points of generated code too; their types are
// those of their rows in vessa9_entry_points.def.
extern "C" {
// Puts the k keyword arguments from index p on in signature order (names,
// declared types, required flags per keyword parameter), adding absent
// optional ones with value void. With values set, each bound position takes
// the keyword's value itself and an absent one void, making no object.
// Answers e when all are bound, else a failure's or not-found's
// continuation. May grow the parameter array.
void* prim_keyword_dispatch(vessa_thread** slot, vessa9_func e, int32_t p, int32_t k, tag** names, tag** types,
                            uint8_t* required, uint8_t values);
// The same for a compiled method's bound head: binds by the signature's own
// keyword parameters after its positional ones, and answers its entry.
void* prim_keyword_enter(vessa_thread** slot, const signature* s);
// The head of every oncreate calls it first: null to go on with the body,
// else the continuation to run instead (making the instance ready with its
// initialisers and re-entering oc, or the failure of an abstract type).
void* prim_oncreate_prelude(vessa_thread** slot, vessa9_func oc);
// The oncreate of a type that defines none: answers the new instance.
void* prim_empty_oncreate(vessa_thread** slot);
// Runs the object's data-member initialisers one at a time in table order,
// then re-enters resume with the pending call as it was. The object's type
// has at least one initialiser.
void* prim_run_type_inits(vessa_thread** slot, protean object, vessa9_func resume);
// Entry of the initialiser frame.
void* _try_next_data_init(vessa_thread** slot);
// The native _ensure_params_size(n).
void* prim_ensure_params_size(vessa_thread** slot);
}
