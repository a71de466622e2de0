// A KK and an NK initiator, built from the fixed keys, write the genuine
// message 1 and then read the fuzz input as message 2. A failed read must
// give one of the texts the engine may give for a message of that size and
// leave the session in its handshake, its turn to read, able to read the
// genuine message 2 next; a read that succeeds must switch to transport
// with the hash of the responder that wrote that message.
#include <algorithm>

#include "fuzz_support.hpp"
#include "support/operations.hpp"
#include "support/texts.hpp"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

const GenuinePair& reference(Protocol protocol) {
    static const GenuinePair kk = genuinePair(Protocol::KK);
    static const GenuinePair nk = genuinePair(Protocol::NK);
    return protocol == Protocol::KK ? kk : nk;
}

void readAsMessage2(Protocol protocol, std::span<const uint8_t> message) {
    const std::string step = std::string(nameOf(protocol)) + " initiator reading message 2";
    NoiseSession initiator = fixedInitiator(protocol);
    const Bytes message1 = mustStep(writeHandshake(initiator, {}), step + ", writing message 1");
    if (message1 != reference(protocol).message1) violated(step + ": message 1 with fixed keys is not reproducible");

    const Observation before = observe(initiator);
    auto payload = readHandshake(initiator, message);
    const Observation after = observe(initiator);
    requireStateTable(after, step);

    if (!payload) {
        requireHandshakeReadFailure(payload.error(), message.size(), step);
        requireUnchanged(before, after, step);
        mustStep(readHandshake(initiator, reference(protocol).message2), step + ", then the genuine message");
        return;
    }
    if (payload->size() + test::HANDSHAKE_OVERHEAD != message.size()) {
        violated(step + ": payload is not message - 48 bytes");
    }
    if (after.variant != TRANSPORT) violated(step + ": no switch to transport after the last message");
    // The responder that takes the genuine message 1 and writes this payload
    // must produce this message (when its fixed ephemeral key is the one
    // used) and capture the same hash.
    NoiseSession responder = fixedResponder(protocol);
    mustStep(readHandshake(responder, message1), step + ", responder reading message 1");
    const Bytes expected = mustStep(writeHandshake(responder, *payload), step + ", rewriting");
    if (std::equal(expected.begin(), expected.begin() + 32, message.begin())) {
        if (!std::equal(expected.begin(), expected.end(), message.begin(), message.end())) {
            violated(step + ": accepted a message with the genuine ephemeral key but other bytes");
        }
        if (observe(responder).hash != after.hash) violated(step + ": the two sides captured different hashes");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> message(data, size);
    for (Protocol protocol : PROTOCOLS) readAsMessage2(protocol, message);
    return 0;
}
