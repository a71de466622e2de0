// An argument as long as the largest Java array is refused with the text and
// in the order of any argument over its limit, leaves its session as it was,
// is never read, and costs the call no allocation that a 65 KB argument
// would not: what a 32-bit process, which could never hold a copy beside
// the array, relies on. The array is the FakeJvm's claimed array, which says
// it is that long and holds none of its bytes.
#include <gtest/gtest.h>

#include <cctype>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "memory/memory_hooks.hpp"
#include "support/fake_jni.hpp"
#include "support/texts.hpp"
#include "support/transcripts.hpp"

namespace vorn::test {
namespace {

// The largest array the Java virtual machine makes.
constexpr jsize LARGEST_JAVA_ARRAY = 2147483645;

const Transcript& kk() {
    static const Transcript t = loadTranscripts().front();
    return t;
}

// Case: the session the call is made on (established or not), the failure
// it must give, the length one byte over the argument's limit, and the call.
struct Case {
    const char* name;
    bool established;
    std::string message;
    jsize justOverLimit;
    std::function<void(FakeJvm&, const NativePeers&, jbyteArray)> call;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

constexpr jsize KEY_OVER = 33;
constexpr jsize PAYLOAD_OVER = static_cast<jsize>(LARGEST_HANDSHAKE_PAYLOAD) + 1;
constexpr jsize MESSAGE_OVER = 65536;
constexpr jsize PLAINTEXT_OVER = 65520;

// key gives a Java array of one of the transcript's keys, read when the
// case runs.
jbyteArray key(FakeJvm& jvm, Bytes Transcript::*which) { return jvm.array(kk().*which); }

std::vector<Case> cases() {
    using T = Transcript;
    return {
        {"local private key", false, std::string(LOCAL_PRIVATE_LENGTH), KEY_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             VORN_NATIVE(nativeCreateKkInitiator)(jvm.env(), nullptr, x, key(jvm, &T::initiatorStaticPublic),
                                                  key(jvm, &T::responderStaticPublic));
         }},
        {"local public key", false, std::string(LOCAL_PUBLIC_LENGTH), KEY_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             VORN_NATIVE(nativeCreateKkResponderForTest)(jvm.env(), nullptr, key(jvm, &T::responderStaticPrivate), x,
                                                         key(jvm, &T::initiatorStaticPublic),
                                                         key(jvm, &T::responderEphemeralPrivate));
         }},
        {"remote key after the local pair", false, std::string(RESPONDER_PUBLIC_LENGTH), KEY_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             VORN_NATIVE(nativeCreateKkInitiator)(jvm.env(), nullptr, key(jvm, &T::initiatorStaticPrivate),
                                                  key(jvm, &T::initiatorStaticPublic), x);
         }},
        {"ephemeral key", false, std::string(INITIATOR_EPHEMERAL_LENGTH), KEY_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             VORN_NATIVE(nativeCreateNkInitiatorForTest)(jvm.env(), nullptr, key(jvm, &T::responderStaticPublic), x);
         }},
        {"key before a null array", false, "Null pointer in local public key", KEY_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             VORN_NATIVE(nativeCreateNkResponder)(jvm.env(), nullptr, x, nullptr);
         }},
        {"payload", false, std::string(INPUT_ERROR), PAYLOAD_OVER,
         [](FakeJvm& jvm, const NativePeers& p, jbyteArray x) {
             VORN_NATIVE(nativeWriteHandshake)(jvm.env(), nullptr, p.initiator, x);
         }},
        {"payload on an unknown handle", false, std::string(INVALID_HANDLE), PAYLOAD_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             VORN_NATIVE(nativeWriteHandshake)(jvm.env(), nullptr, 0, x);
         }},
        {"payload after a refused key", false, std::string(DH_ERROR), PAYLOAD_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             const jlong refused = VORN_NATIVE(nativeCreateKkInitiator)(
                 jvm.env(), nullptr, key(jvm, &T::initiatorStaticPrivate), key(jvm, &T::initiatorStaticPublic),
                 jvm.array(Bytes(32, 0)));
             VORN_NATIVE(nativeWriteHandshake)(jvm.env(), nullptr, refused, x);
             VORN_NATIVE(nativeClose)(jvm.env(), nullptr, refused);
         }},
        {"handshake message", false, std::string(MESSAGE_TOO_LONG), MESSAGE_OVER,
         [](FakeJvm& jvm, const NativePeers& p, jbyteArray x) {
             VORN_NATIVE(nativeReadHandshake)(jvm.env(), nullptr, p.responder, x);
         }},
        {"handshake message after the handshake", true, std::string(MESSAGE_TOO_LONG), MESSAGE_OVER,
         [](FakeJvm& jvm, const NativePeers& p, jbyteArray x) {
             VORN_NATIVE(nativeReadHandshake)(jvm.env(), nullptr, p.responder, x);
         }},
        {"plaintext", true, std::string(PLAINTEXT_TOO_LONG), PLAINTEXT_OVER,
         [](FakeJvm& jvm, const NativePeers& p, jbyteArray x) {
             VORN_NATIVE(nativeEncrypt)(jvm.env(), nullptr, p.initiator, x);
         }},
        {"plaintext before the handshake", false, std::string(PLAINTEXT_TOO_LONG), PLAINTEXT_OVER,
         [](FakeJvm& jvm, const NativePeers& p, jbyteArray x) {
             VORN_NATIVE(nativeEncrypt)(jvm.env(), nullptr, p.initiator, x);
         }},
        {"ciphertext", true, std::string(CIPHERTEXT_TOO_LONG), MESSAGE_OVER,
         [](FakeJvm& jvm, const NativePeers& p, jbyteArray x) {
             VORN_NATIVE(nativeDecrypt)(jvm.env(), nullptr, p.responder, x);
         }},
        {"ciphertext on a closed handle", true, std::string(INVALID_HANDLE), MESSAGE_OVER,
         [](FakeJvm& jvm, const NativePeers&, jbyteArray x) {
             const jlong closed = VORN_NATIVE(nativeCreateNkInitiator)(jvm.env(), nullptr, key(jvm, &T::responderStaticPublic));
             VORN_NATIVE(nativeClose)(jvm.env(), nullptr, closed);
             VORN_NATIVE(nativeDecrypt)(jvm.env(), nullptr, closed, x);
         }},
    };
}

// What one call allocated through operator new inside the library.
struct Cost {
    std::size_t allocations;
    std::size_t largest;
};

bool isHandshakeStep(const TranscriptStep& step) { return step.op.ends_with("_handshake"); }

// refusedCost makes the transcript's KK sessions, takes them through the
// handshake when the case needs it, makes the case's call with `argument`
// and checks its failure, then checks that the rest of the transcript comes
// out byte for byte, and gives what the call allocated.
Cost refusedCost(const Case& c, const std::function<jbyteArray(FakeJvm&)>& argument) {
    FakeJvm jvm;
    const Transcript& t = kk();
    const NativePeers peers = createPeers(jvm, t);
    auto step = t.steps.begin();
    for (; c.established && step != t.steps.end() && isHandshakeStep(*step); ++step) {
        EXPECT_EQ(callNative(jvm, step->byInitiator ? peers.initiator : peers.responder, *step), expectedOutput(*step));
    }
    const jbyteArray x = argument(jvm);
    memory::countAllocations();
    {
        memory::LibraryCall inside;
        c.call(jvm, peers, x);
    }
    const Cost cost{memory::allocationsCounted(), memory::largestCounted()};
    EXPECT_EQ(jvm.pendingClass(), "java/lang/IllegalStateException");
    EXPECT_EQ(jvm.pendingMessage(), c.message);
    EXPECT_EQ(jvm.takeMisuse(), std::vector<std::string>{});
    jvm.clearPending();
    for (; step != t.steps.end(); ++step) {
        EXPECT_EQ(callNative(jvm, step->byInitiator ? peers.initiator : peers.responder, *step), expectedOutput(*step))
            << "step " << step - t.steps.begin() << " (" << step->op << ") after the refused call";
    }
    for (jlong side : {peers.initiator, peers.responder}) VORN_NATIVE(nativeClose)(jvm.env(), nullptr, side);
    return cost;
}

class OversizedArgument : public testing::TestWithParam<Case> {};

TEST_P(OversizedArgument, IsRefusedUnreadAndCostsNoMoreThanOneByteOverItsLimit) {
    const Case& c = GetParam();
    // The argument one byte over its limit first, so that a registry that
    // grows while the sessions are stored grows there.
    const Cost justOver = refusedCost(c, [&c](FakeJvm& jvm) { return jvm.array(Bytes(c.justOverLimit, 1)); });
    const Cost oversized = refusedCost(c, [](FakeJvm& jvm) { return jvm.claimedArray(LARGEST_JAVA_ARRAY); });
    EXPECT_LE(oversized.allocations, justOver.allocations);
    EXPECT_LE(oversized.largest, justOver.largest);
}

// The case's name in camel case, as GoogleTest takes it.
std::string testName(const testing::TestParamInfo<Case>& info) {
    std::string name;
    bool wordStarts = true;
    for (const char* c = info.param.name; *c != '\0'; ++c) {
        if (*c == ' ') {
            wordStarts = true;
        } else {
            name += wordStarts ? static_cast<char>(std::toupper(static_cast<unsigned char>(*c))) : *c;
            wordStarts = false;
        }
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryArgument, OversizedArgument, testing::ValuesIn(cases()), testName);

}  // namespace
}  // namespace vorn::test
