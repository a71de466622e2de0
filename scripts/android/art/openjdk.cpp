// The stand-in for libopenjdk.so that ART loads at start-up: on a device
// that library holds libcore's natives; here it holds the few the stub boot
// class path declares (scripts/android/art/stubs.py), each calling into ART
// as ART's own openjdkjvm does: loading a JNI library for
// System.loadLibrary, starting a thread for Thread.start, and writing a
// string to a file descriptor for System.out and System.err.
#include <jni.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace art {
// The two entry points of libart.so that openjdkjvm calls, declared as ART
// 11 defines them; JavaVMExt derives from JavaVM alone, so the JavaVM a
// JNIEnv gives is the JavaVMExt.
class JavaVMExt {
public:
    bool LoadNativeLibrary(JNIEnv* env, const std::string& path, jobject class_loader, jclass caller_class,
                           std::string* error_msg);
};
class Thread {
public:
    static void CreateNativeThread(JNIEnv* env, jobject peer, size_t stack_size, bool daemon);
};
}  // namespace art

namespace {

// Runtime.nativeLoad: null on success, else ART's reason.
jstring nativeLoad(JNIEnv* env, jclass, jstring filename, jobject loader, jclass caller) {
    const char* chars = env->GetStringUTFChars(filename, nullptr);
    if (chars == nullptr) return nullptr;
    const std::string path(chars);
    env->ReleaseStringUTFChars(filename, chars);
    JavaVM* vm = nullptr;
    env->GetJavaVM(&vm);
    std::string error;
    if (reinterpret_cast<art::JavaVMExt*>(vm)->LoadNativeLibrary(env, path, loader, caller, &error)) return nullptr;
    // A JNI_OnLoad may have left an exception, which NewStringUTF must not meet.
    env->ExceptionClear();
    return env->NewStringUTF(error.c_str());
}

void nativeCreate(JNIEnv* env, jclass, jobject thread, jlong stackSize, jboolean daemon) {
    art::Thread::CreateNativeThread(env, thread, static_cast<size_t>(stackSize), daemon == JNI_TRUE);
}

// PrintStream.write: the string's modified UTF-8, which is plain ASCII for
// everything the driver prints, in one write so that lines of several
// threads do not interleave.
void writeString(JNIEnv* env, jclass, jint fd, jstring text) {
    const jsize length = env->GetStringUTFLength(text);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    env->GetStringUTFRegion(text, 0, env->GetStringLength(text), bytes.data());
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

bool registerNatives(JNIEnv* env, const char* className, const JNINativeMethod* methods, jint count) {
    // The runtime checks that start-up leaves no local reference behind.
    jclass c = env->FindClass(className);
    if (c == nullptr) return false;
    const bool registered = env->RegisterNatives(c, methods, count) == JNI_OK;
    env->DeleteLocalRef(c);
    return registered;
}

}  // namespace

extern "C" JNIEXPORT jint JNI_OnLoad(JavaVM* vm, void*) {
    JNIEnv* env = nullptr;
    if (vm->GetEnv(reinterpret_cast<void**>(&env), JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
    const JNINativeMethod runtime[] = {
        {"nativeLoad", "(Ljava/lang/String;Ljava/lang/ClassLoader;Ljava/lang/Class;)Ljava/lang/String;",
         reinterpret_cast<void*>(nativeLoad)}};
    const JNINativeMethod thread[] = {
        {"nativeCreate", "(Ljava/lang/Thread;JZ)V", reinterpret_cast<void*>(nativeCreate)}};
    const JNINativeMethod printStream[] = {
        {"write", "(ILjava/lang/String;)V", reinterpret_cast<void*>(writeString)}};
    if (!registerNatives(env, "java/lang/Runtime", runtime, 1) || !registerNatives(env, "java/lang/Thread", thread, 1) ||
        !registerNatives(env, "java/io/PrintStream", printStream, 1)) {
        return JNI_ERR;
    }
    return JNI_VERSION_1_6;
}
