// make_seeds writes the seed corpus of every fuzz target: genuine messages
// of the fixed-key sessions the targets build, the messages of the public
// KK and NK vectors, and scripts for the stateful target that take session
// pairs (with fixed keys and with the vectors' keys) through complete
// handshakes, transport and rekeys. Usage: fuzz_make_seeds OUT_DIR; the
// vectors are looked for in VORN_VECTORS_DIR, and skipped when absent.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "support/operations.hpp"
#include "support/engine.hpp"

using namespace vorn;
using namespace vorn::fuzz;
using namespace vorn::test;
namespace fs = std::filesystem;

namespace {

class Corpus {
public:
    Corpus(const fs::path& root, const char* target) : dir_(root / target) { fs::create_directories(dir_); }
    void add(std::span<const uint8_t> bytes) {
        std::ofstream out(dir_ / ("seed-" + std::to_string(count_++)), std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::size_t count() const { return count_; }

private:
    fs::path dir_;
    std::size_t count_ = 0;
};

Bytes payloadOf(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 1);
    return out;
}

void genuineSeeds(Corpus& message1, Corpus& message2, Corpus& transport) {
    for (Protocol protocol : PROTOCOLS) {
        for (std::size_t size : {0, 1, 16, 100}) {
            const Bytes payload = payloadOf(size);
            // Message 1 with the fixed keys and this payload; message 2
            // answering the empty message 1 that the second target writes.
            message1.add(genuinePair(protocol, payload).message1);
            GenuinePair pair = genuinePair(protocol, {}, payload);
            message2.add(pair.message2);
            transport.add(mustStep(encryptTransport(pair.initiator, payload), "seal"));
            transport.add(mustStep(encryptTransport(pair.responder, payload), "seal"));
        }
    }
}

// A complete exchange between slots `i` (initiator) and `r` (responder).
void exchange(ScriptWriter& w, uint8_t i, uint8_t r) {
    w.write(i, 3).read(r, i).write(r, 0).read(i, r).hash(i).hash(r);
    w.encrypt(i, 10).decrypt(r, i, 0).encrypt(r, 4).decrypt(i, r, 0);
    w.rekey(i, true).rekey(r, false).encrypt(i, 7).decrypt(r, i, 1);
    w.rekey(r, true).encrypt(r, 0).decrypt(i, r, 1).rekey(i, false).decrypt(i, r, 1);
}

void scriptSeeds(Corpus& ops) {
    for (Protocol protocol : PROTOCOLS) {
        for (uint8_t ephemeralMode : {0, 1}) {
            ScriptWriter w;
            w.create(0, protocol, true, ephemeralMode).create(1, protocol, false, ephemeralMode);
            exchange(w, 0, 1);
            w.close(0).close(1);
            ops.add(w.bytes());
        }
    }
    // A KK pair and an NK pair side by side, closed in the middle of it.
    ScriptWriter w;
    w.create(0, Protocol::KK, true).create(1, Protocol::KK, false).create(2, Protocol::NK, true).create(3, Protocol::NK, false);
    w.write(0, 1).write(2, 2).read(1, 0).read(3, 2).write(3, 0).write(1, 0).read(2, 3).read(0, 1);
    w.encrypt(2, 5).encrypt(0, 5).decrypt(1, 0, 0).decrypt(3, 2, 0).close(3).decrypt(3, 2, 0).hash(0);
    ops.add(w.bytes());
}

// vectorSeeds adds the messages of the public vectors (another prologue,
// so they do not authenticate here, but they are well formed), and a script
// that builds a pair from each vector's keys.
void vectorSeeds(const nlohmann::json& doc, Corpus& message1, Corpus& message2, Corpus& transport, Corpus& ops) {
    const auto hex = [](const nlohmann::json& v) { return fromHex(v.get<std::string>()); };
    for (const auto& v : doc.at("vectors")) {
        const auto& messages = v.at("messages");
        for (std::size_t m = 0; m < messages.size(); ++m) {
            Corpus& target = m == 0 ? message1 : m == 1 ? message2 : transport;
            target.add(hex(messages[m].at("ciphertext")));
        }
        // A pair built from the vector's static and ephemeral keys.
        const bool kk = v.at("protocol_name").get<std::string>().find("_KK_") != std::string::npos;
        const Protocol protocol = kk ? Protocol::KK : Protocol::NK;
        const Bytes initStatic = kk ? hex(v.at("init_static")) : Bytes(32, 0);
        const Bytes respStatic = hex(v.at("resp_static"));
        ScriptWriter w;
        w.createFromKeys(0, protocol, true, initStatic, publicKeyOf(respStatic), hex(v.at("init_ephemeral")));
        w.createFromKeys(1, protocol, false, respStatic, kk ? publicKeyOf(initStatic) : Bytes(32, 0),
                         hex(v.at("resp_ephemeral")));
        exchange(w, 0, 1);
        ops.add(w.bytes());
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    Corpus message1(root, "read_message1"), message2(root, "read_message2"), transport(root, "transport"),
        ops(root, "session_ops");
    genuineSeeds(message1, message2, transport);
    scriptSeeds(ops);
    constexpr const char* VECTOR_FILE = "noise-kk-nk.json";
    if (const auto vectors = loadVectorFile(VECTOR_FILE)) {
        vectorSeeds(*vectors, message1, message2, transport, ops);
    } else {
        std::printf("make_seeds: %s\n", missingVectorsMessage(VECTOR_FILE).c_str());
    }
    std::printf("make_seeds: %zu + %zu + %zu + %zu seeds in %s\n", message1.count(), message2.count(),
                transport.count(), ops.count(), root.c_str());
    return 0;
}
