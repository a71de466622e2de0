// Transport encryption and decryption, and rekeying of either direction.
#include "common/texts.hpp"
#include "operations/operations.hpp"

namespace vorn {

NativeResult<ByteBuffer> encryptTransport(NoiseSession& session, std::span<const uint8_t> plaintext) {
    if (plaintext.size() > MAX_PLAINTEXT) return refusal(text::PLAINTEXT_TOO_LONG);
    auto transport = requireTransport(session);
    if (!transport) return Failure{transport.error()};

    // The engine seals straight into the result, every byte of it.
    auto output = ByteBuffer::forOverwrite(plaintext.size() + noise::TAGLEN, ByteBuffer::Contents::Public);
    auto written = (*transport)->writeMessage(plaintext, output.span());
    if (!written) return Failure{fromEngine(written.error())};
    output.shrink(*written);
    return output;
}

NativeResult<ByteBuffer> decryptTransport(NoiseSession& session, std::span<const uint8_t> ciphertext) {
    if (ciphertext.size() > noise::MAX_MESSAGE) return refusal(text::CIPHERTEXT_TOO_LONG);
    auto transport = requireTransport(session);
    if (!transport) return Failure{transport.error()};

    // The engine opens straight into the result; on failure nothing of it is
    // read, and the release wipes it.
    auto output = ByteBuffer::forOverwrite(ciphertext.size());
    auto read = (*transport)->readMessage(ciphertext, output.span());
    if (!read) return Failure{fromEngine(read.error())};
    output.shrink(*read);
    return output;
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
