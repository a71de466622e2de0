// The KK and NK sessions python3-dissononce computed from fixed keys
// (tests/data/dissononce_transcripts.json, made by
// tests/interop/make_transcripts.py, whose comment gives the format), and
// their replay through the sixteen native methods on a FakeJvm.
#pragma once

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/bytes.hpp"
#include "support/fake_jni.hpp"
#include "support/libcrypto.hpp"
#include "support/natives.hpp"

namespace vorn::test {

struct TranscriptStep {
    std::string op;
    bool byInitiator;
    Bytes payload;
    Bytes message;
};

struct Transcript {
    std::string pattern;  // "KK" or "NK"
    Bytes initiatorStaticPrivate, initiatorStaticPublic;
    Bytes responderStaticPrivate, responderStaticPublic;
    Bytes initiatorEphemeralPrivate, responderEphemeralPrivate;
    Bytes handshakeHash;
    std::vector<Bytes> secrets;  // every chaining key and cipher key of the session
    std::vector<TranscriptStep> steps;
};

// loadTranscripts gives the KK transcript, then the NK one.
inline std::vector<Transcript> loadTranscripts() {
    std::ifstream in(VORN_TRANSCRIPTS);
    if (!in) throw std::runtime_error("cannot read " + std::string(VORN_TRANSCRIPTS));
    const auto file = nlohmann::json::parse(in);
    std::vector<Transcript> all;
    for (const char* pattern : {"KK", "NK"}) {
        const auto& t = file.at(pattern);
        const auto hex = [&](const char* name) { return fromHex(t.at(name).get<std::string>()); };
        Transcript made{pattern,
                        hex("initiator_static_private"),
                        hex("initiator_static_public"),
                        hex("responder_static_private"),
                        hex("responder_static_public"),
                        hex("initiator_ephemeral_private"),
                        hex("responder_ephemeral_private"),
                        hex("handshake_hash"),
                        {},
                        {}};
        for (const auto& secret : t.at("secrets")) made.secrets.push_back(fromHex(secret.get<std::string>()));
        for (const auto& step : t.at("steps")) {
            made.steps.push_back({step.at("op").get<std::string>(), step.at("side").get<std::string>() == "initiator",
                                  fromHex(step.at("payload").get<std::string>()),
                                  fromHex(step.at("message").get<std::string>())});
        }
        all.push_back(std::move(made));
    }
    return all;
}

// Direct runs a native call as it is; a test that must tell the library's
// work from its own passes an Around of its own, which gets each call of a
// native method alone to run (the arrays it takes are made before, and what
// it returns is read after).
struct Direct {
    template <class Call>
    void operator()(Call call) const {
        call();
    }
};

// NativePeers: both sides of a transcript's session, made through the test
// variants of the creation methods with the transcript's keys.
struct NativePeers {
    jlong initiator = 0;
    jlong responder = 0;
};

template <class Around = Direct>
NativePeers createPeers(FakeJvm& jvm, const Transcript& t, Around around = {}) {
    JNIEnv* env = jvm.env();
    const auto a = [&](const Bytes& bytes) { return jvm.array(bytes); };
    NativePeers peers;
    if (t.pattern == "KK") {
        const jbyteArray is = a(t.initiatorStaticPrivate), ip = a(t.initiatorStaticPublic),
                         rs = a(t.responderStaticPrivate), rp = a(t.responderStaticPublic),
                         ie = a(t.initiatorEphemeralPrivate), re = a(t.responderEphemeralPrivate);
        around([&] { peers.initiator = VORN_NATIVE(nativeCreateKkInitiatorForTest)(env, nullptr, is, ip, rp, ie); });
        around([&] { peers.responder = VORN_NATIVE(nativeCreateKkResponderForTest)(env, nullptr, rs, rp, ip, re); });
    } else {
        const jbyteArray rs = a(t.responderStaticPrivate), rp = a(t.responderStaticPublic),
                         ie = a(t.initiatorEphemeralPrivate), re = a(t.responderEphemeralPrivate);
        around([&] { peers.initiator = VORN_NATIVE(nativeCreateNkInitiatorForTest)(env, nullptr, rp, ie); });
        around([&] { peers.responder = VORN_NATIVE(nativeCreateNkResponderForTest)(env, nullptr, rs, rp, re); });
    }
    return peers;
}

// callNative runs one step's method on `handle` with the step's input and
// gives what it returned (nothing for the rekeys, or for null); libcrypto's
// error queue must be empty afterwards.
template <class Around = Direct>
std::optional<Bytes> callNative(FakeJvm& jvm, jlong handle, const TranscriptStep& step, Around around = {}) {
    JNIEnv* env = jvm.env();
    jbyteArray result = nullptr;
    const bool sends = step.op == "write_handshake" || step.op == "encrypt";
    const jbyteArray input = jvm.array(sends ? step.payload : step.message);
    if (step.op == "write_handshake") {
        around([&] { result = VORN_NATIVE(nativeWriteHandshake)(env, nullptr, handle, input); });
    } else if (step.op == "read_handshake") {
        around([&] { result = VORN_NATIVE(nativeReadHandshake)(env, nullptr, handle, input); });
    } else if (step.op == "encrypt") {
        around([&] { result = VORN_NATIVE(nativeEncrypt)(env, nullptr, handle, input); });
    } else if (step.op == "decrypt") {
        around([&] { result = VORN_NATIVE(nativeDecrypt)(env, nullptr, handle, input); });
    } else if (step.op == "rekey_outgoing") {
        around([&] { VORN_NATIVE(nativeRekeyOutgoing)(env, nullptr, handle); });
    } else if (step.op == "rekey_incoming") {
        around([&] { VORN_NATIVE(nativeRekeyIncoming)(env, nullptr, handle); });
    } else {
        throw std::runtime_error("unknown operation " + step.op);
    }
    requireEmptyErrorQueue(step.op);
    if (result == nullptr) return std::nullopt;
    return jvm.bytesOf(result);
}

// expectedOutput gives what a step's method returns in the transcript.
inline std::optional<Bytes> expectedOutput(const TranscriptStep& step) {
    if (step.op == "write_handshake" || step.op == "encrypt") return step.message;
    if (step.op == "read_handshake" || step.op == "decrypt") return step.payload;
    return std::nullopt;
}

}  // namespace vorn::test
