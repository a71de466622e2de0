// Static key pairs for the tests that drive sessions below the JNI boundary.
#pragma once

#include <cstdint>

#include "support/bytes.hpp"

namespace vorn::test {

struct KeyPair {
    Bytes priv;
    Bytes pub;
};

// keyPair gives the static key pair whose private key is 32 bytes of `seed`.
inline KeyPair keyPair(uint8_t seed) {
    KeyPair kp{Bytes(32, seed), {}};
    kp.pub = publicKeyOf(kp.priv);
    return kp;
}

}  // namespace vorn::test
