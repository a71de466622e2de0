// The sixteen native methods of com.tovanpasswords.sync.VornNoiseNative. Each
// is a thin frame: nothing with a Java exception pending, else convert the
// Java arguments, run one operation, convert the outcome or throw it. The
// registry lock is taken only inside withSession, so Java is never called
// while it is held.
#include <cxxabi.h>
#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string_view>
#include <typeinfo>

#include "base/fatal.hpp"
#include "boundary/java_bytes.hpp"
#include "common/texts.hpp"
#include "operations/array_call.hpp"
#include "operations/operations.hpp"
#include "registry/registry.hpp"
#include "setup/construction.hpp"

namespace vorn {
namespace {

// endNaming ends the process through the fatal path for a C++ exception of
// `type` (null when unknown) that no frame may let through, naming the type
// and `what`, or saying that it is no std::exception when `what` is null.
// The text is built in room of its own, since memory may be exhausted; the
// name is demangled only if the demangler finds memory for it.
[[noreturn, gnu::cold]] void endNaming(const std::type_info* type, const char* what) noexcept {
    int status = 0;
    const std::unique_ptr<char, decltype(&std::free)> readable(
        type != nullptr ? abi::__cxa_demangle(type->name(), nullptr, nullptr, &status) : nullptr, &std::free);
    const char* name = readable ? readable.get() : type != nullptr ? type->name() : "an exception of unknown type";
    char text[512];
    std::snprintf(text, sizeof text, "a C++ exception reached the JNI boundary: %s%s%s", name,
                  what != nullptr ? ": " : ", not a std::exception", what != nullptr ? what : "");
    fatalInvariant(text);
}

// endForException ends the process for the C++ exception that a frame's
// catch is handling: std::bad_alloc itself as memory exhaustion; every other
// exception, std::bad_array_new_length (a length computed wrong, not memory
// run out) among them, as a broken invariant named by endNaming.
[[noreturn, gnu::cold, gnu::noinline]] void endForException() noexcept {
    try {
        throw;
    } catch (const std::exception& e) {
        if (typeid(e) == typeid(std::bad_alloc)) fatalInvariant("memory exhausted: an allocation failed");
        endNaming(&typeid(e), e.what());
    } catch (...) {
        endNaming(abi::__cxa_current_exception_type(), nullptr);
    }
}

// guarded runs a frame and gives its value. No C++ exception may reach Java.
// The only one the library's code can meet is std::bad_alloc, from an
// allocation of the standard library's (a message's text, a node of the
// registry's map, an engine object): memory exhaustion, which ends the
// process through the fatal path as it does for the library's own buffers.
// Any other is a bug, which ends it too, named. The exception has unwound
// the frame by then, releasing the registry lock.
template <class Frame>
auto guarded(Frame frame) noexcept -> decltype(frame()) {
    try {
        return frame();
    } catch (...) {
        endForException();
    }
}

// javaFrame runs, through guarded, the frame of a method that calls Java.
// JNI allows only a few calls while an exception is pending, and CheckJNI
// ends the process at any other, so with one pending on entry the frame is
// not run: the method gives its failure value (0, null or nothing) having
// called nothing but ExceptionCheck, the caller's exception is what Java
// sees, and no session changes.
template <class Frame>
auto javaFrame(JNIEnv* env, Frame frame) noexcept -> decltype(frame()) {
    using Value = decltype(frame());
    if (env->ExceptionCheck()) return Value();
    return guarded(frame);
}

// raise throws `error` in Java and gives the failure value of the frame's
// return type: 0 for a handle, null for an array. It takes the error by
// value, moved out of its result, and out of line: no frame's result then
// has its address taken, so the compiler keeps a result's state in a
// register along the path that succeeds.
template <class T>
[[gnu::cold, gnu::noinline]] T raise(JNIEnv* env, NativeError error) noexcept {
    throwNativeError(env, error);
    return T();
}

// Creation: one creation method without its test variant. The labels name
// its key arguments in the method's order; the test variant takes one more,
// the fixed ephemeral private key.
struct Creation {
    std::array<std::string_view, 3> labels;
    std::size_t keyCount;
    std::string_view ephemeralLabel;
    NativeResult<NoiseSession> (*build)(std::span<const std::span<const uint8_t>> keys, OptionalKey ephemeral);
};

constexpr Creation KK_INITIATOR{
    {KeyLabel::LOCAL_PRIVATE, KeyLabel::LOCAL_PUBLIC, KeyLabel::RESPONDER_PUBLIC}, 3, KeyLabel::INITIATOR_EPHEMERAL,
    [](auto keys, OptionalKey ephemeral) { return createKkInitiator(keys[0], keys[1], keys[2], ephemeral); }};
constexpr Creation KK_RESPONDER{
    {KeyLabel::LOCAL_PRIVATE, KeyLabel::LOCAL_PUBLIC, KeyLabel::INITIATOR_PUBLIC}, 3, KeyLabel::RESPONDER_EPHEMERAL,
    [](auto keys, OptionalKey ephemeral) { return createKkResponder(keys[0], keys[1], keys[2], ephemeral); }};
constexpr Creation NK_INITIATOR{{KeyLabel::RESPONDER_PUBLIC}, 1, KeyLabel::INITIATOR_EPHEMERAL,
                                [](auto keys, OptionalKey ephemeral) { return createNkInitiator(keys[0], ephemeral); }};
constexpr Creation NK_RESPONDER{
    {KeyLabel::LOCAL_PRIVATE, KeyLabel::LOCAL_PUBLIC}, 2, KeyLabel::RESPONDER_EPHEMERAL,
    [](auto keys, OptionalKey ephemeral) { return createNkResponder(keys[0], keys[1], ephemeral); }};

// createFrame converts the key arguments left to right, then the fixed
// ephemeral key of a test variant, builds the session and hands it to the
// registry, giving its new handle; or throws the first failure and gives 0,
// having built nothing and used up no handle number.
jlong createFrame(JNIEnv* env, const Creation& creation, std::initializer_list<jbyteArray> arrays,
                  std::optional<jbyteArray> ephemeralArray = std::nullopt) {
    KeyArguments arguments(env);
    std::array<std::span<const uint8_t>, 3> keys;
    for (std::size_t i = 0; i < creation.keyCount; ++i) {
        keys[i] = arguments.take(std::data(arrays)[i], creation.labels[i]);
    }
    OptionalKey ephemeral;
    if (ephemeralArray) ephemeral = arguments.take(*ephemeralArray, creation.ephemeralLabel);
    if (auto& failed = arguments.failure()) return raise<jlong>(env, std::move(*failed));
    NativeResult<NoiseSession> session = creation.build(std::span(keys).first(creation.keyCount), ephemeral);
    if (!session) return raise<jlong>(env, std::move(session).error());
    return insertSession(std::move(session).value());
}

// arrayFrame runs Op on the session under `handle`. The argument is copied
// and the result array made before the registry is consulted: once the
// operation has changed the session nothing may fail any more, or the change
// would be lost to the caller (a consumed nonce, a handshake step taken).
template <class Op>
jbyteArray arrayFrame(JNIEnv* env, jlong handle, jbyteArray array) {
    auto length = javaArrayLength(env, array, Op::LABEL);
    if (!length) [[unlikely]] return raise<jbyteArray>(env, std::move(length).error());
    ArrayCall<Op> call(*length);
    fromJavaBytes(env, array, call.argument());
    auto result = newJavaBytes(env, call.resultLength());
    if (!result) [[unlikely]] return raise<jbyteArray>(env, std::move(result).error());
    auto output = withSession(handle, [&](NoiseSession& session) { return call.run(session); });
    if (!output) [[unlikely]] return raise<jbyteArray>(env, std::move(output).error());
    toJavaBytes(env, *result, *output);
    return *result;
}

// rekeyFrame runs `rekey` on the session under `handle` and throws its
// failure, if any.
void rekeyFrame(JNIEnv* env, jlong handle, NativeResult<void> (*rekey)(NoiseSession&)) {
    auto outcome = withSession(handle, rekey);
    if (!outcome) raise<void>(env, std::move(outcome).error());
}

jbyteArray hashFrame(JNIEnv* env, jlong handle) {
    auto result = newJavaBytes(env, noise::HASHLEN);
    if (!result) [[unlikely]] return raise<jbyteArray>(env, std::move(result).error());
    Secret<noise::HASHLEN> hash;
    auto copied = withSession(handle, [&](NoiseSession& session) { return handshakeHash(session, hash.span()); });
    if (!copied) [[unlikely]] return raise<jbyteArray>(env, std::move(copied).error());
    toJavaBytes(env, *result, hash.span());
    return *result;
}

}  // namespace

// C linkage gives these their plain names, inside the namespace as outside.
extern "C" {

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiator(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic) noexcept {
    return javaFrame(env, [&] { return createFrame(env, KK_INITIATOR, {localPrivate, localPublic, responderPublic}); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic,
    jbyteArray ephemeralPrivate) noexcept {
    return javaFrame(env, [&] {
        return createFrame(env, KK_INITIATOR, {localPrivate, localPublic, responderPublic}, ephemeralPrivate);
    });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic) noexcept {
    return javaFrame(env, [&] { return createFrame(env, KK_RESPONDER, {localPrivate, localPublic, initiatorPublic}); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic,
    jbyteArray ephemeralPrivate) noexcept {
    return javaFrame(env, [&] {
        return createFrame(env, KK_RESPONDER, {localPrivate, localPublic, initiatorPublic}, ephemeralPrivate);
    });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiator(
    JNIEnv* env, jclass, jbyteArray responderPublic) noexcept {
    return javaFrame(env, [&] { return createFrame(env, NK_INITIATOR, {responderPublic}); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray responderPublic, jbyteArray ephemeralPrivate) noexcept {
    return javaFrame(env, [&] { return createFrame(env, NK_INITIATOR, {responderPublic}, ephemeralPrivate); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic) noexcept {
    return javaFrame(env, [&] { return createFrame(env, NK_RESPONDER, {localPrivate, localPublic}); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray ephemeralPrivate) noexcept {
    return javaFrame(env,
                     [&] { return createFrame(env, NK_RESPONDER, {localPrivate, localPublic}, ephemeralPrivate); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeWriteHandshake(
    JNIEnv* env, jclass, jlong handle, jbyteArray payload) noexcept {
    return javaFrame(env, [&] { return arrayFrame<WriteHandshake>(env, handle, payload); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeReadHandshake(
    JNIEnv* env, jclass, jlong handle, jbyteArray message) noexcept {
    return javaFrame(env, [&] { return arrayFrame<ReadHandshake>(env, handle, message); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeHandshakeHash(JNIEnv* env, jclass,
                                                                                               jlong handle) noexcept {
    return javaFrame(env, [&] { return hashFrame(env, handle); });
}

// The transport methods, the ones called once per message, are flattened:
// the whole call, frame, registry lookup and engine down to the AEAD
// wrapper's virtual call, is compiled into one function, as the cheapest
// path would be written by hand. Every failure is still built out of line.
[[gnu::flatten]] JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeEncrypt(
    JNIEnv* env, jclass, jlong handle, jbyteArray plaintext) noexcept {
    return javaFrame(env, [&] { return arrayFrame<Encrypt>(env, handle, plaintext); });
}

[[gnu::flatten]] JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeDecrypt(
    JNIEnv* env, jclass, jlong handle, jbyteArray ciphertext) noexcept {
    return javaFrame(env, [&] { return arrayFrame<Decrypt>(env, handle, ciphertext); });
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeRekeyIncoming(JNIEnv* env, jclass,
                                                                                        jlong handle) noexcept {
    javaFrame(env, [&] { rekeyFrame(env, handle, rekeyIncoming); });
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeRekeyOutgoing(JNIEnv* env, jclass,
                                                                                        jlong handle) noexcept {
    javaFrame(env, [&] { rekeyFrame(env, handle, rekeyOutgoing); });
}

// Closing calls nothing in Java, so it closes with an exception pending too:
// a cleanup path that runs while one is on its way out still frees the
// session.
JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeClose(JNIEnv*, jclass,
                                                                                jlong handle) noexcept {
    guarded([&] { removeSession(handle); });
}

}  // extern "C"
}  // namespace vorn
