// Active objects: thread types registered natively and their proxies, calls
// from script threads on the workers with the copies they carry both ways,
// failures raised again in the caller, idle waits and ticks, many callers at
// once, and callers that find the object's pipe full.
#include "runtime/threads/vessa9_active_message.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/calls/vessa9_failures.h"
#include "runtime/registry/vessa9_runtime.h"
#include "runtime/text/vessa9_text.h"
#include "runtime/threads/vessa9_bootstrap_threads.h"
#include "runtime/threads/vessa9_fddata.h"
#include "runtime/threads/vessa9_threadvars.h"
#include "tests/support/core_library.h"
#include "tests/unit/runtime/child_test_run.h"
#include "tests/unit/runtime/registry_fixture.h"
#include "tests/unit/runtime/scheduler_harness.h"
#include "tests/unit/runtime/vessa9_calls_harness.h"

namespace {

using namespace std::chrono_literals;

// ---- thread types made by hand

struct ActiveObject {
  tag* name = nullptr;
  struct type* proxy = nullptr;
  struct type* impl = nullptr;
  protean object = 0;
};

ActiveObject defineActive(const char16_t* name) {
  testRuntime();
  loadCoreLibrary();
  EngineLock lock(testRuntime());
  any* proto = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  proto->type->flags |= type_flag_thread;
  EXPECT_EQ(prim_registertype(T(name), proto), 0);
  ActiveObject a;
  a.name = T(name);
  any* object = testRuntime().prototype(a.name->type_index);
  a.object = object_word(object);
  a.proxy = object->type;
  a.impl = a.proxy->parent;
  return a;
}

void addMethod(const ActiveObject& a, const char16_t* name, vessa9_func fn, int32_t required = 0, bool rest = false,
               int32_t flags = 0) {
  std::vector<tag*> types(static_cast<size_t>(required), any_tag);
  ASSERT_EQ(prim_registernative_flags(fn, a.name, T(name), required, types.data(), rest ? rest_tag : nullptr, flags),
            1);
}

protean newString(vessa_thread** slot, const std::string& text) {
  protean s = prim_ascopy_name(slot, string_tag);
  as_object<vessa_string>(s)->text.appendC(text.c_str());
  return s;
}

bool isString(protean v) { return vessa_is_object(v) && object_type(v) == global_string_proto->type; }

std::string textOf(protean v) { return isString(v) ? as_object<vessa_string>(v)->text.toString() : "<not a string>"; }

protean voidValue() { return object_word(global_void_proto); }

// ---- callers: script threads that send calls as generated code does

struct Caller : Probe {
  protean object = 0;
  tag* method = nullptr;
  std::vector<std::string> args;
  int calls = 1;
  bool numbered = false;     // each call's arguments end in "#<call number>"
  bool repeatFirst = false;  // the first argument object is passed again last
  bool expectShout = false;
  // Seen by the last call.
  int made = 0;
  std::vector<protean> sent;
  bool failed = false;
  int64_t code = 0;
  std::string message;
  protean result = 0;  // compared as a word only: it dies with the caller
  bool resultIsArray = false;
  std::string resultText;
  std::vector<protean> resultValues;
  std::vector<std::string> resultTexts;
  int wrong = 0;
};

Caller& callerOf(vessa_thread** slot) { return *static_cast<Caller*>(probeOf(slot)); }

std::mutex gCallerThreadsMutex;
std::set<std::thread::id> gCallerThreads;

std::string argumentText(const Caller& c, size_t i) {
  return c.args[i] + (c.numbered ? "#" + std::to_string(c.made) : "");
}

void* callerReplied(vessa_thread** slot);

void* callerSend(vessa_thread** slot) {
  Caller& c = callerOf(slot);
  vessa_thread* t = *slot;
  staticarray* params = t->dispatch_params;
  params->end = params->begin;
  c.sent.clear();
  // Each string goes into the parameter array, a root, before the next
  // allocation.
  for (size_t i = 0; i < c.args.size(); ++i) {
    protean s = newString(slot, argumentText(c, i));
    *t->dispatch_params->end++ = s;
    c.sent.push_back(s);
  }
  if (c.repeatFirst) {
    *t->dispatch_params->end++ = c.sent[0];
    c.sent.push_back(c.sent[0]);
  }
  t->current->entry = &callerReplied;
  t->self = c.object;
  t->dispatch_type = typeOfValue(c.object);
  t->given_block = voidValue();
  t->caller_dispatch_type = nullptr;
  return prim_dispatch(slot, c.method);
}

void* callerReplied(vessa_thread** slot) {
  Caller& c = callerOf(slot);
  vessa_thread* t = *slot;
  {
    std::lock_guard<std::mutex> lock(gCallerThreadsMutex);
    gCallerThreads.insert(std::this_thread::get_id());
  }
  if (t->flags & thread_flag_failing) {
    c.failed = true;
    protean code = errorStateValue(t, u"_error_code");
    c.code = code ? vessa_unbox_int(code) : 0;
    c.message = textOf(errorStateValue(t, u"_error_msg"));
    return finishProbe(slot, &c);
  }
  protean r = t->current->returned;
  c.result = r;
  c.resultText = textOf(r);
  c.resultValues.clear();
  c.resultTexts.clear();
  c.resultIsArray = vessa_is_object(r) && object_type(r) == global_staticarray_proto->type;
  if (c.resultIsArray)
    for (protean* v = as_object<staticarray>(r)->begin; v != as_object<staticarray>(r)->end; ++v) {
      c.resultValues.push_back(*v);
      c.resultTexts.push_back(textOf(*v));
    }
  if (c.expectShout && c.resultText != argumentText(c, 0) + "!") ++c.wrong;
  if (++c.made < c.calls) return callerSend(slot);
  return finishProbe(slot, &c);
}

// Makes the call on a new script thread and waits for its reply.
void call(Caller& c, const ActiveObject& a, const char16_t* method, std::vector<std::string> args = {}) {
  c.object = a.object;
  c.method = T(method);
  c.args = std::move(args);
  startScriptThread(&callerSend, &c);
  ASSERT_TRUE(waitFor(c.finished, 10s)) << "no reply";
}

// ---- the object's methods

struct ObjectSeen {
  vessa_thread* thread = nullptr;
  std::vector<protean> args;
  std::vector<std::string> texts;
  std::vector<protean> answered;
  vessa_thread* selfCaller = nullptr;
};
ObjectSeen gActiveSeen;

// take(...): answers a staticarray of its arguments.
void* take(vessa_thread** slot) {
  vessa_thread* t = *slot;
  gActiveSeen.thread = t;
  gActiveSeen.args.assign(t->dispatch_params->begin, t->dispatch_params->end);
  gActiveSeen.texts.clear();
  for (protean v : gActiveSeen.args) gActiveSeen.texts.push_back(textOf(v));
  staticarray* a = prim_alloc_staticarray(slot, static_cast<uint32_t>(gActiveSeen.args.size()));
  for (protean v : gActiveSeen.args) *a->end++ = v;
  gActiveSeen.answered = gActiveSeen.args;
  return nativeReturn(slot, object_word(a));
}

// shout(p0): its argument's text followed by "!".
void* shout(vessa_thread** slot) { return nativeReturn(slot, newString(slot, textOf(nativeArg(slot, 0)) + "!")); }

void* explode(vessa_thread** slot) { return prim_dispatch_failure(slot, -4242, u"object went wrong"); }

void* abortCall(vessa_thread** slot) { return prim_abort(slot); }

const char16_t* const kErrorVariables[] = {u"_error_code", u"_error_msg", u"_error_stack", u"_error_obj"};

// errors(): how many of the error-state variables the object's thread holds.
void* errorVariables(vessa_thread** slot) {
  int n = 0;
  for (const char16_t* name : kErrorVariables) n += errorStateValue(*slot, name) != 0;
  return nativeReturn(slot, vessa_box_int(n));
}

void* setErrorVariables(vessa_thread** slot) {
  for (const char16_t* name : kErrorVariables) prim_threadvar_set2(slot, T(name), vessa_box_int(7), nullptr);
  return nativeReturn(slot, voidValue());
}

// callself(): calls take() on self and answers what it answers.
void* callSelf(vessa_thread** slot) {
  vessa_thread* t = *slot;
  gActiveSeen.selfCaller = t;
  t->dispatch_params->end = t->dispatch_params->begin;
  t->dispatch_type = typeOfValue(t->self);
  return prim_dispatch(slot, T(u"take"));
}

// ---- the message

TEST(ActiveMessageTest, ArgumentCountsGiveTheCallFlags) {
  TestThread thread;
  staticarray* params = prim_alloc_staticarray(thread.slot(), 4);
  thread.pool().push_pinned(params);
  struct Case {
    int count;
    uint32_t flags;
  } cases[] = {{0, active_message_none}, {1, active_message_one}, {2, active_message_array}, {3, active_message_array}};
  for (const Case& k : cases) {
    params->end = params->begin;
    for (int i = 0; i < k.count; ++i) *params->end++ = vessa_box_int(10 + i);
    active_message m{};
    active_message_set_arguments(m, params);
    EXPECT_EQ(m.flags, k.flags) << k.count << " arguments";
    protean expected = k.count == 0 ? 0 : k.count == 1 ? vessa_box_int(10) : object_word(params);
    EXPECT_EQ(m.value, expected) << k.count << " arguments";
  }
  thread.pool().pop_pinned();
}

// ---- registration

TEST(ThreadTypeTest, RegistrationMakesTheImplementationTypeAndAForwardingProxy) {
  ActiveObject a = defineActive(u"registered_active");
  ASSERT_NE(a.proxy, nullptr);
  EXPECT_TRUE(a.proxy->flags & type_flag_proxy);
  EXPECT_EQ(a.proxy->name, T(u"registered_active"));
  EXPECT_EQ(a.impl->name, T(u"registered_active_thread$"));
  EXPECT_TRUE(a.impl->flags & type_flag_thread);
  EXPECT_EQ(testRuntime().prototype(a.impl->name->type_index)->type, a.impl);
  EXPECT_EQ(a.proxy->dispatcher, &active_message_forward);

  // The pipe: a non-blocking read end for the object, a non-blocking write
  // end for its callers, both in-process pipe ends.
  fdData* in = active_message_member_record(a.object, T(u"readFromThread"));
  fdData* out = active_message_member_record(a.object, T(u"writeToThread"));
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(in->family, fd_family_pipe);
  EXPECT_EQ(out->family, fd_family_pipe);
  EXPECT_TRUE(fcntl(in->fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(out->fd, F_GETFL) & O_NONBLOCK);
  EXPECT_TRUE(fcntl(out->fd, F_GETFD) & FD_CLOEXEC);

  // The pipe members' public accessors forward too, under the proxy's name.
  methods_header* accessor = group(a.proxy, u"'writeToThread'");
  ASSERT_NE(accessor, nullptr);
  EXPECT_EQ(accessor->members[0]->entry, &active_message_forward);
  EXPECT_EQ(accessor->members[0]->sig->owner, a.proxy->name);

  // Calling the type's name answers the one object.
  CallHarness h;
  EXPECT_EQ(h.callUnbound(a.name, {}), a.object);
}

TEST(ThreadTypeTest, ImplementationNameTakesOneMoreDollarWhenTaken) {
  makeType(u"taken_active_thread$");
  ActiveObject a = defineActive(u"taken_active");
  EXPECT_EQ(a.impl->name, T(u"taken_active_thread$$"));
}

TEST(ThreadTypeTest, MembersAddedLaterRunInTheObjectAndForwardFromTheProxy) {
  ActiveObject a = defineActive(u"growing_active");
  addMethod(a, u"pub", &take, 0, true);
  addMethod(a, u"hidden", &take, 0, true, signature_flag_private);
  methods_header* forwarded = group(a.proxy, u"pub");
  methods_header* implemented = group(a.impl, u"pub");
  ASSERT_NE(forwarded, nullptr);
  ASSERT_NE(implemented, nullptr);
  EXPECT_EQ(forwarded->members[0]->entry, &active_message_forward);
  EXPECT_EQ(forwarded->members[0]->data, nullptr);
  EXPECT_EQ(implemented->members[0]->entry, &take);
  // Private methods stay as they are.
  ASSERT_NE(group(a.proxy, u"hidden"), nullptr);
  EXPECT_EQ(group(a.proxy, u"hidden")->members[0]->entry, &take);
  // A change elsewhere sends dispatchers back to their lazy form; a proxy's
  // lazy form forwards.
  type_dispatch_data::wipeAllDispatches();
  EXPECT_EQ(a.proxy->dispatcher, &active_message_forward);
}

TEST(ThreadTypeTest, RegisterThreadNative) {
  testRuntime();
  CallHarness h;
  auto proto = [] {
    EngineLock lock(testRuntime());
    return prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
  };

  any* good = proto();
  EXPECT_EQ(h.callUnbound(T(u"register_thread"), {object_word(T(u"native_active")), object_word(good)}), voidValue());
  EXPECT_FALSE(lastCall().failed) << lastCall().message;
  struct type* proxy = testRuntime().prototype(T(u"native_active")->type_index)->type;
  EXPECT_TRUE(proxy->flags & type_flag_proxy);
  EXPECT_EQ(proxy->parent, good->type);
  EXPECT_EQ(good->type->name, T(u"native_active_thread$"));

  any* abstract = proto();
  abstract->type->flags |= type_flag_abstract;
  h.callUnbound(T(u"register_thread"), {object_word(T(u"abstract_active")), object_word(abstract)});
  EXPECT_TRUE(lastCall().failed);
  EXPECT_EQ(lastCall().code, -1);
  EXPECT_EQ(lastCall().message, "A thread type can not be abstract and can not be a trait");

  struct Refused {
    const char16_t* name;
    protean value;
    const char* message;
  } refused[] = {
      {u"number_active", vessa_box_int(5), "The thread type number_active could not be registered"},
      {u"builtin_active", object_word(global_string_proto), "The thread type builtin_active could not be registered"},
      {u"again_active", object_word(good), "The thread type again_active could not be registered"},
  };
  for (const Refused& r : refused) {
    h.callUnbound(T(u"register_thread"), {object_word(T(r.name)), r.value});
    EXPECT_TRUE(lastCall().failed) << r.message;
    EXPECT_EQ(lastCall().message, r.message);
    EXPECT_EQ(T(r.name)->type_index, 0u) << r.message;
  }
  EXPECT_EQ(global_string_proto->type->name, string_tag);
}

// ---- calls

TEST(ActiveObjectTest, ArgumentsAndRepliesAreCopiedIntoTheReceiversHeap) {
  ActiveObject a = defineActive(u"copying_active");
  addMethod(a, u"take", &take, 0, true);
  const std::vector<std::vector<std::string>> cases = {{}, {"one"}, {"a", "bb", "ccc"}};
  for (const auto& args : cases) {
    Caller c;
    call(c, a, u"take", args);
    ASSERT_FALSE(c.failed) << c.message;
    // The object ran the call on its own thread, with copies of the
    // caller's values.
    ASSERT_NE(gActiveSeen.thread, nullptr);
    EXPECT_NE(gActiveSeen.thread->message_pipe, nullptr);
    EXPECT_EQ(gActiveSeen.texts, args);
    ASSERT_EQ(gActiveSeen.args.size(), c.sent.size());
    for (size_t i = 0; i < args.size(); ++i) EXPECT_NE(gActiveSeen.args[i], c.sent[i]);
    // The reply is a copy again, in the caller's heap.
    EXPECT_EQ(c.resultTexts, args);
    ASSERT_EQ(c.resultValues.size(), args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      EXPECT_NE(c.resultValues[i], gActiveSeen.answered[i]);
      EXPECT_NE(c.resultValues[i], c.sent[i]);
    }
  }
}

TEST(ActiveObjectTest, ArgumentsSharingAnObjectStillShareItInTheObject) {
  ActiveObject a = defineActive(u"sharing_active");
  addMethod(a, u"take", &take, 0, true);
  Caller c;
  c.repeatFirst = true;
  call(c, a, u"take", {"shared", "other"});
  ASSERT_FALSE(c.failed) << c.message;
  ASSERT_EQ(gActiveSeen.args.size(), 3u);
  EXPECT_EQ(gActiveSeen.args[0], gActiveSeen.args[2]);
  EXPECT_NE(gActiveSeen.args[0], c.sent[0]);
  EXPECT_NE(gActiveSeen.args[0], gActiveSeen.args[1]);
  // The reply shares it too.
  ASSERT_EQ(c.resultValues.size(), 3u);
  EXPECT_EQ(c.resultValues[0], c.resultValues[2]);
}

TEST(ActiveObjectTest, MethodCallingSelfRunsDirectlyOnTheObjectsThread) {
  ActiveObject a = defineActive(u"selfish_active");
  addMethod(a, u"take", &take);
  addMethod(a, u"callself", &callSelf);
  gActiveSeen = ObjectSeen{};
  Caller c;
  call(c, a, u"callself");
  ASSERT_FALSE(c.failed) << c.message;
  EXPECT_NE(gActiveSeen.selfCaller, nullptr);
  EXPECT_EQ(gActiveSeen.thread, gActiveSeen.selfCaller);
  EXPECT_TRUE(c.resultValues.empty());
  EXPECT_TRUE(c.resultIsArray);
}

TEST(ActiveObjectTest, FailureInsideTheObjectIsRaisedInTheCaller) {
  ActiveObject a = defineActive(u"failing_active");
  addMethod(a, u"explode", &explode);
  addMethod(a, u"abortcall", &abortCall);
  addMethod(a, u"errors", &errorVariables);
  addMethod(a, u"seterrors", &setErrorVariables);
  addMethod(a, u"take", &take, 0, true);

  Caller failing;
  call(failing, a, u"explode");
  EXPECT_TRUE(failing.failed);
  EXPECT_EQ(failing.code, -4242);
  EXPECT_EQ(failing.message, "object went wrong");

  // The failure's error state does not stay with the object, nor does any
  // a served method leaves.
  Caller afterFailure;
  call(afterFailure, a, u"errors");
  EXPECT_FALSE(afterFailure.failed) << afterFailure.message;
  EXPECT_EQ(afterFailure.result, vessa_box_int(0));
  Caller setting;
  call(setting, a, u"seterrors");
  Caller afterSetting;
  call(afterSetting, a, u"errors");
  EXPECT_EQ(afterSetting.result, vessa_box_int(0));

  // An abort answers void, and the object goes on serving.
  Caller aborting;
  call(aborting, a, u"abortcall");
  EXPECT_FALSE(aborting.failed) << aborting.message;
  EXPECT_EQ(aborting.result, voidValue());
  Caller after;
  call(after, a, u"take", {"still here"});
  EXPECT_FALSE(after.failed) << after.message;
  EXPECT_EQ(after.resultTexts, std::vector<std::string>{"still here"});
}

vessa_thread* gInitialisedOn = nullptr;

void* initialState(vessa_thread** slot) {
  gInitialisedOn = *slot;
  return nativeReturn(slot, newString(slot, "initialised"));
}

// state(): the value of self's member state.
void* stateOfSelf(vessa_thread** slot) {
  any* self = as_object<any>((*slot)->self);
  for (uint32_t i = 0; i < self->type->data_member_count; ++i)
    if (self->type->data_members[i].name == T(u"state"))
      return nativeReturn(
          slot, *reinterpret_cast<protean*>(reinterpret_cast<char*>(self) + self->type->data_members[i].offset));
  return nativeReturn(slot, voidValue());
}

TEST(ActiveObjectTest, DataMemberInitialisersRunOnTheObjectsThreadFirst) {
  testRuntime();
  loadCoreLibrary();
  ActiveObject a;
  {
    EngineLock lock(testRuntime());
    tag* names[] = {T(u"state")};
    tag* types[] = {any_tag};
    protean defaults[] = {vessa_box_int(0)};
    any* proto = prim_alloc_custom(nullptr, null_tag, 1, names, types, defaults, nullptr);
    proto->type->data_members[0].initialiser = &initialState;
    proto->type->flags |= type_flag_thread;
    ASSERT_EQ(prim_registertype(T(u"initialised_active"), proto), 0);
    a.object = object_word(testRuntime().prototype(T(u"initialised_active")->type_index));
    a.name = T(u"initialised_active");
    a.proxy = object_type(a.object);
  }
  EXPECT_TRUE(a.proxy->flags & type_flag_has_initialisers);
  addMethod(a, u"state", &stateOfSelf);
  addMethod(a, u"take", &take);
  Caller c;
  call(c, a, u"state");
  ASSERT_FALSE(c.failed) << c.message;
  EXPECT_EQ(c.resultText, "initialised");
  Caller where;
  call(where, a, u"take");
  EXPECT_EQ(gInitialisedOn, gActiveSeen.thread);
  // The object's thread works on its own copy of the prototype.
  any* proto = as_object<any>(a.object);
  EXPECT_EQ(*reinterpret_cast<protean*>(reinterpret_cast<char*>(proto) + a.proxy->data_members[0].offset),
            vessa_box_int(0));
}

// A type that a compiled body defines serves its oncreate before any call
// that came first: such a caller found the object by its name while the
// body was still registering it.
std::vector<std::string>* gServedOrder = nullptr;

void* servedTake(vessa_thread** slot) {
  gServedOrder->push_back("take");
  return take(slot);
}

void* servedOncreate(vessa_thread** slot) {
  gServedOrder->push_back("oncreate");
  return nativeReturn(slot, voidValue());
}

TEST(ActiveObjectTest, CallsBeforeTheDefiningOncreateWaitForIt) {
  std::vector<std::string> order;
  gServedOrder = &order;
  testRuntime();
  loadCoreLibrary();
  ActiveObject a;
  {
    EngineLock lock(testRuntime());
    any* proto = prim_alloc_custom(nullptr, null_tag, 0, nullptr, nullptr, nullptr, nullptr);
    proto->type->flags |= type_flag_thread | type_flag_awaits_oncreate;
    ASSERT_EQ(prim_registertype(T(u"created_active"), proto), 0);
    a.name = T(u"created_active");
    a.object = object_word(testRuntime().prototype(a.name->type_index));
    a.proxy = object_type(a.object);
  }
  addMethod(a, u"take", &servedTake, 0, true);
  addMethod(a, u"oncreate", &servedOncreate);
  Caller early, second, creator, later;
  early.object = second.object = a.object;
  early.method = second.method = T(u"take");
  early.args = {"early"};
  second.args = {"second"};
  startScriptThread(&callerSend, &early);
  // Held back: the object waits for its oncreate, also past an idle second.
  EXPECT_FALSE(waitFor(early.finished, 1500ms));
  startScriptThread(&callerSend, &second);
  EXPECT_FALSE(waitFor(second.finished, 200ms));
  call(creator, a, u"oncreate");
  ASSERT_TRUE(waitFor(early.finished, 10s));
  ASSERT_TRUE(waitFor(second.finished, 10s));
  EXPECT_FALSE(early.failed) << early.message;
  EXPECT_EQ(early.resultTexts, std::vector<std::string>{"early"});
  EXPECT_EQ(second.resultTexts, std::vector<std::string>{"second"});
  // After the held calls, in the order they came, the pipe is read again.
  call(later, a, u"take", {"later"});
  EXPECT_EQ(later.resultTexts, std::vector<std::string>{"later"});
  EXPECT_EQ(order, (std::vector<std::string>{"oncreate", "take", "take", "take"}));
  gServedOrder = nullptr;
}

// ---- idle waits and ticks

constexpr int64_t kAnswerString = INT64_MIN;

struct TickRecord {
  std::vector<int64_t> answers;
  SteadyClock::time_point at[8];
  std::atomic<int> count{0};
};
TickRecord* gActiveTicks = nullptr;

// active_tick(): notes the time and answers the next planned answer.
void* activeTick(vessa_thread** slot) {
  TickRecord& r = *gActiveTicks;
  int i = r.count.load();
  if (i >= 8) return nativeReturn(slot, vessa_box_int(-1));
  r.at[i] = SteadyClock::now();
  int64_t answer = i < static_cast<int>(r.answers.size()) ? r.answers[i] : -1;
  protean value = answer == kAnswerString ? newString(slot, "later") : vessa_box_int(answer);
  r.count.store(i + 1);
  return nativeReturn(slot, value);
}

// An object with take(), called once, whose ticks follow the planned answers
// once active_tick is added.
struct TickRun {
  TickRecord ticks;
  ActiveObject object;
  Caller caller;
  SteadyClock::time_point sent;
};

void callOnceForTicks(TickRun& run, const char16_t* name, std::vector<int64_t> answers) {
  run.ticks.answers = std::move(answers);
  gActiveTicks = &run.ticks;
  run.object = defineActive(name);
  addMethod(run.object, u"take", &take, 0, true);
  run.sent = SteadyClock::now();
  call(run.caller, run.object, u"take");
}

TEST(ActiveObjectTimingTest, TicksFollowTheFirstIdleSecondAndTheirAnswers) {
  static TickRun run;
  callOnceForTicks(run, u"ticking_active", {2, kAnswerString, -1});
  addMethod(run.object, u"active_tick", &activeTick);
  ASSERT_TRUE(waitUntil([] { return gActiveTicks->count.load() == 3; }, 15s));
  // The first idle wait after the call lasts 1 s; an answer of 2 waits 2 s;
  // an answer that is no integer waits 1 s.
  const auto& at = run.ticks.at;
  EXPECT_GE(secondsBetween(run.sent, at[0]), 1.0);
  EXPECT_LE(secondsBetween(run.caller.ended, at[0]), 3.0);
  EXPECT_GE(secondsBetween(at[0], at[1]), 2.0);
  EXPECT_LE(secondsBetween(at[0], at[1]), 4.0);
  EXPECT_GE(secondsBetween(at[1], at[2]), 1.0);
  EXPECT_LE(secondsBetween(at[1], at[2]), 3.0);
}

TEST(ActiveObjectTimingTest, WithoutATickLaterIdleWaitsLastFiveSeconds) {
  static TickRun run;
  callOnceForTicks(run, u"idle_active", {-1});
  // The first idle second passes without a tick; the tick added now runs at
  // the end of the 5 s wait that follows.
  std::this_thread::sleep_until(run.caller.ended + 1500ms);
  addMethod(run.object, u"active_tick", &activeTick);
  ASSERT_TRUE(waitUntil([] { return gActiveTicks->count.load() == 1; }, 15s));
  EXPECT_GE(secondsBetween(run.sent, run.ticks.at[0]), 6.0);
  EXPECT_LE(secondsBetween(run.caller.ended, run.ticks.at[0]), 8.0);
}

// ---- many callers

// A caller of shout() that checks every answer is its own argument's.
void prepareShouter(Caller& c, const ActiveObject& a, std::string arg, int calls) {
  c.object = a.object;
  c.method = T(u"shout");
  c.args = {std::move(arg)};
  c.calls = calls;
  c.numbered = calls > 1;
  c.expectShout = true;
}

TEST(ActiveObjectStress, ConcurrentCallersEachGetTheirOwnAnswers) {
  ActiveObject a = defineActive(u"busy_active");
  addMethod(a, u"shout", &shout, 1);
  int descriptorsBefore = openDescriptors();
  int32_t liveBefore = globalRuntime->liveWorkerCount().load();
  {
    std::lock_guard<std::mutex> lock(gCallerThreadsMutex);
    gCallerThreads.clear();
  }
  constexpr int kCallers = 128;
  constexpr int kCalls = 100;
  auto callers = std::make_unique<Caller[]>(kCallers);
  for (int i = 0; i < kCallers; ++i) prepareShouter(callers[i], a, "caller" + std::to_string(i), kCalls);
  for (int i = 0; i < kCallers; ++i) startScriptThread(&callerSend, &callers[i]);
  for (int i = 0; i < kCallers; ++i) ASSERT_TRUE(waitFor(callers[i].finished, 30s)) << "caller " << i;
  for (int i = 0; i < kCallers; ++i) {
    EXPECT_FALSE(callers[i].failed) << callers[i].message;
    EXPECT_EQ(callers[i].made, kCalls);
    EXPECT_EQ(callers[i].wrong, 0) << "caller " << i;
  }
  if (vessa9_workers_count > 1) {
    std::lock_guard<std::mutex> lock(gCallerThreadsMutex);
    EXPECT_GT(gCallerThreads.size(), 1u);
  }
  EXPECT_TRUE(liveWorkersReturnTo(liveBefore));
  // A caller's record, with its reply pipe, goes with the last holder: the
  // caller's strand or the object that answered it.
  EXPECT_TRUE(descriptorsReturnTo(descriptorsBefore))
      << openDescriptors() << " descriptors open, " << descriptorsBefore << " before";
}

// ---- callers beyond what the object's pipe holds, on one worker

std::atomic<bool> gWorkerHeld{false};

void* holdTheWorker(vessa_thread** slot) {
  while (gWorkerHeld.load()) std::this_thread::sleep_for(1ms);
  return finishProbe(slot, probeOf(slot));
}

TEST(ActiveObjectChild, CallersBeyondAFullPipeParkOnOneWorker) {
  if (!inChildTest()) GTEST_SKIP() << "run by ActiveObjectTest.CallersBeyondAFullPipeParkInsteadOfBlocking";
  ActiveObject a = defineActive(u"narrow_active");
  addMethod(a, u"shout", &shout, 1);
  fdData* out = active_message_member_record(a.object, T(u"writeToThread"));
  int bytes = fcntl(out->fd, F_SETPIPE_SZ, 4096);
  int holds = bytes / static_cast<int>(sizeof(active_message));
  int count = holds * 3;
  auto callers = std::make_unique<Caller[]>(count);
  // While the one worker is held, every caller gets queued ahead of the
  // object, so the callers fill the pipe before the object can read.
  gWorkerHeld.store(true);
  Probe holder;
  startScriptThread(&holdTheWorker, &holder);
  for (int i = 0; i < count; ++i) {
    prepareShouter(callers[i], a, "c" + std::to_string(i), 1);
    startScriptThread(&callerSend, &callers[i]);
  }
  gWorkerHeld.store(false);
  int answered = 0, wrong = 0;
  waitUntil(
      [&] {
        answered = 0;
        for (int i = 0; i < count; ++i) answered += callers[i].finished.load();
        return answered == count;
      },
      20s);
  for (int i = 0; i < count; ++i) wrong += callers[i].wrong + (callers[i].finished.load() && callers[i].failed);
  std::printf("[[workers=%d holds=%d answered=%d of=%d wrong=%d]]\n", vessa9_workers_count, holds, answered, count,
              wrong);
  std::fflush(stdout);
}

TEST(ActiveObjectTest, CallersBeyondAFullPipeParkInsteadOfBlocking) {
  std::string out =
      runChildTest("ActiveObjectChild.CallersBeyondAFullPipeParkOnOneWorker", {{"VESSA9_THREAD_WORKERS_COUNT", "1"}});
  int workers = 0, holds = 0, answered = 0, of = 0, wrong = 0;
  size_t at = out.find("[[workers=");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "[[workers=%d holds=%d answered=%d of=%d wrong=%d]]", &workers, &holds,
                        &answered, &of, &wrong),
            5);
  EXPECT_EQ(workers, 1);
  EXPECT_GT(holds, 0);
  EXPECT_GT(of, holds);
  EXPECT_EQ(answered, of);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
