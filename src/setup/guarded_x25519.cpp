#include "setup/guarded_x25519.hpp"

#include "noise/ct_validation.hpp"

namespace vorn {

namespace {

constexpr Bytes32 fromHex(const char (&hex)[65]) {
    Bytes32 out{};
    auto nibble = [](char c) -> uint8_t {
        return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    };
    for (std::size_t i = 0; i < 32; ++i) out[i] = static_cast<uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

}  // namespace

const std::array<Bytes32, 9> LOW_ORDER_POINTS = {
    fromHex("0000000000000000000000000000000000000000000000000000000000000000"),
    fromHex("0100000000000000000000000000000000000000000000000000000000000000"),
    fromHex("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880"),
    fromHex("5f9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f1157"),
    fromHex("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
    fromHex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
    fromHex("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"),
    fromHex("cdeb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b880"),
    fromHex("4c9c95bca3508c24b1d0b1559c83ef5b04445cc4581c8e86d8224eddd09f11d7"),
};

noise::Result<void> GuardedX25519::dh(std::span<const uint8_t, noise::DHLEN> peer,
                                      std::span<uint8_t, noise::DHLEN> out) {
    for (const auto& row : LOW_ORDER_POINTS) {
        if (ctEqual(peer, row)) return Failure{noise::Error::dh()};
    }
    auto agreed = inner_->dh(peer, out);
    if (!agreed) return agreed;
    static constexpr Bytes32 zeros{};
    // Whether the secret is all zero is public: the handshake fails on it.
    bool allZero = ctEqual(out, zeros);
    VORN_CT_DECLASSIFY(&allZero, sizeof allZero);
    if (allZero) {
        secureWipe(out);
        return Failure{noise::Error::dh()};
    }
    return {};
}

std::unique_ptr<noise::DhFunction> GuardedResolver::resolveDh(noise::DhChoice choice) {
    auto inner = defaults_.resolveDh(choice);
    if (!inner) return nullptr;
    return std::make_unique<GuardedX25519>(std::move(inner));
}

}  // namespace vorn
