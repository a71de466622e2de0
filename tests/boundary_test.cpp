// The sixteen native methods driven in C++ through a FakeJvm: the dissononce
// transcripts byte for byte, calls made with a Java exception already
// pending, and the failures of the Java environment's own functions. (The
// JVM tests drive the same methods on a real virtual machine.)
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "support/fake_jni.hpp"
#include "support/texts.hpp"
#include "support/transcripts.hpp"

namespace vorn::test {
namespace {

class NativeTranscript : public testing::TestWithParam<std::size_t> {
protected:
    const Transcript transcript = loadTranscripts().at(GetParam());
    FakeJvm jvm;
    NativePeers peers = createPeers(jvm, transcript);

    jlong sideOf(const TranscriptStep& step) const { return step.byInitiator ? peers.initiator : peers.responder; }

    void expectHashesAndClose() {
        for (jlong side : {peers.initiator, peers.responder}) {
            EXPECT_EQ(jvm.bytesOf(VORN_NATIVE(nativeHandshakeHash)(jvm.env(), nullptr, side)), transcript.handshakeHash);
            VORN_NATIVE(nativeClose)(jvm.env(), nullptr, side);
        }
        EXPECT_FALSE(jvm.pending()) << jvm.pendingClass() << ": " << jvm.pendingMessage();
    }
};

TEST_P(NativeTranscript, ComesOutByteForByte) {
    ASSERT_GT(peers.initiator, 0);
    ASSERT_GT(peers.responder, 0);
    for (std::size_t i = 0; i < transcript.steps.size(); ++i) {
        const auto& step = transcript.steps[i];
        EXPECT_EQ(callNative(jvm, sideOf(step), step), expectedOutput(step)) << "step " << i << ": " << step.op;
    }
    expectHashesAndClose();
}

// JNI leaves a call made with an exception pending undefined. A method that
// would change a session then does nothing, returns its failure value and
// leaves the caller's exception as it was, so every step tried first with
// one pending leaves the transcript byte for byte the same.
TEST_P(NativeTranscript, CallsWithAnExceptionPendingChangeNothing) {
    constexpr const char* CALLERS = "java/lang/RuntimeException";
    for (std::size_t i = 0; i < transcript.steps.size(); ++i) {
        const auto& step = transcript.steps[i];
        const std::string where = "step " + std::to_string(i) + ": " + step.op;
        jvm.throwPending(CALLERS, "the caller's own");
        EXPECT_EQ(callNative(jvm, sideOf(step), step), std::nullopt) << where;
        EXPECT_EQ(jvm.pendingClass(), CALLERS) << where;
        EXPECT_EQ(jvm.pendingMessage(), "the caller's own") << where;
        jvm.clearPending();
        EXPECT_EQ(callNative(jvm, sideOf(step), step), expectedOutput(step)) << where;
    }
    EXPECT_EQ(jvm.callsWhilePending(), std::vector<std::string>{});
    expectHashesAndClose();
}

// When the Java environment fails a call, the method returns null with the
// failure Java then sees, and the session is as it was: the same step then
// gives the transcript's bytes.
TEST_P(NativeTranscript, FailuresOfTheJavaEnvironmentLeaveTheSessionAsItWas) {
    struct Fault {
        FakeJvm::NewArray newArray;
        bool findClassFails;
        std::string_view seenClass;
        std::string_view seenMessage;
    };
    const Fault faults[] = {
        {FakeJvm::NewArray::RunsOutOfMemory, false, "java/lang/OutOfMemoryError", "Java heap space"},
        {FakeJvm::NewArray::GivesNull, false, "java/lang/IllegalStateException", NULL_NEW_ARRAY},
        {FakeJvm::NewArray::GivesNull, true, "java/lang/NoClassDefFoundError", "java/lang/IllegalStateException"},
    };
    for (std::size_t i = 0; i < transcript.steps.size(); ++i) {
        const auto& step = transcript.steps[i];
        // The rekeys make no array.
        for (const auto& fault : expectedOutput(step) ? std::span(faults) : std::span<const Fault>()) {
            const std::string where = "step " + std::to_string(i) + ": " + step.op + ", " + std::string(fault.seenClass);
            jvm.newArray = fault.newArray;
            jvm.findClassFails = fault.findClassFails;
            EXPECT_EQ(callNative(jvm, sideOf(step), step), std::nullopt) << where;
            EXPECT_EQ(jvm.pendingClass(), fault.seenClass) << where;
            EXPECT_EQ(jvm.pendingMessage(), fault.seenMessage) << where;
            jvm.clearPending();
        }
        jvm.newArray = FakeJvm::NewArray::Works;
        jvm.findClassFails = false;
        EXPECT_EQ(callNative(jvm, sideOf(step), step), expectedOutput(step)) << "step " << i << ": " << step.op;
    }
    EXPECT_EQ(jvm.callsWhilePending(), std::vector<std::string>{});
    expectHashesAndClose();
}

INSTANTIATE_TEST_SUITE_P(KkAndNk, NativeTranscript, testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "KK" : "NK"; });

}  // namespace
}  // namespace vorn::test
