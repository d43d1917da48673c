// The C++ peer of bench/jni_calls.vessa: 10^6 CallStaticIntMethodA calls of
// Math.abs inside a local frame, on a VM made with the same options; prints
// the nanoseconds per call over the timed loop.
#include <jni.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace {

long long timeCalls(JNIEnv* env, jclass math, jmethodID abs, int calls) {
  jvalue argument;
  argument.i = -1;
  long long sum = 0;
  auto started = std::chrono::steady_clock::now();
  env->PushLocalFrame(10);
  for (int i = 0; i < calls; ++i) sum += env->CallStaticIntMethodA(math, abs, &argument);
  env->PopLocalFrame(nullptr);
  auto took = std::chrono::steady_clock::now() - started;
  if (sum != calls) std::fprintf(stderr, "wrong sum %lld\n", sum);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(took).count() / calls;
}

}  // namespace

int main() {
  int status = 1;
  // The VM refuses a process's first thread, as the bridge knows.
  std::thread runner([&] {
    JavaVMOption option{const_cast<char*>("-Xrs"), nullptr};
    JavaVMInitArgs args{JNI_VERSION_1_4, 1, &option, JNI_FALSE};
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    if (JNI_CreateJavaVM(&vm, reinterpret_cast<void**>(&env), &args) != JNI_OK) return;
    jclass math = env->FindClass("java/lang/Math");
    jmethodID abs = env->GetStaticMethodID(math, "abs", "(I)I");
    timeCalls(env, math, abs, 100000);
    std::printf("%lld\n", timeCalls(env, math, abs, 1000000));
    status = 0;
  });
  runner.join();
  return status;
}
