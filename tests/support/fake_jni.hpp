// FakeJvm: a Java environment of the tests' own, through which C++ tests call
// the sixteen native methods as the virtual machine would: byte arrays, one
// pending exception, and switches that make NewByteArray or FindClass fail.
// It implements exactly the JNIEnv functions the library uses; any other slot
// ends the process naming its index, so that a new use is noticed. Like
// CheckJNI it records every call JNI does not allow: any call but
// ExceptionCheck made while an exception is pending, and, as -Xcheck:jni
// asks, any call after NewByteArray or FindClass, which may raise whatever
// their arguments, before ExceptionCheck has been asked. A misuse that no
// test took when the FakeJvm goes ends the process, naming the calls.
//
// Nothing here allocates through operator new once made: Java arrays and
// exception texts live in malloc'd or fixed storage, so that a test that
// counts or fails the library's allocations sees the library's alone.
#pragma once

#include <jni.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace vorn::test {

class FakeJvm {
public:
    // How NewByteArray answers: with an array, or with null and an
    // OutOfMemoryError pending, or with null and nothing pending.
    enum class NewArray : uint8_t { Works, RunsOutOfMemory, GivesNull };

    FakeJvm();
    ~FakeJvm();
    FakeJvm(const FakeJvm&) = delete;
    FakeJvm& operator=(const FakeJvm&) = delete;

    JNIEnv* env() noexcept { return &holder_.env; }

    // array makes a Java array holding `bytes`; it lives as long as this.
    jbyteArray array(std::span<const uint8_t> bytes);
    // claimedArray makes a Java array that says it is `length` bytes long
    // and holds none of them: an argument as long as the largest Java array,
    // which no 32-bit process could hold beside a copy. Any region of it read
    // or written leaves ArrayIndexOutOfBoundsException pending, which no call
    // of the library expects.
    jbyteArray claimedArray(jsize length);
    // bytesOf gives the contents of a Java array (none for null).
    std::vector<uint8_t> bytesOf(jbyteArray array) const;

    // throwPending leaves an exception of `className` pending, as a caller's
    // own would be.
    void throwPending(const char* className, const char* message = "");
    bool pending() const noexcept { return pendingClass_ != nullptr; }
    // pendingClass / pendingMessage name the pending exception ("" for none).
    std::string pendingClass() const { return pendingClass_ ? pendingClass_ : ""; }
    std::string pendingMessage() const { return pendingMessage_; }
    // clearPending takes the pending exception away, as Java's catch would.
    void clearPending() noexcept;

    NewArray newArray = NewArray::Works;
    // When set, FindClass finds nothing and leaves NoClassDefFoundError.
    bool findClassFails = false;
    // Where the last SetByteArrayRegion copied from: the library's own copy
    // of a result, which a test can read once the call has returned. A field,
    // not a function, so that reading it calls nothing that would reuse the
    // stack the call left.
    const jbyte* lastRegionSource = nullptr;

    // takeMisuse gives the calls JNI does not allow made since the last
    // takeMisuse, one line per call ("GetArrayLength called with an
    // exception pending"), and forgets them.
    std::vector<std::string> takeMisuse();

private:
    struct JavaArray;
    using Table = std::remove_cv_t<std::remove_pointer_t<decltype(JNIEnv::functions)>>;
    // The environment first, so that a JNIEnv* leads back to its FakeJvm.
    struct Holder {
        JNIEnv env;
        FakeJvm* jvm;
    };
    static FakeJvm& of(JNIEnv* env) noexcept { return *reinterpret_cast<Holder*>(env)->jvm; }
    static JavaArray* arrayOf(jarray array) noexcept { return reinterpret_cast<JavaArray*>(array); }

    static jsize getArrayLength(JNIEnv* env, jarray array);
    static void getByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length, jbyte* into);
    static jbyteArray newByteArray(JNIEnv* env, jsize length);
    static void setByteArrayRegion(JNIEnv* env, jbyteArray array, jsize start, jsize length, const jbyte* from);
    static jboolean exceptionCheck(JNIEnv* env);
    static jclass findClass(JNIEnv* env, const char* name);
    static jint throwNew(JNIEnv* env, jclass type, const char* message);

    JavaArray* newJavaArray(std::size_t length, std::size_t held);
    // region gives the bytes [start, start + length) of `array`, or null with
    // ArrayIndexOutOfBoundsException pending when they lie outside the bytes
    // it holds.
    jbyte* region(jbyteArray array, jsize start, jsize length);
    // noteCall records the call `name` if JNI does not allow it now; a call
    // that may raise whatever its arguments then asks for ExceptionCheck
    // before the next.
    enum class MayRaise : bool { No, Yes };
    void noteCall(const char* name, MayRaise mayRaise = MayRaise::No);

    Table table_;
    Holder holder_;
    JavaArray* arrays_ = nullptr;  // every array made, for release
    const char* pendingClass_ = nullptr;
    char pendingMessage_[256] = {};
    // The call that may have raised and has not been checked since, if any.
    const char* unchecked_ = nullptr;
    // Fixed room, so that recording a call allocates nothing.
    static constexpr std::size_t MAX_RECORDED = 64;
    struct Misuse {
        const char* call;
        const char* pendingClass;  // the exception pending then, or null
        const char* after;         // else the unchecked call before it
    };
    Misuse misuse_[MAX_RECORDED] = {};
    std::size_t misuseCount_ = 0;
};

}  // namespace vorn::test
