#!/usr/bin/python3
"""Tables and plot of one benchmark run: docs/performance.md and its PNG.

Usage (scripts/bench.sh runs it):
    bench/report.py --pass bundled=engine-bundled-1.json,jvm-bundled-1.json [--pass ...] \\
        --memory bundled=memory-bundled.json [--memory ...] [--counts bundled=counts-bundled.json ...] \\
        --build-dir BUILD \\
        --jvm-flags "..." --cpus "13,14" --load "1.0 0.5 0.2" [--before FOLDER] [--changes FILE] \\
        --markdown docs/performance.md --plot docs/performance.png

Each --pass is one pass over one tree, named by its libcrypto ("bundled",
the pinned OpenSSL release the Android libraries bundle, or "debian"): a
vorn_engine_bench run with --benchmark_format=json, then the JniBench run
made right after it. The targets are judged on the bundled tree when the run
has it, else on Debian's. --memory gives what a tree's vorn_session_memory
printed, --counts its instruction counts (bench/counts.py). --before names
the folder of an earlier run's files (engine-NAME-N.json, jvm-NAME-N.json,
memory-NAME.json, counts-NAME.json and a source.txt saying what it
measured), shown beside this run's; --changes a Markdown text put under
the targets. Every ratio is taken within one pass and summarised over the
passes. The plot is drawn by gnuplot (Debian's gnuplot-nox). Standard
library only.
"""
import argparse
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys
import tempfile

SIZES = (64, 1024, 16384, 65519)
THREADS = (1, 2, 4, 8)

# Names of the engine benchmarks this report reads.
RAW_DERIVE = "BM_RawX25519Derive"
RAW_DH = "BM_RawX25519Dh"
RAW_AEAD = "BM_RawAeadSealOpen/{}"
ENGINE_TRANSPORT = "BM_TransportSealOpen/{}"
PLAINTEXT_WIPE = "BM_PlaintextWipe/{}"
ENGINE_PAIR = {"kk": "BM_KkHandshakePair", "nk": "BM_NkHandshakePair"}
RAW_HASHING = {"kk": "BM_RawHashingKk", "nk": "BM_RawHashingNk"}

# X25519 work of one whole pair, both sides together. KK: each side derives
# its static public key (key check) and its ephemeral, and makes es, ss, ee,
# se. NK: the responder's static key check and two ephemerals; es and ee on
# each side.
X25519_WORK = {"kk": (4, 8), "nk": (3, 4)}

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
KIB = 1024


class Figure:
    """Median, minimum and maximum of one quantity."""

    def __init__(self, values):
        self.values = list(values)
        self.median = statistics.median(self.values)
        self.min, self.max = min(self.values), max(self.values)


def engine_times(report):
    """Per benchmark name: real time in ns of each repetition."""
    runs = {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "aggregate":
            continue
        runs.setdefault(run["run_name"], []).append(run["real_time"] * UNIT_NS[run["time_unit"]])
    return runs


class Pass:
    """One engine benchmark run and the JVM harness run right after it."""

    def __init__(self, engine, jvm):
        self.engine = engine_times(engine)
        self.context = engine.get("context", {})
        self.jvm = jvm

    def engine_median(self, name):
        return statistics.median(self.engine[name])

    def raw_x25519(self, kind):
        derives, dhs = X25519_WORK[kind]
        return derives * self.engine_median(RAW_DERIVE) + dhs * self.engine_median(RAW_DH)

    def jvm_rounds(self, *path):
        entry = self.jvm
        for key in path:
            entry = entry[str(key)]
        return entry["rounds"]

    def pair(self, kind):
        return self.median("handshake_ns", f"{kind}_pair")

    def median(self, *path):
        return statistics.median(self.jvm_rounds(*path))

    def raw_aead(self, size):
        return self.engine_median(RAW_AEAD.format(size))

    def in_turns(self, combine, first, second):
        """Median over rounds of combine(round i of first, round i of second):
        the two figures took their rounds in turn, so round i of each ran at
        nearly the same moment."""
        return statistics.median(combine(a, b) for a, b in zip(self.jvm_rounds(*first), self.jvm_rounds(*second)))

    def thread_ratio(self, size, count):
        """Median over rounds of count threads against one thread in the same round."""
        return self.in_turns(DIVIDE, ("threads_bytes_per_s", size, count), ("threads_bytes_per_s", size, 1))


def meets(value, op, goal):
    return value <= goal if op == "<=" else value >= goal


DIVIDE = lambda a, b: a / b  # noqa: E731
SUBTRACT = lambda a, b: a - b  # noqa: E731


class Run:
    """All passes of one run and its memory count. A figure pools the rounds
    of every pass; a ratio is taken within each pass and then summarised over
    the passes."""

    def __init__(self, passes, memory):
        self.passes = passes
        self.memory = memory

    def engine(self, name):
        if not all(name in p.engine for p in self.passes):
            return None
        return Figure(v for p in self.passes for v in p.engine[name])

    def jvm(self, *path):
        return Figure(v for p in self.passes for v in p.jvm_rounds(*path))

    def per_pass(self, measure):
        return Figure(measure(p) for p in self.passes)

    def floor_ratio(self, size, floor):
        """The library's round trip against `floor`'s, in the same rounds."""
        return self.per_pass(lambda p: p.in_turns(DIVIDE, ("transport_ns", size), (floor, size)))

    def memory_max(self, state):
        cases = [c for c in self.memory if c["state"] == state]
        return max(cases, key=lambda c: c["bytes_per_session"])

    def targets(self):
        """Rows of label, measured, spread over passes, goal, met, and what
        stands behind the figure."""
        rows = []

        def ratio(label, figure, op, target, fmt="{:.3f}", why=None):
            met = meets(figure.median, op, target)
            spread = f"{fmt.format(figure.min)} to {fmt.format(figure.max)}"
            rows.append((label, fmt.format(figure.median), spread, f"{op} {target}", "yes" if met else "**no**", why))

        for kind, name in (("kk", "KK"), ("nk", "NK")):
            derives, dhs = X25519_WORK[kind]
            ratio(f"{name} pair through the JVM / raw X25519 ({derives} derivations + {dhs} DH)",
                  self.per_pass(lambda p: p.pair(kind) / p.raw_x25519(kind)), "<=", PAIR_GOAL, why=WHY_PAIR)
        for size, goal in TRANSPORT_GOALS:
            ratio(f"{size} B round trip: library / (floor + wipe + checks), time",
                  self.floor_ratio(size, "floor_checked_ns"), "<=", goal, why=WHY_SMALL if size < 16384 else WHY_LARGE)
        for size in SIZES:
            ratio(f"{THREADS[-1]} threads / 1 thread, aggregate throughput, {size} B",
                  self.per_pass(lambda p: p.thread_ratio(size, THREADS[-1])), ">=", 0.9, why=WHY_THREADS)
        for state, limit in MEMORY_GOALS:
            case = self.memory_max(state)
            # Held to the two decimals the goal is given in.
            ratio(f"native memory per session, {state} (KiB; largest case: {case['case']})",
                  Figure([round(case["bytes_per_session"] / KIB, 2)]), "<=", limit, fmt="{:.2f}", why=WHY_MEMORY)
        return rows


# The goals: a pair within this much of its raw X25519 work; each round trip
# within its ratio of the floor with the library's plaintext wipe and its
# three ExceptionCheck calls, what the library must do at the least; a
# session's memory, in KiB, no larger than before this round of work on
# speed, with the bundled libcrypto (whose contexts differ in size from
# Debian's).
PAIR_GOAL = 1.06
TRANSPORT_GOALS = ((64, 1.03), (1024, 1.02), (16384, 1.01), (65519, 1.01))
MEMORY_GOALS = (("transport", 2.61), ("handshake", 2.92))


# What stands between a figure and its raw counterpart, shown for each
# target a run misses.
WHY_PAIR = (
    "Handshake pairs: besides its X25519 work a pair does the HMAC-BLAKE2s of the Noise framework's HKDF and "
    "MixHash, about 136 BLAKE2s compressions of libcrypto's own that no implementation of these protocols can "
    "leave out, some 7 % of the X25519 work by themselves on x86-64 (Instruction counts, and What bought what, "
    "below); EVP's digest calls around them; the AEAD of both payloads and the key set-ups of its ciphers; one "
    "derive context for each key slot; the key checks and the guard's comparisons; eight JNI calls and the "
    "registry's insertions and removals. The engine column shows how much of the difference is already in the "
    "engine, below the JNI boundary.")
WHY_LARGE = (
    "Large messages, beyond the floor with the wipe and the checks: not instructions, which are the floor's within "
    "0.1 % from 16 KiB on (Instruction counts); about half of the difference at 16 KiB is the result array, "
    "which the library makes before it takes the registry lock, so that nothing can fail once the session has "
    "changed, and whose zeroed Java heap is then written before the AEAD rather than after it (What bought what, "
    "below); the rest is where the two paths' buffers fall in the caches.")
WHY_SMALL = (
    "Small messages, beyond the floor with the wipe and the checks: the library's own work per call, the null, "
    "length and state checks, the engine's nonce limit, the call into the AEAD wrapper through the engine's "
    "cipher interface, and the result array made before the registry lock is taken.")
WHY_THREADS = (
    "Threads: every operation holds the one registry lock for its AEAD, so threads can only overlap the "
    "copying in and out of Java. For small messages most of a round trip is under the lock, and what more "
    "threads add is the hand-over of the lock between cores and each session's state moving to the core that "
    "now holds the lock. A faster single thread lowers the ratio by itself: the work under the lock bounds what "
    "eight threads move, and the thread tables show both figures.")
WHY_MEMORY = (
    "Memory: a session holds its engine state, which keeps libcrypto contexts (a cipher context per "
    "CipherState, a digest context and key objects during the handshake), and its registry entry.")


def table(header, rows):
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(str(cell) for cell in row) + " |" for row in rows]
    return "\n".join(lines)


def us(ns):
    return f"{ns / 1e3:.1f}"


def mb_per_s(size, ns):
    return size * 1e3 / ns


def spread(figure, fmt):
    return f"{fmt(figure.min)} to {fmt(figure.max)}"


def run_text(command):
    try:
        return subprocess.run(command, capture_output=True, text=True, check=False).stdout
    except OSError:
        return ""


def cmake_cache(build_dir):
    cache = {}
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"([A-Za-z_]+):[A-Z]+=(.*)", line.strip())
                if m:
                    cache[m.group(1)] = m.group(2)
    except OSError:
        pass
    return cache


def libcrypto_of(run):
    """What libcrypto a tree's passes ran on, from the tree's build folder
    (the engine benchmark's path): the prefix scripts/openssl.sh built, or the
    system's."""
    executable = run.passes[0].context.get("executable", "")
    build_dir = os.path.dirname(os.path.dirname(os.path.abspath(executable))) if executable else ""
    library = cmake_cache(build_dir).get("OPENSSL_CRYPTO_LIBRARY", "")
    try:
        with open(os.path.join(os.path.dirname(os.path.dirname(library)), "build.json")) as f:
            built = json.load(f)
        options = " ".join(o for o in built["options"] if not o.startswith(("--", "-ffile-prefix-map")))
        return f"OpenSSL {built['version']} ({built['source']}), built by scripts/openssl.sh for " \
               f"{' '.join(built['target'])} with `{options}`, linked statically"
    except (OSError, KeyError, ValueError):
        version = run_text(["openssl", "version"]).strip() or "version not found"
        return f"{version}, the system's ({library or 'path unknown'})"


def machine_facts(build_dir, runs, primary, jvm_flags, cpus, load, outputs):
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next((line.split(":", 1)[1].strip() for line in info if line.startswith("model name")), cpu)
    except OSError:
        pass
    cache = cmake_cache(build_dir)
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    compiler_version = (run_text([compiler, "--version"]).splitlines() or [compiler])[0]
    commit = run_text(["git", "rev-parse", "--short", "HEAD"]).strip() or "unknown"
    # The report's own outputs do not count as local changes.
    dirty = run_text(["git", "status", "--porcelain", "--untracked-files=no", "--", "."]
                     + [f":!{path}" for path in outputs]).strip()
    run = runs[primary]
    jvm = run.passes[0].jvm
    context = run.passes[0].context
    facts = [
        ("CPU", f"{cpu}, {os.cpu_count()} logical CPUs visible, {context.get('mhz_per_cpu', '?')} MHz"),
        ("CPUs every process was held to", cpus or "none named"),
        ("Kernel", f"{platform.system()} {platform.release()}"),
        ("Load average (1, 5, 15 min)", load or "unknown"),
        ("Compiler", f"{compiler_version}, build type {cache.get('CMAKE_BUILD_TYPE', '?')}"),
    ]
    facts += [(f"libcrypto, {TREE_NAME[name]}", libcrypto_of(runs[name])) for name in runs]
    facts += [
        ("BouncyCastle", "libbcprov-java " + (run_text(["dpkg-query", "-W", "-f=${Version}", "libbcprov-java"]).strip()
                                              or "version not found")),
        ("JVM", f"{jvm['jvm']}, flags `{jvm_flags}`"),
        ("Passes", f"{len(run.passes)} over each tree, the trees in turn, each an engine benchmark run followed by "
                   "a JVM harness run"),
        ("JVM rounds", f"per pass and figure {jvm['warmup_ms']:.0f} ms warm-up, then {jvm['rounds']:.0f} rounds "
                       f"of {jvm['round_ms']:.0f} ms"),
        ("Source", f"commit {commit}" + (" with local changes" if dirty else "")),
    ]
    return facts


# The trees a run measures, by the libcrypto each is linked against.
TREE_NAME = {"bundled": "bundled libcrypto", "debian": "Debian's libcrypto"}
TREE_TEXT = {
    "bundled": "one linked statically against the libcrypto the Android libraries bundle (the pinned OpenSSL "
               "release with the Configure options of `scripts/openssl-options.txt`, built for the host by "
               "`scripts/openssl.sh`: the crypto that ships)",
    "debian": "one against Debian's libcrypto",
}

INTRO = (
    "Measured by `scripts/bench.sh` on {date}, on {trees}; the targets are judged on the {primary}. The JVM "
    "harness (`bench/jvm/JniBench.java`) calls "
    "`VornNoiseNative` the way the app does and, in the same run, round by round in turn with the library, times "
    "two references: the cheapest JNI path that keeps the library's boundary rules (`bench/jni_floor/`, reached "
    "through `bench/jvm/JniFloor.java`) and a pure-Java Noise over BouncyCastle (`bench/jvm/BcNoise.java`). The "
    "raw figures come from the engine benchmark (`bench/engine_bench.cpp`), which calls libcrypto directly in "
    "its cheapest form: contexts made once, no checks. The run has {passes} pass(es) over each build, the builds "
    "taking turns, each pass the engine benchmark followed at once by the JVM harness, every process held to the "
    "same two CPUs. A ratio is taken within each pass, between figures of the harness "
    "round by round, and the tables give its median over the passes and its range, so that a change in the "
    "machine's load cannot make a ratio. A figure pools the rounds of all passes: median, and min to max. A "
    "round trip is one seal on one side and the matching open on the other (`nativeEncrypt` and "
    "`nativeDecrypt` for the library).")

FLOOR = (
    "The cheapest JNI path (`bench/jni_floor/jni_floor.cpp`) does per call what no conforming path can leave out, "
    "and nothing else: GetArrayLength and GetByteArrayRegion into one native buffer (inside the object up to 128 "
    "bytes, as the library's buffers are, else from the heap; never zero-filled), one lock around the handle "
    "lookup in an `unordered_map` and the ChaCha20-Poly1305 seal or open done in place in that buffer, with "
    "libcrypto as the library uses it (one context per direction keyed once, the 12-byte nonce set for every "
    "message), then NewByteArray and SetByteArrayRegion. No null, exception, length or state checks. Its lock is "
    "the library's own registry lock (`RegistryLock`, which spins before it sleeps), not a `std::mutex`: on one "
    "thread either is uncontended, one atomic operation to take and one to release, and with the same kind no "
    "difference in the figures can be the lock's. The \"+ wipe\" variant adds the library's wipe (`secureWipe`, "
    "a memset the compiler must keep) of the buffer that held plaintext: the plaintext copied in and sealed in "
    "place for a seal, the message opened in place for an open. The \"+ checks\" variant adds to that the three "
    "ExceptionCheck calls per call that the library makes by rule, one before any other JNI call, one after "
    "GetArrayLength and one after NewByteArray: it is what the library must do at the least, and the targets are "
    "set against it. The wipe alone is also measured in the engine benchmark (`BM_PlaintextWipe`: two "
    "`secureWipe` calls on n and n + 16 bytes just written).")

BEFORE = (
    "Before: {source}. Its figures come from the same harness, floors and libcrypto, run on this machine at "
    "another time (bench/before/), so compare ratios and instruction counts, not times.")

TARGETS_TEXT = (
    "Measured and its range: the {primary}, the crypto that ships; the other build's median beside it. The pair "
    "targets set a pair's time through the JVM against the raw X25519 work it does, priced by the engine "
    "benchmark of the same pass and build; the round trip targets set the library against the floor with the "
    "wipe and the checks (the floor with the wipe alone below).")

COUNTS_TEXT = (
    "Instructions per round trip and per pair, counted by valgrind's callgrind (`bench/counts.py`, which runs "
    "`bench/counts/instruction_counts.cpp`): the difference between runs of two iteration counts, divided by the "
    "difference, so that start-up and first-use costs drop out. Counts do not depend on the machine's load. Calls "
    "go through the JNI functions themselves (the library's `libvornnoise.so` and the floor's) on a Java "
    "environment of the count's own whose functions cost a few instructions each, so a count is the native "
    "side's work and leaves a virtual machine's out, the ExceptionCheck calls' cost inside HotSpot among it. Under "
    "valgrind libcrypto takes the code paths of the processor valgrind presents, which for X25519 are not the "
    "fastest this machine has, so a pair's count against its raw work is not its time against its raw work. "
    "Before: {source}; its ratios are against the floor as it ran then, in the same tree.")

BOUNCY = (
    "What an app developer would otherwise use: the Noise framework's CipherState, SymmetricState and "
    "HandshakeState for KK and NK in plain Java (`bench/jvm/BcNoise.java`) over BouncyCastle's lightweight API "
    "(X25519PrivateKeyParameters, ChaCha20Poly1305 with AEADParameters per message, Blake2sDigest, HMac). Its "
    "pairs do what the library's do: both sides from the same static keys (the local key pair checked), fresh "
    "ephemerals (one `SecureRandom`), both messages with empty payloads, Split; its transport round trips are "
    "the same sizes on a KK pair. Its rounds took turns with the library's. Checked before anything was timed, "
    "in every pass: {checks}.")


def measured_part(label):
    """What a target's label measures: a label may name the case that set it,
    which can differ between runs."""
    return label.split(" (")[0]


def count_rows(counts, before):
    """The instruction count tables of one tree: round trips, then pairs."""
    trips = []
    for size in SIZES:
        now, earlier = counts["round_trip"][str(size)], (before or {}).get("round_trip", {}).get(str(size))
        floor = now["floor-checked"]
        trips.append([size, f"{earlier['library']:,}" if earlier else "–", f"{now['library']:,}", f"{now['floor']:,}",
                      f"{now['floor-wipe']:,}", f"{floor:,}",
                      f"{earlier['library'] / earlier['floor-checked']:.3f}" if earlier else "–",
                      f"{now['library'] / floor:.3f}"])
    pairs = []
    for kind in ("kk", "nk"):
        now, earlier = counts["pair"][kind], (before or {}).get("pair", {}).get(kind)
        pairs.append([kind.upper(), f"{earlier['pair']:,}" if earlier else "–", f"{now['pair']:,}",
                      f"{now['raw']:,}", f"{earlier['pair'] / now['raw']:.3f}" if earlier else "–",
                      f"{now['pair'] / now['raw']:.3f}"])
    return trips, pairs


def markdown(runs, primary, machine, plot_name, counts, before=None, changes=""):
    """The report. `runs` maps each tree's name to its Run; the targets are
    judged on `primary`'s. `before` is what load_before gives, or None."""
    run = runs[primary]
    others = [name for name in runs if name != primary]
    trees = (f"two builds of the library and its benchmarks, {TREE_TEXT['bundled']} and {TREE_TEXT['debian']}"
             if len(runs) == 2 else
             f"one build of the library and its benchmarks, {TREE_TEXT[primary]} (the OpenSSL source tarball of the "
             "bundled libcrypto was not there)")
    out = ["# Performance", "", INTRO.format(date=datetime.date.today().isoformat(), passes=len(run.passes),
                                             trees=trees, primary=TREE_NAME[primary])]
    out += ["", f"![Performance plot]({plot_name})", "", "## Targets", ""]
    targets = run.targets()
    other_targets = {name: {measured_part(row[0]): row for row in runs[name].targets()} for name in others}
    earlier = {measured_part(row[0]): row for row in before["runs"][primary].targets()} \
        if before and primary in before["runs"] else None
    header = ["Target", "Measured", "Range over passes"] + [f"{TREE_NAME[name]}" for name in others]
    if earlier is not None:
        header += ["Before", "Before: range over passes"]
    header += ["Goal", "Met"]
    rows = []
    for row in targets:
        cells = [row[0], row[1], row[2]]
        cells += [other_targets[name].get(measured_part(row[0]), ("", "–"))[1] for name in others]
        if earlier is not None:
            cells += list(earlier.get(measured_part(row[0]), ("", "–", "–"))[1:3])
        rows.append(cells + [row[3], row[4]])
    out.append(table(header, rows))
    out += ["", TARGETS_TEXT.format(primary=TREE_NAME[primary])]
    if before:
        out += ["", BEFORE.format(source=before["source"])]
    reasons = list(dict.fromkeys(row[5] for row in targets if row[4] != "yes"))
    if reasons:
        out += ["", "Where a target is missed, the cost comes from:", ""]
        out += [f"- {reason}" for reason in reasons]

    out += ["", "### Round trips against both floors", "",
            "Each round trip against the floor with the wipe alone and against the floor with the wipe and the "
            "three ExceptionCheck calls the library makes by rule, in the same rounds (medians over the passes, "
            "ranges in brackets); the goal is set against the second.", ""]
    rows = []
    goals = dict(TRANSPORT_GOALS)
    for size in SIZES:
        row = [size]
        for name in runs:
            for floor in ("floor_wipe_ns", "floor_checked_ns"):
                figure = runs[name].floor_ratio(size, floor)
                row.append(f"{figure.median:.3f} ({figure.min:.3f} to {figure.max:.3f})")
        rows.append(row + [f"<= {goals[size]}"])
    header = ["Bytes"]
    for name in runs:
        header += [f"{TREE_NAME[name]}: library / (floor + wipe)", f"{TREE_NAME[name]}: library / (floor + wipe + checks)"]
    out.append(table(header + ["Goal"], rows))

    if counts:
        out += ["", "## Instruction counts", "", COUNTS_TEXT.format(
            source=before["source"] if before else "no earlier run")]
        for name in runs:
            if name not in counts:
                continue
            trips, pairs = count_rows(counts[name], (before or {}).get("counts", {}).get(name))
            out += ["", f"{TREE_NAME[name]}:", ""]
            out.append(table(["Round trip (bytes)", "before", "now", "floor", "floor + wipe", "floor + wipe + checks",
                              "before / (floor + wipe + checks)", "now / (floor + wipe + checks)"], trips))
            out += [""]
            out.append(table(["Pair", "before", "now", "raw X25519 work", "before / raw", "now / raw"], pairs))
    if changes:
        out += ["", changes.strip()]

    out += ["", "## Handshakes", "",
            "A pair is both creation calls (plain methods, keys from the JDK's X25519 generator), both handshake "
            "messages with empty payloads, and both `nativeClose` calls. The raw X25519 cost prices each "
            "public-key derivation and DH of the pair at its raw cost, with the same libcrypto; the raw hashing is "
            "the pair's HMAC-BLAKE2s HKDFs (ten for KK, six for NK) and MixHashes (16 and 14) done with EVP in its "
            "cheapest form (`BM_RawHashingKk`, `BM_RawHashingNk`): the libcrypto work the Noise framework asks "
            "of a pair besides its X25519. BouncyCastle: the same pair with BcNoise (see below), timed in turn "
            "with the library's.", ""]
    rows = []
    for tree in runs:
        each = runs[tree]
        derive, dh = each.engine(RAW_DERIVE), each.engine(RAW_DH)
        for kind, name in (("kk", "KK"), ("nk", "NK")):
            pair, bc = each.jvm("handshake_ns", f"{kind}_pair"), each.jvm("bc_handshake_ns", f"{kind}_pair")
            derives, dhs = X25519_WORK[kind]
            engine, hashing = each.engine(ENGINE_PAIR[kind]), each.engine(RAW_HASHING[kind])
            raw = derives * derive.median + dhs * dh.median
            ratio = each.per_pass(lambda p: p.pair(kind) / p.raw_x25519(kind))
            with_hashing = each.per_pass(lambda p: p.pair(kind) / (p.raw_x25519(kind)
                                                                   + p.engine_median(RAW_HASHING[kind]))) \
                if hashing else None
            bc_ratio = each.per_pass(lambda p: p.in_turns(DIVIDE, ("bc_handshake_ns", f"{kind}_pair"),
                                                          ("handshake_ns", f"{kind}_pair")))
            rows.append([name, TREE_NAME[tree], us(pair.median), spread(pair, us),
                         us(engine.median) if engine else "–",
                         f"{derives} × {us(derive.median)} + {dhs} × {us(dh.median)} = {us(raw)}",
                         us(hashing.median) if hashing else "–", f"{ratio.median:.3f}",
                         f"{with_hashing.median:.3f}" if with_hashing else "–",
                         us(bc.median), spread(bc, us), f"{bc_ratio.median:.2f}"])
    out.append(table(["Pair", "libcrypto", "library µs", "library min to max", "engine µs", "raw X25519 µs",
                      "raw hashing µs", "library / raw X25519", "library / (raw X25519 + raw hashing)",
                      "BouncyCastle µs", "BouncyCastle min to max", "BouncyCastle / library"], rows))

    out += ["", "## Transport round trips, one thread: the library against the cheapest JNI path", "", FLOOR, ""]
    rows = []
    for tree in runs:
        each = runs[tree]
        for size in SIZES:
            lib, floor, wiped, checked = (each.jvm(name, size)
                                          for name in ("transport_ns", "floor_ns", "floor_wipe_ns", "floor_checked_ns"))
            turns = {name: each.per_pass(lambda p: p.in_turns(combine, (a, size), (b, size))).median
                     for name, combine, a, b in (
                         ("ratio", DIVIDE, "transport_ns", "floor_ns"),
                         ("wiped ratio", DIVIDE, "transport_ns", "floor_wipe_ns"),
                         ("checked ratio", DIVIDE, "transport_ns", "floor_checked_ns"),
                         ("wipe", SUBTRACT, "floor_wipe_ns", "floor_ns"),
                         ("checks", SUBTRACT, "floor_checked_ns", "floor_wipe_ns"))}
            alone = each.engine(PLAINTEXT_WIPE.format(size))
            rows.append([size, TREE_NAME[tree], f"{lib.median:.0f}", f"{floor.median:.0f}", f"{wiped.median:.0f}",
                         f"{checked.median:.0f}", f"{turns['wipe']:+.0f}", f"{alone.median:.0f}" if alone else "–",
                         f"{turns['checks']:+.0f}", f"{turns['ratio']:.3f}", f"{turns['wiped ratio']:.3f}",
                         f"{turns['checked ratio']:.3f}"])
    out.append(table(["Bytes", "libcrypto", "library ns", "floor ns", "floor + wipe ns", "floor + wipe + checks ns",
                      "wipe ns (in the rounds)", "wipe alone ns", "checks ns (in the rounds)",
                      "library / floor", "library / (floor + wipe)", "library / (floor + wipe + checks)"], rows))

    out += ["", "## Transport round trips, one thread: the JNI path against raw AEAD", "",
            "Raw is the engine benchmark's seal and open with libcrypto alone; engine is the same through the "
            "Noise engine, below the JNI boundary. The ratios compare the JVM harness with the engine benchmark "
            "of the same pass.", ""]
    rows = []
    for size in SIZES:
        lib, floor, raw = run.jvm("transport_ns", size), run.jvm("floor_ns", size), run.engine(RAW_AEAD.format(size))
        engine = run.engine(ENGINE_TRANSPORT.format(size))
        rows.append([size, f"{lib.median:.0f}", spread(lib, "{:.0f}".format), f"{floor.median:.0f}",
                     f"{engine.median:.0f}" if engine else "–", f"{raw.median:.0f}",
                     f"{mb_per_s(size, lib.median):.0f}", f"{mb_per_s(size, floor.median):.0f}",
                     f"{mb_per_s(size, raw.median):.0f}",
                     f"{run.per_pass(lambda p: p.raw_aead(size) / p.median('transport_ns', size)).median:.3f}",
                     f"{run.per_pass(lambda p: p.raw_aead(size) / p.median('floor_ns', size)).median:.3f}",
                     f"{run.per_pass(lambda p: p.median('floor_ns', size) - p.raw_aead(size)).median:+.0f}"])
    out.append(table(["Bytes", "library ns", "library min to max", "floor ns", "engine ns", "raw ns",
                      "library MB/s", "floor MB/s", "raw MB/s", "library / raw throughput",
                      "floor / raw throughput", "floor - raw ns"], rows))

    out += ["", "## Pure-Java Noise with BouncyCastle", "",
            BOUNCY.format(checks="; ".join(dict.fromkeys(v for p in run.passes for v in p.jvm["checks"].values()))),
            ""]
    rows = []
    for size in SIZES:
        lib, bc = run.jvm("transport_ns", size), run.jvm("bc_transport_ns", size)
        ratio = run.per_pass(lambda p: p.in_turns(DIVIDE, ("bc_transport_ns", size), ("transport_ns", size)))
        rows.append([size, f"{lib.median:.0f}", f"{bc.median:.0f}", spread(bc, "{:.0f}".format),
                     f"{mb_per_s(size, lib.median):.0f}", f"{mb_per_s(size, bc.median):.0f}",
                     f"{ratio.median:.2f}"])
    out.append(table(["Bytes", "library ns", "BouncyCastle ns", "BouncyCastle min to max", "library MB/s",
                      "BouncyCastle MB/s", "BouncyCastle / library time"], rows))

    out += ["", "## Threads on separate sessions", "",
            "Each thread runs the round-trip loop on its own KK session pair; a figure is the plaintext bytes all "
            "threads moved per second (MB/s). The thread counts take turns round by round, and a ratio compares "
            "rounds of the same turn. Every operation of every session passes the registry's one lock, so at "
            "most one AEAD runs at a time whatever the thread count; only the copying in and out of Java runs in "
            "parallel. The JVM is held to the run's two CPUs, as on a small device: the threads beyond the second "
            "can only take turns, and what a ratio above 1 shows is one thread's copying in and out of Java "
            f"overlapping another's AEAD under the lock. {TREE_NAME[primary]}.", ""]
    header = (["Bytes"] + [f"{t} thread{'s' if t > 1 else ''} MB/s" for t in THREADS]
              + [f"{t} / 1" for t in THREADS[1:]])
    rows = []
    for size in SIZES:
        cells = [f"{run.jvm('threads_bytes_per_s', size, t).median / 1e6:.0f}" for t in THREADS]
        ratios = [f"{run.per_pass(lambda p: p.thread_ratio(size, t)).median:.3f}" for t in THREADS[1:]]
        rows.append([size] + cells + ratios)
    out.append(table(header, rows))
    out += ["", "## Native memory per live session", "",
            "100,000 live sessions (50,000 pairs) per case, each case in a fresh process, built through the "
            "library's construction and registry; heap in use from glibc's `mallinfo2` before and after, "
            "registry map included. The step buffers are released before the reading.", ""]
    rows = []
    for i, c in enumerate(run.memory):
        row = [c["case"], c["state"]]
        for name in runs:
            held = runs[name].memory[i]["bytes_per_session"]
            row += [f"{held:.0f}", f"{held / KIB:.2f}"]
        rows.append(row)
    header = ["Case", "Held to"]
    for name in runs:
        header += [f"{TREE_NAME[name]}: bytes / session", f"{TREE_NAME[name]}: KiB / session"]
    out.append(table(header, rows))

    out += ["", "## Engine benchmark figures", ""]
    names = sorted(set.intersection(*(set(p.engine) for p in run.passes)))
    rows = [[name, f"{run.engine(name).median:.0f}", spread(run.engine(name), "{:.0f}".format)] for name in names]
    out.append(table(["Benchmark", "median ns", "min to max ns"], rows))

    out += ["", "## Machine", ""]
    out.append(table(["", ""], machine))
    out.append("")
    return "\n".join(out)


GNUPLOT = r"""
set terminal pngcairo size 1400,1500 font "DejaVu Sans,11"
set output '{png}'
set multiplot layout 3,2 title "Vorn Noise: the library beside the cheapest JNI path, raw libcrypto and BouncyCastle (one run, {tree})"
set grid
set style fill solid 0.8 border -1

set title "Handshake pair (µs)"
set key outside bottom center horizontal maxcols 3
set style data histograms
set style histogram clustered gap 1
set boxwidth 0.9
set yrange [0:*]
plot '{d}/pairs.dat' using 2:xtic(1) title 'library', '' using 3 title 'engine', \
     '' using 4 title 'raw X25519 cost', '' using 5 title 'target: {pair_goal} × raw', '' using 6 title 'BouncyCastle'

set title "One-thread round trip throughput (MB/s)"
set style data linespoints
set key inside top left vertical
set logscale x 2
set xlabel "message bytes"
set xtics (64, 1024, 16384, 65519)
plot '{d}/transport.dat' using 1:4 title 'raw AEAD seal+open (no JNI)' lw 2 dt 2, \
     '' using 1:3 title 'cheapest JNI path' lw 2, '' using 1:5 title 'cheapest JNI path + wipe' lw 2, \
     '' using 1:2 title 'library' lw 3, '' using 1:6 title 'BouncyCastle (pure Java)' lw 2

set title "Round trip time against the cheapest JNI path (same rounds)"
set key inside bottom left vertical
set yrange [0.85:*]
plot '{d}/floor.dat' using 1:2 title 'library / cheapest path' lw 2, \
     '' using 1:3 title 'library / (cheapest path + wipe)' lw 2, \
     '' using 1:4 title 'library / (cheapest path + wipe + checks): the targets' lw 3, \
     '' using 1:5 title 'goal' dt 3 lw 2 lc rgb 'dark-red', \
     1 title 'cheapest path' dt 2 lw 2 lc rgb 'black'
unset logscale x

set title "Aggregate throughput against one thread, separate sessions"
set xlabel "threads"
set xtics (1, 2, 4, 8)
set key inside bottom right vertical
set yrange [0:*]
plot for [i=2:{ncols}] '{d}/threads.dat' using 1:i title columnheader(i) lw 2, \
     0.9 title 'target 0.9' dt 2 lw 2 lc rgb 'black'

set title "Native memory per live session (KiB)"
unset xlabel
set key inside top left horizontal
set boxwidth 0.6
set yrange [0:4]
set xrange [-0.6:{nmem}-0.4]
set xtics rotate by -25
plot '{d}/memory.dat' using 0:2:xtic(1) with boxes title 'measured', \
     {transport_limit} title 'transport limit' dt 2 lw 2 lc rgb 'dark-red', \
     {handshake_limit} title 'handshake limit' dt 3 lw 2 lc rgb 'black'

set title "BouncyCastle (pure Java) time / library time (same rounds)"
set key off
set yrange [0:*]
set xrange [-0.6:{nbc}-0.4]
set xtics norotate
# Room above the tallest bar for its label.
set offsets 0, 0, graph 0.08, 0
plot '{d}/bc.dat' using 0:2:xtic(1) with boxes lc rgb 'dark-orange', \
     '' using 0:2:(sprintf("%.1f×", $2)) with labels offset 0,0.8 notitle, \
     1 dt 2 lw 2 lc rgb 'black'
unset multiplot
"""


def plot(run, tree, png):
    derive, dh = run.engine(RAW_DERIVE).median, run.engine(RAW_DH).median

    def in_turns(combine, first, second, key):
        return run.per_pass(lambda p: p.in_turns(combine, (first, key), (second, key))).median

    with tempfile.TemporaryDirectory() as d:
        with open(f"{d}/pairs.dat", "w") as f:
            for kind, name in (("kk", "KK"), ("nk", "NK")):
                engine = run.engine(ENGINE_PAIR[kind])
                derives, dhs = X25519_WORK[kind]
                raw = derives * derive + dhs * dh
                f.write(f"{name} {run.jvm('handshake_ns', f'{kind}_pair').median / 1e3} "
                        f"{engine.median / 1e3 if engine else 'NaN'} {raw / 1e3} {PAIR_GOAL * raw / 1e3} "
                        f"{run.jvm('bc_handshake_ns', f'{kind}_pair').median / 1e3}\n")
        with open(f"{d}/transport.dat", "w") as f:
            for size in SIZES:
                jvm = " ".join(f"{mb_per_s(size, run.jvm(name, size).median)}"
                               for name in ("transport_ns", "floor_ns"))
                f.write(f"{size} {jvm} {mb_per_s(size, run.engine(RAW_AEAD.format(size)).median)} "
                        f"{mb_per_s(size, run.jvm('floor_wipe_ns', size).median)} "
                        f"{mb_per_s(size, run.jvm('bc_transport_ns', size).median)}\n")
        with open(f"{d}/floor.dat", "w") as f:
            for size in SIZES:
                f.write(f"{size} {in_turns(DIVIDE, 'transport_ns', 'floor_ns', size)} "
                        f"{in_turns(DIVIDE, 'transport_ns', 'floor_wipe_ns', size)} "
                        f"{in_turns(DIVIDE, 'transport_ns', 'floor_checked_ns', size)} "
                        f"{dict(TRANSPORT_GOALS)[size]}\n")
        with open(f"{d}/threads.dat", "w") as f:
            f.write("threads " + " ".join(f'"{s} B"' for s in SIZES) + "\n")
            for t in THREADS:
                f.write(f"{t} " + " ".join(f"{run.per_pass(lambda p: p.thread_ratio(s, t)).median:.4f}"
                                           for s in SIZES) + "\n")
        with open(f"{d}/memory.dat", "w") as f:
            for c in run.memory:
                label = c["case"].replace("both sides just created", "created")
                f.write(f"\"{label}\" {c['bytes_per_session'] / KIB:.3f}\n")
        bc = [(f"{name} pair", in_turns(DIVIDE, "bc_handshake_ns", "handshake_ns", f"{kind}_pair"))
              for kind, name in (("kk", "KK"), ("nk", "NK"))]
        bc += [(f"{size} B", in_turns(DIVIDE, "bc_transport_ns", "transport_ns", size)) for size in SIZES]
        with open(f"{d}/bc.dat", "w") as f:
            for label, ratio in bc:
                f.write(f"\"{label}\" {ratio:.3f}\n")
        limits = dict(MEMORY_GOALS)
        script = GNUPLOT.format(png=png, d=d, ncols=len(SIZES) + 1, nmem=len(run.memory), nbc=len(bc),
                                pair_goal=PAIR_GOAL, tree=TREE_NAME[tree],
                                transport_limit=limits["transport"], handshake_limit=limits["handshake"])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def load_run(passes, memory):
    """The Run of these passes' (engine, jvm) files, in order, and the tree's
    memory count."""
    loaded = []
    for engine_path, jvm_path in passes:
        with open(engine_path) as e, open(jvm_path) as j:
            loaded.append(Pass(json.load(e), json.load(j)))
    return Run(loaded, memory)


def load_named(specs):
    """NAME=FILE pairs: each tree's JSON file (instruction counts, memory)."""
    loaded = {}
    for spec in specs or []:
        name, path = spec.split("=", 1)
        with open(path) as f:
            loaded[name] = json.load(f)
    return loaded


def load_before(folder):
    """What an earlier run kept in `folder`: its runs by tree
    (engine-NAME-N.json, jvm-NAME-N.json, memory.json), its instruction
    counts by tree (counts-NAME.json) and what source.txt says it ran."""
    passes = {}
    for name in os.listdir(folder):
        found = re.fullmatch(r"(engine|jvm)-([a-z]+)-(\d+)\.json", name)
        if found:
            kind, tree, number = found.groups()
            passes.setdefault(tree, {}).setdefault(int(number), {})[kind] = os.path.join(folder, name)
    with open(os.path.join(folder, "source.txt")) as f:
        source = f.read().strip()
    def named(kind):
        return load_named(f"{m.group(1)}={os.path.join(folder, name)}" for name in os.listdir(folder)
                          if (m := re.fullmatch(kind + r"-([a-z]+)\.json", name)))
    memory = named("memory")
    runs = {tree: load_run([(p[n]["engine"], p[n]["jvm"]) for n in sorted(p)], memory[tree])
            for tree, p in passes.items()}
    return {"runs": runs, "counts": named("counts"), "source": source}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pass", dest="passes", action="append", required=True,
                        help="NAME=ENGINE.json,JVM.json, one per pass and tree, in order")
    parser.add_argument("--counts", action="append", help="NAME=COUNTS.json, a tree's instruction counts")
    parser.add_argument("--memory", action="append", required=True, help="NAME=MEMORY.json, a tree's memory count")
    for name in ("build-dir", "markdown", "plot"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--jvm-flags", default="")
    parser.add_argument("--cpus", default="", help="the CPUs every process was held to")
    parser.add_argument("--load", default="")
    parser.add_argument("--before", help="the results folder of an earlier run, shown beside this run's")
    parser.add_argument("--changes", help="a Markdown text on what bought which figure, put under the targets")
    args = parser.parse_args()
    by_tree = {}
    for spec in args.passes:
        name, files = spec.split("=", 1)
        if name not in TREE_NAME or files.count(",") != 1:
            parser.error(f"--pass {spec}: expected NAME=ENGINE.json,JVM.json with NAME one of {', '.join(TREE_NAME)}")
        by_tree.setdefault(name, []).append(tuple(files.split(",")))
    memory = load_named(args.memory)
    runs = {name: load_run(by_tree[name], memory[name]) for name in TREE_NAME if name in by_tree}
    primary = next(iter(runs))
    before = load_before(args.before) if args.before else None
    changes = ""
    if args.changes:
        with open(args.changes) as f:
            changes = f.read()
    plot(runs[primary], primary, os.path.abspath(args.plot))
    with open(args.markdown, "w") as out:
        facts = machine_facts(args.build_dir, runs, primary, args.jvm_flags, args.cpus, args.load,
                              (args.markdown, args.plot))
        out.write(markdown(runs, primary, facts, os.path.basename(args.plot), load_named(args.counts), before,
                           changes))
    for label, measured, over_passes, goal, met, _ in runs[primary].targets():
        print(f"{label:90} {measured:>8} ({over_passes:>18}) {goal:>8} {met}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
