// What the bridge knows of the method and field IDs it looked up or made from
// reflected methods and fields: the class that declares them, whether they
// are static or constructors, their result or field type and which
// parameters take references, of which classes. A call checks its ID, its
// object and its arguments against that, so that a mismatch, which JNI
// leaves undefined and the VM may crash on, is refused instead.
#ifndef MODULES_VJAPI9_VESSA9JNI_SIGNATURES_H
#define MODULES_VJAPI9_VESSA9JNI_SIGNATURES_H

#include <jni.h>

#include <vector>

struct MethodShape {
  jclass owner = nullptr;       // a global reference, kept for the process
  bool isStatic = false;
  bool isConstructor = false;
  char result = 'V';            // the result's (a field's type's) descriptor letter; 'L' for any reference
  std::vector<bool> references;  // per parameter: whether it takes a reference
  // Per reference parameter (for a field, its one value) the class its
  // objects must be of, a global reference kept for the process; null for
  // a primitive or where the VM did not tell.
  std::vector<jclass> classes;
};

// Records a method ID from the class, name and JNI signature it was looked
// up with, once; any thread. Asks the VM for the declaring class and the
// parameters' classes through reflection (nothing pending afterwards), and
// needs the environment for their global references.
void rememberMethod(JNIEnv* env, jmethodID method, jclass owner, const char* name, const char* signature,
                    bool isStatic);
// Records a field ID from the class and JNI signature it was looked up with,
// its declaring class and type asked of the VM likewise.
void rememberField(JNIEnv* env, jfieldID field, jclass owner, const char* signature, bool isStatic);
// Records an ID made from a reflected method or field, from what the VM
// tells of it through reflection.
void rememberReflected(JNIEnv* env, const void* id, jobject reflected, bool isMethod);
// The record of a method ID, null for one the bridge neither looked up nor
// made from a reflected method. Records live for the process.
const MethodShape* shapeOf(const void* id);
// The record of a field ID for a holder: the record of the class that
// declares the field among the holder's class and superclasses (isClass:
// the holder is a class, it and its superclasses). Null with *known false
// for an ID the bridge has no record of, with *known true when none fits.
const MethodShape* fieldShapeOf(JNIEnv* env, const void* field, jobject holder, bool isClass, bool* known);

#endif
