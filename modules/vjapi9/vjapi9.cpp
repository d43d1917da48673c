// The Java VM: its creation on a native thread of its own, the environment
// of each OS thread, and the binding of the Java interface classes'
// natives with the class references and IDs the bridge caches.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "modules/vjapi9/jdbcdatasource.h"
#include "modules/vjapi9/vjapi9.h"

namespace {

// The VM once made or found. The VM stops listing itself after a refused
// second creation, so lookups ask it only until one is known.
std::atomic<JavaVM*> knownVM{nullptr};

osError failWithCode(vessa_request_t_* request, const char* text, jint code) {
  std::string message = text + std::to_string(code);
  vessa_setResultMessage(request, message.c_str());
  return code;
}

// The environment of a thread that is not yet attached, or a failure with
// the lookup's or the attachment's code.
osError attachCallingThread(vessa_request_t_* request, JNIEnv** env) {
  JavaVM* vm = knownVM.load(std::memory_order_acquire);
  if (!vm) {
    jsize count = 0;
    jint found = JNI_GetCreatedJavaVMs(&vm, 1, &count);
    if (found != JNI_OK) return failWithCode(request, "Unable to get existing JVM. Error: ", found);
    if (count < 1) vm = nullptr;
  }
  if (!vm) {
    vessa_setResultMessage(request, "No JVM could be found. Create a JVM before using this.");
    return -1;
  }
  jint attached = vm->AttachCurrentThread(reinterpret_cast<void**>(env), nullptr);
  if (attached != JNI_OK) return failWithCode(request, "Unable to AttachCurrentThread. Error: ", attached);
  return 0;
}

// The pending exception after the last step: printed by the VM and cleared.
bool failed(JNIEnv* env) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

jclass findClass(JNIEnv* env, const char* name) {
  jclass c = env->FindClass(name);
  return failed(env) ? nullptr : c;
}

bool bind(JNIEnv* env, jclass c, const JNINativeMethod* table, jint count) {
  if (!c) return false;
  env->RegisterNatives(c, table, count);
  return !failed(env);
}

jfieldID fieldOf(JNIEnv* env, jclass c, const char* name, const char* signature) {
  jfieldID f = env->GetFieldID(c, name, signature);
  return failed(env) ? nullptr : f;
}

jclass globalClass(JNIEnv* env, jclass c) {
  auto g = static_cast<jclass>(env->NewGlobalRef(c));
  return failed(env) ? nullptr : g;
}

}  // namespace

jclass sTokenClass = nullptr;
jfieldID sTokenNativeRefFieldID = nullptr;
jmethodID sTokenConstructorID = nullptr;
jclass sVessaValueClass = nullptr;
jfieldID sVessaValueNameFieldID = nullptr;
jfieldID sVessaValueDataFieldID = nullptr;
jfieldID sVessaValueTypeFieldID = nullptr;
jclass sIntValueClass = nullptr;
jfieldID sIntValueFieldID = nullptr;

JavaVM* currentJavaVM() {
  if (JavaVM* vm = knownVM.load(std::memory_order_acquire)) return vm;
  JavaVM* vm = nullptr;
  jsize count = 0;
  if (JNI_GetCreatedJavaVMs(&vm, 1, &count) != JNI_OK || count < 1 || !vm) return nullptr;
  knownVM.store(vm, std::memory_order_release);
  return vm;
}

JNIEnv* currentThreadEnv() {
  JavaVM* vm = currentJavaVM();
  if (!vm) return nullptr;
  JNIEnv* env = nullptr;
  jint got = vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_4);
  if (got == JNI_EDETACHED) got = vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr);
  return got == JNI_OK ? env : nullptr;
}

bool initialize_native_funcs(JNIEnv* env) {
  if (!bind(env, findClass(env, kJDBCLoaderClassName), loaderMethods, loaderMethodCount)) return false;
  if (!bind(env, findClass(env, kJDBCDataSourceClassName), jdbcDataSourceMethods, jdbcDataSourceMethodCount))
    return false;
  if (!bind(env, findClass(env, kVessaDSModuleClassname), dsmoduleMethods, dsmoduleMethodCount)) return false;
  jclass token = findClass(env, kTokenClassName);
  if (!bind(env, token, vessacallMethods, vessacallMethodCount)) return false;
  if (!(sTokenClass = globalClass(env, token))) return false;
  sTokenNativeRefFieldID = fieldOf(env, token, "nativeRef", "J");
  if (!sTokenNativeRefFieldID) return false;
  sTokenConstructorID = env->GetMethodID(token, "<init>", "()V");
  if (failed(env) || !sTokenConstructorID) return false;
  jclass value = findClass(env, kVessaValueClassName);
  if (!value || !(sVessaValueClass = globalClass(env, value))) return false;
  sVessaValueNameFieldID = fieldOf(env, value, "name", "Ljava/lang/String;");
  sVessaValueDataFieldID = sVessaValueNameFieldID ? fieldOf(env, value, "data", "Ljava/lang/String;") : nullptr;
  sVessaValueTypeFieldID = sVessaValueDataFieldID ? fieldOf(env, value, "type", "I") : nullptr;
  if (!sVessaValueTypeFieldID) return false;
  jclass intValue = findClass(env, kIntValueClassName);
  if (!intValue || !(sIntValueClass = globalClass(env, intValue))) return false;
  sIntValueFieldID = fieldOf(env, intValue, "value", "J");
  return sIntValueFieldID != nullptr;
}

extern "C" {

// java_jvm_create(options...): the VM is made on a thread of its own, since
// the VM refuses or misjudges the stack of a process's first thread; that
// thread leaves the VM again, and the caller attaches.
osError vjapi_java_jvm_create(vessa_request_t_* request, int32_t) {
  int32_t count = 0;
  vessa_getTagParamCount(request, &count);
  std::vector<JavaVMOption> options(static_cast<size_t>(count > 0 ? count : 0));
  for (int32_t i = 0; i < count; ++i) {
    vessa_value_t text{};
    vessa_getTagParam(request, i, &text);
    options[static_cast<size_t>(i)] = {text.name, nullptr};
  }
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_4;
  args.nOptions = count;
  args.options = count > 0 ? options.data() : nullptr;
  args.ignoreUnrecognized = JNI_FALSE;
  jint created = JNI_ERR;
  std::thread maker([&] {
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    created = JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args);
    if (created != JNI_OK) return;
    knownVM.store(vm, std::memory_order_release);
    vm->DetachCurrentThread();
  });
  maker.join();
  if (created < 0) return failWithCode(request, "Unable to create JVM. Error: ", created);
  JNIEnv* env = nullptr;
  if (osError e = attachCallingThread(request, &env)) return e;
  if (!initialize_native_funcs(env)) vessa_log(0, "ERROR: Unable to initialize VJAPI. Check VJAPI9.jar");
  vessa_type_t_* wrapper = createEnvWrapper(env, request);
  return wrapper ? vessa_returnTagValue(request, wrapper) : VESSA_CAPI_INVALID;
}

osError vjapi_java_jvm_getenv(vessa_request_t_* request, int32_t) {
  JNIEnv* env = nullptr;
  if (osError e = attachCallingThread(request, &env)) return e;
  vessa_type_t_* wrapper = createEnvWrapper(env, request);
  return wrapper ? vessa_returnTagValue(request, wrapper) : VESSA_CAPI_INVALID;
}

}  // extern "C"
