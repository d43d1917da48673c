// The 132 member functions of `java_jnienv`, made from the member table,
// and the type's definition callback that adds them.
#include "modules/vjapi9/Vessa9JNI_arrays.h"
#include "modules/vjapi9/Vessa9JNI_calls.h"

extern "C" {

// Each table row becomes one exported function that forwards to its kind template. The jni column
// turns into a member pointer used as a template argument, so a row naming no JNI function fails
// to compile.
#define VJAPI_MEMBER(name, lower, kind, jni, least, reported)                  \
  osError vjapi_jnienv_##lower(vessa_request_t_* request, int32_t) {             \
    return kind<&JNINativeInterface_::jni, least, reported>(request);            \
  }
#include "modules/vjapi9/Vessa9JNI_members.def"
#undef VJAPI_MEMBER

// Every row expands to +1, so three rows would give 0 +1 +1 +1 = 3.
constexpr int kMemberCount = 0
#define VJAPI_MEMBER(name, lower, kind, jni, least, reported) +1
#include "modules/vjapi9/Vessa9JNI_members.def"
#undef VJAPI_MEMBER
    ;
static_assert(kMemberCount == 132, "the environment type has 132 members");

osError vjapi_java_jnienv(vessa_request_t_* request, int32_t) {
  vessa_type_t_* type = nullptr;
  vessa_type_t_* zero = nullptr;
  if (osError e = vessa_typeAllocCustomW(request, &type, u"java_jnienv")) return e;
// The same rows supply both the script-visible name and the function defined above, so the two
// cannot drift apart.
#define VJAPI_MEMBER(name, lower, kind, jni, least, reported) \
  vessa_typeAddTagMember2(request, type, #name, vjapi_jnienv_##lower);
#include "modules/vjapi9/Vessa9JNI_members.def"
#undef VJAPI_MEMBER
  // The data member needs an initial value, here integer 0, allocated before it is added.
  if (osError e = vessa_typeAllocInteger(request, &zero, 0)) return e;
  if (osError e = vessa_typeAddDataMemberW(request, type, u"_private_jnienv_", zero)) return e;
  return vessa_returnTagValue(request, type);
}

}  // extern "C"
