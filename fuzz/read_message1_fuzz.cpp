// A KK and an NK responder, built from the fixed keys, read the fuzz input as
// message 1. A failed read must give one of the texts the engine may give for
// a message of that size and leave the session as it was, able to read the
// genuine message next; a read that succeeds must leave the responder ready
// to write message 2.
#include <algorithm>

#include "fuzz_support.hpp"
#include "support/operations.hpp"
#include "support/texts.hpp"

using namespace vorn;
using namespace vorn::fuzz;

namespace {

// The genuine message 1 of each protocol, with an empty payload.
const Bytes& genuineMessage1(Protocol protocol) {
    static const Bytes kk = genuinePair(Protocol::KK).message1;
    static const Bytes nk = genuinePair(Protocol::NK).message1;
    return protocol == Protocol::KK ? kk : nk;
}

void readAsMessage1(Protocol protocol, std::span<const uint8_t> message) {
    const std::string step = std::string(nameOf(protocol)) + " responder reading message 1";
    NoiseSession responder = fixedResponder(protocol);
    const Observation before = observe(responder);
    auto payload = readHandshake(responder, message);
    const Observation after = observe(responder);
    requireStateTable(after, step);

    if (!payload) {
        requireHandshakeReadFailure(payload.error(), message.size(), step);
        requireUnchanged(before, after, step);
        // The step may be repeated: the genuine message reads as if the
        // failure had never happened.
        mustStep(readHandshake(responder, genuineMessage1(protocol)), step + ", then the genuine message");
        return;
    }
    if (payload->size() + test::HANDSHAKE_OVERHEAD != message.size()) {
        violated(step + ": payload is not message - 48 bytes");
    }
    if (after.variant != HANDSHAKE || !after.myTurn) violated(step + ": not ready to write message 2 after " + describe(after));
    // A message carrying the fixed initiator's ephemeral key is authentic
    // only if it is the very message that initiator writes for this payload.
    NoiseSession initiator = fixedInitiator(protocol);
    const Bytes expected = mustStep(writeHandshake(initiator, *payload), step + ", rewriting");
    if (std::equal(expected.begin(), expected.begin() + 32, message.begin()) &&
        !std::equal(expected.begin(), expected.end(), message.begin(), message.end())) {
        violated(step + ": accepted a message with the genuine ephemeral key but other bytes");
    }
    mustStep(writeHandshake(responder, {}), step + ", then writing message 2");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> message(data, size);
    for (Protocol protocol : PROTOCOLS) readAsMessage1(protocol, message);
    return 0;
}
