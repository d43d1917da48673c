// The Java interface classes the bridge binds, and the native tables of
// the JDBC loader, the JDBC data source, the data-source module and the
// call class, in binding order.
#ifndef MODULES_VJAPI9_JDBCDATASOURCE_H
#define MODULES_VJAPI9_JDBCDATASOURCE_H

#include <jni.h>

inline constexpr const char* kJDBCLoaderClassName = "com/vessasoft/jdbc/JDBCLoader";
inline constexpr const char* kJDBCDataSourceClassName = "com/vessasoft/jdbc/JDBCDataSource";
inline constexpr const char* kVessaDSModuleClassname = "com/vessasoft/vessapro/VessaDSModule";
inline constexpr const char* kTokenClassName = "com/vessasoft/vessapro/VessaCall";
inline constexpr const char* kVessaValueClassName = "com/vessasoft/vessapro/VessaValue";
inline constexpr const char* kIntValueClassName = "com/vessasoft/vessapro/IntValue";

extern const JNINativeMethod loaderMethods[];
extern const jint loaderMethodCount;
extern const JNINativeMethod jdbcDataSourceMethods[];
extern const jint jdbcDataSourceMethodCount;
extern const JNINativeMethod dsmoduleMethods[];
extern const jint dsmoduleMethodCount;
extern const JNINativeMethod vessacallMethods[];
extern const jint vessacallMethodCount;

// The classes and IDs cached by initialize_native_funcs, written once by the
// creating thread before any data-source action and read without a lock.
extern jclass sTokenClass;
extern jfieldID sTokenNativeRefFieldID;
extern jmethodID sTokenConstructorID;
extern jclass sVessaValueClass;
extern jfieldID sVessaValueNameFieldID;
extern jfieldID sVessaValueDataFieldID;
extern jfieldID sVessaValueTypeFieldID;
extern jclass sIntValueClass;
extern jfieldID sIntValueFieldID;

#endif
