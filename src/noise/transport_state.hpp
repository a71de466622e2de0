// TransportState of the Noise framework: what one side of a finished
// handshake encrypts and decrypts with, and the role that says which of
// Split's two CipherStates goes which way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "noise/cipher_state.hpp"
#include "noise/error.hpp"

namespace vorn::noise {

// Role: the side a party takes in the handshake, which decides afterwards
// which of Split's CipherStates it sends with.
enum class Role : uint8_t { Initiator, Responder };

// TransportState holds the two CipherStates of Split and the role: the
// initiator sends with c1 and receives with c2, the responder the reverse.
class TransportState {
public:
    TransportState(CipherState c1, CipherState c2, Role role)
        : c1_(std::move(c1)), c2_(std::move(c2)), role_(role) {}

    // writeMessage seals `plaintext` (empty ad) into `out`, exactly
    // plaintext.size() + 16 bytes; see CipherState::encryptWithAd.
    Result<std::size_t> writeMessage(std::span<const uint8_t> plaintext, std::span<uint8_t> out) {
        return sending().encryptWithAd({}, plaintext, out);
    }
    // readMessage opens `ciphertext` (empty ad) into `out`, at least
    // ciphertext.size() - 16 bytes; see CipherState::decryptWithAd.
    Result<std::size_t> readMessage(std::span<const uint8_t> ciphertext, std::span<uint8_t> out) {
        return receiving().decryptWithAd({}, ciphertext, out);
    }
    void rekeyOutgoing() { sending().rekey(); }
    void rekeyIncoming() { receiving().rekey(); }

    CipherState& sending() noexcept { return role_ == Role::Initiator ? c1_ : c2_; }
    CipherState& receiving() noexcept { return role_ == Role::Initiator ? c2_ : c1_; }

private:
    CipherState c1_;
    CipherState c2_;
    Role role_;
};

}  // namespace vorn::noise
