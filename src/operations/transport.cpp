// Transport encryption and decryption, and rekeying of either direction.
#include "common/texts.hpp"
#include "operations/operations.hpp"

namespace vorn {

NativeResult<std::size_t> encryptTransport(NoiseSession& session, std::span<const uint8_t> plaintext,
                                           std::span<uint8_t> message) {
    if (plaintext.size() > ARGUMENT_LIMIT<encryptTransport>) return refusal(text::PLAINTEXT_TOO_LONG);
    auto transport = requireTransport(session);
    if (!transport) return Failure{transport.error()};

    auto written = (*transport)->writeMessage(plaintext, message);
    if (!written) return Failure{fromEngine(written.error())};
    return *written;
}

NativeResult<std::size_t> decryptTransport(NoiseSession& session, std::span<const uint8_t> message,
                                           std::span<uint8_t> plaintext) {
    if (message.size() > ARGUMENT_LIMIT<decryptTransport>) return refusal(text::CIPHERTEXT_TOO_LONG);
    auto transport = requireTransport(session);
    if (!transport) return Failure{transport.error()};

    // On failure nothing of `plaintext` is read: the engine wipes what it
    // wrote there.
    auto read = (*transport)->readMessage(message, plaintext);
    if (!read) return Failure{fromEngine(read.error())};
    return *read;
}

NativeResult<void> rekeyOutgoing(NoiseSession& session) {
    auto transport = requireTransport(session);
    if (!transport) return Failure{transport.error()};
    (*transport)->rekeyOutgoing();
    return {};
}

NativeResult<void> rekeyIncoming(NoiseSession& session) {
    auto transport = requireTransport(session);
    if (!transport) return Failure{transport.error()};
    (*transport)->rekeyIncoming();
    return {};
}

}  // namespace vorn
