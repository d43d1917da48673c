// What the parts of the Java bridge share: the wrapped handles that carry
// JNI pointers in script values, the local-frame and pending-exception
// guards, and the VM and per-thread environment lookups.
#ifndef MODULES_VJAPI9_VJAPI9_H
#define MODULES_VJAPI9_VJAPI9_H

#include <jni.h>

#include "runtime/public/vessa9_capi.h"

// The holder a `jobject` wrapper's opaque points at: one global reference,
// shared by every copy of the wrapper (the runtime counts the opaque's
// holders and finalizes it once). Emptied by deleteglobalref, after which
// the wrapper reads as null.
struct JObjectHolder {
  jobject ref;
};

// Made by a C-linkage finalizer of the opaque: deletes the holder's global
// reference, attaching the finalizing thread to the VM when one exists.
extern "C" void wrapped_dtor(void* pointer);

// A new `java_jnienv` holding env (no finalizer: the environment is the
// VM's). Null when the type cannot be made.
vessa_type_t_* createEnvWrapper(JNIEnv* env, vessa_request_t_* request);
// The environment a `java_jnienv` value holds, null for any other value or
// one made by a script.
JNIEnv* getEnvFromWrapper(vessa_request_t_* request, vessa_type_t_* value);
// A new instance of typeName holding pointer. With own (a `jobject`), the
// wrapper takes a new global reference of pointer, or with adopt the global
// reference pointer itself, into a holder that wrapped_dtor releases.
vessa_type_t_* createPtrWrapper(JNIEnv* env, vessa_request_t_* request, const vessa_char16_t* typeName,
                                void* pointer, bool own, bool adopt = false);
// The ID a `jmethodid` or `jfieldid` wrapper (typeName) holds, null for
// another type or a script-made wrapper.
void* getPtrFromWrapper(vessa_request_t_* request, const vessa_char16_t* typeName, vessa_type_t_* value);
// A `jobject` wrapper's holder, null for any other value or a script-made
// wrapper; and the reference it holds, null also once deleted.
JObjectHolder* getHolderFromWrapper(vessa_request_t_* request, vessa_type_t_* value);
jobject getObjectFromWrapper(vessa_request_t_* request, vessa_type_t_* value);

// The process's VM, found once it exists; null before.
JavaVM* currentJavaVM();
// The environment of the calling OS thread, attaching it (and leaving it
// attached) when needed; null when there is no VM or attaching fails.
JNIEnv* currentThreadEnv();

// A JNI local frame of capacity 10 for the life of the guard; nothing for a
// null environment.
class StLocalFrame {
 public:
  explicit StLocalFrame(JNIEnv* env) : env_(env) {
    if (env_ && env_->PushLocalFrame(10) != JNI_OK) env_ = nullptr;
  }
  ~StLocalFrame() {
    if (env_) env_->PopLocalFrame(nullptr);
  }
  StLocalFrame(const StLocalFrame&) = delete;
  StLocalFrame& operator=(const StLocalFrame&) = delete;

 private:
  JNIEnv* env_;
};

// Puts the exception pending on the thread aside for the life of the guard
// and throws it again at its end, unless another is pending then: work the
// bridge does on a script's thread, a data-source action or the loader,
// may make no JNI call while the script's exception is pending, and must
// neither clear it nor fail for it. Made before any local frame of the
// work, whose end would free the reference.
class StPendingAside {
 public:
  explicit StPendingAside(JNIEnv* env) : env_(env), pending_(env->ExceptionOccurred()) {
    if (pending_) env_->ExceptionClear();
  }
  ~StPendingAside() {
    if (!pending_) return;
    if (!env_->ExceptionCheck()) env_->Throw(pending_);
    env_->DeleteLocalRef(pending_);
  }
  StPendingAside(const StPendingAside&) = delete;
  StPendingAside& operator=(const StPendingAside&) = delete;

 private:
  JNIEnv* env_;
  jthrowable pending_;
};

// Binds the natives of the Java interface classes and caches their IDs;
// false (the VM's exception printed and cleared) when a class is missing.
bool initialize_native_funcs(JNIEnv* env);

// The tags of the VM (vjapi9.cpp), of JDBC loading (jdbcdatasource.cpp) and
// the environment type's definition (Vessa9JNI_members.cpp).
extern "C" osError vjapi_java_jvm_create(vessa_request_t_* request, int32_t action);
extern "C" osError vjapi_java_jvm_getenv(vessa_request_t_* request, int32_t action);
extern "C" osError vjapi_java_jdbc_load(vessa_request_t_* request, int32_t action);
extern "C" osError vjapi_java_jnienv(vessa_request_t_* request, int32_t action);

#endif
