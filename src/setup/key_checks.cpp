#include "setup/key_checks.hpp"

#include <string>

#include "noise/primitives.hpp"
#include "setup/key_span.hpp"

namespace vorn {

NativeResult<void> checkKeyLength(std::string_view label, std::span<const uint8_t> key) {
    if (key.size() == noise::DHLEN) return {};
    std::string message(label);
    message += text::WRONG_KEY_LENGTH;
    return Failure{NativeError{std::move(message)}};
}

NativeResult<Bytes32> checkLocalKeyPair(std::span<const uint8_t> priv, std::span<const uint8_t> pub) {
    if (auto checked = checkKeyLength(KeyLabel::LOCAL_PRIVATE, priv); !checked) return Failure{checked.error()};
    if (auto checked = checkKeyLength(KeyLabel::LOCAL_PUBLIC, pub); !checked) return Failure{checked.error()};

    const Bytes32 derived = [&] {
        const SecretKey scratch(asKey(priv));
        return noise::x25519PublicKey(scratch.span());
    }();  // the scratch copy is wiped here
    if (!ctEqual(derived, pub)) {
        return refusal(text::KEY_MISMATCH);
    }
    return derived;
}

}  // namespace vorn
