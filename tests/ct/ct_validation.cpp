// Constant-time validation under valgrind's memcheck. Every secret a check
// hands to the library is first marked undefined; memcheck then reports any
// conditional jump or memory index computed from it. The library itself
// declassifies only what is public by contract (VORN_CT_DECLASSIFY); a check
// declassifies the results it looks at. With --control the program instead
// runs a comparison that exits early and a table lookup by a secret, and
// succeeds only if memcheck saw both, which shows that the marking works.
#include <valgrind/memcheck.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/secure.hpp"
#include "noise/primitives.hpp"
#include "setup/guarded_x25519.hpp"
#include "setup/key_checks.hpp"
#include "support/bytes.hpp"
#include "support/texts.hpp"

namespace {

using vorn::Bytes32;
using vorn::test::Bytes;
using vorn::test::publicKeyOf;

constexpr int SKIPPED = 77;

void markSecret(void* bytes, std::size_t length) { (void)VALGRIND_MAKE_MEM_UNDEFINED(bytes, length); }

template <class T>
T reveal(T value) {
    (void)VALGRIND_MAKE_MEM_DEFINED(&value, sizeof value);
    return value;
}

void revealBytes(std::span<uint8_t> bytes) { (void)VALGRIND_MAKE_MEM_DEFINED(bytes.data(), bytes.size()); }

// Functional results are checked too: a check that passed memcheck by
// computing nothing would prove nothing.
std::vector<std::string> wrong;
void expect(bool condition, const std::string& what) {
    if (!condition) wrong.push_back(what);
}

// ctEqual on two secrets, equal and differing at either end, in one bit, and
// over a long buffer.
void ctEqualOnSecrets() {
    struct Case {
        std::size_t length;
        long differAt;  // -1: equal
        uint8_t bit;
    };
    const Case cases[] = {{32, -1, 0}, {32, 0, 0x01}, {32, 31, 0x80}, {32, 17, 0x10}, {1, -1, 0}, {1, 0, 0x40},
                          {0, -1, 0},  {4096, -1, 0}, {4096, 4095, 0x02}};
    for (const auto& c : cases) {
        Bytes a(c.length), b;
        for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i * 131 + 7);
        b = a;
        if (c.differAt >= 0) b[static_cast<std::size_t>(c.differAt)] ^= c.bit;
        markSecret(a.data(), a.size());
        markSecret(b.data(), b.size());
        const bool equal = reveal(vorn::ctEqual(a, b));
        expect(equal == (c.differAt < 0), "ctEqual of " + std::to_string(c.length) + " bytes");
    }
    Bytes shorter(31, 1), longer(32, 1);
    markSecret(shorter.data(), shorter.size());
    markSecret(longer.data(), longer.size());
    expect(!reveal(vorn::ctEqual(shorter, longer)), "ctEqual of different lengths");
}

// The comparisons the guard makes against LOW_ORDER_POINTS, with a secret on
// one side. (The guard itself walks the list with the peer's public key and
// may stop at the first equal row, so it is run with public peers below.)
void lowOrderRowsAgainstASecret() {
    for (std::size_t candidate = 0; candidate <= vorn::LOW_ORDER_POINTS.size(); ++candidate) {
        Bytes32 secret{};
        if (candidate < vorn::LOW_ORDER_POINTS.size()) secret = vorn::LOW_ORDER_POINTS[candidate];
        else secret.fill(0x77);
        markSecret(secret.data(), secret.size());
        for (std::size_t row = 0; row < vorn::LOW_ORDER_POINTS.size(); ++row) {
            const bool equal = reveal(vorn::ctEqual(secret, vorn::LOW_ORDER_POINTS[row]));
            expect(equal == (row == candidate), "row " + std::to_string(row) + " against candidate " +
                                                    std::to_string(candidate));
        }
    }
}

// The local key pair check with a secret private key: the scratch copy, the
// derivation and the comparison with the supplied public key.
void localKeyPairWithASecretKey() {
    const Bytes priv(32, 0x5a);
    const Bytes pub = publicKeyOf(priv), other = publicKeyOf(Bytes(32, 0x5b));
    Bytes clamped = priv;
    clamped[0] ^= 0x07;
    clamped[31] ^= 0xc0;
    struct Case {
        const Bytes* priv;
        const Bytes* pub;
        bool matches;
    };
    const Case cases[] = {{&priv, &pub, true}, {&clamped, &pub, true}, {&priv, &other, false}};
    for (const auto& c : cases) {
        Bytes secret = *c.priv;
        markSecret(secret.data(), secret.size());
        auto checked = vorn::checkLocalKeyPair(secret, *c.pub);
        expect(checked.ok() == c.matches, "checkLocalKeyPair outcome");
        if (!c.matches && !checked.ok()) {
            expect(checked.error().message == vorn::test::KEY_MISMATCH, "mismatch text");
        }
    }
}

// SecretOutputDh stands in for the engine's X25519 slot under the guard: it
// lets libcrypto compute the shared secret (or writes zeros, to reach the
// guard's zero-result check, which libcrypto would otherwise pre-empt by
// refusing itself) and then marks the output secret, as it is.
class SecretOutputDh final : public vorn::noise::DhFunction {
public:
    explicit SecretOutputDh(bool zeros) : zeros_(zeros) {
        inner_ = vorn::noise::DefaultResolver().resolveDh(vorn::noise::DhChoice::Curve25519);
    }
    int calls = 0;

    vorn::noise::Result<void> setPrivateKey(std::span<const uint8_t, 32> priv) override {
        return inner_->setPrivateKey(priv);
    }
    vorn::noise::Result<void> generateKeyPair(vorn::noise::RandomSource& rng) override {
        return inner_->generateKeyPair(rng);
    }
    bool hasKey() const override { return inner_->hasKey(); }
    std::span<const uint8_t, 32> publicKey() const override { return inner_->publicKey(); }
    vorn::noise::Result<void> dh(std::span<const uint8_t, 32> peer, std::span<uint8_t, 32> out) override {
        ++calls;
        if (zeros_) {
            std::memset(out.data(), 0, out.size());
        } else if (auto agreed = inner_->dh(peer, out); !agreed) {
            return agreed;
        }
        markSecret(out.data(), out.size());
        return {};
    }

private:
    bool zeros_;
    std::unique_ptr<vorn::noise::DhFunction> inner_;
};

// The guarded key agreement: the walk over LOW_ORDER_POINTS with public peer
// keys, then the zero-result check on a secret output.
void guardedAgreementWithASecretOutput() {
    const Bytes priv(32, 0x21), peerPriv(32, 0x43);
    const Bytes pub = publicKeyOf(priv), peerPub = publicKeyOf(peerPriv);
    for (bool zeros : {false, true}) {
        auto owned = std::make_unique<SecretOutputDh>(zeros);
        SecretOutputDh& inner = *owned;
        vorn::GuardedX25519 guard(std::move(owned));
        expect(guard.setPrivateKey(std::span<const uint8_t, 32>(priv.data(), 32)).ok(), "set key");

        Bytes32 out{};
        const bool agreed = guard.dh(std::span<const uint8_t, 32>(peerPub.data(), 32), out).ok();
        revealBytes(out);
        expect(agreed != zeros, zeros ? "an all-zero secret is refused" : "a normal peer agrees");
        if (zeros) {
            expect(out == Bytes32{}, "a refused secret is left zero");
        } else {
            // The other side computes the same secret without the guard.
            auto other = vorn::noise::DefaultResolver().resolveDh(vorn::noise::DhChoice::Curve25519);
            Bytes32 theirs{};
            expect(other->setPrivateKey(std::span<const uint8_t, 32>(peerPriv.data(), 32)).ok() &&
                       other->dh(std::span<const uint8_t, 32>(pub.data(), 32), theirs).ok() && theirs == out,
                   "both sides agree on the secret");
        }
        for (const auto& row : vorn::LOW_ORDER_POINTS) {
            const int before = inner.calls;
            expect(!guard.dh(row, out).ok() && inner.calls == before, "a listed peer is refused before any DH");
        }
    }
}

struct Check {
    const char* name;
    void (*run)();
};
constexpr Check CHECKS[] = {
    {"ctEqual on secrets", ctEqualOnSecrets},
    {"LOW_ORDER_POINTS rows against a secret", lowOrderRowsAgainstASecret},
    {"checkLocalKeyPair with a secret private key", localKeyPairWithASecretKey},
    {"GuardedX25519::dh with a secret output", guardedAgreementWithASecretOutput},
};

// The controls: code that does depend on a secret, which memcheck must see.
bool earlyExitEqual(const uint8_t* a, const uint8_t* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}
void earlyExitComparison() {
    Bytes a(32, 3), b(32, 3);
    markSecret(a.data(), a.size());
    expect(reveal(earlyExitEqual(a.data(), b.data(), a.size())), "control comparison");
}
void lookupBySecret() {
    static volatile uint8_t table[256];
    uint8_t index = 9;
    markSecret(&index, 1);
    const uint8_t got = table[index];
    (void)reveal(got);
}
constexpr Check CONTROLS[] = {
    {"an early-exit comparison of a secret", earlyExitComparison},
    {"a table lookup by a secret", lookupBySecret},
};

unsigned errorsSoFar() { return VALGRIND_COUNT_ERRORS; }

}  // namespace

int main(int argc, char** argv) {
    if (!RUNNING_ON_VALGRIND) {
        std::printf("not running under valgrind's memcheck: constant-time validation skipped\n");
        return SKIPPED;
    }
    const bool control = argc > 1 && std::strcmp(argv[1], "--control") == 0;
    int failures = 0;
    for (const Check& check : control ? std::span<const Check>(CONTROLS) : std::span<const Check>(CHECKS)) {
        const unsigned before = errorsSoFar();
        check.run();
        const unsigned reports = errorsSoFar() - before;
        const bool ok = control ? reports > 0 : reports == 0;
        std::printf("%s: %u memcheck report(s)%s\n", check.name, reports, ok ? "" : control ? ", NOT SEEN" : ", LEAKS");
        failures += ok ? 0 : 1;
    }
    for (const auto& w : wrong) {
        std::printf("wrong result: %s\n", w.c_str());
        ++failures;
    }
    return failures == 0 ? 0 : 1;
}
