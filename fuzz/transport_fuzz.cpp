// Both sides of a KK and an NK pair in transport mode, fresh from the fixed-
// key handshake, decrypt the fuzz input as their first incoming message. A
// failure must be "decrypt error" (or the length limit) and leave both
// nonces where they were, and the genuine first message must still open; a
// success must be the one ciphertext the peer seals for that plaintext.
#include <algorithm>
#include <memory>

#include "fuzz_support.hpp"
#include "support/operations.hpp"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

constexpr uint8_t FIRST_PLAINTEXT[] = {'f', 'i', 'r', 's', 't'};

// A pair is kept across inputs while nothing changes it, and built again
// after any input that moved a nonce, so that every input meets the same
// state.
struct Fixture {
    std::unique_ptr<GenuinePair> pair;
    Bytes fromInitiator;  // the genuine first message in each direction
    Bytes fromResponder;

    GenuinePair& fresh(Protocol protocol) {
        if (!pair) {
            pair = std::make_unique<GenuinePair>(genuinePair(protocol));
            if (fromInitiator.empty()) {
                GenuinePair scratch = genuinePair(protocol);
                fromInitiator = mustStep(encryptTransport(scratch.initiator, FIRST_PLAINTEXT), "seal");
                fromResponder = mustStep(encryptTransport(scratch.responder, FIRST_PLAINTEXT), "seal");
            }
        }
        return *pair;
    }
};

Fixture& fixture(Protocol protocol) {
    static Fixture kk, nk;
    return protocol == Protocol::KK ? kk : nk;
}

void decryptAsFirst(Protocol protocol, bool atResponder, std::span<const uint8_t> ciphertext) {
    const std::string step = std::string(nameOf(protocol)) + (atResponder ? " responder" : " initiator") +
                             " decrypting its first message";
    Fixture& f = fixture(protocol);
    GenuinePair& pair = f.fresh(protocol);
    NoiseSession& receiver = atResponder ? pair.responder : pair.initiator;
    NoiseSession& sender = atResponder ? pair.initiator : pair.responder;

    const Observation before = observe(receiver);
    auto plaintext = decryptTransport(receiver, ciphertext);
    const Observation after = observe(receiver);
    requireStateTable(after, step);

    if (!plaintext) {
        requireDecryptFailure(plaintext.error(), ciphertext.size(), before.receivingNonce, step);
        requireUnchanged(before, after, step);
        return;
    }
    if (after.receivingNonce != before.receivingNonce + 1 || after.sendingNonce != before.sendingNonce) {
        violated(step + ": a successful decryption must move the receiving nonce by one, and only it");
    }
    if (plaintext->size() + 16 != ciphertext.size()) violated(step + ": plaintext is not ciphertext - 16 bytes");
    const Bytes resealed = mustStep(encryptTransport(sender, *plaintext), step + ", resealing");
    if (!std::equal(resealed.begin(), resealed.end(), ciphertext.begin(), ciphertext.end())) {
        violated(step + ": opened a ciphertext the peer never sealed");
    }
    f.pair.reset();
}

// requireGenuineStillOpens: whatever the input did, the pair (fresh or
// kept) opens the genuine first message of each direction.
void requireGenuineStillOpens(Protocol protocol) {
    Fixture& f = fixture(protocol);
    GenuinePair& pair = f.fresh(protocol);
    const Bytes opened1 = mustStep(decryptTransport(pair.responder, f.fromInitiator), "genuine message at responder");
    const Bytes opened2 = mustStep(decryptTransport(pair.initiator, f.fromResponder), "genuine message at initiator");
    const Bytes first(std::begin(FIRST_PLAINTEXT), std::end(FIRST_PLAINTEXT));
    if (opened1 != first || opened2 != first) violated("the genuine first message opened to other bytes");
    f.pair.reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> ciphertext(data, size);
    for (Protocol protocol : PROTOCOLS) {
        decryptAsFirst(protocol, true, ciphertext);
        decryptAsFirst(protocol, false, ciphertext);
    }
    // Checking the genuine message on every input would rebuild both pairs
    // each time; one input in 64 keeps the check without the cost.
    if (size % 64 == 0) {
        for (Protocol protocol : PROTOCOLS) requireGenuineStillOpens(protocol);
    }
    return 0;
}
