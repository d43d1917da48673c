// The parameter shapes of the methods whose IDs the bridge looked up, so
// that a call can refuse a number, truth value or character where the
// method takes an object, which the VM would read as a reference.
#ifndef MODULES_VJAPI9_VESSA9JNI_SIGNATURES_H
#define MODULES_VJAPI9_VESSA9JNI_SIGNATURES_H

#include <jni.h>

#include <vector>

// One flag per parameter: true where the method takes a reference.
using MethodShape = std::vector<bool>;

// Records the shape of a method ID from its JNI signature, once; any thread.
void rememberSignature(jmethodID method, const char* signature);
// The recorded shape, null for an ID the bridge did not look up (one made
// from a reflected method). Records live for the process.
const MethodShape* shapeOf(jmethodID method);

#endif
