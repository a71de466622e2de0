// Handshake message exchange and the handshake hash query.
#include "common/texts.hpp"
#include "operations/operations.hpp"

namespace vorn {

namespace {

// finishStep runs the switch to transport mode after a successful step and
// gives the step's length; if the switch fails, what the step produced is
// dropped and the switch's failure is the result.
NativeResult<std::size_t> finishStep(NoiseSession& session, std::size_t length) {
    if (auto switched = transitionIfFinished(session); !switched) return Failure{switched.error()};
    return length;
}

}  // namespace

NativeResult<std::size_t> writeHandshake(NoiseSession& session, std::span<const uint8_t> payload,
                                         std::span<uint8_t> message) {
    auto handshake = requireHandshake(session);
    if (!handshake) return Failure{handshake.error()};
    if (!(*handshake)->isMyTurn()) return refusal(text::WRITE_OUT_OF_TURN);

    auto written = (*handshake)->writeMessage(payload, message);
    if (!written) return Failure{fromEngine(written.error())};
    return finishStep(session, *written);
}

NativeResult<std::size_t> readHandshake(NoiseSession& session, std::span<const uint8_t> message,
                                        std::span<uint8_t> payload) {
    if (message.size() > ARGUMENT_LIMIT<readHandshake>) return refusal(text::MESSAGE_TOO_LONG);
    auto handshake = requireHandshake(session);
    if (!handshake) return Failure{handshake.error()};
    if ((*handshake)->isMyTurn()) return refusal(text::READ_OUT_OF_TURN);

    auto read = (*handshake)->readMessage(message, payload);
    if (!read) return Failure{fromEngine(read.error())};
    return finishStep(session, *read);
}

NativeResult<void> handshakeHash(NoiseSession& session, std::span<uint8_t, noise::HASHLEN> out) {
    if (!session.handshakeHash) return refusal(text::NOT_COMPLETE);
    const auto hash = session.handshakeHash->span();
    std::copy(hash.begin(), hash.end(), out.begin());
    return {};
}

}  // namespace vorn
