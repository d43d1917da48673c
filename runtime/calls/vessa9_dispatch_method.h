// Method-group dispatch: the selection rule compiled into a decision plan per
// member group or unbound name, the shortcuts of one-member groups and the
// method return sequence.
#pragma once

#include "runtime/registry/vessa9_type.h"

// A decision structure over the argument positions of one member array: at
// each position the type of the argument picks the candidates that go on.
// Immutable once built; a replaced plan is kept for readers still on it.
struct MethodPlan;

// Builds the plan of a null-terminated member array; the caller holds the
// engine lock, so members and the type hierarchy stand still. owner is the
// dispatch data of the type that owns the group (its _unknowntag group takes
// calls nothing matches), null for an unbound name. With shortcutIfSingle a
// one-member array gets only what the shortcuts read.
MethodPlan* buildMethodPlan(member_method** members, const type_dispatch_data* owner, bool shortcutIfSingle);
// Stores the plan in a dispatcher field, retiring the one it replaces.
void publishPlan(void*& field, MethodPlan* plan);
// The continuation that the plan chooses for the pending call: the winner
// after the method return sequence, or a not-found, ambiguous or refused
// continuation. May grow the thread's parameter array. Hidden, so that the
// dispatchers' calls to it are direct.
[[gnu::visibility("hidden")]] void* runMethodPlan(vessa_thread** slot, const MethodPlan* plan);

// The plan a group's calls run now, or null while the group waits to be
// rebuilt (its next call builds a new plan). Plans are never freed, so a
// plan's address names that one decision for good.
const MethodPlan* builtMethodPlan(methods_header* group);
// The plan of the group owned by the dispatch data owner, built as its next
// call would build it when the group waits for one: for a native that asks
// what the calls it stands in for would run, which, made by the native
// instead, would never build it. Null only when a change sends the group
// back to wait again at once. Takes the engine lock to build.
const MethodPlan* readyMethodPlan(methods_header* group, const type_dispatch_data* owner);
// The entry the plan runs for a call with these arguments when its choice is
// a plain member that takes exactly them, with nothing to check, bind or
// bridge; null otherwise (another kind of member, or none). Reads no thread.
vessa9_func methodPlanEntry(const MethodPlan* plan, const protean* args, uint32_t n);
// What a call of these n arguments runs when the plan has one member that
// takes them as they are: public, no C module, no voids supplied for missing
// optional arguments, and either no keyword parameters or a bound head
// (keyword parameters whose values its head reads), every positional one
// given and every argument after them a keyword; or, for a plan of several
// members, when its nodes choose such a member for these arguments' classes
// (then every position is typed). entry is what the plan's
// dispatch answers for the call, head what a call-site entry enters instead
// (the member's bound head for keywords, else entry). typed has bit i set
// when the call's class at position i must stay as it was (the member tests
// its type, or it tells a keyword from a value); run_type is the dispatch
// type the member runs with (null: the pending one). A creator's entry is
// its oncreate, which runs only after the creation prelude.
struct LoneSelection {
  vessa9_func entry;
  vessa9_func head;
  struct type* run_type;
  uint32_t typed;
  bool creator;
};
// False when the plan does not qualify, or its member runs with the type of
// whatever self the call has.
bool loneSelection(const MethodPlan* plan, const protean* args, uint32_t n, LoneSelection& out);
// The pending call of a plan whose lone member is a plain creator, as the
// plan would continue it: the instance made and its oncreate entered (or the
// refusal to instantiate). Null when the plan is not of that form.
void* enterLoneCreator(vessa_thread** slot, const MethodPlan* plan);

// ---- group entries (thread slot, group), installed by dispatch_method_lazy
void* dispatch_method_no_params(vessa_thread** slot, methods_header* group);
void* dispatch_method_no_params_rest(vessa_thread** slot, methods_header* group);
void* dispatch_method_one_req_param_isa_test(vessa_thread** slot, methods_header* group);
void* dispatch_method_isa_tests(vessa_thread** slot, methods_header* group);
// The entry of a group of two or more members: runs its plan.
void* dispatch_method_plan(vessa_thread** slot, methods_header* group);
