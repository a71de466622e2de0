// The sixteen native methods driven in C++ through a FakeJvm: the dissononce
// transcripts byte for byte, calls made with a Java exception already
// pending, and the failures of the Java environment's own functions. (The
// JVM tests drive the same methods on a real virtual machine.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_jni.hpp"
#include "support/sessions.hpp"
#include "support/texts.hpp"
#include "support/transcripts.hpp"

namespace vorn::test {
namespace {

const std::vector<std::string> NO_MISUSE;

class NativeTranscript : public testing::TestWithParam<std::size_t> {
protected:
    const Transcript transcript = loadTranscripts().at(GetParam());
    FakeJvm jvm;
    NativePeers peers = createPeers(jvm, transcript);

    jlong sideOf(const TranscriptStep& step) const { return step.byInitiator ? peers.initiator : peers.responder; }

    jbyteArray hashOf(jlong side) { return VORN_NATIVE(nativeHandshakeHash)(jvm.env(), nullptr, side); }

    void expectHashesAndClose() {
        for (jlong side : {peers.initiator, peers.responder}) {
            EXPECT_EQ(jvm.bytesOf(hashOf(side)), transcript.handshakeHash);
            VORN_NATIVE(nativeClose)(jvm.env(), nullptr, side);
        }
        EXPECT_FALSE(jvm.pending()) << jvm.pendingClass() << ": " << jvm.pendingMessage();
    }

    // withCallersException runs `call` with an exception of the caller's
    // pending and gives what it gave; the exception must stay as it was and
    // the method must call nothing but ExceptionCheck. The exception is then
    // taken away, as the caller's catch would.
    template <class Call>
    auto withCallersException(Call call, const std::string& where) {
        constexpr const char* CALLERS = "java/lang/RuntimeException";
        constexpr const char* CALLERS_MESSAGE = "the caller's own";
        jvm.throwPending(CALLERS, CALLERS_MESSAGE);
        auto given = call();
        EXPECT_EQ(jvm.pendingClass(), CALLERS) << where;
        EXPECT_EQ(jvm.pendingMessage(), CALLERS_MESSAGE) << where;
        EXPECT_EQ(jvm.takeMisuse(), NO_MISUSE) << where;
        jvm.clearPending();
        return given;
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

// JNI leaves a call made with an exception pending undefined, and CheckJNI
// ends the process at it. Each of the sixteen methods then calls nothing but
// ExceptionCheck, leaves the caller's exception as it was and gives its
// failure value. A creation makes no session and uses up no handle number,
// so the same creation without the exception gets the next number; every
// step and the hash tried first with one pending leave the transcript byte
// for byte the same. nativeClose alone, which calls nothing in Java, closes.
TEST_P(NativeTranscript, CallsWithAnExceptionPendingChangeNothing) {
    JNIEnv* env = jvm.env();
    const KeyPair local = keyPair(1), remote = keyPair(2);
    const jbyteArray lp = jvm.array(local.priv), lu = jvm.array(local.pub), ru = jvm.array(remote.pub),
                     e = jvm.array(Bytes(32, 3));
    const std::pair<const char*, std::function<jlong()>> creations[] = {
        {"nativeCreateKkInitiator", [&] { return VORN_NATIVE(nativeCreateKkInitiator)(env, nullptr, lp, lu, ru); }},
        {"nativeCreateKkInitiatorForTest",
         [&] { return VORN_NATIVE(nativeCreateKkInitiatorForTest)(env, nullptr, lp, lu, ru, e); }},
        {"nativeCreateKkResponder", [&] { return VORN_NATIVE(nativeCreateKkResponder)(env, nullptr, lp, lu, ru); }},
        {"nativeCreateKkResponderForTest",
         [&] { return VORN_NATIVE(nativeCreateKkResponderForTest)(env, nullptr, lp, lu, ru, e); }},
        {"nativeCreateNkInitiator", [&] { return VORN_NATIVE(nativeCreateNkInitiator)(env, nullptr, ru); }},
        {"nativeCreateNkInitiatorForTest",
         [&] { return VORN_NATIVE(nativeCreateNkInitiatorForTest)(env, nullptr, ru, e); }},
        {"nativeCreateNkResponder", [&] { return VORN_NATIVE(nativeCreateNkResponder)(env, nullptr, lp, lu); }},
        {"nativeCreateNkResponderForTest",
         [&] { return VORN_NATIVE(nativeCreateNkResponderForTest)(env, nullptr, lp, lu, e); }},
    };
    jlong lastIssued = peers.responder;
    for (const auto& [name, create] : creations) {
        EXPECT_EQ(withCallersException(create, name), 0) << name;
        const jlong made = create();
        EXPECT_EQ(made, lastIssued + 1) << name << " with an exception pending used up a handle number";
        lastIssued = made;
        VORN_NATIVE(nativeClose)(env, nullptr, made);
    }

    for (std::size_t i = 0; i < transcript.steps.size(); ++i) {
        const auto& step = transcript.steps[i];
        const std::string where = "step " + std::to_string(i) + ": " + step.op;
        EXPECT_EQ(withCallersException([&] { return callNative(jvm, sideOf(step), step); }, where), std::nullopt);
        EXPECT_EQ(callNative(jvm, sideOf(step), step), expectedOutput(step)) << where;
    }

    for (jlong side : {peers.initiator, peers.responder}) {
        EXPECT_EQ(withCallersException([&] { return hashOf(side); }, "nativeHandshakeHash"), nullptr);
        EXPECT_EQ(jvm.bytesOf(hashOf(side)), transcript.handshakeHash);
        withCallersException(
            [&] {
                VORN_NATIVE(nativeClose)(env, nullptr, side);
                return true;
            },
            "nativeClose");
        EXPECT_EQ(hashOf(side), nullptr);
        EXPECT_EQ(jvm.pendingMessage(), INVALID_HANDLE) << "nativeClose with an exception pending did not close";
        jvm.clearPending();
    }
    EXPECT_EQ(jvm.takeMisuse(), NO_MISUSE);
}

// When the Java environment fails a call, the method returns null with the
// failure Java then sees, and the session is as it was: the same step then
// gives the transcript's bytes, and the hash is the transcript's.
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
    // underEachFault runs `call`, which makes an array, once under each fault.
    const auto underEachFault = [&](const std::string& what, const auto& call) {
        for (const auto& fault : faults) {
            const std::string where = what + ", " + std::string(fault.seenClass);
            jvm.newArray = fault.newArray;
            jvm.findClassFails = fault.findClassFails;
            EXPECT_FALSE(call()) << where;
            EXPECT_EQ(jvm.pendingClass(), fault.seenClass) << where;
            EXPECT_EQ(jvm.pendingMessage(), fault.seenMessage) << where;
            jvm.clearPending();
        }
        jvm.newArray = FakeJvm::NewArray::Works;
        jvm.findClassFails = false;
    };
    for (std::size_t i = 0; i < transcript.steps.size(); ++i) {
        const auto& step = transcript.steps[i];
        const std::string where = "step " + std::to_string(i) + ": " + step.op;
        // The rekeys make no array.
        if (expectedOutput(step)) {
            underEachFault(where, [&] { return callNative(jvm, sideOf(step), step).has_value(); });
        }
        EXPECT_EQ(callNative(jvm, sideOf(step), step), expectedOutput(step)) << where;
    }
    for (jlong side : {peers.initiator, peers.responder}) {
        underEachFault("nativeHandshakeHash", [&] { return hashOf(side) != nullptr; });
    }
    EXPECT_EQ(jvm.takeMisuse(), NO_MISUSE);
    expectHashesAndClose();
}

INSTANTIATE_TEST_SUITE_P(KkAndNk, NativeTranscript, testing::Values(0, 1),
                         [](const auto& info) { return info.param == 0 ? "KK" : "NK"; });

}  // namespace
}  // namespace vorn::test
