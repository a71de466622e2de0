// The layers between the engine and the JNI boundary: key checks, session
// construction, the session record's states and the operations on it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/operations.hpp"
#include "registry/registry.hpp"
#include "setup/construction.hpp"
#include "setup/guarded_x25519.hpp"
#include "setup/key_checks.hpp"
#include "support/sessions.hpp"
#include "support/texts.hpp"

namespace vorn::test {
namespace {

// Runs two sessions against each other in memory, handing the bytes one side writes to the other
// side's read. The helpers build a KK or NK pair from fixed static keys, and completeHandshake
// carries the two handshake messages across in their required order. Each operation takes a
// session by reference and may change its state, so the order of calls matters in every test.
// Tests that need a special condition reach into the state variant, for example to set a nonce or
// close a session. The registry tests hand sessions over and then reach them only through handles.
Bytes filled(std::size_t n, uint8_t value) { return Bytes(n, value); }

// Two sessions of one protocol, built from fixed keys.
struct Pair {
    NoiseSession initiator;
    NoiseSession responder;
};

// The static keys are the same on every call. Passing both ephemeral keys as well makes two pairs
// run the same handshake byte for byte, provided the payloads are equal too.
Pair kkPair(OptionalKey ie = std::nullopt, OptionalKey re = std::nullopt) {
    const auto i = keyPair(1), r = keyPair(2);
    // Each side gets its own key pair and only the public key of the other.
    auto a = createKkInitiator(i.priv, i.pub, r.pub, ie);
    auto b = createKkResponder(r.priv, r.pub, i.pub, re);
    EXPECT_TRUE(a.ok() && b.ok());
    return {std::move(a).value(), std::move(b).value()};
}

// In NK the initiator has no static key; it knows only the responder's public key.
Pair nkPair() {
    const auto r = keyPair(2);
    auto a = createNkInitiator(r.pub, std::nullopt);
    auto b = createNkResponder(r.priv, r.pub, std::nullopt);
    EXPECT_TRUE(a.ok() && b.ok());
    return {std::move(a).value(), std::move(b).value()};
}

// Writes and reads have to alternate like this, as each side accepts only the step whose turn it
// is. Afterwards both sides are in the transport state with no transport message sent yet.
void completeHandshake(Pair& p) {
    auto m1 = writeHandshake(p.initiator, Bytes{1, 2, 3});
    ASSERT_TRUE(m1.ok());
    ASSERT_TRUE(readHandshake(p.responder, *m1).ok());
    auto m2 = writeHandshake(p.responder, Bytes{});
    ASSERT_TRUE(m2.ok());
    ASSERT_TRUE(readHandshake(p.initiator, *m2).ok());
}

TEST(KeyChecks, LocalKeyPairFailsInOrderWithExactTexts) {
    const auto kp = keyPair(7), other = keyPair(8);
    struct Case {
        Bytes priv, pub;
        std::string_view message;
    };
    // The private key's length is checked first, then the public key's, then whether they match.
    // The second row has both lengths wrong and must report the private key. The last row has two
    // well-formed keys from different pairs, so only the match can fail.
    const Case cases[] = {
        {{}, kp.pub, LOCAL_PRIVATE_LENGTH},
        {filled(31, 7), filled(64, 0), LOCAL_PRIVATE_LENGTH},
        {filled(33, 7), kp.pub, LOCAL_PRIVATE_LENGTH},
        {kp.priv, filled(64, 0), LOCAL_PUBLIC_LENGTH},
        {kp.priv, other.pub, KEY_MISMATCH},
    };
    for (const auto& c : cases) EXPECT_EQ(failureText(checkLocalKeyPair(c.priv, c.pub)), c.message);
}

TEST(KeyChecks, ClampedBitsDoNotChangeThePublicKey) {
    const auto kp = keyPair(0x5a);
    // X25519 clears the lowest three bits of byte 0 and the top bit of byte 31, and sets bit 0x40
    // of byte 31. Flipping any of these five bits gives the same scalar, so the pair must still be
    // accepted.
    const std::pair<std::size_t, uint8_t> clampedBits[] = {{0, 0x01}, {0, 0x02}, {0, 0x04}, {31, 0x40}, {31, 0x80}};
    for (auto [index, bit] : clampedBits) {
        Bytes priv = kp.priv;
        priv[index] ^= bit;
        auto keyPair = checkLocalKeyPair(priv, kp.pub);
        ASSERT_TRUE(keyPair.ok()) << "byte " << index << " bit " << int(bit);
        // The public key is read from the returned slot, so it is the pair as the engine will
        // receive it.
        EXPECT_EQ(toBytes((*keyPair)->publicKey()), kp.pub);
    }
}

TEST(Construction, ChecksRunInTheFixedOrder) {
    const auto i = keyPair(1), r = keyPair(2);
    const Bytes short31 = filled(31, 1), short16 = filled(16, 1);
    // Two arguments are wrong, a 31-byte public key and a 16-byte ephemeral key, and the text
    // shows which check comes first. With the public key corrected, as two calls below, the
    // ephemeral key is reported.
    EXPECT_EQ(failureText(createKkInitiator(i.priv, i.pub, short31, short16)), RESPONDER_PUBLIC_LENGTH);
    EXPECT_EQ(failureText(createKkResponder(i.priv, i.pub, short31, std::nullopt)),
              INITIATOR_PUBLIC_LENGTH);
    EXPECT_EQ(failureText(createKkInitiator(i.priv, i.pub, r.pub, short16)),
              INITIATOR_EPHEMERAL_LENGTH);
    EXPECT_EQ(failureText(createKkResponder(r.priv, r.pub, i.pub, short16)),
              RESPONDER_EPHEMERAL_LENGTH);
    // Here the local keys do not belong together and the ephemeral key is too short: the mismatch
    // wins, so the local pair is checked before the ephemeral key.
    EXPECT_EQ(failureText(createKkResponder(r.priv, i.pub, i.pub, short16)),
              KEY_MISMATCH);
    EXPECT_EQ(failureText(createNkInitiator(short31, short16)), RESPONDER_PUBLIC_LENGTH);
    EXPECT_EQ(failureText(createNkInitiator(r.pub, short16)), INITIATOR_EPHEMERAL_LENGTH);
    EXPECT_EQ(failureText(createNkResponder(r.priv, r.pub, short16)), RESPONDER_EPHEMERAL_LENGTH);
}

TEST(Construction, NewSessionsAreInTheHandshakeWithoutHash) {
    auto pair = kkPair();
    for (NoiseSession* s : {&pair.initiator, &pair.responder}) {
        EXPECT_TRUE(std::holds_alternative<noise::HandshakeState>(s->state));
        // The hash is captured when the handshake finishes, so until then the field must stay
        // empty rather than hold a partial value.
        EXPECT_FALSE(s->handshakeHash.has_value());
    }
    auto nk = nkPair();
    EXPECT_TRUE(std::holds_alternative<noise::HandshakeState>(nk.initiator.state));
}

TEST(Construction, EngineKeepsTheCheckedStaticKey) {
    const auto i = keyPair(1), r = keyPair(2);
    auto s = createKkInitiator(i.priv, i.pub, r.pub, std::nullopt);
    ASSERT_TRUE(s.ok());
    // Asks the engine's own handshake state, which shows that the pair checked during construction
    // is the one installed.
    const auto pub = std::get<noise::HandshakeState>(s->state).localStaticPublic();
    EXPECT_EQ(toBytes(pub), i.pub);
}

// Every operation against each of the three states.
TEST(SessionStates, EachStateAnswersEveryOperationWithItsText) {
    auto fresh = kkPair();
    auto done = kkPair();
    completeHandshake(done);
    auto closed = kkPair();
    // Set by hand on a session that never finished its handshake. That is why its row expects
    // NOT_COMPLETE for the hash, while the finished session returns one.
    closed.initiator.state = Closed{};

    const Bytes some(20, 0);
    struct Row {
        NoiseSession* session;
        std::string_view write;
        std::string_view read;
        std::string_view transport;
        std::string_view hash;
    };
    // The fresh row uses the responder because it must read first: its write is out of turn, while
    // its read is allowed and fails only on the content of the message.
    const Row rows[] = {
        {&fresh.responder, WRITE_OUT_OF_TURN, DECRYPT_ERROR, NOT_COMPLETE, NOT_COMPLETE},
        {&done.initiator, ALREADY_COMPLETE, ALREADY_COMPLETE, DECRYPT_ERROR, "success"},
        {&closed.initiator, SESSION_CLOSED, SESSION_CLOSED, SESSION_CLOSED, NOT_COMPLETE},
    };
    for (const auto& row : rows) {
        NoiseSession& s = *row.session;
        EXPECT_EQ(failureText(writeHandshake(s, some)), row.write);
        // Exactly as long as a handshake message with an empty payload, so the fresh responder
        // gets past the length check and fails on authentication instead.
        Bytes message(HANDSHAKE_OVERHEAD, 0x42);
        EXPECT_EQ(failureText(readHandshake(s, message)), row.read);
        EXPECT_EQ(failureText(decryptTransport(s, some)), row.transport);
        EXPECT_EQ(failureText(handshakeHash(s)), row.hash);
        // This skips the finished session, where encrypting and rekeying would succeed and change
        // its keys or nonces. In the other two states all transport operations share one text.
        if (row.transport != DECRYPT_ERROR) {
            EXPECT_EQ(failureText(encryptTransport(s, some)), row.transport);
            EXPECT_EQ(failureText(rekeyOutgoing(s)), row.transport);
            EXPECT_EQ(failureText(rekeyIncoming(s)), row.transport);
        }
        // Length limits come before any state check.
        EXPECT_EQ(failureText(readHandshake(s, Bytes(65536, 0))), MESSAGE_TOO_LONG);
        // The 16-byte tag would make this 65536 bytes, one more than the largest message of 65535.
        EXPECT_EQ(failureText(encryptTransport(s, Bytes(65520, 0))), PLAINTEXT_TOO_LONG);
        EXPECT_EQ(failureText(decryptTransport(s, Bytes(65536, 0))), CIPHERTEXT_TOO_LONG);
    }
}

TEST(SessionStates, SwitchHappensInTheFinishingCallAndCapturesEqualHashes) {
    for (bool kk : {true, false}) {
        auto p = kk ? kkPair() : nkPair();
        auto m1 = writeHandshake(p.initiator, Bytes(5, 9));
        ASSERT_TRUE(m1.ok());
        EXPECT_EQ(m1->size(), 5u + HANDSHAKE_OVERHEAD);
        // Writing message 1 does not finish the handshake, so the initiator has no hash to give
        // yet.
        EXPECT_EQ(failureText(handshakeHash(p.initiator)), NOT_COMPLETE);
        auto payload1 = readHandshake(p.responder, *m1);
        ASSERT_TRUE(payload1.ok());
        EXPECT_EQ(*payload1, Bytes(5, 9));
        auto m2 = writeHandshake(p.responder, Bytes{});
        ASSERT_TRUE(m2.ok());
        EXPECT_EQ(m2->size(), HANDSHAKE_OVERHEAD);
        // The responder finishes by writing message 2 and the initiator by reading it. Each
        // switches inside that call, with no separate step to forget.
        EXPECT_TRUE(std::holds_alternative<noise::TransportState>(p.responder.state));
        auto payload2 = readHandshake(p.initiator, *m2);
        ASSERT_TRUE(payload2.ok());
        EXPECT_TRUE(payload2->empty());
        EXPECT_TRUE(std::holds_alternative<noise::TransportState>(p.initiator.state));
        auto hi = handshakeHash(p.initiator), hr = handshakeHash(p.responder);
        ASSERT_TRUE(hi.ok() && hr.ok());
        EXPECT_EQ(hi->size(), 32u);
        // Both sides must have hashed the same transcript, or the hash could not serve to identify
        // the session to both.
        EXPECT_EQ(*hi, *hr);
    }
}

TEST(Transport, LimitsAndNoncesFollowTheRules) {
    auto p = kkPair();
    completeHandshake(p);
    // The largest plaintext allowed: 65519 bytes plus the 16-byte tag make 65535.
    auto big = encryptTransport(p.initiator, Bytes(65519, 3));
    ASSERT_TRUE(big.ok());
    EXPECT_EQ(big->size(), 65535u);
    auto opened = decryptTransport(p.responder, *big);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, Bytes(65519, 3));

    auto empty = encryptTransport(p.initiator, Bytes{});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), 16u);
    // Anything shorter than the tag is refused as a decryption failure. None of the 16 refusals
    // may advance the receiving nonce, since the genuine empty message, sealed before them, has to
    // open after the loop.
    for (std::size_t n = 0; n < 16; ++n) {
        EXPECT_EQ(failureText(decryptTransport(p.responder, Bytes(n, 0))), DECRYPT_ERROR) << n;
    }
    auto emptyOpened = decryptTransport(p.responder, *empty);
    ASSERT_TRUE(emptyOpened.ok());
    EXPECT_TRUE(emptyOpened->empty());
}

TEST(Transport, ExhaustedNonceRefusesAndRekeyDoesNotCureIt) {
    auto p = kkPair();
    completeHandshake(p);
    auto& sending = std::get<noise::TransportState>(p.initiator.state).sending();
    // Sets the counter directly, as reaching the limit by sending messages is not practical.
    sending.setNonce(noise::CipherState::MAX_NONCE);
    EXPECT_EQ(failureText(encryptTransport(p.initiator, Bytes{1})), STATE_EXHAUSTED);
    // Rekeying replaces the key but leaves the nonce where it is, so the direction stays
    // exhausted.
    ASSERT_TRUE(rekeyOutgoing(p.initiator).ok());
    EXPECT_EQ(failureText(encryptTransport(p.initiator, Bytes{1})), STATE_EXHAUSTED);
    EXPECT_EQ(sending.nonce(), noise::CipherState::MAX_NONCE);

    auto& receiving = std::get<noise::TransportState>(p.responder.state).receiving();
    receiving.setNonce(noise::CipherState::MAX_NONCE);
    // The bytes are as long as a bare tag but not genuine. The text is still the one for
    // exhaustion, so the nonce is checked before the tag.
    EXPECT_EQ(failureText(decryptTransport(p.responder, Bytes(16, 0))), STATE_EXHAUSTED);
    // The other direction is untouched.
    auto back = encryptTransport(p.responder, Bytes{4});
    // Each direction has its own cipher state, so the responder can still send and the initiator
    // can still receive.
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(decryptTransport(p.initiator, *back).ok());
}

TEST(Transport, RekeyKeepsNoncesAndNeedsItsMatch) {
    auto p = kkPair();
    completeHandshake(p);
    // Uses nonces 0 to 4 and leaves both ends of this direction at 5.
    for (int i = 0; i < 5; ++i) {
        auto c = encryptTransport(p.initiator, Bytes{uint8_t(i)});
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(decryptTransport(p.responder, *c).ok());
    }
    ASSERT_TRUE(rekeyOutgoing(p.initiator).ok());
    // Sealed with nonce 5 under the new key, while the receiver still holds the old one.
    auto sixth = encryptTransport(p.initiator, Bytes{6});
    ASSERT_TRUE(sixth.ok());
    EXPECT_EQ(failureText(decryptTransport(p.responder, *sixth)), DECRYPT_ERROR);
    ASSERT_TRUE(rekeyIncoming(p.responder).ok());
    // The same ciphertext opens once the receiver has rekeyed, so the failed attempt before it
    // cannot have used up nonce 5.
    auto opened = decryptTransport(p.responder, *sixth);
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, Bytes{6});
    // Five messages and the sixth make 6. Neither the failed read nor the rekey changed the count.
    EXPECT_EQ(std::get<noise::TransportState>(p.responder.state).receiving().nonce(), 6u);
}

TEST(Handshake, FailedStepsCanBeRepeated) {
    const Bytes ie(32, 0x11), re(32, 0x22);
    // Runs the same handshake without any failure. Its hash is what the disturbed run has to
    // arrive at, so both use the same ephemeral keys and the same payloads.
    auto reference = kkPair(ie, re);
    completeHandshake(reference);

    auto p = kkPair(ie, re);
    // One byte over the limit. The refusal must leave the initiator in its turn, because the next
    // write has to succeed.
    EXPECT_EQ(failureText(writeHandshake(p.initiator, Bytes(LARGEST_HANDSHAKE_PAYLOAD + 1, 0))), INPUT_ERROR);
    auto m1 = writeHandshake(p.initiator, Bytes{1, 2, 3});
    ASSERT_TRUE(m1.ok());
    Bytes corrupted = *m1;
    // The last byte belongs to the tag that closes the message, so authentication fails.
    corrupted.back() ^= 1;
    EXPECT_EQ(failureText(readHandshake(p.responder, corrupted)), DECRYPT_ERROR);
    Bytes lowOrder = *m1;
    // Replaces the ephemeral key at the front with the all-zero point, which has low order and
    // gives a zero shared secret. This is reported as a DH error, before any tag decides the
    // outcome.
    std::fill(lowOrder.begin(), lowOrder.begin() + 32, 0);
    EXPECT_EQ(failureText(readHandshake(p.responder, lowOrder)), DH_ERROR);
    // Not on the list: libcrypto itself refuses the zero secret it gives.
    Bytes canonicalU8a = *m1;
    const Bytes u8a = fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
    std::copy(u8a.begin(), u8a.end(), canonicalU8a.begin());
    EXPECT_EQ(failureText(readHandshake(p.responder, canonicalU8a)), DH_ERROR);
    // One byte too short to hold even the ephemeral key.
    EXPECT_EQ(failureText(readHandshake(p.responder, Bytes(31, 0))), INPUT_ERROR);
    // The genuine message must still read after four failed attempts, so each of them has to leave
    // the handshake state as it found it.
    ASSERT_TRUE(readHandshake(p.responder, *m1).ok());
    auto m2 = writeHandshake(p.responder, Bytes{});
    ASSERT_TRUE(m2.ok());
    ASSERT_TRUE(readHandshake(p.initiator, *m2).ok());
    // Equal hashes prove that nothing from the failed attempts was mixed into the transcript.
    EXPECT_EQ(handshakeHash(p.initiator).value(), handshakeHash(reference.initiator).value());
}

TEST(Handshake, LowOrderRemoteStaticFailsTheFirstWrite) {
    const auto i = keyPair(1);
    for (const auto& row : LOW_ORDER_POINTS) {
        auto s = createKkInitiator(i.priv, i.pub, row, std::nullopt);
        // Construction accepts such a key, as it has the right length. The first write fails,
        // because message 1 of KK already uses the responder's static key in a Diffie-Hellman
        // step.
        ASSERT_TRUE(s.ok());
        EXPECT_EQ(failureText(writeHandshake(*s, Bytes{})), DH_ERROR);
        // A failed write does not pass the turn to the other side.
        EXPECT_TRUE(std::get<noise::HandshakeState>(s->state).isMyTurn());
    }
}

TEST(Registry, UnknownHandlesFailAndRemovalIsQuiet) {
    auto pair = kkPair();
    const SessionHandle h = insertSession(std::move(pair.initiator));
    // Handles start at 1, so 0 and negative numbers can never name a session.
    EXPECT_GE(h, 1);
    auto hash = withSession(h, [](NoiseSession& s) { return handshakeHash(s); });
    EXPECT_EQ(failureText(hash), NOT_COMPLETE);  // found, and answered by its state
    removeSession(h);
    // Removing a handle twice, or one that was never given out, does nothing and reports nothing.
    removeSession(h);
    removeSession(0);
    removeSession(-5);
    // A removed handle is treated just like one that never existed.
    for (SessionHandle bad : {h, SessionHandle{0}, SessionHandle{-1}}) {
        EXPECT_EQ(failureText(withSession(bad, [](NoiseSession& s) { return rekeyIncoming(s); })),
                  INVALID_HANDLE);
    }
}

TEST(Registry, ConcurrentInsertionsGetDistinctHandles) {
    constexpr int THREADS = 8, INSERTIONS_PER_THREAD = 25;
    // Sized before the threads start, and each thread appends only to its own entry, so the
    // vectors need no lock and the registry is the only thing under contention.
    std::vector<std::vector<SessionHandle>> got(THREADS);
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < INSERTIONS_PER_THREAD; ++i) {
                auto s = createNkInitiator(keyPair(2).pub, std::nullopt);
                got[t].push_back(insertSession(std::move(s).value()));
            }
        });
    }
    for (auto& th : threads) th.join();
    // A set keeps one copy of each value, so a handle given out twice would leave fewer than 8 *
    // 25 = 200 entries.
    std::set<SessionHandle> all;
    for (const auto& v : got) all.insert(v.begin(), v.end());
    EXPECT_EQ(all.size(), std::size_t{THREADS * INSERTIONS_PER_THREAD});
    // Takes the sessions out again, so that they do not stay in the registry after this test.
    for (SessionHandle h : all) removeSession(h);
}

}  // namespace
}  // namespace vorn::test
