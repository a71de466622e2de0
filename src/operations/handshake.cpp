// Handshake message exchange and the handshake hash query.
#include "common/texts.hpp"
#include "operations/operations.hpp"

namespace vorn {

namespace {

// finishStep keeps the first `length` bytes of a successful step's output and
// runs the switch to transport mode; if the switch fails the output is
// dropped and the switch's failure is the result.
NativeResult<ByteBuffer> finishStep(NoiseSession& session, ByteBuffer output, std::size_t length) {
    output.shrink(length);
    if (auto switched = transitionIfFinished(session); !switched) return Failure{switched.error()};
    return output;
}

}  // namespace

NativeResult<ByteBuffer> writeHandshake(NoiseSession& session, std::span<const uint8_t> payload) {
    auto handshake = requireHandshake(session);
    if (!handshake) return Failure{handshake.error()};
    if (!(*handshake)->isMyTurn()) return refusal(text::WRITE_OUT_OF_TURN);

    ByteBuffer output(noise::MAX_MESSAGE, ByteBuffer::Contents::Public);
    auto written = (*handshake)->writeMessage(payload, output.span());
    if (!written) return Failure{fromEngine(written.error())};
    return finishStep(session, std::move(output), *written);
}

NativeResult<ByteBuffer> readHandshake(NoiseSession& session, std::span<const uint8_t> message) {
    if (message.size() > noise::MAX_MESSAGE) return refusal(text::MESSAGE_TOO_LONG);
    auto handshake = requireHandshake(session);
    if (!handshake) return Failure{handshake.error()};
    if ((*handshake)->isMyTurn()) return refusal(text::READ_OUT_OF_TURN);

    ByteBuffer output(noise::MAX_MESSAGE);
    auto read = (*handshake)->readMessage(message, output.span());
    if (!read) return Failure{fromEngine(read.error())};
    return finishStep(session, std::move(output), *read);
}

NativeResult<ByteBuffer> handshakeHash(NoiseSession& session) {
    if (!session.handshakeHash) return refusal(text::NOT_COMPLETE);
    return ByteBuffer::copyOf(*session.handshakeHash);
}

}  // namespace vorn
