#include "registry/session.hpp"

#include "common/texts.hpp"

namespace vorn {

NativeResult<noise::HandshakeState*> requireHandshake(NoiseSession& session) {
    if (auto* handshake = std::get_if<noise::HandshakeState>(&session.state)) return handshake;
    if (std::holds_alternative<noise::TransportState>(session.state)) {
        return refusal(text::ALREADY_COMPLETE);
    }
    return refusal(text::SESSION_CLOSED);
}

NativeError fromEngine(const noise::Error& error) { return NativeError{error.text()}; }

Failure<NativeError> notInTransport(const NoiseSession& session) {
    if (std::holds_alternative<noise::HandshakeState>(session.state)) return refusal(text::NOT_COMPLETE);
    return refusal(text::SESSION_CLOSED);
}

NativeResult<void> transitionIfFinished(NoiseSession& session) {
    auto* running = std::get_if<noise::HandshakeState>(&session.state);
    if (running == nullptr || !running->isFinished()) return {};

    noise::HandshakeState handshake = std::move(*running);
    session.state = Closed{};

    // BLAKE2s gives 32 bytes by type, so "Noise handshake hash must be 32
    // bytes" cannot arise; the extent check keeps that true if the hash changes.
    static_assert(decltype(handshake.handshakeHash())::extent == noise::HASHLEN);
    Secret<noise::HASHLEN> captured(handshake.handshakeHash());

    auto transport = std::move(handshake).intoTransport();
    if (!transport) return Failure{fromEngine(transport.error())};
    session.handshakeHash.emplace(std::move(captured));
    session.state = std::move(transport).value();
    return {};
}

}  // namespace vorn
