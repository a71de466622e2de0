// NoiseSession: one live session in the registry, its phase with the engine
// state of that phase, and the handshake hash captured at the switch.
#pragma once

#include <optional>
#include <variant>

#include "base/secure.hpp"
#include "common/native_error.hpp"
#include "noise/handshake_state.hpp"
#include "noise/transport_state.hpp"

namespace vorn {

struct Closed {};

// SessionState: Handshake (HandshakeState), Transport (TransportState) or
// Closed (no engine state).
using SessionState = std::variant<noise::HandshakeState, noise::TransportState, Closed>;

// Invariants: a new session is Handshake with no hash; handshakeHash is
// present exactly when state is Transport, and never changes once set.
// Destruction wipes the hash, then releases the engine state, whose key
// holders wipe themselves: both are Secrets, so no path can skip it.
struct NoiseSession {
    SessionState state;
    std::optional<Secret<noise::HASHLEN>> handshakeHash;

    explicit NoiseSession(noise::HandshakeState handshake) : state(std::move(handshake)) {}
    NoiseSession(NoiseSession&&) noexcept = default;
    // Sessions are only ever moved into the registry.
    NoiseSession& operator=(NoiseSession&&) = delete;
};

// fromEngine renders an engine failure as the failure Java sees: its text and
// nothing added. The registry is the lowest layer that sees both.
[[gnu::cold]] NativeError fromEngine(const noise::Error& error);

// requireHandshake gives the HandshakeState, or fails with "Noise handshake is
// already complete" (Transport) or "Noise session is closed" (Closed).
NativeResult<noise::HandshakeState*> requireHandshake(NoiseSession& session);

// requireTransport gives the TransportState, or fails with "Noise handshake is
// not complete" (Handshake) or "Noise session is closed" (Closed). Inline:
// every transport call asks it; only the failure is made out of line.
[[gnu::cold]] Failure<NativeError> notInTransport(const NoiseSession& session);
inline NativeResult<noise::TransportState*> requireTransport(NoiseSession& session) {
    if (auto* transport = std::get_if<noise::TransportState>(&session.state)) [[likely]] return transport;
    return notInTransport(session);
}

// transitionIfFinished switches a session whose handshake has just finished to
// Transport and captures the hash; any other session is left as it is. A
// failed switch leaves the session Closed with no hash.
NativeResult<void> transitionIfFinished(NoiseSession& session);

}  // namespace vorn
