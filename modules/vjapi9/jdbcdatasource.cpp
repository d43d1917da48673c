// Data sources written in Java: registerJDBCModule keeps a record of the
// object and its action method in a registry the bridge owns for the
// process, and registers one data source per record; each action runs the
// Java method with a fresh call object whose nativeRef is cleared again
// when the method returns.
#include "modules/vjapi9/jdbcdatasource.h"

#include "modules/vjapi9/jdbc_text.h"
#include "modules/vjapi9/vjapi9.h"

#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace {

constexpr osError kUnsupported = -9956;

struct jdbcdatasource_info_t {
  JavaVM* vm;
  jobject object;  // a global reference, kept for the process
  jmethodID method;
  std::string name;  // modified UTF-8, at full length
};

// Registrations are never removed, so the records live as long as the
// process; a deque keeps their addresses while it grows.
std::mutex registryLock;
std::deque<std::unique_ptr<jdbcdatasource_info_t>> registry;

jobject buildVessaValue(JNIEnv* env, const vessa_value_t* value) {
  jstring name = value->name ? stringOfUtf8(env, value->name, value->nameLength) : nullptr;
  bool shared = value->data && value->data == value->name;
  jstring data = value->data && !shared ? stringOfUtf8(env, value->data, value->dataLength) : nullptr;
  jmethodID constructor =
      env->ExceptionCheck() ? nullptr
                            : env->GetMethodID(sVessaValueClass, "<init>", "(Ljava/lang/String;Ljava/lang/String;I)V");
  jobject made = constructor ? env->NewObject(sVessaValueClass, constructor, name, shared ? name : data,
                                              static_cast<jint>(value->type))
                             : nullptr;
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  if (name) env->DeleteLocalRef(name);
  if (data) env->DeleteLocalRef(data);
  return made;
}

jint executeAction(JNIEnv* env, const jdbcdatasource_info_t& record, vessa_request_t_* request,
                   datasource_action_t action, jobject value) {
  jobject call = env->NewObject(sTokenClass, sTokenConstructorID);
  if (!call) {
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    return -1;
  }
  env->SetLongField(call, sTokenNativeRefFieldID, static_cast<jlong>(reinterpret_cast<intptr_t>(request)));
  jint result = env->CallIntMethod(record.object, record.method, call, action, value);
  if (env->ExceptionCheck()) env->ExceptionDescribe();
  // A call object Java kept must not reach the request after it ends.
  env->SetLongField(call, sTokenNativeRefFieldID, 0);
  env->DeleteLocalRef(call);
  return result;
}

// A data-source worker stays attached between actions: attaching makes a
// Java thread object each time, which costs more than a short query. The
// worker detaches when its thread ends.
struct WorkerAttachment {
  JavaVM* vm = nullptr;
  ~WorkerAttachment() {
    if (vm) vm->DetachCurrentThread();
  }
};
thread_local WorkerAttachment workerAttachment;

osError ds_func(const jdbcdatasource_info_t& record, vessa_request_t_* request, datasource_action_t action,
                const vessa_value_t* value) {
  JNIEnv* env = nullptr;
  jint got = record.vm->GetEnv(reinterpret_cast<void**>(&env), 0x10004);
  if (got == JNI_EDETACHED) {
    if (record.vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) return kUnsupported;
    workerAttachment.vm = record.vm;
  } else if (got != JNI_OK) {
    return kUnsupported;
  }
  if (!env) return kUnsupported;
  StPendingAside aside(env);
  StLocalFrame frame(env);
  jobject actionValue = buildVessaValue(env, value);
  jint result = executeAction(env, record, request, action, actionValue);
  if (actionValue) env->DeleteLocalRef(actionValue);
  int64_t connection = 0;
  if (action == datasourceCloseConnection && !vessa_getDSConnection(request, &connection) && connection) {
    env->DeleteGlobalRef(reinterpret_cast<jobject>(static_cast<intptr_t>(connection)));
    vessa_setDSConnection(request, 0);
  }
  return result;
}

osError s_ds_func(vessa_request_t_* request, datasource_action_t action, const vessa_value_t* value) {
  void* data = nullptr;
  if (vessa_getDSUserData(request, &data) || !data) return kUnsupported;
  return ds_func(*static_cast<const jdbcdatasource_info_t*>(data), request, action, value);
}

// Holds a string's modified UTF-8 text for the scope.
class UtfChars {
 public:
  UtfChars(JNIEnv* env, jstring text) : env_(env), text_(text), chars_(env->GetStringUTFChars(text, nullptr)) {}
  ~UtfChars() {
    if (chars_) env_->ReleaseStringUTFChars(text_, chars_);
  }
  UtfChars(const UtfChars&) = delete;
  UtfChars& operator=(const UtfChars&) = delete;
  const char* get() const { return chars_; }

 private:
  JNIEnv* env_;
  jstring text_;
  const char* chars_;
};

void JNICALL registerJDBCModule(JNIEnv* env, jobject self, jstring name, jstring methodName, jint flags) {
  if (!name || !methodName) return;
  jclass base = env->FindClass(kJDBCDataSourceClassName);
  if (!base) {
    env->ExceptionClear();
    return;
  }
  UtfChars nameText(env, name), methodText(env, methodName);
  if (!nameText.get() || !methodText.get()) {
    env->ExceptionClear();
    return;
  }
  jclass own = env->GetObjectClass(self);
  if (!env->IsAssignableFrom(own, base)) return;
  jmethodID method = env->GetMethodID(own, methodText.get(),
                                      "(Lcom/vessasoft/vessapro/VessaCall;ILcom/vessasoft/vessapro/VessaValue;)I");
  // A missing method leaves NoSuchMethodError pending: the registration
  // ends quietly, as if it had found nothing.
  if (!method) {
    env->ExceptionClear();
    return;
  }
  std::u16string wide;
  if (!utf16OfString(env, name, &wide)) return;
  auto record = std::make_unique<jdbcdatasource_info_t>();
  env->GetJavaVM(&record->vm);
  record->object = env->NewGlobalRef(self);
  record->method = method;
  record->name = nameText.get();
  // Kept only once registered; until then the record is this call's, and
  // the runtime reaches it only through a registration that succeeded.
  if (vessa_registerDSModule2W(wide.c_str(), s_ds_func, flags, record.get(), nullptr) != 0) {
    vessa_log(0, "    Failed to register JDBC datasource %s\n", record->name.c_str());
    env->DeleteGlobalRef(record->object);
    return;
  }
  std::lock_guard<std::mutex> lock(registryLock);
  registry.push_back(std::move(record));
}

void JNICALL registerDSModule(JNIEnv*, jobject, jstring, jstring, jint, jstring, jstring) {}

template <typename F>
void* native(F* function) {
  return reinterpret_cast<void*>(function);
}

#define STR "Ljava/lang/String;"

}  // namespace

const JNINativeMethod jdbcDataSourceMethods[] = {
    {const_cast<char*>("registerJDBCModule"), const_cast<char*>("(" STR STR "I)V"), native(registerJDBCModule)},
};
const jint jdbcDataSourceMethodCount = 1;

const JNINativeMethod dsmoduleMethods[] = {
    {const_cast<char*>("registerDSModule"), const_cast<char*>("(" STR STR "I" STR STR ")V"), native(registerDSModule)},
};
const jint dsmoduleMethodCount = 1;
#undef STR
