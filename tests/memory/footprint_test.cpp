// What the library keeps and allocates beyond its sessions, as the README
// states it: a small transport message allocates nothing, and a thread's own
// libcrypto contexts stay until the thread ends, and then go.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "memory/memory_hooks.hpp"
#include "support/fake_jni.hpp"
#include "support/natives.hpp"
#include "support/sessions.hpp"
#include "support/texts.hpp"

namespace vorn::test {
namespace {

// transportPair gives an NK initiator and responder, created and taken
// through both handshake messages by the native methods on `jvm`.
std::pair<jlong, jlong> transportPair(FakeJvm& jvm) {
    JNIEnv* env = jvm.env();
    const KeyPair responderKeys = keyPair(5);
    const jbyteArray priv = jvm.array(responderKeys.priv), pub = jvm.array(responderKeys.pub);
    const jbyteArray empty = jvm.array({});
    const jlong initiator = VORN_NATIVE(nativeCreateNkInitiator)(env, nullptr, pub);
    const jlong responder = VORN_NATIVE(nativeCreateNkResponder)(env, nullptr, priv, pub);
    for (auto [writer, reader] : {std::pair{initiator, responder}, std::pair{responder, initiator}}) {
        const jbyteArray message = VORN_NATIVE(nativeWriteHandshake)(env, nullptr, writer, empty);
        VORN_NATIVE(nativeReadHandshake)(env, nullptr, reader, message);
    }
    return {initiator, responder};
}

// roundTrip seals `plaintext` on one side and opens it on the other, giving
// what came out.
jbyteArray roundTrip(FakeJvm& jvm, std::pair<jlong, jlong> pair, jbyteArray plaintext) {
    JNIEnv* env = jvm.env();
    const jbyteArray sealed = VORN_NATIVE(nativeEncrypt)(env, nullptr, pair.first, plaintext);
    return VORN_NATIVE(nativeDecrypt)(env, nullptr, pair.second, sealed);
}

// A transport round trip allocates nothing in libcrypto, whatever its size,
// and nothing through operator new up to 112 bytes of plaintext (128 bytes
// sealed); one byte more and the message's buffer comes from the heap.
TEST(Footprint, TransportOfUpTo112BytesAllocatesNothing) {
    FakeJvm jvm;
    const auto pair = transportPair(jvm);
    for (std::size_t size : {0, 1, 64, 112, 113}) {
        const Bytes plaintext(size, 0x3c);
        const jbyteArray array = jvm.array(plaintext);
        memory::countAllocations();
        const std::size_t libcryptoBefore = memory::libcryptoAllocations();
        jbyteArray opened = nullptr;
        {
            memory::LibraryCall inside;
            opened = roundTrip(jvm, pair, array);
        }
        const std::size_t allocations = memory::allocationsCounted();
        const std::size_t libcryptoAllocations = memory::libcryptoAllocations() - libcryptoBefore;
        EXPECT_EQ(jvm.bytesOf(opened), plaintext) << size << " bytes";
        EXPECT_EQ(libcryptoAllocations, 0u) << size << " bytes";
        if (size <= 112) {
            EXPECT_EQ(allocations, 0u) << size << " bytes";
        } else {
            EXPECT_GT(allocations, 0u) << size << " bytes";
        }
    }
    EXPECT_FALSE(jvm.pending()) << jvm.pendingClass() << ": " << jvm.pendingMessage();
    for (jlong side : {pair.first, pair.second}) VORN_NATIVE(nativeClose)(jvm.env(), nullptr, side);
}

// A handshake step's buffers are as long as its message: the step that
// writes a payload, and the one that reads its message, ask the heap for
// nothing longer than that message, whatever the largest message could be.
TEST(Footprint, HandshakeStepsAllocateNoMoreThanTheirMessage) {
    for (std::size_t size : {std::size_t{0}, std::size_t{1000}, LARGEST_HANDSHAKE_PAYLOAD}) {
        FakeJvm jvm;
        JNIEnv* env = jvm.env();
        const KeyPair responderKeys = keyPair(5);
        const jlong initiator = VORN_NATIVE(nativeCreateNkInitiator)(env, nullptr, jvm.array(responderKeys.pub));
        const jlong responder = VORN_NATIVE(nativeCreateNkResponder)(env, nullptr, jvm.array(responderKeys.priv),
                                                                     jvm.array(responderKeys.pub));
        const Bytes payload(size, 0x6d);
        const jbyteArray argument = jvm.array(payload);
        const std::size_t messageSize = size + HANDSHAKE_OVERHEAD;
        jbyteArray message = nullptr, read = nullptr;
        memory::countAllocations();
        {
            memory::LibraryCall inside;
            message = VORN_NATIVE(nativeWriteHandshake)(env, nullptr, initiator, argument);
        }
        EXPECT_LE(memory::largestCounted(), messageSize) << "writing a " << size << "-byte payload";
        memory::countAllocations();
        {
            memory::LibraryCall inside;
            read = VORN_NATIVE(nativeReadHandshake)(env, nullptr, responder, message);
        }
        EXPECT_LE(memory::largestCounted(), messageSize) << "reading a " << messageSize << "-byte message";
        EXPECT_EQ(jvm.bytesOf(read), payload) << size << " bytes";
        EXPECT_FALSE(jvm.pending()) << jvm.pendingClass() << ": " << jvm.pendingMessage();
        for (jlong side : {initiator, responder}) VORN_NATIVE(nativeClose)(env, nullptr, side);
    }
}

// useSessions does on this thread what a thread of an app does: sessions
// through their handshake, transport both ways and a rekey, then closed.
void useSessions() {
    FakeJvm jvm;
    const auto pair = transportPair(jvm);
    const jbyteArray plaintext = jvm.array(Bytes(64, 0x5a));
    const auto check = [&](jbyteArray opened) {
        if (jvm.bytesOf(opened) != jvm.bytesOf(plaintext)) ADD_FAILURE() << "a round trip changed the plaintext";
    };
    check(roundTrip(jvm, pair, plaintext));
    check(roundTrip(jvm, {pair.second, pair.first}, plaintext));
    VORN_NATIVE(nativeRekeyOutgoing)(jvm.env(), nullptr, pair.first);
    VORN_NATIVE(nativeRekeyIncoming)(jvm.env(), nullptr, pair.second);
    check(roundTrip(jvm, pair, plaintext));
    for (jlong side : {pair.first, pair.second}) VORN_NATIVE(nativeClose)(jvm.env(), nullptr, side);
    if (jvm.pending()) ADD_FAILURE() << jvm.pendingClass() << ": " << jvm.pendingMessage();
}

// A thread that used sessions keeps libcrypto memory of its own (an import
// context, a peer key, libcrypto's per-thread state) after they are closed,
// until it ends; then all of it goes. The README gives the figure this
// prints.
TEST(Footprint, AThreadKeepsLibcryptoMemoryUntilItEnds) {
    // This thread's own, and whatever libcrypto sets up once per process.
    useSessions();
    const auto inUse = [] { return static_cast<long long>(memory::libcryptoBytesInUse()); };
    const long long before = inUse();
    long long keptByThread = 0;
    std::thread([&] {
        useSessions();
        keptByThread = inUse() - before;
    }).join();
    const long long leftByThread = inUse() - before;
    std::printf("libcrypto memory a thread kept after closing its sessions: %lld bytes; left once it ended: %lld\n",
                keptByThread, leftByThread);
    RecordProperty("libcrypto_bytes_kept_by_a_thread", std::to_string(keptByThread));
    EXPECT_GT(keptByThread, 0);
    EXPECT_EQ(leftByThread, 0);
}

}  // namespace
}  // namespace vorn::test
