// Replays the public KK and NK vectors (cacophony and noise-c) through the
// engine built with the guarded resolver, and checks that tampering with a
// message, the prologue or a remote static key makes the peer's read fail.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/engine.hpp"
#include "support/texts.hpp"

namespace vorn::test {
namespace {

constexpr const char* VECTOR_FILE = "noise-kk-nk.json";

// One vector, decoded. Field names follow the file.
struct Vector {
    std::size_t index;
    std::string protocol;
    PartyKeys initiator;
    PartyKeys responder;
    std::optional<Bytes> handshakeHash;
    std::vector<std::pair<Bytes, Bytes>> messages;  // payload, ciphertext
};

std::optional<Bytes> optionalHex(const nlohmann::json& v, const char* field) {
    if (!v.contains(field)) return std::nullopt;
    return fromHex(v.at(field).get<std::string>());
}

std::vector<Vector> decodeVectors(const nlohmann::json& doc) {
    std::vector<Vector> out;
    for (const auto& v : doc.at("vectors")) {
        Vector vec;
        vec.index = out.size();
        vec.protocol = v.at("protocol_name").get<std::string>();
        vec.initiator = {fromHex(v.at("init_prologue").get<std::string>()), optionalHex(v, "init_static"),
                         optionalHex(v, "init_remote_static"), optionalHex(v, "init_ephemeral")};
        vec.responder = {fromHex(v.at("resp_prologue").get<std::string>()), optionalHex(v, "resp_static"),
                         optionalHex(v, "resp_remote_static"), optionalHex(v, "resp_ephemeral")};
        vec.handshakeHash = optionalHex(v, "handshake_hash");
        for (const auto& m : v.at("messages")) {
            vec.messages.emplace_back(fromHex(m.at("payload").get<std::string>()),
                                      fromHex(m.at("ciphertext").get<std::string>()));
        }
        out.push_back(std::move(vec));
    }
    return out;
}

class NoiseVectors : public ::testing::Test {
protected:
    void SetUp() override {
        auto doc = loadVectorFile(VECTOR_FILE);
        if (!doc) GTEST_SKIP() << missingVectorsMessage(VECTOR_FILE);
        vectors_ = decodeVectors(*doc);
        ASSERT_FALSE(vectors_.empty());
    }

    static noise::HandshakeState build(const Vector& v, noise::Role role, const PartyKeys& keys) {
        return must(buildParty(v.protocol, role, keys), "build");
    }
    static noise::HandshakeState initiatorOf(const Vector& v) { return build(v, noise::Role::Initiator, v.initiator); }
    static noise::HandshakeState responderOf(const Vector& v) { return build(v, noise::Role::Responder, v.responder); }

    std::vector<Vector> vectors_;
};

// The replay must have reached both protocols and their transport messages,
// or it proves less than it seems to.
TEST_F(NoiseVectors, ReplayMatchesEveryMessageAndHashByteForByte) {
    std::map<std::string, std::size_t> transportReplayed;
    for (const Vector& v : vectors_) {
        SCOPED_TRACE("vector " + std::to_string(v.index) + " " + v.protocol);
        ASSERT_GE(v.messages.size(), 2u);
        auto initiator = initiatorOf(v);
        auto responder = responderOf(v);

        // Two-way patterns alternate over the whole list, starting with the
        // initiator; the first two messages are the handshake.
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE("handshake message " + std::to_string(i));
            auto& sender = i % 2 == 0 ? initiator : responder;
            auto& receiver = i % 2 == 0 ? responder : initiator;
            const auto& [payload, ciphertext] = v.messages[i];
            auto written = writeMessage(sender, payload);
            ASSERT_TRUE(written.ok()) << failureText(written);
            EXPECT_EQ(toHex(*written), toHex(ciphertext));
            EXPECT_EQ(written->size(), payload.size() + HANDSHAKE_OVERHEAD);
            auto read = readMessage(receiver, ciphertext);
            ASSERT_TRUE(read.ok()) << failureText(read);
            EXPECT_EQ(toHex(*read), toHex(payload));
        }

        ASSERT_TRUE(initiator.isFinished());
        ASSERT_TRUE(responder.isFinished());
        EXPECT_EQ(toHex(initiator.handshakeHash()), toHex(responder.handshakeHash()));
        if (v.handshakeHash) {
            EXPECT_EQ(toHex(initiator.handshakeHash()), toHex(*v.handshakeHash));
        }

        auto initiatorTransport = std::move(initiator).intoTransport();
        auto responderTransport = std::move(responder).intoTransport();
        ASSERT_TRUE(initiatorTransport.ok()) << failureText(initiatorTransport);
        ASSERT_TRUE(responderTransport.ok()) << failureText(responderTransport);
        for (std::size_t i = 2; i < v.messages.size(); ++i) {
            SCOPED_TRACE("transport message " + std::to_string(i));
            auto& sender = i % 2 == 0 ? *initiatorTransport : *responderTransport;
            auto& receiver = i % 2 == 0 ? *responderTransport : *initiatorTransport;
            const auto& [payload, ciphertext] = v.messages[i];
            auto sealed = seal(sender, payload);
            ASSERT_TRUE(sealed.ok()) << failureText(sealed);
            EXPECT_EQ(toHex(*sealed), toHex(ciphertext));
            auto opened = open(receiver, ciphertext);
            ASSERT_TRUE(opened.ok()) << failureText(opened);
            EXPECT_EQ(toHex(*opened), toHex(payload));
            ++transportReplayed[v.protocol];
        }
    }
    EXPECT_GT(transportReplayed[std::string(NOISE_KK)], 0u);
    EXPECT_GT(transportReplayed[std::string(NOISE_NK)], 0u);
    EXPECT_EQ(transportReplayed.size(), 2u) << "a vector of another protocol was replayed";
}

// Every byte of both handshake messages is covered by the transcript hash or
// the tag: flipping the lowest or the highest bit of any of them must make
// the read fail, and the genuine message must still read afterwards. The top
// bit of the ephemeral key is ignored by X25519 itself, so only the hash can
// catch it.
TEST_F(NoiseVectors, FlippedByteInEitherHandshakeMessageFailsThenGenuineReads) {
    for (const Vector& v : vectors_) {
        SCOPED_TRACE("vector " + std::to_string(v.index));
        auto initiator = initiatorOf(v);
        auto responder = responderOf(v);
        for (std::size_t m = 0; m < 2; ++m) {
            auto& sender = m == 0 ? initiator : responder;
            auto& receiver = m == 0 ? responder : initiator;
            const auto& [payload, ciphertext] = v.messages[m];
            ASSERT_TRUE(writeMessage(sender, payload).ok());
            for (std::size_t pos = 0; pos < ciphertext.size(); ++pos) {
                for (uint8_t mask : {uint8_t{0x01}, uint8_t{0x80}}) {
                    Bytes altered = ciphertext;
                    altered[pos] ^= mask;
                    auto read = readMessage(receiver, altered);
                    ASSERT_EQ(failureText(read), DECRYPT_ERROR)
                        << "message " << m << " byte " << pos << " mask " << int(mask);
                }
            }
            auto read = readMessage(receiver, ciphertext);
            ASSERT_TRUE(read.ok()) << failureText(read);
            EXPECT_EQ(toHex(*read), toHex(payload));
        }
        if (v.handshakeHash) {
            EXPECT_EQ(toHex(initiator.handshakeHash()), toHex(*v.handshakeHash));
        }
    }
}

TEST_F(NoiseVectors, ResponderWithAnotherPrologueCannotReadMessageOne) {
    for (const Vector& v : vectors_) {
        SCOPED_TRACE("vector " + std::to_string(v.index));
        for (Bytes prologue : {Bytes{}, v.responder.prologue, asBytes(SYNC_PROLOGUE)}) {
            if (prologue == v.responder.prologue) prologue.push_back(0);  // same text, one byte longer
            PartyKeys keys = v.responder;
            keys.prologue = prologue;
            auto responder = build(v, noise::Role::Responder, keys);
            EXPECT_EQ(failureText(readMessage(responder, v.messages[0].second)), DECRYPT_ERROR)
                << "prologue " << toHex(prologue);
        }
    }
}

// The initiator always holds the responder's static key; in KK the responder
// also holds the initiator's. A wrong key on either side must break message 1.
TEST_F(NoiseVectors, WrongRemoteStaticKeyBreaksMessageOne) {
    // A public key that belongs to neither side of any vector.
    const Bytes stranger = publicKeyOf(Bytes(32, 0x5a));
    for (const Vector& v : vectors_) {
        SCOPED_TRACE("vector " + std::to_string(v.index));

        PartyKeys misinformedInitiator = v.initiator;
        misinformedInitiator.remoteStatic = stranger;
        auto initiator = build(v, noise::Role::Initiator, misinformedInitiator);
        auto message = writeMessage(initiator, v.messages[0].first);
        ASSERT_TRUE(message.ok()) << failureText(message);
        auto genuineResponder = responderOf(v);
        EXPECT_EQ(failureText(readMessage(genuineResponder, *message)), DECRYPT_ERROR);

        if (v.responder.remoteStatic) {
            PartyKeys misinformedResponder = v.responder;
            misinformedResponder.remoteStatic = stranger;
            auto responder = build(v, noise::Role::Responder, misinformedResponder);
            EXPECT_EQ(failureText(readMessage(responder, v.messages[0].second)), DECRYPT_ERROR);
        }
    }
}

}  // namespace
}  // namespace vorn::test
