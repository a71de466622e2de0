// The sixteen native methods of com.tovanpasswords.sync.VornNoiseNative. Each
// is a thin frame: convert the Java arguments, run one operation, convert the
// outcome or throw it. The registry lock is taken only inside withSession, so
// Java is never called while it is held.
#include <jni.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

#include "boundary/java_bytes.hpp"
#include "operations/operations.hpp"
#include "registry/registry.hpp"
#include "setup/construction.hpp"
#include "setup/key_checks.hpp"

namespace vorn {
namespace {

// Labels of the operations' array arguments in "Null pointer in <label>".
namespace ArgLabel {
inline constexpr std::string_view Payload = "payload";
inline constexpr std::string_view HandshakeMessage = "handshake message";
inline constexpr std::string_view Plaintext = "plaintext";
inline constexpr std::string_view Ciphertext = "ciphertext";
}  // namespace ArgLabel

// A Java array argument and the label its null-pointer message names.
struct JavaArg {
    jbyteArray array;
    std::string_view label;
};

template <std::size_t N>
using ArgBuffers = std::array<ByteBuffer, N>;

// raise throws `error` in Java and gives the failure value of the frame's
// return type: 0 for a handle, null for an array.
template <class T>
T raise(JNIEnv* env, NativeError error) noexcept {
    throwNativeError(env, std::move(error));
    return T{};
}

// createFrame converts `args` strictly left to right and stops at the first
// failure, before anything is built or a handle number is used. Gives the new
// handle, or 0 with the failure thrown.
template <std::size_t N, class Build>
jlong createFrame(JNIEnv* env, const JavaArg (&args)[N], Build build) noexcept {
    NativeResult<NoiseSession> session = [&]() -> NativeResult<NoiseSession> {
        ArgBuffers<N> buffers;
        for (std::size_t i = 0; i < N; ++i) {
            auto converted = fromJavaBytes(env, args[i].array, args[i].label);
            if (!converted) return Failure{std::move(converted).error()};
            buffers[i] = std::move(converted).value();
        }
        return build(buffers);
    }();
    if (!session) return raise<jlong>(env, std::move(session).error());
    return insertSession(std::move(session).value());
}

// deliver turns an operation's bytes into a new Java array, or throws the
// failure (the operation's or the conversion's) and gives null.
jbyteArray deliver(JNIEnv* env, NativeResult<ByteBuffer> output) noexcept {
    if (!output) return raise<jbyteArray>(env, std::move(output).error());
    auto array = toJavaBytes(env, output.value());
    if (!array) return raise<jbyteArray>(env, std::move(array).error());
    return array.value();
}

// bytesFrame runs `op(session, bytes)` on the session under `handle`. The
// array is converted before the registry is consulted, and its buffer is
// released before the result goes back to Java.
template <class Op>
jbyteArray bytesFrame(JNIEnv* env, jlong handle, jbyteArray array, std::string_view label,
                      ByteBuffer::Contents contents, Op op) noexcept {
    NativeResult<ByteBuffer> output = [&]() -> NativeResult<ByteBuffer> {
        auto input = fromJavaBytes(env, array, label, contents);
        if (!input) return Failure{std::move(input).error()};
        return withSession(handle, [&](NoiseSession& session) { return op(session, input.value().span()); });
    }();
    return deliver(env, std::move(output));
}

// voidFrame runs `op(session)` under `handle` and throws its failure, if any.
void voidFrame(JNIEnv* env, jlong handle, NativeResult<void> (*op)(NoiseSession&)) noexcept {
    auto outcome = withSession(handle, op);
    if (!outcome) throwNativeError(env, std::move(outcome).error());
}

OptionalKey fixedEphemeral(const ByteBuffer& key) { return key.span(); }

// The KK routines of both roles share one signature; only the label of the
// remote key (and of the test variant's ephemeral key) tells them apart.
using KkRoutine = NativeResult<NoiseSession> (*)(std::span<const uint8_t>, std::span<const uint8_t>,
                                                 std::span<const uint8_t>, OptionalKey);

jlong createKk(JNIEnv* env, jbyteArray localPrivate, jbyteArray localPublic, JavaArg remote,
               KkRoutine routine) noexcept {
    return createFrame(env, {{localPrivate, KeyLabel::LocalPrivate}, {localPublic, KeyLabel::LocalPublic}, remote},
                       [routine](ArgBuffers<3>& b) { return routine(b[0], b[1], b[2], std::nullopt); });
}

jlong createKkForTest(JNIEnv* env, jbyteArray localPrivate, jbyteArray localPublic, JavaArg remote,
                      JavaArg ephemeral, KkRoutine routine) noexcept {
    return createFrame(env,
                       {{localPrivate, KeyLabel::LocalPrivate}, {localPublic, KeyLabel::LocalPublic}, remote, ephemeral},
                       [routine](ArgBuffers<4>& b) { return routine(b[0], b[1], b[2], fixedEphemeral(b[3])); });
}

}  // namespace
}  // namespace vorn

// The operations are named with vorn:: where the C library has a function of
// the same name (encrypt).
using namespace vorn;

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiator(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic) noexcept {
    return createKk(env, localPrivate, localPublic, {responderPublic, KeyLabel::ResponderPublic}, createKkInitiator);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray responderPublic,
    jbyteArray ephemeralPrivate) noexcept {
    return createKkForTest(env, localPrivate, localPublic, {responderPublic, KeyLabel::ResponderPublic},
                           {ephemeralPrivate, KeyLabel::InitiatorEphemeral}, createKkInitiator);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic) noexcept {
    return createKk(env, localPrivate, localPublic, {initiatorPublic, KeyLabel::InitiatorPublic}, createKkResponder);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateKkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray initiatorPublic,
    jbyteArray ephemeralPrivate) noexcept {
    return createKkForTest(env, localPrivate, localPublic, {initiatorPublic, KeyLabel::InitiatorPublic},
                           {ephemeralPrivate, KeyLabel::ResponderEphemeral}, createKkResponder);
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiator(
    JNIEnv* env, jclass, jbyteArray responderPublic) noexcept {
    return createFrame(env, {{responderPublic, KeyLabel::ResponderPublic}},
                       [](ArgBuffers<1>& b) { return createNkInitiator(b[0], std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkInitiatorForTest(
    JNIEnv* env, jclass, jbyteArray responderPublic, jbyteArray ephemeralPrivate) noexcept {
    return createFrame(env,
                       {{responderPublic, KeyLabel::ResponderPublic}, {ephemeralPrivate, KeyLabel::InitiatorEphemeral}},
                       [](ArgBuffers<2>& b) { return createNkInitiator(b[0], fixedEphemeral(b[1])); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponder(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic) noexcept {
    return createFrame(env, {{localPrivate, KeyLabel::LocalPrivate}, {localPublic, KeyLabel::LocalPublic}},
                       [](ArgBuffers<2>& b) { return createNkResponder(b[0], b[1], std::nullopt); });
}

JNIEXPORT jlong JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeCreateNkResponderForTest(
    JNIEnv* env, jclass, jbyteArray localPrivate, jbyteArray localPublic, jbyteArray ephemeralPrivate) noexcept {
    return createFrame(env,
                       {{localPrivate, KeyLabel::LocalPrivate},
                        {localPublic, KeyLabel::LocalPublic},
                        {ephemeralPrivate, KeyLabel::ResponderEphemeral}},
                       [](ArgBuffers<3>& b) { return createNkResponder(b[0], b[1], fixedEphemeral(b[2])); });
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeWriteHandshake(
    JNIEnv* env, jclass, jlong handle, jbyteArray payload) noexcept {
    return bytesFrame(env, handle, payload, ArgLabel::Payload, ByteBuffer::Contents::Secret,
                      vorn::writeHandshake);
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeReadHandshake(
    JNIEnv* env, jclass, jlong handle, jbyteArray message) noexcept {
    return bytesFrame(env, handle, message, ArgLabel::HandshakeMessage, ByteBuffer::Contents::Public,
                      vorn::readHandshake);
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeHandshakeHash(JNIEnv* env, jclass,
                                                                                               jlong handle) noexcept {
    return deliver(env, withSession(handle, vorn::handshakeHash));
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeEncrypt(
    JNIEnv* env, jclass, jlong handle, jbyteArray plaintext) noexcept {
    return bytesFrame(env, handle, plaintext, ArgLabel::Plaintext, ByteBuffer::Contents::Secret,
                      vorn::encrypt);
}

JNIEXPORT jbyteArray JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeDecrypt(
    JNIEnv* env, jclass, jlong handle, jbyteArray ciphertext) noexcept {
    return bytesFrame(env, handle, ciphertext, ArgLabel::Ciphertext, ByteBuffer::Contents::Public,
                      vorn::decrypt);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeRekeyIncoming(JNIEnv* env, jclass,
                                                                                        jlong handle) noexcept {
    voidFrame(env, handle, vorn::rekeyIncoming);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeRekeyOutgoing(JNIEnv* env, jclass,
                                                                                        jlong handle) noexcept {
    voidFrame(env, handle, vorn::rekeyOutgoing);
}

JNIEXPORT void JNICALL Java_com_tovanpasswords_sync_VornNoiseNative_nativeClose(JNIEnv*, jclass,
                                                                                jlong handle) noexcept {
    removeSession(handle);
}

}  // extern "C"
