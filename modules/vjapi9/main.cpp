// The module's entry: the registration of the environment type, the three
// handle types and the three tags, and the wrapped handles that carry JNI
// pointers in script values.
#include <new>

#include "modules/vjapi9/vjapi9.h"

namespace {

// Environment values keep their pointer under this name and the three handle types under the next
// one. The writing and reading functions below share both constants, so the names must stay the
// same on both sides.
const vessa_char16_t kEnvMember[] = u"_private_jnienv_";
const vessa_char16_t kPtrMember[] = u"_private_jni_";
constexpr int32_t kTypeFlags = 33793;

// A handle type: one data member, `_private_jni_`, holding the integer 0
// until the bridge stores a pointer there.
osError defineHandleType(vessa_request_t_* request, const vessa_char16_t* name) {
  vessa_type_t_* type = nullptr;
  vessa_type_t_* zero = nullptr;
  if (osError e = vessa_typeAllocCustomW(request, &type, name)) return e;
  // The member needs an initial value when it is added, so the integer is made before it. An error
  // at any step is passed on and no type is returned.
  if (osError e = vessa_typeAllocInteger(request, &zero, 0)) return e;
  if (osError e = vessa_typeAddDataMemberW(request, type, kPtrMember, zero)) return e;
  return vessa_returnTagValue(request, type);
}

}  // namespace

extern "C" {

osError vjapi_java_make_jobject(vessa_request_t_* request, int32_t) { return defineHandleType(request, u"jobject"); }
osError vjapi_java_make_jmethodid(vessa_request_t_* request, int32_t) {
  return defineHandleType(request, u"jmethodid");
}
osError vjapi_java_make_jfieldid(vessa_request_t_* request, int32_t) { return defineHandleType(request, u"jfieldid"); }

// The destructor given along with an owned handle's pointer: it drops the global reference and
// then the holder. A holder may have a null ref, and then there is nothing to drop in the VM.
void wrapped_dtor(void* pointer) {
  auto* holder = static_cast<JObjectHolder*>(pointer);
  if (!holder) return;
  if (holder->ref) {
    JavaVM* vm = currentJavaVM();
    JNIEnv* env = nullptr;
    // The thread that destroys the value need not be one the VM knows, so it is attached first;
    // for an attached thread this changes nothing. Without a VM the reference is passed over, but
    // the holder is still freed.
    if (vm && vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) == JNI_OK && env)
      env->DeleteGlobalRef(holder->ref);
  }
  delete holder;
}

// The names here are tied to the wrappers below: the environment type is registered as jnienv
// under java and allocated as java_jnienv, while the handle types have no prefix and are allocated
// by their bare names.
__attribute__((visibility("default"))) osError registerVessaModule() {
  vessa_registerTypeModuleW(u"java", u"jnienv", vjapi_java_jnienv, kTypeFlags, u"JNIEnv", nullptr);
  vessa_registerTypeModuleW(nullptr, u"jobject", vjapi_java_make_jobject, kTypeFlags, u"jobject", nullptr);
  vessa_registerTypeModuleW(nullptr, u"jmethodid", vjapi_java_make_jmethodid, kTypeFlags, u"jmethodid", nullptr);
  vessa_registerTypeModuleW(nullptr, u"jfieldid", vjapi_java_make_jfieldid, kTypeFlags, u"jfieldid", nullptr);
  vessa_registerTagModuleW(u"java", u"jvm_getenv", vjapi_java_jvm_getenv, 0, u"Gets a JNIEnv for the current thread");
  vessa_registerTagModuleW(u"java", u"jvm_create", vjapi_java_jvm_create, 0, u"Creates a new Java VM");
  return vessa_registerTagModuleW(u"java", u"jdbc_load", vjapi_java_jdbc_load, 0, u"Loads JDBC Datasources");
}

}  // extern "C"

vessa_type_t_* createEnvWrapper(JNIEnv* env, vessa_request_t_* request) {
  vessa_type_t_* made = nullptr;
  if (vessa_typeAllocW(request, u"java_jnienv", nullptr, nullptr, &made) || !made) return nullptr;
  // Stored without a destructor, because the environment belongs to the VM and the script value
  // merely borrows it. It is valid on its own thread only.
  if (vessa_setPtrMemberW(request, made, kEnvMember, env, nullptr)) return nullptr;
  return made;
}

JNIEnv* getEnvFromWrapper(vessa_request_t_* request, vessa_type_t_* value) {
  void* env = nullptr;
  // A nonzero answer means the value is not of the type, so a null or foreign value ends here
  // before its member is read as a pointer.
  if (!value || vessa_typeIsA2W(request, value, u"java_jnienv")) return nullptr;
  if (vessa_getPtrMemberW(request, value, kEnvMember, &env)) return nullptr;
  return static_cast<JNIEnv*>(env);
}

// Without own, the pointer is stored bare, as suits IDs. With own, it is an object reference kept
// in a holder: adopt takes over the caller's global reference, otherwise a new one is made and the
// caller keeps its own.
vessa_type_t_* createPtrWrapper(JNIEnv* env, vessa_request_t_* request, const vessa_char16_t* typeName,
                                void* pointer, bool own, bool adopt) {
  vessa_type_t_* made = nullptr;
  if (vessa_typeAllocW(request, typeName, nullptr, nullptr, &made) || !made) {
    // An adopted reference is this function's to release even on failure, so the caller must not
    // touch it after a null answer.
    if (own && adopt && pointer) env->DeleteGlobalRef(static_cast<jobject>(pointer));
    return nullptr;
  }
  if (!own) return vessa_setPtrMemberW(request, made, kPtrMember, pointer, nullptr) ? nullptr : made;
  jobject ref = static_cast<jobject>(pointer);
  if (ref && !adopt) ref = env->NewGlobalRef(ref);
  // The non-throwing form turns a lack of memory into null, so the reference can still be released
  // below. A null ref gets a holder too.
  auto* holder = new (std::nothrow) JObjectHolder{ref};
  // The value takes charge of the holder only once the member is set; until then both the
  // reference and the holder are released by hand.
  if (!holder || vessa_setPtrMemberW(request, made, kPtrMember, holder, wrapped_dtor)) {
    if (ref) env->DeleteGlobalRef(ref);
    delete holder;
    return nullptr;
  }
  return made;
}

JObjectHolder* getHolderFromWrapper(vessa_request_t_* request, vessa_type_t_* value) {
  void* holder = nullptr;
  if (!value || vessa_typeIsA2W(request, value, u"jobject")) return nullptr;
  if (vessa_getPtrMemberW(request, value, kPtrMember, &holder)) return nullptr;
  return static_cast<JObjectHolder*>(holder);
}

// Fits handles that were stored bare. For an owned jobject the member holds the address of its
// JObjectHolder, so an object has to be read through getObjectFromWrapper.
void* getPtrFromWrapper(vessa_request_t_* request, const vessa_char16_t* typeName, vessa_type_t_* value) {
  void* pointer = nullptr;
  if (!value || vessa_typeIsA2W(request, value, typeName)) return nullptr;
  if (vessa_getPtrMemberW(request, value, kPtrMember, &pointer)) return nullptr;
  return pointer;
}

// The reference is borrowed: it still belongs to the script value and ends with it, so it must not
// be deleted by the caller.
jobject getObjectFromWrapper(vessa_request_t_* request, vessa_type_t_* value) {
  JObjectHolder* holder = getHolderFromWrapper(request, value);
  return holder ? holder->ref : nullptr;
}
