#include "setup/key_checks.hpp"

#include <string>

#include "setup/guarded_x25519.hpp"
#include "setup/key_span.hpp"

namespace vorn {

NativeResult<void> checkKeyLength(std::string_view label, std::span<const uint8_t> key) {
    if (key.size() == noise::DHLEN) return {};
    std::string message(label);
    message += text::WRONG_KEY_LENGTH;
    return Failure{NativeError{std::move(message)}};
}

NativeResult<std::unique_ptr<noise::DhFunction>> checkLocalKeyPair(std::span<const uint8_t> priv,
                                                                   std::span<const uint8_t> pub) {
    if (auto checked = checkKeyLength(KeyLabel::LOCAL_PRIVATE, priv); !checked) return Failure{checked.error()};
    if (auto checked = checkKeyLength(KeyLabel::LOCAL_PUBLIC, pub); !checked) return Failure{checked.error()};

    auto slot = GuardedResolver().resolveDh(noise::DhChoice::Curve25519);
    if (!slot) fatalInvariant("the guarded resolver gives X25519");
    {
        const SecretKey scratch(asKey(priv));
        if (!slot->setPrivateKey(scratch.span())) fatalInvariant("X25519 accepts every private key");
    }  // the scratch copy is wiped here
    if (!ctEqual(slot->publicKey(), pub)) {
        return refusal(text::KEY_MISMATCH);
    }
    return slot;
}

}  // namespace vorn
