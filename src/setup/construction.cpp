#include "setup/construction.hpp"

#include "setup/guarded_x25519.hpp"
#include "setup/key_checks.hpp"
#include "setup/key_span.hpp"

namespace vorn {

namespace {

NativeResult<noise::HandshakeConfig> configFor(std::string_view protocol) {
    auto params = noise::parseProtocolName(protocol);
    if (!params) return Failure{fromEngine(params.error())};
    return newHandshakeConfig(std::move(params).value());
}

// configWithLocalKey gives the configuration of `protocol` holding the local
// static key pair in the slot that the pair check installed it in, so that
// the engine neither imports the key nor derives its public key again.
NativeResult<noise::HandshakeConfig> configWithLocalKey(std::string_view protocol,
                                                        std::unique_ptr<noise::DhFunction> keyPair) {
    auto made = configFor(protocol);
    if (!made) return made;
    if (auto set = made->setLocalKeyPair(std::move(keyPair)); !set) return Failure{fromEngine(set.error())};
    return made;
}

// setEphemeral applies the one check of a fixed ephemeral key, its length,
// after every other check.
NativeResult<void> setEphemeral(noise::HandshakeConfig& config, OptionalKey ephemeral, std::string_view label) {
    if (!ephemeral) return {};
    if (auto checked = checkKeyLength(label, *ephemeral); !checked) return checked;
    if (auto set = config.setFixedEphemeral(asKey(*ephemeral)); !set) return Failure{fromEngine(set.error())};
    return {};
}

NativeResult<NoiseSession> built(noise::HandshakeConfig config, noise::Role role) {
    auto handshake = std::move(config).build(role);
    if (!handshake) return Failure{fromEngine(handshake.error())};
    return NoiseSession(std::move(handshake).value());
}

// createKk is both KK routines; they differ only in labels and role.
NativeResult<NoiseSession> createKk(std::span<const uint8_t> localPrivate, std::span<const uint8_t> localPublic,
                                    std::span<const uint8_t> remotePublic, OptionalKey ephemeral, noise::Role role) {
    const bool initiator = role == noise::Role::Initiator;
    auto keyPair = checkLocalKeyPair(localPrivate, localPublic);
    if (!keyPair) return Failure{keyPair.error()};
    const auto remoteLabel = initiator ? KeyLabel::RESPONDER_PUBLIC : KeyLabel::INITIATOR_PUBLIC;
    if (auto checked = checkKeyLength(remoteLabel, remotePublic); !checked) return Failure{checked.error()};

    auto made = configWithLocalKey(KK_PROTOCOL, std::move(keyPair).value());
    if (!made) return Failure{made.error()};
    auto& config = made.value();
    if (auto set = config.setRemotePublicKey(remotePublic); !set) return Failure{fromEngine(set.error())};
    const auto ephemeralLabel = initiator ? KeyLabel::INITIATOR_EPHEMERAL : KeyLabel::RESPONDER_EPHEMERAL;
    if (auto set = setEphemeral(config, ephemeral, ephemeralLabel); !set) return Failure{set.error()};
    return built(std::move(config), role);
}

}  // namespace

noise::HandshakeConfig newHandshakeConfig(noise::HandshakeParams params) {
    noise::HandshakeConfig config(std::move(params), std::make_unique<GuardedResolver>());
    if (!config.setPrologue(PROLOGUE)) fatalInvariant("fixed Noise prologue is valid");
    return config;
}

NativeResult<NoiseSession> createKkInitiator(std::span<const uint8_t> localPrivate, std::span<const uint8_t> localPublic,
                                             std::span<const uint8_t> responderPublic, OptionalKey ephemeral) {
    return createKk(localPrivate, localPublic, responderPublic, ephemeral, noise::Role::Initiator);
}

NativeResult<NoiseSession> createKkResponder(std::span<const uint8_t> localPrivate, std::span<const uint8_t> localPublic,
                                             std::span<const uint8_t> initiatorPublic, OptionalKey ephemeral) {
    return createKk(localPrivate, localPublic, initiatorPublic, ephemeral, noise::Role::Responder);
}

NativeResult<NoiseSession> createNkInitiator(std::span<const uint8_t> responderPublic, OptionalKey ephemeral) {
    if (auto checked = checkKeyLength(KeyLabel::RESPONDER_PUBLIC, responderPublic); !checked) {
        return Failure{checked.error()};
    }
    auto made = configFor(NK_PROTOCOL);
    if (!made) return Failure{made.error()};
    auto& config = made.value();
    if (auto set = config.setRemotePublicKey(responderPublic); !set) return Failure{fromEngine(set.error())};
    if (auto set = setEphemeral(config, ephemeral, KeyLabel::INITIATOR_EPHEMERAL); !set) return Failure{set.error()};
    return built(std::move(config), noise::Role::Initiator);
}

NativeResult<NoiseSession> createNkResponder(std::span<const uint8_t> localPrivate, std::span<const uint8_t> localPublic,
                                             OptionalKey ephemeral) {
    auto keyPair = checkLocalKeyPair(localPrivate, localPublic);
    if (!keyPair) return Failure{keyPair.error()};
    auto made = configWithLocalKey(NK_PROTOCOL, std::move(keyPair).value());
    if (!made) return Failure{made.error()};
    auto& config = made.value();
    if (auto set = setEphemeral(config, ephemeral, KeyLabel::RESPONDER_EPHEMERAL); !set) return Failure{set.error()};
    return built(std::move(config), noise::Role::Responder);
}

}  // namespace vorn
