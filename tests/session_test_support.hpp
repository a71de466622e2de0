// Helpers shared by the tests that drive sessions below the JNI boundary.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "common/byte_buffer.hpp"
#include "noise/primitives.hpp"

namespace vorn::test_support {

using Bytes = std::vector<uint8_t>;

struct KeyPair {
    Bytes priv;
    Bytes pub;
};

// keyPair gives the static key pair whose private key is 32 bytes of `seed`.
inline KeyPair keyPair(uint8_t seed) {
    KeyPair kp{Bytes(32, seed), {}};
    const auto pub = noise::x25519PublicKey(std::span<const uint8_t, 32>(kp.priv.data(), 32));
    kp.pub.assign(pub.begin(), pub.end());
    return kp;
}

inline Bytes bytesOf(const ByteBuffer& b) { return Bytes(b.data(), b.data() + b.size()); }

}  // namespace vorn::test_support
