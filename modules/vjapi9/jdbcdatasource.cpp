// The natives of the Java interface classes as they stand until JDBC data
// sources are served: every call-class native answers that its object has
// no request (-11000), the connection and query natives null, the two
// registrations nothing; and java_jdbc_load, which has no loader to run.
#include "modules/vjapi9/jdbcdatasource.h"

#include "modules/vjapi9/vjapi9.h"

namespace {

constexpr jint kNoRequest = -11000;

// One function per parameter shape of the call class's natives, String and
// other object parameters alike passed as object references.
jint JNICALL noRequestI(JNIEnv*, jobject, jint) { return kNoRequest; }
jint JNICALL noRequestO(JNIEnv*, jobject, jobject) { return kNoRequest; }
jint JNICALL noRequestOO(JNIEnv*, jobject, jobject, jobject) { return kNoRequest; }
jint JNICALL noRequestOOO(JNIEnv*, jobject, jobject, jobject, jobject) { return kNoRequest; }
jint JNICALL noRequestIO(JNIEnv*, jobject, jint, jobject) { return kNoRequest; }
jint JNICALL noRequestOIII(JNIEnv*, jobject, jobject, jint, jint, jint) { return kNoRequest; }
jint JNICALL noRequestOIIIO(JNIEnv*, jobject, jobject, jint, jint, jint, jobject) { return kNoRequest; }
jint JNICALL noRequest(JNIEnv*, jobject) { return kNoRequest; }
jobject JNICALL noConnection(JNIEnv*, jobject) { return nullptr; }
jobjectArray JNICALL noRows(JNIEnv*, jclass, jstring) { return nullptr; }
void JNICALL noJDBCModule(JNIEnv*, jobject, jstring, jstring, jint) {}
void JNICALL noDSModule(JNIEnv*, jobject, jstring, jstring, jint, jstring, jstring) {}

template <typename F>
void* native(F* function) {
  return reinterpret_cast<void*>(function);
}

#define VV "Lcom/vessasoft/vessapro/VessaValue;"
#define IV "Lcom/vessasoft/vessapro/IntValue;"
#define STR "Ljava/lang/String;"

}  // namespace

const JNINativeMethod loaderMethods[] = {
    {const_cast<char*>("StoreManExecute"), const_cast<char*>("(" STR ")[[" STR), native(noRows)},
};
const jint loaderMethodCount = 1;

const JNINativeMethod jdbcDataSourceMethods[] = {
    {const_cast<char*>("registerJDBCModule"), const_cast<char*>("(" STR STR "I)V"), native(noJDBCModule)},
};
const jint jdbcDataSourceMethodCount = 1;

const JNINativeMethod dsmoduleMethods[] = {
    {const_cast<char*>("registerDSModule"), const_cast<char*>("(" STR STR "I" STR STR ")V"), native(noDSModule)},
};
const jint dsmoduleMethodCount = 1;

#define CALL_NATIVE(name, signature, function) {const_cast<char*>(name), const_cast<char*>(signature), native(function)}
const JNINativeMethod vessacallMethods[] = {
    CALL_NATIVE("setResultCode", "(I)I", noRequestI),
    CALL_NATIVE("setResultMessage", "(" STR ")I", noRequestO),
    CALL_NATIVE("addDataSourceResult", "(" STR ")I", noRequestO),
    CALL_NATIVE("getDataSourceName", "(" VV IV VV ")I", noRequestOOO),
    CALL_NATIVE("getTableName", "(" VV ")I", noRequestO),
    CALL_NATIVE("getSchemaName", "(" VV ")I", noRequestO),
    CALL_NATIVE("getDataHost", "(" VV VV ")I", noRequestOO),
    CALL_NATIVE("getDataHost", "(" VV VV VV ")I", noRequestOOO),
    CALL_NATIVE("getDataHostID", "(" IV ")I", noRequestO),
    CALL_NATIVE("getSkipRows", "(" IV ")I", noRequestO),
    CALL_NATIVE("getMaxRows", "(" IV ")I", noRequestO),
    CALL_NATIVE("getRowID", "(" IV ")I", noRequestO),
    CALL_NATIVE("setRowID", "(I)I", noRequestI),
    CALL_NATIVE("getPrimaryKeyColumn", "(" VV ")I", noRequestO),
    CALL_NATIVE("getPrimaryKeyColumn2", "(I" VV ")I", noRequestIO),
    CALL_NATIVE("getInputColumnCount", "(" IV ")I", noRequestO),
    CALL_NATIVE("getSortColumnCount", "(" IV ")I", noRequestO),
    CALL_NATIVE("getInputColumn", "(I" VV ")I", noRequestIO),
    CALL_NATIVE("getSortColumn", "(I" VV ")I", noRequestIO),
    CALL_NATIVE("findInputColumn", "(" STR VV ")I", noRequestOO),
    CALL_NATIVE("getLogicalOp", "(" IV ")I", noRequestO),
    CALL_NATIVE("getReturnColumnCount", "(" IV ")I", noRequestO),
    CALL_NATIVE("getReturnColumn", "(I" VV ")I", noRequestIO),
    CALL_NATIVE("addColumnInfo", "(" STR "III)I", noRequestOIII),
    CALL_NATIVE("addColumnInfo2", "(" STR "III[" STR ")I", noRequestOIIIO),
    CALL_NATIVE("addResultRow", "([" STR ")I", noRequestO),
    CALL_NATIVE("addResultRow", "([[B)I", noRequestO),
    CALL_NATIVE("setNumRowsFound", "(I)I", noRequestI),
    CALL_NATIVE("getDataSourceModuleName", "(" VV ")I", noRequestO),
    CALL_NATIVE("getDSConnection", "()Ljava/lang/Object;", noConnection),
    CALL_NATIVE("setDSConnection", "(Ljava/lang/Object;)I", noRequestO),
    CALL_NATIVE("setActionStatement", "(" STR ")I", noRequestO),
    CALL_NATIVE("getIsStatementOnly", "()I", noRequest),
};
const jint vessacallMethodCount = sizeof(vessacallMethods) / sizeof(vessacallMethods[0]);
static_assert(sizeof(vessacallMethods) / sizeof(vessacallMethods[0]) == 33);
#undef CALL_NATIVE
#undef VV
#undef IV
#undef STR

extern "C" osError vjapi_java_jdbc_load(vessa_request_t_*, int32_t) { return kNoRequest; }
