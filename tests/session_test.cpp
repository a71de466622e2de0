// The layers between the engine and the JNI boundary: key checks, session
// construction, the session record's states and the operations on it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "operations/operations.hpp"
#include "registry/registry.hpp"
#include "session_test_support.hpp"
#include "setup/construction.hpp"
#include "setup/guarded_x25519.hpp"
#include "setup/key_checks.hpp"

namespace vorn {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes filled(std::size_t n, uint8_t value) { return Bytes(n, value); }

using test_support::bytesOf;
using test_support::KeyPair;
using test_support::keyPair;

template <class T>
std::string failureOf(const NativeResult<T>& r) {
    return r.ok() ? std::string("<success>") : r.error().message;
}

// Two sessions of one protocol, built from fixed keys.
struct Pair {
    NoiseSession initiator;
    NoiseSession responder;
};

Pair kkPair(OptionalKey ie = std::nullopt, OptionalKey re = std::nullopt) {
    const auto i = keyPair(1), r = keyPair(2);
    auto a = createKkInitiator(i.priv, i.pub, r.pub, ie);
    auto b = createKkResponder(r.priv, r.pub, i.pub, re);
    EXPECT_TRUE(a.ok() && b.ok());
    return {std::move(a).value(), std::move(b).value()};
}

Pair nkPair() {
    const auto r = keyPair(2);
    auto a = createNkInitiator(r.pub, std::nullopt);
    auto b = createNkResponder(r.priv, r.pub, std::nullopt);
    EXPECT_TRUE(a.ok() && b.ok());
    return {std::move(a).value(), std::move(b).value()};
}

void completeHandshake(Pair& p) {
    auto m1 = writeHandshake(p.initiator, Bytes{1, 2, 3});
    ASSERT_TRUE(m1.ok());
    ASSERT_TRUE(readHandshake(p.responder, m1->span()).ok());
    auto m2 = writeHandshake(p.responder, Bytes{});
    ASSERT_TRUE(m2.ok());
    ASSERT_TRUE(readHandshake(p.initiator, m2->span()).ok());
}

TEST(KeyChecks, LocalKeyPairFailsInOrderWithExactTexts) {
    const auto kp = keyPair(7), other = keyPair(8);
    struct Case {
        Bytes priv, pub;
        const char* message;
    };
    const Case cases[] = {
        {{}, kp.pub, "local private key must be 32 bytes"},
        {filled(31, 7), filled(64, 0), "local private key must be 32 bytes"},
        {filled(33, 7), kp.pub, "local private key must be 32 bytes"},
        {kp.priv, filled(64, 0), "local public key must be 32 bytes"},
        {kp.priv, other.pub, "local public key does not match local private key"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(checkLocalKeyPair(c.priv, c.pub)), c.message);
}

TEST(KeyChecks, ClampedBitsDoNotChangeThePublicKey) {
    const auto kp = keyPair(0x5a);
    const std::pair<std::size_t, uint8_t> clampedBits[] = {{0, 0x01}, {0, 0x02}, {0, 0x04}, {31, 0x40}, {31, 0x80}};
    for (auto [index, bit] : clampedBits) {
        Bytes priv = kp.priv;
        priv[index] ^= bit;
        auto derived = checkLocalKeyPair(priv, kp.pub);
        ASSERT_TRUE(derived.ok()) << "byte " << index << " bit " << int(bit);
        EXPECT_EQ(Bytes(derived->begin(), derived->end()), kp.pub);
    }
}

TEST(Construction, ChecksRunInTheFixedOrder) {
    const auto i = keyPair(1), r = keyPair(2);
    const Bytes short31 = filled(31, 1), short16 = filled(16, 1);
    EXPECT_EQ(failureOf(createKkInitiator(i.priv, i.pub, short31, short16)), "responder public key must be 32 bytes");
    EXPECT_EQ(failureOf(createKkResponder(i.priv, i.pub, short31, std::nullopt)),
              "initiator public key must be 32 bytes");
    EXPECT_EQ(failureOf(createKkInitiator(i.priv, i.pub, r.pub, short16)),
              "initiator ephemeral private key must be 32 bytes");
    EXPECT_EQ(failureOf(createKkResponder(r.priv, r.pub, i.pub, short16)),
              "responder ephemeral private key must be 32 bytes");
    EXPECT_EQ(failureOf(createKkResponder(r.priv, i.pub, i.pub, short16)),
              "local public key does not match local private key");
    EXPECT_EQ(failureOf(createNkInitiator(short31, short16)), "responder public key must be 32 bytes");
    EXPECT_EQ(failureOf(createNkInitiator(r.pub, short16)), "initiator ephemeral private key must be 32 bytes");
    EXPECT_EQ(failureOf(createNkResponder(r.priv, r.pub, short16)), "responder ephemeral private key must be 32 bytes");
}

TEST(Construction, NewSessionsAreInTheHandshakeWithoutHash) {
    auto pair = kkPair();
    for (NoiseSession* s : {&pair.initiator, &pair.responder}) {
        EXPECT_TRUE(std::holds_alternative<noise::HandshakeState>(s->state));
        EXPECT_FALSE(s->handshakeHash.has_value());
    }
    auto nk = nkPair();
    EXPECT_TRUE(std::holds_alternative<noise::HandshakeState>(nk.initiator.state));
}

TEST(Construction, EngineKeepsTheCheckedStaticKey) {
    const auto i = keyPair(1), r = keyPair(2);
    auto s = createKkInitiator(i.priv, i.pub, r.pub, std::nullopt);
    ASSERT_TRUE(s.ok());
    const auto pub = std::get<noise::HandshakeState>(s->state).localStaticPublic();
    EXPECT_EQ(Bytes(pub.begin(), pub.end()), i.pub);
}

// Every operation against each of the three states.
TEST(SessionStates, EachStateAnswersEveryOperationWithItsText) {
    auto fresh = kkPair();
    auto done = kkPair();
    completeHandshake(done);
    auto closed = kkPair();
    closed.initiator.state = Closed{};

    const Bytes some(20, 0);
    struct Row {
        NoiseSession* session;
        const char* write;
        const char* read;
        const char* transport;
        const char* hash;
    };
    const Row rows[] = {
        {&fresh.responder, "Noise handshake write attempted out of turn", "decrypt error",
         "Noise handshake is not complete", "Noise handshake is not complete"},
        {&done.initiator, "Noise handshake is already complete", "Noise handshake is already complete", "decrypt error",
         "<success>"},
        {&closed.initiator, "Noise session is closed", "Noise session is closed", "Noise session is closed",
         "Noise handshake is not complete"},
    };
    for (const auto& row : rows) {
        NoiseSession& s = *row.session;
        EXPECT_EQ(failureOf(writeHandshake(s, some)), row.write);
        Bytes message(48, 0x42);
        EXPECT_EQ(failureOf(readHandshake(s, message)), row.read);
        EXPECT_EQ(failureOf(decryptTransport(s, some)), row.transport);
        EXPECT_EQ(failureOf(handshakeHash(s)), row.hash);
        if (std::string(row.transport) != "decrypt error") {
            EXPECT_EQ(failureOf(encryptTransport(s, some)), row.transport);
            EXPECT_EQ(failureOf(rekeyOutgoing(s)), row.transport);
            EXPECT_EQ(failureOf(rekeyIncoming(s)), row.transport);
        }
        // Length limits come before any state check.
        EXPECT_EQ(failureOf(readHandshake(s, Bytes(65536, 0))), "Noise handshake message exceeds 65535 bytes");
        EXPECT_EQ(failureOf(encryptTransport(s, Bytes(65520, 0))), "Noise plaintext exceeds transport limit");
        EXPECT_EQ(failureOf(decryptTransport(s, Bytes(65536, 0))), "Noise ciphertext exceeds transport limit");
    }
}

TEST(SessionStates, SwitchHappensInTheFinishingCallAndCapturesEqualHashes) {
    for (bool kk : {true, false}) {
        auto p = kk ? kkPair() : nkPair();
        auto m1 = writeHandshake(p.initiator, Bytes(5, 9));
        ASSERT_TRUE(m1.ok());
        EXPECT_EQ(m1->size(), 5u + 48u);
        EXPECT_EQ(failureOf(handshakeHash(p.initiator)), "Noise handshake is not complete");
        auto payload1 = readHandshake(p.responder, m1->span());
        ASSERT_TRUE(payload1.ok());
        EXPECT_EQ(bytesOf(*payload1), Bytes(5, 9));
        auto m2 = writeHandshake(p.responder, Bytes{});
        ASSERT_TRUE(m2.ok());
        EXPECT_EQ(m2->size(), 48u);
        EXPECT_TRUE(std::holds_alternative<noise::TransportState>(p.responder.state));
        auto payload2 = readHandshake(p.initiator, m2->span());
        ASSERT_TRUE(payload2.ok());
        EXPECT_TRUE(payload2->empty());
        EXPECT_TRUE(std::holds_alternative<noise::TransportState>(p.initiator.state));
        auto hi = handshakeHash(p.initiator), hr = handshakeHash(p.responder);
        ASSERT_TRUE(hi.ok() && hr.ok());
        EXPECT_EQ(hi->size(), 32u);
        EXPECT_EQ(bytesOf(*hi), bytesOf(*hr));
    }
}

TEST(Transport, LimitsAndNoncesFollowTheRules) {
    auto p = kkPair();
    completeHandshake(p);
    auto big = encryptTransport(p.initiator, Bytes(65519, 3));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->size(), 65535u);
    auto opened = decryptTransport(p.responder, big->span());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(bytesOf(*opened), Bytes(65519, 3));

    auto empty = encryptTransport(p.initiator, Bytes{});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), 16u);
    for (std::size_t n = 0; n < 16; ++n) {
        EXPECT_EQ(failureOf(decryptTransport(p.responder, Bytes(n, 0))), "decrypt error") << n;
    }
    auto emptyOpened = decryptTransport(p.responder, empty->span());
    ASSERT_TRUE(emptyOpened.ok());
    EXPECT_TRUE(emptyOpened->empty());
}

TEST(Transport, ExhaustedNonceRefusesAndRekeyDoesNotCureIt) {
    auto p = kkPair();
    completeHandshake(p);
    auto& sending = std::get<noise::TransportState>(p.initiator.state).sending();
    sending.setNonce(noise::CipherState::MAX_NONCE);
    EXPECT_EQ(failureOf(encryptTransport(p.initiator, Bytes{1})), "state error: Exhausted");
    ASSERT_TRUE(rekeyOutgoing(p.initiator).ok());
    EXPECT_EQ(failureOf(encryptTransport(p.initiator, Bytes{1})), "state error: Exhausted");
    EXPECT_EQ(sending.nonce(), noise::CipherState::MAX_NONCE);

    auto& receiving = std::get<noise::TransportState>(p.responder.state).receiving();
    receiving.setNonce(noise::CipherState::MAX_NONCE);
    EXPECT_EQ(failureOf(decryptTransport(p.responder, Bytes(16, 0))), "state error: Exhausted");
    // The other direction is untouched.
    auto back = encryptTransport(p.responder, Bytes{4});
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(decryptTransport(p.initiator, back->span()).ok());
}

TEST(Transport, RekeyKeepsNoncesAndNeedsItsMatch) {
    auto p = kkPair();
    completeHandshake(p);
    for (int i = 0; i < 5; ++i) {
        auto c = encryptTransport(p.initiator, Bytes{uint8_t(i)});
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(decryptTransport(p.responder, c->span()).ok());
    }
    ASSERT_TRUE(rekeyOutgoing(p.initiator).ok());
    auto sixth = encryptTransport(p.initiator, Bytes{6});
    ASSERT_TRUE(sixth.ok());
    EXPECT_EQ(failureOf(decryptTransport(p.responder, sixth->span())), "decrypt error");
    ASSERT_TRUE(rekeyIncoming(p.responder).ok());
    auto opened = decryptTransport(p.responder, sixth->span());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(bytesOf(*opened), Bytes{6});
    EXPECT_EQ(std::get<noise::TransportState>(p.responder.state).receiving().nonce(), 6u);
}

TEST(Handshake, FailedStepsCanBeRepeated) {
    const Bytes ie(32, 0x11), re(32, 0x22);
    auto reference = kkPair(ie, re);
    completeHandshake(reference);

    auto p = kkPair(ie, re);
    EXPECT_EQ(failureOf(writeHandshake(p.initiator, Bytes(65488, 0))), "input error");
    auto m1 = writeHandshake(p.initiator, Bytes{1, 2, 3});
    ASSERT_TRUE(m1.ok());
    Bytes corrupted = bytesOf(*m1);
    corrupted.back() ^= 1;
    EXPECT_EQ(failureOf(readHandshake(p.responder, corrupted)), "decrypt error");
    Bytes lowOrder = bytesOf(*m1);
    std::fill(lowOrder.begin(), lowOrder.begin() + 32, 0);
    EXPECT_EQ(failureOf(readHandshake(p.responder, lowOrder)), "diffie-hellman error");
    EXPECT_EQ(failureOf(readHandshake(p.responder, Bytes(31, 0))), "input error");
    ASSERT_TRUE(readHandshake(p.responder, m1->span()).ok());
    auto m2 = writeHandshake(p.responder, Bytes{});
    ASSERT_TRUE(m2.ok());
    ASSERT_TRUE(readHandshake(p.initiator, m2->span()).ok());
    EXPECT_EQ(bytesOf(handshakeHash(p.initiator).value()), bytesOf(handshakeHash(reference.initiator).value()));
}

TEST(Handshake, LowOrderRemoteStaticFailsTheFirstWrite) {
    const auto i = keyPair(1);
    for (const auto& row : LOW_ORDER_POINTS) {
        auto s = createKkInitiator(i.priv, i.pub, row, std::nullopt);
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(failureOf(writeHandshake(*s, Bytes{})), "diffie-hellman error");
        EXPECT_TRUE(std::get<noise::HandshakeState>(s->state).isMyTurn());
    }
}

TEST(Registry, UnknownHandlesFailAndRemovalIsQuiet) {
    auto pair = kkPair();
    const SessionHandle h = insertSession(std::move(pair.initiator));
    EXPECT_GE(h, 1);
    auto hash = withSession(h, [](NoiseSession& s) { return handshakeHash(s); });
    EXPECT_EQ(failureOf(hash), "Noise handshake is not complete");  // found, and answered by its state
    removeSession(h);
    removeSession(h);
    removeSession(0);
    removeSession(-5);
    for (SessionHandle bad : {h, SessionHandle{0}, SessionHandle{-1}}) {
        EXPECT_EQ(failureOf(withSession(bad, [](NoiseSession& s) { return rekeyIncoming(s); })),
                  "Noise session handle is invalid or closed");
    }
}

TEST(Registry, ConcurrentInsertionsGetDistinctHandles) {
    constexpr int kThreads = 8, kEach = 25;
    std::vector<std::vector<SessionHandle>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto s = createNkInitiator(keyPair(2).pub, std::nullopt);
                got[t].push_back(insertSession(std::move(s).value()));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<SessionHandle> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), std::size_t{kThreads * kEach});
    for (SessionHandle h : all) removeSession(h);
}

}  // namespace
}  // namespace vorn
