// Rekeying of either direction; encryption and decryption are inline in
// operations/operations.hpp.
#include "operations/operations.hpp"

namespace vorn {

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
