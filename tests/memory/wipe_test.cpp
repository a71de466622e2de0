// Wipes that a test can see. Each type that holds secrets is destroyed in
// place, over storage the test owns, and none of its secrets may be left in
// that storage or in any block it frees; whole sessions, driven through the
// sixteen methods and closed, leave no private key, ephemeral key, chaining
// key, cipher key, handshake hash, payload or plaintext in any block the
// library freed, whoever freed it; and the copy of the handshake hash that
// nativeHandshakeHash makes on its stack is gone from there once it returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <utility>

#include "base/secure.hpp"
#include "boundary/java_bytes.hpp"
#include "common/byte_buffer.hpp"
#include "memory/memory_hooks.hpp"
#include "registry/session.hpp"
#include "setup/construction.hpp"
#include "support/fake_jni.hpp"
#include "support/operations.hpp"
#include "support/transcripts.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define VORN_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VORN_TEST_ASAN 1
#endif
#endif
#ifdef VORN_TEST_ASAN
#include <sanitizer/asan_interface.h>
#endif

namespace vorn::test {
namespace {

// InPlace: storage for one T that outlives the T, so that what the T leaves
// behind can be read once it is destroyed. It starts zeroed, so that any
// byte found there later is the T's. The destruction counts as the library's
// work: what it frees is searched.
template <class T>
class InPlace {
public:
    InPlace() { storage_.fill(0); }
    template <class... Args>
    T& make(Args&&... args) {
        return *new (storage_.data()) T(std::forward<Args>(args)...);
    }
    void destroy(T& object) {
        memory::LibraryCall inside;
        object.~T();
    }
    std::span<const uint8_t> bytes() const { return storage_; }
    bool allZero() const {
        return std::all_of(storage_.begin(), storage_.end(), [](uint8_t b) { return b == 0; });
    }

private:
    alignas(T) std::array<uint8_t, sizeof(T)> storage_;
};

struct InLibrary {
    template <class Call>
    void operator()(Call call) const {
        memory::LibraryCall inside;
        call();
    }
};

// marker gives 32 bytes that stand for one secret: `fill` repeats it, so that
// any copy of 63 bytes or more of what it fills holds it whole.
Bytes marker(uint8_t seed) {
    Bytes m(32);
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(seed * 31 + i * 7 + 1) ^ 0x5a;
    return m;
}

Bytes filledWith(const Bytes& m, std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = m[i % m.size()];
    return out;
}

// SecretFindings: the needles a test watches for, and where it found them.
class Watch {
public:
    Watch() { memory::watchFreedBlocks(); }
    ~Watch() {
        if (!stopped_) memory::stopWatching();
    }
    void add(const std::string& name, std::span<const uint8_t> needle) {
        memory::addNeedle(name, needle);
        names_.emplace_back(name, Bytes(needle.begin(), needle.end()));
    }
    void addTranscriptSecrets(const Transcript& t) {
        for (std::size_t i = 0; i < t.secrets.size(); ++i) add("chaining or cipher key " + std::to_string(i), t.secrets[i]);
        for (const auto& [name, key] : {std::pair{"initiator static private key", &t.initiatorStaticPrivate},
                                        std::pair{"responder static private key", &t.responderStaticPrivate},
                                        std::pair{"initiator ephemeral private key", &t.initiatorEphemeralPrivate},
                                        std::pair{"responder ephemeral private key", &t.responderEphemeralPrivate}}) {
            if (!key->empty()) add(name, *key);
        }
    }
    // inStorage gives the needles `storage` holds.
    std::vector<std::string> inStorage(std::span<const uint8_t> storage) const {
        std::vector<std::string> found;
        for (const auto& [name, needle] : names_) {
            if (memory::holds(storage, needle)) found.push_back(name + " in the object's storage");
        }
        return found;
    }
    // freed stops watching and gives what the freed blocks held.
    std::vector<std::string> freed() {
        stopped_ = true;
        return memory::stopWatching();
    }

private:
    std::vector<std::pair<std::string, Bytes>> names_;
    bool stopped_ = false;
};

const std::vector<std::string> NOTHING;

// Inline and heap buffers alike; a public buffer, which keeps its bytes by
// design, shows that the storage and the freed blocks are really read.
TEST(Wipes, SecretBuffersLeaveNoByteOfWhatTheyHeld) {
    const Bytes m = marker(1);
    for (std::size_t size : {std::size_t{32}, SecretBuffer::INLINE_CAPACITY, SecretBuffer::INLINE_CAPACITY + 1,
                             std::size_t{4096}}) {
        const Bytes secret = filledWith(m, size);
        const bool inlined = size <= SecretBuffer::INLINE_CAPACITY;
        {
            Watch watch;
            watch.add("secret bytes", m);
            InPlace<SecretBuffer> place;
            place.destroy(place.make(SecretBuffer::copyOf(secret)));
            EXPECT_EQ(watch.inStorage(place.bytes()), NOTHING) << size << " bytes";
            EXPECT_EQ(watch.freed(), NOTHING) << size << " bytes";
        }
        {
            Watch watch;
            watch.add("public bytes", m);
            InPlace<PublicBuffer> place;
            place.destroy(place.make(PublicBuffer::copyOf(secret)));
            EXPECT_EQ(watch.inStorage(place.bytes()).size(), inlined ? 1u : 0u) << size << " bytes";
            EXPECT_EQ(watch.freed().size(), inlined ? 0u : 1u) << size << " bytes";
        }
    }
}

TEST(Wipes, SecretLeavesNoByteOfWhatItHeld) {
    const Bytes m = marker(2);
    InPlace<Secret<32>> place;
    place.destroy(place.make(std::span<const uint8_t, 32>(m.data(), 32)));
    EXPECT_TRUE(place.allZero());
}

// The copies of a creation call's keys.
TEST(Wipes, KeyArgumentsLeaveNoKeyBehind) {
    FakeJvm jvm;
    const Bytes keys[] = {marker(3), marker(4), marker(5)};
    const jbyteArray arrays[] = {jvm.array(keys[0]), jvm.array(keys[1]), jvm.array(keys[2])};
    Watch watch;
    for (std::size_t i = 0; i < std::size(keys); ++i) watch.add("key argument " + std::to_string(i), keys[i]);
    InPlace<KeyArguments> place;
    KeyArguments& arguments = place.make(jvm.env());
    for (std::size_t i = 0; i < std::size(keys); ++i) {
        EXPECT_EQ(toBytes(arguments.take(arrays[i], "key")), keys[i]);
    }
    place.destroy(arguments);
    EXPECT_EQ(watch.inStorage(place.bytes()), NOTHING);
    EXPECT_EQ(watch.freed(), NOTHING);
}

// The session record, once in the handshake and once in transport with its
// hash: the states' own storage and everything they free.
class SessionRecord : public testing::TestWithParam<std::size_t> {
protected:
    const Transcript transcript = loadTranscripts().at(GetParam());

    std::pair<NoiseSession, NoiseSession> built() const {
        const Transcript& t = transcript;
        auto initiator = t.pattern == "KK"
                             ? createKkInitiator(t.initiatorStaticPrivate, t.initiatorStaticPublic,
                                                 t.responderStaticPublic, t.initiatorEphemeralPrivate)
                             : createNkInitiator(t.responderStaticPublic, t.initiatorEphemeralPrivate);
        auto responder = t.pattern == "KK"
                             ? createKkResponder(t.responderStaticPrivate, t.responderStaticPublic,
                                                 t.initiatorStaticPublic, t.responderEphemeralPrivate)
                             : createNkResponder(t.responderStaticPrivate, t.responderStaticPublic,
                                                 t.responderEphemeralPrivate);
        return {must(std::move(initiator), "initiator"), must(std::move(responder), "responder")};
    }
};

TEST_P(SessionRecord, InTheHandshakeLeavesNoSecretBehind) {
    auto [initiator, responder] = built();
    must(writeHandshake(initiator, transcript.steps[0].payload), "message 1");
    Watch watch;
    watch.addTranscriptSecrets(transcript);
    InPlace<NoiseSession> place;
    place.destroy(place.make(std::move(initiator)));
    EXPECT_EQ(watch.inStorage(place.bytes()), NOTHING);
    EXPECT_EQ(watch.freed(), NOTHING);
}

TEST_P(SessionRecord, InTransportLeavesNoSecretBehind) {
    auto [initiator, responder] = built();
    for (const auto& step : transcript.steps) {
        NoiseSession& side = step.byInitiator ? initiator : responder;
        if (step.op == "write_handshake") must(writeHandshake(side, step.payload), "write");
        if (step.op == "read_handshake") must(readHandshake(side, step.message), "read");
        if (step.op == "encrypt") must(encryptTransport(side, step.payload), "encrypt");
        if (step.op == "decrypt") must(decryptTransport(side, step.message), "decrypt");
        if (step.op == "rekey_outgoing") {
            ASSERT_TRUE(rekeyOutgoing(side).ok());
        }
        if (step.op == "rekey_incoming") {
            ASSERT_TRUE(rekeyIncoming(side).ok());
        }
    }
    ASSERT_EQ(must(handshakeHash(initiator), "hash"), transcript.handshakeHash);
    Watch watch;
    watch.addTranscriptSecrets(transcript);
    watch.add("handshake hash", transcript.handshakeHash);
    InPlace<NoiseSession> place;
    place.destroy(place.make(std::move(initiator)));
    EXPECT_EQ(watch.inStorage(place.bytes()), NOTHING);
    EXPECT_EQ(watch.freed(), NOTHING);
}

// A whole session through the sixteen methods: the transcript's keys, so that
// its chaining and cipher keys are the transcript's, and payloads and
// plaintexts of this test's own, long enough to live on the heap.
TEST_P(SessionRecord, NothingOfAClosedSessionSurvivesInFreedMemory) {
    FakeJvm jvm;
    const InLibrary inLibrary;
    Watch watch;
    watch.addTranscriptSecrets(transcript);
    const NativePeers peers = createPeers(jvm, transcript, inLibrary);
    ASSERT_GT(peers.initiator, 0);
    ASSERT_GT(peers.responder, 0);

    uint8_t seed = 10;
    const auto exchange = [&](const char* send, const char* receive, bool byInitiator, std::size_t size) {
        const Bytes m = marker(seed++);
        const char* what = std::string_view(send) == "encrypt" ? "plaintext" : "payload";
        watch.add(std::string(what) + " of " + std::to_string(size) + " bytes", m);
        const Bytes content = filledWith(m, size);
        const auto sent = callNative(jvm, byInitiator ? peers.initiator : peers.responder,
                                     TranscriptStep{send, byInitiator, content, {}}, inLibrary);
        ASSERT_TRUE(sent.has_value()) << send;
        const auto received = callNative(jvm, byInitiator ? peers.responder : peers.initiator,
                                         TranscriptStep{receive, !byInitiator, {}, *sent}, inLibrary);
        EXPECT_EQ(received, content) << receive;
    };
    const auto rekey = [&](bool initiatorSends) {
        callNative(jvm, initiatorSends ? peers.initiator : peers.responder,
                   TranscriptStep{"rekey_outgoing", initiatorSends, {}, {}}, inLibrary);
        callNative(jvm, initiatorSends ? peers.responder : peers.initiator,
                   TranscriptStep{"rekey_incoming", !initiatorSends, {}, {}}, inLibrary);
    };

    exchange("write_handshake", "read_handshake", true, 1000);
    exchange("write_handshake", "read_handshake", false, 2000);
    for (std::size_t size : {std::size_t{200}, std::size_t{4000}, MAX_PLAINTEXT}) {
        exchange("encrypt", "decrypt", true, size);
        exchange("encrypt", "decrypt", false, size);
    }
    rekey(true);
    rekey(false);
    exchange("encrypt", "decrypt", true, 300);
    exchange("encrypt", "decrypt", false, 300);

    const Bytes hash = jvm.bytesOf(VORN_NATIVE(nativeHandshakeHash)(jvm.env(), nullptr, peers.initiator));
    ASSERT_EQ(hash.size(), 32u);
    watch.add("handshake hash", hash);
    for (jlong side : {peers.initiator, peers.responder}) {
        inLibrary([&] { VORN_NATIVE(nativeClose)(jvm.env(), nullptr, side); });
    }
    EXPECT_FALSE(jvm.pending()) << jvm.pendingClass() << ": " << jvm.pendingMessage();
    EXPECT_EQ(watch.freed(), NOTHING);
}

// LeftBehind: what a call left where it handed bytes to SetByteArrayRegion.
struct LeftBehind {
    std::array<uint8_t, 32> bytes{};
    bool handedOver = false;  // the call called SetByteArrayRegion
    bool fromItsStack = false;  // from the call's own frames, below the reader
};

// leftBehind runs `call` and then, before anything can use that stack again,
// reads the 32 bytes from where the call last handed bytes to
// SetByteArrayRegion. Not inlined, so that the call's frames lie below this
// one's; and not instrumented by AddressSanitizer, which would report a read
// of a frame that has returned (it keeps such frames in a "fake stack" of
// the thread's, which counts as the call's stack here).
template <class Call>
[[gnu::noinline, gnu::no_sanitize_address]] LeftBehind leftBehind(FakeJvm& jvm, Call call) {
    LeftBehind left;
    jvm.lastRegionSource = nullptr;
    call();
    const volatile jbyte* at = jvm.lastRegionSource;
    if (at == nullptr) return left;
    for (std::size_t i = 0; i < left.bytes.size(); ++i) left.bytes[i] = static_cast<uint8_t>(at[i]);
    left.handedOver = true;
    const auto here = reinterpret_cast<std::uintptr_t>(&left);
    const auto there = reinterpret_cast<std::uintptr_t>(at);
    left.fromItsStack = there < here && here - there < 64 * 1024;
#ifdef VORN_TEST_ASAN
    const char* kind = __asan_locate_address(const_cast<jbyte*>(at), nullptr, 0, nullptr, nullptr);
    left.fromItsStack = left.fromItsStack || (kind != nullptr && std::string_view(kind) == "stack");
#endif
    return left;
}

// keptOf names the runs of 4 bytes of `secret` that `left` still holds in
// their places, "" when none: a wiped copy keeps none, whatever frames
// called since have written over it (on 32-bit ARM, a return address lands
// in it).
std::string keptOf(std::span<const uint8_t, 32> secret, std::span<const uint8_t, 32> left) {
    std::string kept;
    for (std::size_t at = 0; at + 4 <= secret.size(); at += 4) {
        if (std::equal(secret.begin() + at, secret.begin() + at + 4, left.begin() + at)) {
            kept += (kept.empty() ? "bytes " : ", ") + std::to_string(at) + "-" + std::to_string(at + 3);
        }
    }
    return kept;
}

// handOverUnwiped hands `bytes` to SetByteArrayRegion from a plain array on
// its stack, as a frame without the wipe would.
[[gnu::noinline]] void handOverUnwiped(JNIEnv* env, jbyteArray array, std::span<const uint8_t, 32> bytes) {
    std::array<uint8_t, 32> copy;
    std::copy(bytes.begin(), bytes.end(), copy.begin());
    env->SetByteArrayRegion(array, 0, static_cast<jsize>(copy.size()), reinterpret_cast<const jbyte*>(copy.data()));
}

// nativeHandshakeHash copies the hash out of the session onto its own stack,
// from where it goes to the Java array: that copy must be wiped before the
// call returns. A frame handing over a plain array shows that the read finds
// what a frame leaves there.
TEST_P(SessionRecord, TheHashsCopyOnTheStackIsWipedBeforeTheCallReturns) {
    FakeJvm jvm;
    const NativePeers peers = createPeers(jvm, transcript);
    for (const auto& step : transcript.steps) {
        if (step.op != "write_handshake" && step.op != "read_handshake") continue;
        ASSERT_EQ(callNative(jvm, step.byInitiator ? peers.initiator : peers.responder, step), expectedOutput(step));
    }
    ASSERT_EQ(transcript.handshakeHash.size(), 32u);
    const std::span<const uint8_t, 32> hash(transcript.handshakeHash.data(), 32);

    jbyteArray result = nullptr;
    const LeftBehind left =
        leftBehind(jvm, [&] { result = VORN_NATIVE(nativeHandshakeHash)(jvm.env(), nullptr, peers.initiator); });
    ASSERT_EQ(jvm.bytesOf(result), transcript.handshakeHash);
    ASSERT_TRUE(left.handedOver) << "nativeHandshakeHash called no SetByteArrayRegion";
    ASSERT_TRUE(left.fromItsStack) << "the hash went to SetByteArrayRegion from outside the call's own stack, where "
                                      "this test does not look";
    EXPECT_EQ(keptOf(hash, left.bytes), "") << "the copy of the hash on the stack was not wiped: left there "
                                            << toHex(left.bytes) << ", the hash " << toHex(hash);

    const jbyteArray control = jvm.array(Bytes(32, 0));
    const LeftBehind unwiped = leftBehind(jvm, [&] { handOverUnwiped(jvm.env(), control, hash); });
    ASSERT_TRUE(unwiped.fromItsStack);
    EXPECT_EQ(toHex(unwiped.bytes), toHex(hash)) << "the read does not find what a frame leaves";
}

INSTANTIATE_TEST_SUITE_P(KkAndNk, SessionRecord, testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "KK" : "NK"; });

}  // namespace
}  // namespace vorn::test
