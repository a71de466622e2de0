// HandshakeState of the Noise framework for one side of a KK or NK handshake,
// and its configuration. A finished handshake turns into the TransportState
// of noise/transport_state.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "noise/cipher_state.hpp"
#include "noise/primitives.hpp"
#include "noise/protocol.hpp"
#include "noise/symmetric_state.hpp"
#include "noise/transport_state.hpp"

namespace vorn::noise {

class HandshakeState;

// HandshakeConfig gathers what Initialize needs. Each value may be set once;
// a second setting fails with "initialization error: ParameterOverwrite" and
// keeps the first.
class HandshakeConfig {
public:
    HandshakeConfig(HandshakeParams params, std::unique_ptr<Resolver> resolver);

    Result<void> setPrologue(std::span<const uint8_t> prologue);
    // setLocalPrivateKey takes the static private key, which build installs
    // in a key slot of its own. Wrong length: ValidateKeyLengths.
    Result<void> setLocalPrivateKey(std::span<const uint8_t> priv);
    // setLocalKeyPair takes a key slot of the configuration's DH choice that
    // already holds the static key pair, as the caller's check of the pair
    // leaves it, so that the key is installed and its public key derived only
    // once. A null slot or one without a key: "prerequisite error:
    // LocalPrivateKey". The static key is one value: setting it a second way
    // is an overwrite too.
    Result<void> setLocalKeyPair(std::unique_ptr<DhFunction> keyPair);
    Result<void> setRemotePublicKey(std::span<const uint8_t> pub);
    // setFixedEphemeral makes the e token send this key pair instead of a
    // fresh one.
    Result<void> setFixedEphemeral(std::span<const uint8_t, DHLEN> priv);

    // build runs Initialize for `role` and consumes the configuration. Fails
    // with an initialization error when a primitive is missing or a key
    // cannot be installed, and a prerequisite error when the pattern needs a
    // key that was not set.
    Result<HandshakeState> build(Role role) &&;

private:
    HandshakeParams params_;
    std::unique_ptr<Resolver> resolver_;
    std::optional<std::vector<uint8_t>> prologue_;
    std::optional<SecretKey> s_;
    std::unique_ptr<DhFunction> sKeyPair_;
    std::optional<Bytes32> rs_;
    std::optional<SecretKey> e_;
};

// HandshakeState. Invariants: position_ counts the message patterns done;
// myTurn_ says whether the next one is ours to write; split_ is set exactly
// when position_ equals the number of message patterns. A failed write or
// read leaves position_, myTurn_, ck, h and the cipher key as they were.
class HandshakeState {
public:
    HandshakeState(HandshakeState&&) noexcept = default;
    HandshakeState& operator=(HandshakeState&&) noexcept = default;

    // writeMessage writes the next message, carrying `payload`, into `out`
    // (at most 65535 bytes are used) and gives its length. Fails with "state
    // error: HandshakeAlreadyFinished" or "NotTurnToWrite" out of turn, "RNG
    // error" when the random source fails for a fresh ephemeral key,
    // "diffie-hellman error" when the key agreement refuses a key, and "input
    // error" when the message would not fit into `out`; a failure leaves the
    // state as it was.
    Result<std::size_t> writeMessage(std::span<const uint8_t> payload, std::span<uint8_t> out);
    // readMessage reads `message` and writes its payload to `out`, giving the
    // payload length. Fails with "state error: HandshakeAlreadyFinished" or
    // "NotTurnToRead" out of turn, "input error" for a message longer than
    // 65535 bytes or too short for its keys, "diffie-hellman error" when the
    // key agreement refuses a key, and "decrypt error" when the payload does
    // not authenticate or is shorter than its tag; a failure leaves the state
    // as it was.
    Result<std::size_t> readMessage(std::span<const uint8_t> message, std::span<uint8_t> out);

    bool isMyTurn() const noexcept { return myTurn_; }
    bool isFinished() const noexcept { return position_ == pattern_->messages.size(); }
    std::span<const uint8_t, HASHLEN> handshakeHash() const noexcept { return symmetric_.handshakeHash(); }
    // localStaticPublic is the s public key (empty span without s).
    std::span<const uint8_t> localStaticPublic() const;

    // intoTransport consumes a finished handshake; before the last message
    // it fails with "state error: HandshakeNotFinished" and keeps the state.
    Result<TransportState> intoTransport() &&;

private:
    friend class HandshakeConfig;
    HandshakeState(const HandshakePattern& pattern, Role role, SymmetricState symmetric,
                   std::unique_ptr<RandomSource> rng, std::unique_ptr<DhFunction> s,
                   std::unique_ptr<DhFunction> e, std::optional<Bytes32> rs, bool fixedEphemeral);

    Result<void> mixDh(Token token);
    Result<void> runWrite(std::span<const uint8_t> payload, std::span<uint8_t> out, std::size_t& written);
    Result<void> runRead(std::span<const uint8_t> message, std::span<uint8_t> out, std::size_t& payloadLen);
    void finishStep();

    const HandshakePattern* pattern_;
    Role role_;
    SymmetricState symmetric_;
    std::unique_ptr<RandomSource> rng_;
    std::unique_ptr<DhFunction> s_;
    std::unique_ptr<DhFunction> e_;
    std::optional<Bytes32> rs_;
    std::optional<Bytes32> re_;
    bool fixedEphemeral_;
    std::size_t position_ = 0;
    bool myTurn_;
    std::optional<std::pair<CipherState, CipherState>> split_;
};

}  // namespace vorn::noise
