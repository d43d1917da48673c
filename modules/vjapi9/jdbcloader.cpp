// java_jdbc_load, which records the configuration database's path and runs
// the Java loader, and the loader's StoreManExecute, which runs one
// statement on that database and answers its rows as strings.
#include "modules/vjapi9/jdbcdatasource.h"

#include "modules/vjapi9/vjapi9.h"

#include <sqlite3.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

// The path, replaced by each load with a path; a replaced copy is kept, so
// a StoreManExecute that read it still holds a valid text.
std::atomic<const std::u16string*> JDBCConfigDB{nullptr};

// Hands the code back unchanged, so a caller can set the message and leave in one statement. An
// empty message leaves the request's result message alone.
osError failWith(vessa_request_t_* request, osError code, const std::string& message) {
  if (!message.empty()) vessa_setResultMessage(request, message.c_str());
  return code;
}

// Prints and clears a pending exception; true when there was one.
bool raised(JNIEnv* env) {
  // JNI allows few calls while an exception is pending, so the callers here test this after a step
  // that can throw and before the next one.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

// The loader's argument: the strings of a staticarray, else null; false
// when the VM threw while making them.
bool loaderArguments(JNIEnv* env, vessa_request_t_* request, vessa_type_t_* given, jobjectArray* out) {
  *out = nullptr;
  // A nonzero answer from vessa_typeIsA means the value is not an array. A missing or different
  // value is thus no error: the loader is called with null.
  if (!given || vessa_typeIsA(request, given, VESSA_TYPE_ARRY)) return true;
  int32_t size = 0;
  vessa_arrayGetSize(request, given, &size);
  jclass stringClass = env->FindClass("java/lang/String");
  *out = stringClass ? env->NewObjectArray(size, stringClass, nullptr) : nullptr;
  if (raised(env) || !*out) return false;
  for (int32_t i = 0; i < size; ++i) {
    vessa_type_t_* element = nullptr;
    // Made anew for each element, so one that cannot be read does not take over the text of the
    // element before it.
    vessa_value_w_t text{};
    if (!vessa_arrayGetElement(request, given, i, &element) && element) vessa_typeGetStringW(request, element, &text);
    jstring s = env->NewString(reinterpret_cast<const jchar*>(text.name), static_cast<jsize>(text.nameLength));
    // The first test keeps the store from running with an exception pending from NewString, and
    // the second catches one thrown by the store itself.
    if (!raised(env)) env->SetObjectArrayElement(*out, i, s);
    if (raised(env)) return false;
    // The array now holds the string. Dropping the local reference keeps their number constant
    // however long the array is.
    env->DeleteLocalRef(s);
  }
  return true;
}

// Answers null without a recorded path, without a statement or when a step fails. A statement that
// succeeds without rows answers an empty outer array instead, so Java can tell the two apart.
jobjectArray JNICALL StoreManExecute(JNIEnv* env, jclass, jstring statement) {
  const std::u16string* path = JDBCConfigDB.load(std::memory_order_acquire);
  if (!path || !statement) return nullptr;
  jsize length = env->GetStringLength(statement);
  const jchar* units = env->GetStringChars(statement, nullptr);
  if (!units) return nullptr;
  std::vector<std::vector<std::u16string>> rows;
  bool ok = false;
  sqlite3* db = nullptr;
  if (sqlite3_open16(path->c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* step = nullptr;
    // SQLite takes the length in bytes, while JNI counts UTF-16 units: 10 units are passed as 20.
    // The tail pointer is null, so just the first statement in the text is run.
    if (sqlite3_prepare16_v2(db, units, static_cast<int>(length) * 2, &step, nullptr) == SQLITE_OK && step) {
      int result;
      while ((result = sqlite3_step(step)) == SQLITE_ROW) {
        int columns = sqlite3_column_count(step);
        auto& row = rows.emplace_back();
        for (int c = 0; c < columns; ++c) {
          // The text is asked for before its size, because this call converts the column to UTF-16
          // and the size must be that of the converted form. Three units are 6 bytes, halved to 3
          // again. An SQL NULL becomes an empty string, so Java cannot tell it from empty text.
          auto* text = static_cast<const char16_t*>(sqlite3_column_text16(step, c));
          row.emplace_back(text ? text : u"", text ? static_cast<size_t>(sqlite3_column_bytes16(step, c)) / 2 : 0);
        }
      }
      // A step that failed part-way answers nothing rather than the rows
      // before the failure.
      ok = result == SQLITE_DONE;
    } else if (!step) {
      // A text with nothing but blanks or comments prepares without error and yields no statement,
      // which counts as success with no rows. A syntax error also leaves step null, but then the
      // error code is set and ok stays false.
      ok = sqlite3_errcode(db) == SQLITE_OK;
    }
    sqlite3_finalize(step);
  }
  // Outside the test on opening, because SQLite usually hands out a handle even when the open
  // fails, and it has to be closed too. A null handle is ignored.
  sqlite3_close_v2(db);
  env->ReleaseStringChars(statement, units);
  // No Java object is made until the statement has finished and the database is closed, so the
  // results below come from the copied rows alone.
  if (!ok || env->ExceptionCheck()) return nullptr;
  // The outer array's elements are themselves string arrays, hence the array descriptor as the
  // class name.
  jclass rowClass = env->FindClass("[Ljava/lang/String;");
  jclass stringClass = rowClass && !env->ExceptionCheck() ? env->FindClass("java/lang/String") : nullptr;
  jobjectArray result = stringClass ? env->NewObjectArray(static_cast<jsize>(rows.size()), rowClass, nullptr) : nullptr;
  // From here on an exception is left pending on return, so it reaches the Java caller.
  if (env->ExceptionCheck()) return nullptr;
  for (size_t r = 0; result && r < rows.size(); ++r) {
    jobjectArray row = env->NewObjectArray(static_cast<jsize>(rows[r].size()), stringClass, nullptr);
    if (env->ExceptionCheck() || !row) return nullptr;
    for (size_t c = 0; c < rows[r].size(); ++c) {
      jstring s = env->NewString(reinterpret_cast<const jchar*>(rows[r][c].data()), static_cast<jsize>(rows[r][c].size()));
      if (env->ExceptionCheck() || !s) return nullptr;
      env->SetObjectArrayElement(row, static_cast<jsize>(c), s);
      if (env->ExceptionCheck()) return nullptr;
      // Without this, 1000 rows of 10 columns would hold 10,000 local references until the native
      // returns.
      env->DeleteLocalRef(s);
    }
    env->SetObjectArrayElement(result, static_cast<jsize>(r), row);
    if (env->ExceptionCheck()) return nullptr;
    env->DeleteLocalRef(row);
  }
  return result;
}

template <typename F>
void* native(F* function) {
  return reinterpret_cast<void*>(function);
}

}  // namespace

const JNINativeMethod loaderMethods[] = {
    {const_cast<char*>("StoreManExecute"), const_cast<char*>("(Ljava/lang/String;)[[Ljava/lang/String;"),
     native(StoreManExecute)},
};
const jint loaderMethodCount = 1;

// Records the path, finds the running VM, then makes a loader object and calls its
// registerVessaModule. An empty path answers 0 before anything is recorded or run. A failure after
// the store leaves the new path in place.
extern "C" osError vjapi_java_jdbc_load(vessa_request_t_* request, int32_t) {
  vessa_value_w_t path{};
  if (osError code = vessa_getTagParamW(request, 0, &path)) return code;
  if (!path.nameLength) return 0;
  vessa_type_t_* arguments = nullptr;
  // The second parameter is optional: its result code is not looked at, and arguments stays null
  // when nothing was given.
  vessa_getTagParam2(request, 1, &arguments);
  // Stored before any Java code runs, so a StoreManExecute called from within the loader already
  // finds the path. The release order pairs with the acquire load there and makes the string's
  // contents visible along with the pointer.
  JDBCConfigDB.store(new std::u16string(path.name, path.nameLength), std::memory_order_release);

  JavaVM* vm = nullptr;
  jsize found = 0;
  // The call can succeed and still find no VM, which is why found is tested separately below.
  if (jint code = JNI_GetCreatedJavaVMs(&vm, 1, &found))
    return failWith(request, code, "Unable to get existing JVM. Error: " + std::to_string(code));
  if (!found || !vm) return failWith(request, -1, "No JVM could be found. Create a JVM before using this.");
  JNIEnv* env = nullptr;
  // On a thread that is already attached this just yields its environment.
  if (jint code = vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr))
    return failWith(request, code, "Unable to AttachCurrentThread. Error: " + std::to_string(code));
  StPendingAside aside(env);
  StLocalFrame frame(env);

  jclass loader = env->FindClass(kJDBCLoaderClassName);
  if (raised(env) || !loader) return failWith(request, -1, "Could not find JDBCLoader class");
  jmethodID constructor = env->GetMethodID(loader, "<init>", "()V");
  if (raised(env) || !constructor) return failWith(request, -1, "Could not find JDBCLoader.<init>");
  jobject instance = env->NewObject(loader, constructor);
  if (raised(env) || !instance) return failWith(request, -1, "Could not create JDBCLoader instance");
  jmethodID registerModule = env->GetMethodID(loader, "registerVessaModule", "([Ljava/lang/String;)V");
  if (raised(env) || !registerModule) return failWith(request, -1, "Could not find JDBCLoader.registerVessaModule");
  jobjectArray strings = nullptr;
  if (!loaderArguments(env, request, arguments, &strings)) return -1;
  env->CallVoidMethod(instance, registerModule, strings);
  if (raised(env)) return failWith(request, -1, "Could not call JDBCLoader.registerVessaModule");
  return vessa_returnTagValueBoolean(request, 1);
}
