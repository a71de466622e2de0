// A failed handshake step must leave no trace: after any failed write or
// read, the genuine step gives exactly what it gives on a fresh state, down
// to the handshake hash and the transport ciphertexts after it.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "support/engine.hpp"
#include "support/texts.hpp"

namespace vorn::test {
namespace {

using noise::HandshakeState;
using noise::Role;

Bytes privateKey(uint8_t seed) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + 7 * i);
    return key;
}

const Bytes INITIATOR_STATIC = privateKey(0x11);
const Bytes RESPONDER_STATIC = privateKey(0x52);
const Bytes INITIATOR_EPHEMERAL = privateKey(0x93);
const Bytes RESPONDER_EPHEMERAL = privateKey(0xd4);
const Bytes PAYLOAD_1 = asBytes("first payload, 16");
const Bytes PAYLOAD_2 = asBytes("second payload!!");
const std::vector<Bytes> TRANSPORT_PLAINTEXTS = {asBytes("ping"), {}, asBytes("a longer third message"), asBytes("4")};

PartyKeys initiatorKeys(std::string_view protocol, bool fixedEphemeral = true) {
    PartyKeys keys{asBytes(SYNC_PROLOGUE), std::nullopt, publicKeyOf(RESPONDER_STATIC), std::nullopt};
    if (protocol == NOISE_KK) keys.localStatic = INITIATOR_STATIC;
    if (fixedEphemeral) keys.ephemeral = INITIATOR_EPHEMERAL;
    return keys;
}

PartyKeys responderKeys(std::string_view protocol, bool fixedEphemeral = true) {
    PartyKeys keys{asBytes(SYNC_PROLOGUE), RESPONDER_STATIC, std::nullopt, std::nullopt};
    if (protocol == NOISE_KK) keys.remoteStatic = publicKeyOf(INITIATOR_STATIC);
    if (fixedEphemeral) keys.ephemeral = RESPONDER_EPHEMERAL;
    return keys;
}

// The points of a handshake at which failed attempts are injected, each just
// before the genuine step of that name.
enum class Step { WriteOne, ReadOne, WriteTwo, ReadTwo, Finished };

// What one run produced, everything a caller could observe.
struct Transcript {
    Bytes message1, payload1, message2, payload2, hash;
    std::vector<Bytes> transport;  // alternating initiator -> responder, responder -> initiator
};

// Hook: called before each step with both sides and the genuine input of the
// step (the payload before a write, the message before a read).
using Hook = std::function<void(Step, HandshakeState& initiator, HandshakeState& responder, const Bytes& genuine)>;

// completeInTransport checks that two finished sides hold the same hash,
// turns both into transport and sends TRANSPORT_PLAINTEXTS, alternating from
// the initiator, each opened by the peer; it gives the ciphertexts in order.
std::vector<Bytes> completeInTransport(HandshakeState initiator, HandshakeState responder) {
    EXPECT_EQ(toHex(initiator.handshakeHash()), toHex(responder.handshakeHash()));
    auto initiatorTransport = must(std::move(initiator).intoTransport(), "initiator transport");
    auto responderTransport = must(std::move(responder).intoTransport(), "responder transport");
    std::vector<Bytes> sent;
    for (std::size_t k = 0; k < TRANSPORT_PLAINTEXTS.size(); ++k) {
        auto& sender = k % 2 == 0 ? initiatorTransport : responderTransport;
        auto& receiver = k % 2 == 0 ? responderTransport : initiatorTransport;
        sent.push_back(must(seal(sender, TRANSPORT_PLAINTEXTS[k]), "seal"));
        EXPECT_EQ(toHex(must(open(receiver, sent.back()), "open")), toHex(TRANSPORT_PLAINTEXTS[k]));
    }
    return sent;
}

Transcript run(std::string_view protocol, const Hook& hook) {
    auto initiator = must(buildParty(protocol, Role::Initiator, initiatorKeys(protocol)), "build initiator");
    auto responder = must(buildParty(protocol, Role::Responder, responderKeys(protocol)), "build responder");
    Transcript t;
    hook(Step::WriteOne, initiator, responder, PAYLOAD_1);
    t.message1 = must(writeMessage(initiator, PAYLOAD_1), "write 1");
    hook(Step::ReadOne, initiator, responder, t.message1);
    t.payload1 = must(readMessage(responder, t.message1), "read 1");
    hook(Step::WriteTwo, initiator, responder, PAYLOAD_2);
    t.message2 = must(writeMessage(responder, PAYLOAD_2), "write 2");
    hook(Step::ReadTwo, initiator, responder, t.message2);
    t.payload2 = must(readMessage(initiator, t.message2), "read 2");
    hook(Step::Finished, initiator, responder, t.message2);

    t.hash = toBytes(initiator.handshakeHash());
    t.transport = completeInTransport(std::move(initiator), std::move(responder));
    return t;
}

void expectSameTranscript(const Transcript& got, const Transcript& fresh) {
    EXPECT_EQ(toHex(got.message1), toHex(fresh.message1));
    EXPECT_EQ(toHex(got.payload1), toHex(fresh.payload1));
    EXPECT_EQ(toHex(got.message2), toHex(fresh.message2));
    EXPECT_EQ(toHex(got.payload2), toHex(fresh.payload2));
    EXPECT_EQ(toHex(got.hash), toHex(fresh.hash));
    ASSERT_EQ(got.transport.size(), fresh.transport.size());
    for (std::size_t k = 0; k < got.transport.size(); ++k) {
        EXPECT_EQ(toHex(got.transport[k]), toHex(fresh.transport[k])) << "transport message " << k;
    }
}

// One failed call and the text it must fail with. `act` receives both sides
// and the genuine input of its step and gives the failure's text.
struct Attempt {
    Step step;
    std::string name;
    std::function<std::string(HandshakeState& initiator, HandshakeState& responder, const Bytes& genuine)> act;
    std::string_view expected;
};

Bytes withEphemeral(const Bytes& message, std::span<const uint8_t> key) {
    Bytes out = message;
    std::copy(key.begin(), key.end(), out.begin());
    return out;
}

Bytes flipped(const Bytes& message, std::size_t pos, uint8_t mask) {
    Bytes out = message;
    out[pos] ^= mask;
    return out;
}

std::string readInto(HandshakeState& hs, std::span<const uint8_t> message, std::size_t capacity) {
    Bytes out(capacity, 0);
    return failureText(hs.readMessage(message, out));
}

std::string writeInto(HandshakeState& hs, std::span<const uint8_t> payload, std::size_t capacity) {
    Bytes out(capacity, 0);
    return failureText(hs.writeMessage(payload, out));
}

// readAttempts: malformed versions of the message read at `step`, each read
// by the side whose turn it is.
std::vector<Attempt> readAttempts(Step step) {
    const bool first = step == Step::ReadOne;
    const std::string tag = first ? "message 1: " : "message 2: ";
    auto reader = [first](HandshakeState& i, HandshakeState& r) -> HandshakeState& { return first ? r : i; };
    std::vector<Attempt> list;
    auto add = [&](std::string name, std::function<Bytes(const Bytes&)> corrupt, std::string_view expected) {
        list.push_back({step, tag + name,
                        [reader, corrupt](HandshakeState& i, HandshakeState& r, const Bytes& genuine) {
                            return failureText(readMessage(reader(i, r), corrupt(genuine)));
                        },
                        expected});
    };
    add("ephemeral byte flipped", [](const Bytes& m) { return flipped(m, 5, 0x01); }, DECRYPT_ERROR);
    add("ephemeral bit 255 flipped", [](const Bytes& m) { return flipped(m, 31, 0x80); }, DECRYPT_ERROR);
    add("payload byte flipped", [](const Bytes& m) { return flipped(m, 40, 0x01); }, DECRYPT_ERROR);
    add("tag byte flipped", [](const Bytes& m) { return flipped(m, m.size() - 1, 0x80); }, DECRYPT_ERROR);
    add("one byte short", [](const Bytes& m) { return Bytes(m.begin(), m.end() - 1); }, DECRYPT_ERROR);
    add("one byte appended", [](const Bytes& m) { Bytes out = m; out.push_back(0); return out; }, DECRYPT_ERROR);
    add("65536 bytes", [](const Bytes& m) { Bytes out = m; out.resize(noise::MAX_MESSAGE + 1); return out; },
        INPUT_ERROR);
    for (std::size_t row = 0; row < LOW_ORDER_POINTS.size(); ++row) {
        add("ephemeral is low-order row " + std::to_string(row + 1),
            [row](const Bytes& m) { return withEphemeral(m, LOW_ORDER_POINTS[row]); }, DH_ERROR);
    }
    add("ephemeral is canonical u8a", [](const Bytes& m) {
            return withEphemeral(m, fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800"));
        }, DH_ERROR);
    for (std::size_t n = 0; n < HANDSHAKE_OVERHEAD; ++n) {
        add("truncated to " + std::to_string(n) + " bytes", [n](const Bytes& m) { return Bytes(m.begin(), m.begin() + n); },
            n < 32 ? INPUT_ERROR : DECRYPT_ERROR);
    }
    // The payload buffer is checked only after the DHs have changed ck and k.
    list.push_back({step, tag + "payload buffer one byte too small",
                    [reader](HandshakeState& i, HandshakeState& r, const Bytes& genuine) {
                        return readInto(reader(i, r), genuine, genuine.size() - HANDSHAKE_OVERHEAD - 1);
                    },
                    INPUT_ERROR});
    return list;
}

// writeAttempts: payloads and buffers the writer at `step` must refuse.
std::vector<Attempt> writeAttempts(Step step) {
    const bool first = step == Step::WriteOne;
    const std::string tag = first ? "message 1: " : "message 2: ";
    auto writer = [first](HandshakeState& i, HandshakeState& r) -> HandshakeState& { return first ? i : r; };
    std::vector<Attempt> list;
    for (std::size_t capacity : {noise::MAX_MESSAGE, noise::MAX_MESSAGE + 100}) {
        for (std::size_t size : {LARGEST_HANDSHAKE_PAYLOAD + 1, noise::MAX_MESSAGE}) {
            list.push_back({step, tag + std::to_string(size) + "-byte payload, " + std::to_string(capacity) + "-byte buffer",
                            [writer, size, capacity](HandshakeState& i, HandshakeState& r, const Bytes&) {
                                return writeInto(writer(i, r), Bytes(size, 0x61), capacity);
                            },
                            INPUT_ERROR});
        }
    }
    // Too small a buffer is found only after e and the DHs were mixed in.
    list.push_back({step, tag + "buffer one byte too small for the payload",
                    [writer](HandshakeState& i, HandshakeState& r, const Bytes& payload) {
                        return writeInto(writer(i, r), payload, payload.size() + HANDSHAKE_OVERHEAD - 1);
                    },
                    INPUT_ERROR});
    list.push_back({step, tag + "buffer too small for the ephemeral key",
                    [writer](HandshakeState& i, HandshakeState& r, const Bytes& payload) {
                        return writeInto(writer(i, r), payload, 31);
                    },
                    INPUT_ERROR});
    return list;
}

// turnAttempts: steps taken by the wrong side, or too early, at each point.
std::vector<Attempt> turnAttempts() {
    const Bytes junk(HANDSHAKE_OVERHEAD, 0x07);
    auto writeBy = [](bool initiator) {
        return [initiator](HandshakeState& i, HandshakeState& r, const Bytes&) {
            return failureText(writeMessage(initiator ? i : r, asBytes("out of turn")));
        };
    };
    auto readBy = [junk](bool initiator) {
        return [initiator, junk](HandshakeState& i, HandshakeState& r, const Bytes&) {
            return failureText(readMessage(initiator ? i : r, junk));
        };
    };
    auto transportOf = [](bool initiator) {
        return [initiator](HandshakeState& i, HandshakeState& r, const Bytes&) {
            // A refused conversion keeps the state, so the object stays usable.
            return failureText(std::move(initiator ? i : r).intoTransport());
        };
    };
    const std::string_view notWrite = STATE_NOT_TURN_TO_WRITE;
    const std::string_view notRead = STATE_NOT_TURN_TO_READ;
    const std::string_view notFinished = STATE_HANDSHAKE_NOT_FINISHED;
    const std::string_view finished = STATE_HANDSHAKE_ALREADY_FINISHED;
    return {
        {Step::WriteOne, "responder writes first", writeBy(false), notWrite},
        {Step::WriteOne, "initiator reads first", readBy(true), notRead},
        {Step::WriteOne, "initiator into transport at the start", transportOf(true), notFinished},
        {Step::WriteOne, "responder into transport at the start", transportOf(false), notFinished},
        {Step::ReadOne, "initiator writes twice", writeBy(true), notWrite},
        {Step::ReadOne, "responder writes before reading", writeBy(false), notWrite},
        {Step::ReadOne, "initiator into transport after message 1", transportOf(true), notFinished},
        {Step::WriteTwo, "initiator writes message 2", writeBy(true), notWrite},
        {Step::WriteTwo, "responder reads twice", readBy(false), notRead},
        {Step::WriteTwo, "responder into transport before message 2", transportOf(false), notFinished},
        {Step::ReadTwo, "initiator writes before reading message 2", writeBy(true), notWrite},
        {Step::ReadTwo, "finished responder reads", readBy(false), finished},
        {Step::ReadTwo, "finished responder writes", writeBy(false), finished},
        {Step::ReadTwo, "initiator into transport before message 2", transportOf(true), notFinished},
        {Step::Finished, "finished initiator writes", writeBy(true), finished},
        {Step::Finished, "finished initiator reads", readBy(true), finished},
        {Step::Finished, "finished responder writes", writeBy(false), finished},
        {Step::Finished, "finished responder reads", readBy(false), finished},
    };
}

std::vector<Attempt> allAttempts() {
    std::vector<Attempt> all;
    for (auto&& part : {writeAttempts(Step::WriteOne), readAttempts(Step::ReadOne), writeAttempts(Step::WriteTwo),
                        readAttempts(Step::ReadTwo), turnAttempts()}) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

Hook hookFor(const std::vector<Attempt>& attempts) {
    return [&attempts](Step step, HandshakeState& i, HandshakeState& r, const Bytes& genuine) {
        for (const Attempt& a : attempts) {
            if (a.step != step) continue;
            EXPECT_EQ(a.act(i, r, genuine), a.expected) << a.name;
        }
    };
}

class Rollback : public ::testing::TestWithParam<std::string_view> {};

TEST_P(Rollback, EachFailedAttemptLeavesNoTrace) {
    const Transcript fresh = run(GetParam(), [](Step, HandshakeState&, HandshakeState&, const Bytes&) {});
    for (const Attempt& attempt : allAttempts()) {
        SCOPED_TRACE(attempt.name);
        const std::vector<Attempt> one{attempt};
        expectSameTranscript(run(GetParam(), hookFor(one)), fresh);
    }
}

// Failures pile up within one step too: each one must be undone on its own,
// not just the last.
TEST_P(Rollback, AllFailedAttemptsInOneHandshakeLeaveNoTrace) {
    const Transcript fresh = run(GetParam(), [](Step, HandshakeState&, HandshakeState&, const Bytes&) {});
    const std::vector<Attempt> all = allAttempts();
    expectSameTranscript(run(GetParam(), hookFor(all)), fresh);
}

// Without a fixed ephemeral key every write attempt draws a new key pair;
// the retried write must still be one the peer accepts.
TEST_P(Rollback, RetriedWriteWithFreshEphemeralStillCompletes) {
    const std::string_view protocol = GetParam();
    auto initiator = must(buildParty(protocol, Role::Initiator, initiatorKeys(protocol, false)), "build");
    auto responder = must(buildParty(protocol, Role::Responder, responderKeys(protocol, false)), "build");
    EXPECT_EQ(failureText(writeMessage(initiator, Bytes(LARGEST_HANDSHAKE_PAYLOAD + 1))), INPUT_ERROR);
    auto m1 = must(writeMessage(initiator, PAYLOAD_1), "write 1");
    EXPECT_EQ(toHex(must(readMessage(responder, m1), "read 1")), toHex(PAYLOAD_1));
    EXPECT_EQ(failureText(writeMessage(responder, Bytes(LARGEST_HANDSHAKE_PAYLOAD + 1))), INPUT_ERROR);
    auto m2 = must(writeMessage(responder, PAYLOAD_2), "write 2");
    EXPECT_EQ(toHex(must(readMessage(initiator, m2), "read 2")), toHex(PAYLOAD_2));
    EXPECT_EQ(toHex(initiator.handshakeHash()), toHex(responder.handshakeHash()));
}

// FailsFirstFill is a random source whose first fill fails, as the operating
// system's may, and whose later fills are the operating system's. It counts
// the fills asked of it in a counter the test keeps.
class FailsFirstFill final : public noise::RandomSource {
public:
    FailsFirstFill(std::unique_ptr<noise::RandomSource> system, int& fills)
        : system_(std::move(system)), fills_(fills) {}
    noise::Result<void> fill(std::span<uint8_t> out) override {
        if (fills_++ == 0) return Failure{noise::Error::rng()};
        return system_->fill(out);
    }

private:
    std::unique_ptr<noise::RandomSource> system_;
    int& fills_;
};

// FlakyRandomResolver gives what the guarded resolver gives, but with a
// random source that fails its first fill.
class FlakyRandomResolver final : public noise::Resolver {
public:
    explicit FlakyRandomResolver(int& fills) : fills_(fills) {}
    std::unique_ptr<noise::RandomSource> resolveRandom() override {
        return std::make_unique<FailsFirstFill>(guarded_.resolveRandom(), fills_);
    }
    std::unique_ptr<noise::DhFunction> resolveDh(noise::DhChoice c) override { return guarded_.resolveDh(c); }
    std::unique_ptr<noise::HashFunction> resolveHash(noise::HashChoice c) override { return guarded_.resolveHash(c); }
    std::unique_ptr<noise::CipherFunction> resolveCipher(noise::CipherChoice c) override {
        return guarded_.resolveCipher(c);
    }

private:
    GuardedResolver guarded_;
    int& fills_;
};

// The random source fails while message 1 draws its ephemeral key: the write
// fails with "RNG error" and leaves the state as it was, and the retried
// write, which draws again, is one the peer accepts through to transport.
TEST_P(Rollback, RandomSourceFailingOnceInMessageOneLeavesTheRetryToComplete) {
    const std::string_view protocol = GetParam();
    int fills = 0;
    auto initiator = must(buildParty(protocol, Role::Initiator, initiatorKeys(protocol, false),
                                     std::make_unique<FlakyRandomResolver>(fills)),
                          "build initiator");
    auto responder = must(buildParty(protocol, Role::Responder, responderKeys(protocol, false)), "build responder");
    const std::string hashBefore = toHex(initiator.handshakeHash());

    EXPECT_EQ(failureText(writeMessage(initiator, PAYLOAD_1)), RNG_ERROR);
    EXPECT_EQ(fills, 1);
    EXPECT_EQ(toHex(initiator.handshakeHash()), hashBefore);
    EXPECT_TRUE(initiator.isMyTurn());
    EXPECT_FALSE(initiator.isFinished());

    const Bytes message1 = must(writeMessage(initiator, PAYLOAD_1), "retried write 1");
    EXPECT_EQ(fills, 2);
    EXPECT_EQ(message1.size(), PAYLOAD_1.size() + HANDSHAKE_OVERHEAD);
    EXPECT_EQ(toHex(must(readMessage(responder, message1), "read 1")), toHex(PAYLOAD_1));
    const Bytes message2 = must(writeMessage(responder, PAYLOAD_2), "write 2");
    EXPECT_EQ(toHex(must(readMessage(initiator, message2), "read 2")), toHex(PAYLOAD_2));
    completeInTransport(std::move(initiator), std::move(responder));
}

// Message sizes at the edges: empty payloads and the largest one both ways.
TEST_P(Rollback, MessageIsPayloadPlus48UpToTheLargest) {
    const std::string_view protocol = GetParam();
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, LARGEST_HANDSHAKE_PAYLOAD}) {
        SCOPED_TRACE("payload " + std::to_string(size));
        auto initiator = must(buildParty(protocol, Role::Initiator, initiatorKeys(protocol, false)), "build");
        auto responder = must(buildParty(protocol, Role::Responder, responderKeys(protocol, false)), "build");
        Bytes payload(size);
        for (std::size_t k = 0; k < size; ++k) payload[k] = static_cast<uint8_t>(k * 31);
        for (int m = 0; m < 2; ++m) {
            auto& sender = m == 0 ? initiator : responder;
            auto& receiver = m == 0 ? responder : initiator;
            auto message = must(writeMessage(sender, payload), "write");
            EXPECT_EQ(message.size(), size + HANDSHAKE_OVERHEAD);
            EXPECT_EQ(toHex(must(readMessage(receiver, message), "read")), toHex(payload));
        }
        EXPECT_TRUE(initiator.isFinished());
        EXPECT_TRUE(responder.isFinished());
    }
}

INSTANTIATE_TEST_SUITE_P(KkAndNk, Rollback, ::testing::Values(NOISE_KK, NOISE_NK),
                         [](const auto& info) { return std::string(info.param).substr(6, 2); });

}  // namespace
}  // namespace vorn::test
