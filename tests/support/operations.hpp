// The operations on a session as the tests and the fuzz targets call them:
// each runs in the buffers one call of the library makes for it (ArrayCall),
// its result comes back as a copy, and libcrypto's error queue must be as
// empty afterwards as before. Same names as the library's operations, with
// the output left out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "common/native_error.hpp"
#include "operations/array_call.hpp"
#include "operations/operations.hpp"
#include "registry/session.hpp"
#include "support/bytes.hpp"
#include "support/libcrypto.hpp"

namespace vorn::test {

// call runs Op on `session` with `argument`, as a call of the library would.
template <class Op>
NativeResult<Bytes> call(NoiseSession& session, std::span<const uint8_t> argument) {
    ArrayCall<Op> made(argument.size());
    const auto in = made.argument();
    std::copy_n(argument.begin(), in.size(), in.begin());
    auto result = made.run(session);
    requireEmptyErrorQueue("an operation on a session");
    if (!result) return Failure{std::move(result).error()};
    return toBytes(*result);
}

inline NativeResult<Bytes> writeHandshake(NoiseSession& s, std::span<const uint8_t> payload) {
    return call<WriteHandshake>(s, payload);
}
inline NativeResult<Bytes> readHandshake(NoiseSession& s, std::span<const uint8_t> message) {
    return call<ReadHandshake>(s, message);
}
inline NativeResult<Bytes> encryptTransport(NoiseSession& s, std::span<const uint8_t> plaintext) {
    return call<Encrypt>(s, plaintext);
}
inline NativeResult<Bytes> decryptTransport(NoiseSession& s, std::span<const uint8_t> message) {
    return call<Decrypt>(s, message);
}
inline NativeResult<Bytes> handshakeHash(NoiseSession& s) {
    Bytes hash(noise::HASHLEN);
    auto copied = vorn::handshakeHash(s, std::span<uint8_t, noise::HASHLEN>(hash));
    if (!copied) return Failure{std::move(copied).error()};
    return hash;
}

}  // namespace vorn::test
