// Native heap held per live session. For each case, a fresh child process
// builds 100,000 sessions (50,000 pairs) through the library's own
// construction and registry, brings them to the case's state, and reads the
// heap in use before and after with glibc's mallinfo2. The per-step output
// buffers of the handshake are released before the reading, so only what a
// session keeps is counted. The registry's own map nodes and buckets are
// counted too: they are part of what a session costs.
//
// Build-host tool only (glibc, fork). Prints one JSON array on stdout.
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "noise/primitives.hpp"
#include "operations/array_call.hpp"
#include "registry/registry.hpp"
#include "setup/construction.hpp"

namespace {

using vorn::NativeResult;
using vorn::NoiseSession;
using vorn::SessionHandle;

constexpr std::size_t SESSIONS = 100'000;

enum class Protocol { Kk, Nk };
enum class Stage { Created, AfterFirstMessage, Transport };

struct Case {
    const char* name;
    const char* state;  // "handshake" or "transport": the target it is held to
    Protocol protocol;
    Stage stage;
};

constexpr std::array<Case, 6> CASES = {{
    {"KK, both sides just created", "handshake", Protocol::Kk, Stage::Created},
    {"KK, after message 1", "handshake", Protocol::Kk, Stage::AfterFirstMessage},
    {"KK, transport", "transport", Protocol::Kk, Stage::Transport},
    {"NK, both sides just created", "handshake", Protocol::Nk, Stage::Created},
    {"NK, after message 1", "handshake", Protocol::Nk, Stage::AfterFirstMessage},
    {"NK, transport", "transport", Protocol::Nk, Stage::Transport},
}};

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "session_memory: %s\n", what.c_str());
    std::exit(1);
}

template <class T>
T must(NativeResult<T> result, const char* what) {
    if (!result) fail(std::string(what) + ": " + result.error().message);
    return std::move(result).value();
}

struct StaticKeys {
    vorn::Bytes32 initiatorPrivate{};
    vorn::Bytes32 responderPrivate{};
    vorn::Bytes32 initiatorPublic{};
    vorn::Bytes32 responderPublic{};

    StaticKeys() {
        for (std::size_t i = 0; i < initiatorPrivate.size(); ++i) {
            initiatorPrivate[i] = static_cast<uint8_t>(3 + 5 * i);
            responderPrivate[i] = static_cast<uint8_t>(11 + 13 * i);
        }
        initiatorPublic = vorn::noise::x25519PublicKey(initiatorPrivate);
        responderPublic = vorn::noise::x25519PublicKey(responderPrivate);
    }
};

struct Pair {
    SessionHandle initiator;
    SessionHandle responder;
};

Pair createPair(const StaticKeys& keys, Protocol protocol) {
    if (protocol == Protocol::Kk) {
        return {vorn::insertSession(must(vorn::createKkInitiator(keys.initiatorPrivate, keys.initiatorPublic,
                                                                 keys.responderPublic, std::nullopt),
                                         "KK initiator")),
                vorn::insertSession(must(vorn::createKkResponder(keys.responderPrivate, keys.responderPublic,
                                                                 keys.initiatorPublic, std::nullopt),
                                         "KK responder"))};
    }
    return {vorn::insertSession(must(vorn::createNkInitiator(keys.responderPublic, std::nullopt), "NK initiator")),
            vorn::insertSession(
                must(vorn::createNkResponder(keys.responderPrivate, keys.responderPublic, std::nullopt),
                     "NK responder"))};
}

// passMessage writes the next handshake message (empty payload) on `from` and
// reads it on `to`; both steps' buffers are gone when it returns.
void passMessage(SessionHandle from, SessionHandle to) {
    vorn::ArrayCall<vorn::WriteHandshake> write(0);
    const auto message =
        must(vorn::withSession(from, [&](NoiseSession& s) { return write.run(s); }), "handshake write");
    vorn::ArrayCall<vorn::ReadHandshake> read(message.size());
    std::copy(message.begin(), message.end(), read.argument().begin());
    must(vorn::withSession(to, [&](NoiseSession& s) { return read.run(s); }), "handshake read");
}

Pair buildPair(const StaticKeys& keys, const Case& c) {
    Pair pair = createPair(keys, c.protocol);
    if (c.stage != Stage::Created) passMessage(pair.initiator, pair.responder);
    if (c.stage == Stage::Transport) passMessage(pair.responder, pair.initiator);
    return pair;
}

std::size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// measure runs in a child: one warm-up pair (libcrypto's lazy set-up, the
// registry itself), then the counted sessions, kept alive while the heap is
// read. Gives the case's JSON object.
std::string measure(const Case& c) {
    const StaticKeys keys;
    const Pair warmUp = buildPair(keys, c);
    vorn::removeSession(warmUp.initiator);
    vorn::removeSession(warmUp.responder);

    std::vector<Pair> pairs;
    pairs.reserve(SESSIONS / 2);
    const std::size_t before = heapInUse();
    for (std::size_t i = 0; i < SESSIONS / 2; ++i) pairs.push_back(buildPair(keys, c));
    const std::size_t bytes = heapInUse() - before;
    char json[256];
    std::snprintf(json, sizeof json,
                  "{\"case\": \"%s\", \"state\": \"%s\", \"sessions\": %zu, \"bytes\": %zu, "
                  "\"bytes_per_session\": %.1f}",
                  c.name, c.state, SESSIONS, bytes, static_cast<double>(bytes) / SESSIONS);
    return json;
}

// A case running in its own child process, reporting through a pipe.
struct Child {
    pid_t pid;
    int output;
};

// startCase forks a fresh process for one case: the registry never shrinks
// its buckets, and nothing from one case may count in another. The cases
// run side by side; nothing here is timed.
Child startCase(const Case& c) {
    int fds[2];
    if (pipe(fds) != 0) fail("pipe");
    const pid_t pid = fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        close(fds[0]);
        const std::string json = measure(c);
        const bool written = write(fds[1], json.data(), json.size()) == static_cast<ssize_t>(json.size());
        std::_Exit(written ? 0 : 1);
    }
    close(fds[1]);
    return {pid, fds[0]};
}

std::string finishCase(const Child& child, const Case& c) {
    std::string json;
    char chunk[512];
    ssize_t got = 0;
    while ((got = read(child.output, chunk, sizeof chunk)) > 0) json.append(chunk, static_cast<std::size_t>(got));
    close(child.output);
    int status = 0;
    if (waitpid(child.pid, &status, 0) != child.pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fail(std::string("case failed: ") + c.name);
    }
    return json;
}

}  // namespace

int main() {
    std::vector<Child> children;
    for (const Case& c : CASES) children.push_back(startCase(c));
    std::string out = "[";
    for (std::size_t i = 0; i < CASES.size(); ++i) {
        out += (i > 0 ? ",\n " : "") + finishCase(children[i], CASES[i]);
    }
    std::printf("%s]\n", out.c_str());
    return 0;
}
