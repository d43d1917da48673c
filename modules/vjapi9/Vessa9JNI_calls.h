// The member kinds of `java_jnienv` for the VM version, classes, objects,
// references, exceptions, method IDs and calls, monitors and reflection.
// Each is a template over the JNI function it calls (a member of the JNI
// function table), the least parameter count and the reported positions,
// instantiated once per member by the table in Vessa9JNI_members.def.
#ifndef MODULES_VJAPI9_VESSA9JNI_CALLS_H
#define MODULES_VJAPI9_VESSA9JNI_CALLS_H

#include "modules/vjapi9/Vessa9JNI.h"
#include "modules/vjapi9/Vessa9JNI_signatures.h"

// The JNI function Fn of the call's environment.
#define VJAPI_JNI(call, Fn) ((call).env->functions->*Fn)

// call<type>method(object, method ID, arguments...)
template <auto Fn, int Least, unsigned Report>
osError callMethod(vessa_request_t_* request) {
  MemberCall c(request);
  jobject object;
  jmethodID method;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &object)) return e;
  if (osError e = c.methodId(2, Report, &method)) return e;
  using R = typename JniSignature<decltype(Fn)>::Result;
  if (osError e = checkMethod(c, method, CallKind::instance, resultLetter<R>(), object, nullptr)) return e;
  Arguments args(c, 3, method);
  if (!args.ready()) return args.refused();
  return c.giveFrom([&] { return VJAPI_JNI(c, Fn)(c.env, object, method, args.values()); });
}

// callstatic<type>method(class, method ID, arguments...)
template <auto Fn, int Least, unsigned Report, CallKind Kind = CallKind::statics>
osError callStatic(vessa_request_t_* request) {
  MemberCall c(request);
  jobject type;
  jmethodID method;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &type, Expect::classObject)) return e;
  if (osError e = c.methodId(2, Report, &method)) return e;
  using R = typename JniSignature<decltype(Fn)>::Result;
  if (osError e = checkMethod(c, method, Kind, resultLetter<R>(), nullptr, static_cast<jclass>(type))) return e;
  Arguments args(c, 3, method);
  if (!args.ready()) return args.refused();
  return c.giveFrom([&] { return VJAPI_JNI(c, Fn)(c.env, static_cast<jclass>(type), method, args.values()); });
}

// callnonvirtual<type>method(object, class, method ID, arguments...)
template <auto Fn, int Least, unsigned Report>
osError callNonvirtual(vessa_request_t_* request) {
  MemberCall c(request);
  jobject object, type;
  jmethodID method;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &object)) return e;
  if (osError e = c.object(2, Report, &type, Expect::classObject)) return e;
  if (osError e = c.methodId(3, Report, &method)) return e;
  using R = typename JniSignature<decltype(Fn)>::Result;
  if (osError e = checkMethod(c, method, CallKind::instance, resultLetter<R>(), object, static_cast<jclass>(type)))
    return e;
  Arguments args(c, 4, method);
  if (!args.ready()) return args.refused();
  return c.giveFrom(
      [&] { return VJAPI_JNI(c, Fn)(c.env, object, static_cast<jclass>(type), method, args.values()); });
}

// GetVersion()
template <auto Fn, int Least, unsigned Report>
osError noArguments(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least)) return e;
  return c.giveFrom([&] { return VJAPI_JNI(c, Fn)(c.env); });
}

// exceptiondescribe(), exceptionclear(), exceptioncheck(): run also while
// an exception is pending.
template <auto Fn, int Least, unsigned Report>
osError exceptionQuery(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least, true)) return e;
  return c.giveFrom([&] { return VJAPI_JNI(c, Fn)(c.env); });
}

// exceptionoccurred(): the throwable, cleared before it is wrapped.
template <auto Fn, int Least, unsigned Report>
osError exceptionOccurred(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least, true)) return e;
  jthrowable thrown = VJAPI_JNI(c, Fn)(c.env);
  if (!thrown) return 0;
  c.env->ExceptionClear();
  return c.give(thrown);
}

// FindClass(name)
template <auto Fn, int Least, unsigned Report>
osError oneText(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least)) return e;
  std::optional<std::string> name = c.modifiedUtf8(1);
  return c.give(VJAPI_JNI(c, Fn)(c.env, name ? name->c_str() : nullptr));
}

// fatalerror(message): the VM ends the process, also while an exception is
// pending.
template <auto Fn, int Least, unsigned Report>
osError fatalError(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least, true)) return e;
  VJAPI_JNI(c, Fn)(c.env, c.utf8(1));
  return 0;
}

// throw, allocobject, getobjectclass, monitorenter, monitorexit: one object.
template <auto Fn, int Least, unsigned Report>
osError oneObject(vessa_request_t_* request) {
  MemberCall c(request);
  jobject object;
  if (osError e = c.begin(Least)) return e;
  using Param = std::tuple_element_t<1, typename JniSignature<decltype(Fn)>::Params>;
  if (osError e = c.object(1, Report, &object, expectFor<Param>())) return e;
  return c.giveFrom([&] { return VJAPI_JNI(c, Fn)(c.env, static_cast<Param>(object)); });
}

// thrownew(class, message): the class must be a Throwable's
template <auto Fn, int Least, unsigned Report>
osError throwNew(vessa_request_t_* request) {
  MemberCall c(request);
  jobject type;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &type, Expect::classObject)) return e;
  jclass throwable = expectedClass(c.env, Expect::throwable);
  if (!throwable || !c.env->IsAssignableFrom(static_cast<jclass>(type), throwable)) return c.otherClass(1);
  std::optional<std::string> message = c.modifiedUtf8(2);
  return c.give(VJAPI_JNI(c, Fn)(c.env, static_cast<jclass>(type), message ? message->c_str() : nullptr));
}

// issameobject(object, object), isinstanceof(object, class)
template <auto Fn, int Least, unsigned Report>
osError twoObjects(vessa_request_t_* request) {
  MemberCall c(request);
  jobject first, second;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &first)) return e;
  using Param = std::tuple_element_t<2, typename JniSignature<decltype(Fn)>::Params>;
  if (osError e = c.object(2, Report, &second, expectFor<Param>())) return e;
  return c.give(VJAPI_JNI(c, Fn)(c.env, first, static_cast<Param>(second)));
}

// newobject(class, constructor ID, arguments...)
template <auto Fn, int Least, unsigned Report>
osError newObject(vessa_request_t_* request) {
  return callStatic<Fn, Least, Report, CallKind::constructor>(request);
}

// newglobalref(object): the wrapper keeps the new reference itself.
template <auto Fn, int Least, unsigned Report>
osError newGlobalRef(vessa_request_t_* request) {
  MemberCall c(request);
  jobject object;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &object)) return e;
  jobject global = VJAPI_JNI(c, Fn)(c.env, object);
  if (!global) return 0;
  vessa_type_t_* wrapper = createPtrWrapper(c.env, request, u"jobject", global, true, true);
  return wrapper ? vessa_returnTagValue(request, wrapper) : c.fail("Out of memory");
}

// deleteglobalref(object): the reference goes now and the holder, shared by
// the wrapper's copies, reads null from then on, so its finalizer deletes
// nothing more.
template <auto Fn, int Least, unsigned Report>
osError deleteGlobalRef(vessa_request_t_* request) {
  MemberCall c(request);
  if (osError e = c.begin(Least, true)) return e;
  JObjectHolder* holder = getHolderFromWrapper(request, c.param(1));
  if (!holder || !holder->ref) return c.nullParameter(1);
  VJAPI_JNI(c, Fn)(c.env, holder->ref);
  holder->ref = nullptr;
  return 0;
}

// deletelocalref(object): wrappers hold global references only, which their
// finalizer releases, so there is nothing to delete.
template <auto Fn, int Least, unsigned Report>
osError deleteLocalRef(vessa_request_t_* request) {
  MemberCall c(request);
  jobject object;
  if (osError e = c.begin(Least, true)) return e;
  return c.object(1, Report, &object);
}

// getmethodid, getstaticmethodid, getfieldid, getstaticfieldid(class, name,
// signature): a non-owning ID wrapper, no result when the VM has none.
template <auto Fn, int Least, unsigned Report>
osError memberId(vessa_request_t_* request) {
  MemberCall c(request);
  jobject type;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &type, Expect::classObject)) return e;
  std::optional<std::string> nameText = c.modifiedUtf8(2), signatureText = c.modifiedUtf8(3);
  const char* name = nameText ? nameText->c_str() : nullptr;
  const char* signature = signatureText ? signatureText->c_str() : nullptr;
  auto id = VJAPI_JNI(c, Fn)(c.env, static_cast<jclass>(type), name, signature);
  if (!id) return 0;
  constexpr bool isMethod = std::is_same_v<decltype(id), jmethodID>;
  if constexpr (isMethod)
    rememberMethod(c.env, id, static_cast<jclass>(type), name, signature,
                   Fn == &JNINativeInterface_::GetStaticMethodID);
  else
    rememberField(c.env, id, static_cast<jclass>(type), signature, Fn == &JNINativeInterface_::GetStaticFieldID);
  return c.giveWrapper(isMethod ? u"jmethodID" : u"jfieldid", id, false);
}

// fromreflectedmethod, fromreflectedfield(reflected): an ID wrapper, made
// also for a null ID.
template <auto Fn, int Least, unsigned Report>
osError fromReflected(vessa_request_t_* request) {
  MemberCall c(request);
  jobject reflected;
  if (osError e = c.begin(Least)) return e;
  constexpr bool isMethod = std::is_same_v<typename JniSignature<decltype(Fn)>::Result, jmethodID>;
  if (osError e = c.object(1, Report, &reflected, isMethod ? Expect::executable : Expect::field)) return e;
  auto id = VJAPI_JNI(c, Fn)(c.env, reflected);
  if (!c.env->ExceptionCheck()) rememberReflected(c.env, id, reflected, isMethod);
  return c.giveWrapper(isMethod ? u"jmethodID" : u"jfieldid", id, false);
}

// toreflectedmethod(class, method ID, is-static), toreflectedfield(class,
// field ID, is-static): an owning wrapper, made also for null; an ID that
// does not fit the class or the flag is refused, since the VM crashes on it.
template <auto Fn, int Least, unsigned Report>
osError toReflected(vessa_request_t_* request) {
  MemberCall c(request);
  jobject type;
  if (osError e = c.begin(Least)) return e;
  if (osError e = c.object(1, Report, &type, Expect::classObject)) return e;
  using Id = std::tuple_element_t<2, typename JniSignature<decltype(Fn)>::Params>;
  Id id;
  if constexpr (std::is_same_v<Id, jmethodID>) {
    if (osError e = c.methodId(2, Report, &id)) return e;
  } else {
    if (osError e = c.fieldId(2, Report, &id)) return e;
  }
  const bool isStatic = c.truth(3);
  if (osError e = checkReflected(c, id, std::is_same_v<Id, jmethodID>, static_cast<jclass>(type), isStatic)) return e;
  jobject made = VJAPI_JNI(c, Fn)(c.env, static_cast<jclass>(type), id, isStatic ? JNI_TRUE : JNI_FALSE);
  if (made && c.env->ExceptionCheck()) made = nullptr;
  return c.giveWrapper(u"jobject", made, true);
}

#endif
