#include "fuzz_support.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "noise/cipher_state.hpp"
#include "noise/primitives.hpp"
#include "support/operations.hpp"
#include "support/texts.hpp"

namespace vorn::fuzz {

void violated(const std::string& what) {
    std::fprintf(stderr, "\nbroken rule: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void requireSystemText(const NativeError& error, std::string_view operation) {
    if (!test::isSystemText(error.message)) {
        violated(std::string(operation) + " failed with a text that is not the system's: \"" + error.message + "\"");
    }
}

namespace {

FixedKeys makeFixedKeys() {
    FixedKeys k;
    k.initiatorPrivate = Bytes(32, 0x4b);
    k.responderPrivate = Bytes(32, 0x52);
    k.initiatorPublic = test::publicKeyOf(k.initiatorPrivate);
    k.responderPublic = test::publicKeyOf(k.responderPrivate);
    k.initiatorEphemeral = Bytes(32, 0x65);
    k.responderEphemeral = Bytes(32, 0x45);
    return k;
}

NoiseSession mustBuild(NativeResult<NoiseSession> built) {
    if (!built) violated("building a fixed-key session failed: " + built.error().message);
    return std::move(built).value();
}

}  // namespace

const FixedKeys& fixedKeys() {
    static const FixedKeys keys = makeFixedKeys();
    return keys;
}

const char* nameOf(Protocol protocol) { return protocol == Protocol::KK ? "KK" : "NK"; }

NoiseSession fixedInitiator(Protocol protocol, bool fixedEphemeral) {
    const auto& k = fixedKeys();
    const OptionalKey e = fixedEphemeral ? OptionalKey(k.initiatorEphemeral) : std::nullopt;
    if (protocol == Protocol::KK) {
        return mustBuild(createKkInitiator(k.initiatorPrivate, k.initiatorPublic, k.responderPublic, e));
    }
    return mustBuild(createNkInitiator(k.responderPublic, e));
}

NoiseSession fixedResponder(Protocol protocol, bool fixedEphemeral) {
    const auto& k = fixedKeys();
    const OptionalKey e = fixedEphemeral ? OptionalKey(k.responderEphemeral) : std::nullopt;
    if (protocol == Protocol::KK) {
        return mustBuild(createKkResponder(k.responderPrivate, k.responderPublic, k.initiatorPublic, e));
    }
    return mustBuild(createNkResponder(k.responderPrivate, k.responderPublic, e));
}

Bytes mustStep(NativeResult<Bytes> result, std::string_view step) {
    if (!result) violated(std::string(step) + " failed: " + result.error().message);
    return std::move(result).value();
}

GenuinePair genuinePair(Protocol protocol, std::span<const uint8_t> payload1, std::span<const uint8_t> payload2) {
    GenuinePair p{fixedInitiator(protocol), fixedResponder(protocol), {}, {}};
    p.message1 = mustStep(writeHandshake(p.initiator, payload1), "write message 1");
    mustStep(readHandshake(p.responder, p.message1), "read message 1");
    p.message2 = mustStep(writeHandshake(p.responder, payload2), "write message 2");
    mustStep(readHandshake(p.initiator, p.message2), "read message 2");
    return p;
}

Observation observe(NoiseSession& session) {
    Observation o;
    o.variant = session.state.index();
    if (session.handshakeHash) o.hash.emplace(toKey(session.handshakeHash->span()));
    if (auto* handshake = std::get_if<noise::HandshakeState>(&session.state)) {
        o.myTurn = handshake->isMyTurn();
        o.finished = handshake->isFinished();
        const auto h = handshake->handshakeHash();
        std::copy(h.begin(), h.end(), o.runningHash.begin());
    } else if (auto* transport = std::get_if<noise::TransportState>(&session.state)) {
        o.sendingNonce = transport->sending().nonce();
        o.receivingNonce = transport->receiving().nonce();
    }
    return o;
}

std::string describe(const Observation& o) {
    static constexpr const char* names[] = {"Handshake", "Transport", "Closed"};
    std::string out = o.variant < 3 ? names[o.variant] : "?";
    out += o.hash ? ", hash present" : ", no hash";
    if (o.variant == HANDSHAKE) out += o.myTurn ? ", turn to write" : ", turn to read";
    if (o.variant == TRANSPORT) {
        out += ", n out " + std::to_string(o.sendingNonce) + ", n in " + std::to_string(o.receivingNonce);
    }
    return out;
}

void requireStateTable(const Observation& o, std::string_view where) {
    if (o.hash.has_value() != (o.variant == TRANSPORT)) {
        violated(std::string(where) + ": a hash must be present exactly in Transport, but the record is " + describe(o));
    }
    if (o.variant == HANDSHAKE && o.finished) {
        violated(std::string(where) + ": a finished handshake was left in the Handshake state");
    }
}

void requireUnchanged(const Observation& before, const Observation& after, std::string_view step) {
    if (before != after) {
        violated("failed " + std::string(step) + " changed the session: before " + describe(before) + "; after " +
                 describe(after) + (before.runningHash != after.runningHash ? " (handshake hash h moved)" : ""));
    }
}

void requireOneOf(const NativeError& error, std::initializer_list<std::string_view> allowed, std::string_view step) {
    requireSystemText(error, step);
    for (auto text : allowed) {
        if (error.message == text) return;
    }
    std::string list;
    for (auto text : allowed) list += " \"" + std::string(text) + "\"";
    violated(std::string(step) + " failed with \"" + error.message + "\"; allowed here:" + list);
}

void requireHandshakeReadFailure(const NativeError& error, std::size_t size, std::string_view step) {
    if (size > noise::MAX_MESSAGE) return requireOneOf(error, {test::MESSAGE_TOO_LONG}, step);
    if (size < noise::DHLEN) return requireOneOf(error, {test::INPUT_ERROR}, step);
    requireOneOf(error, {test::DECRYPT_ERROR, test::DH_ERROR}, step);
}

void requireDecryptFailure(const NativeError& error, std::size_t size, uint64_t nonce, std::string_view step) {
    if (size > noise::MAX_MESSAGE) return requireOneOf(error, {test::CIPHERTEXT_TOO_LONG}, step);
    if (size >= noise::TAGLEN && nonce == noise::CipherState::MAX_NONCE) {
        return requireOneOf(error, {test::STATE_EXHAUSTED}, step);
    }
    requireOneOf(error, {test::DECRYPT_ERROR}, step);
}

uint8_t ByteReader::byte() noexcept {
    if (data_.empty()) return 0;
    const uint8_t b = data_.front();
    data_ = data_.subspan(1);
    return b;
}

uint16_t ByteReader::u16() noexcept {
    const uint8_t low = byte();
    return static_cast<uint16_t>(low | byte() << 8);
}

std::span<const uint8_t> ByteReader::take(std::size_t n) noexcept {
    const auto got = data_.first(n < data_.size() ? n : data_.size());
    data_ = data_.subspan(got.size());
    return got;
}

ScriptWriter& ScriptWriter::create(uint8_t slot, Protocol protocol, bool initiator, uint8_t ephemeralMode) {
    const uint8_t flags = static_cast<uint8_t>(slot | (protocol == Protocol::NK ? ops::CREATE_NK : 0) |
                                               (initiator ? 0 : ops::CREATE_RESPONDER) |
                                               ephemeralMode << ops::EPHEMERAL_SHIFT);
    return raw({ops::Create, flags, ops::RemotePeer});
}

ScriptWriter& ScriptWriter::createFromKeys(uint8_t slot, Protocol protocol, bool initiator,
                                           std::span<const uint8_t> priv, std::span<const uint8_t> remote,
                                           std::span<const uint8_t> ephemeral) {
    constexpr uint8_t fromInput = 2 << ops::EPHEMERAL_SHIFT | 1 << ops::KEYS_SHIFT;
    const uint8_t flags = static_cast<uint8_t>(slot | (protocol == Protocol::NK ? ops::CREATE_NK : 0) |
                                               (initiator ? 0 : ops::CREATE_RESPONDER) | fromInput);
    raw({ops::Create, flags, ops::RemoteInput});
    for (auto key : {priv, remote, ephemeral}) script_.insert(script_.end(), key.begin(), key.end());
    return *this;
}

ScriptWriter& ScriptWriter::write(uint8_t slot, uint8_t size) {
    raw({ops::Write, static_cast<uint8_t>(slot | size << 2)});
    return content(size);
}

ScriptWriter& ScriptWriter::read(uint8_t slot, uint8_t source) {
    return raw({ops::Read, static_cast<uint8_t>(slot | source << 2 | ops::Genuine << 4)});
}

ScriptWriter& ScriptWriter::hash(uint8_t slot) { return raw({ops::Hash, slot}); }

ScriptWriter& ScriptWriter::encrypt(uint8_t slot, uint8_t size) {
    raw({ops::Encrypt, static_cast<uint8_t>(slot | size << 2)});
    return content(size);
}

ScriptWriter& ScriptWriter::decrypt(uint8_t slot, uint8_t source, uint8_t index) {
    return raw({ops::Decrypt, static_cast<uint8_t>(slot | source << 2 | ops::Genuine << 4), index});
}

ScriptWriter& ScriptWriter::content(uint8_t size) {
    for (uint8_t i = 0; i < size; ++i) script_.push_back(static_cast<uint8_t>('a' + i % 26));
    return *this;
}

ScriptWriter& ScriptWriter::rekey(uint8_t slot, bool outgoing) {
    return raw({outgoing ? ops::RekeyOutgoing : ops::RekeyIncoming, slot});
}

ScriptWriter& ScriptWriter::close(uint8_t slot) { return raw({ops::Close, slot}); }

ScriptWriter& ScriptWriter::raw(std::initializer_list<uint8_t> bytes) {
    script_.insert(script_.end(), bytes.begin(), bytes.end());
    return *this;
}

}  // namespace vorn::fuzz
