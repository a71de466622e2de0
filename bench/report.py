#!/usr/bin/python3
"""Tables and plot of one benchmark run: docs/performance.md and its PNG.

Usage (scripts/bench.sh runs it):
    bench/report.py --engine engine-1.json --jvm jvm-1.json [--engine ... --jvm ...] \\
        --memory memory.json [--jvm-two-cpus jvm-two-cpus.json] --build-dir BUILD \\
        --jvm-flags "..." --load "1.0 0.5 0.2" \\
        --markdown docs/performance.md --plot docs/performance.png

Each --engine/--jvm pair is one pass: a vorn_engine_bench run with
--benchmark_format=json, then the JniBench run made right after it.
memory.json is what vorn_session_memory prints. Every ratio is taken within
one pass and summarised over the passes. The plot is drawn by gnuplot
(Debian's gnuplot-nox). Standard library only.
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

    def __init__(self, passes, memory, two_cpus=None):
        self.passes = passes
        self.memory = memory
        self.two_cpus = two_cpus  # a Pass holding only thread figures, or None

    def engine(self, name):
        if not all(name in p.engine for p in self.passes):
            return None
        return Figure(v for p in self.passes for v in p.engine[name])

    def jvm(self, *path):
        return Figure(v for p in self.passes for v in p.jvm_rounds(*path))

    def per_pass(self, measure):
        return Figure(measure(p) for p in self.passes)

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
                  self.per_pass(lambda p: p.pair(kind) / p.raw_x25519(kind)), "<=", 1.2, why=WHY_PAIR)
        big, small = SIZES[-1], SIZES[0]
        ratio(f"{big} B round trip: library throughput / cheapest JNI path throughput",
              self.per_pass(lambda p: p.in_turns(DIVIDE, ("floor_ns", big), ("transport_ns", big))), ">=", 0.85,
              why=WHY_LARGE)
        ratio(f"{small} B round trip: library time - cheapest JNI path time (ns)",
              self.per_pass(lambda p: p.in_turns(SUBTRACT, ("transport_ns", small), ("floor_ns", small))), "<=", 350,
              fmt="{:+.0f}", why=WHY_SMALL)
        for size in SIZES:
            ratio(f"{THREADS[-1]} threads / 1 thread, aggregate throughput, {size} B",
                  self.per_pass(lambda p: p.thread_ratio(size, THREADS[-1])), ">=", 0.9, why=WHY_THREADS)
        for state, limit in (("transport", 4), ("handshake", 8)):
            case = self.memory_max(state)
            ratio(f"native memory per session, {state} (KiB; largest case: {case['case']})",
                  Figure([case["bytes_per_session"] / KIB]), "<=", limit, fmt="{:.2f}", why=WHY_MEMORY)
        return rows


# What stands between a figure and its raw counterpart, shown for each
# target a run misses.
WHY_PAIR = (
    "Handshake pairs: besides its X25519 work a pair does the BLAKE2s hashing and HKDF of the Noise framework, "
    "the AEAD of both payloads, one 65535-byte output buffer per step, the key checks, eight JNI calls and the "
    "registry's insertions and removals. The engine column shows how much of the difference is already in the "
    "engine, below the JNI boundary.")
WHY_LARGE = (
    "Large messages, beyond the cheapest JNI path: the library wipes the two buffers that held plaintext (the "
    "copy of the plaintext on the way in, the opened message on the way out), two passes over memory that the "
    "cheapest path does not make; nothing else the library adds per call grows with the message (see small "
    "messages). The table of the library against the cheapest JNI path shows the wipe's part of the gap.")
WHY_SMALL = (
    "Small messages, beyond the cheapest JNI path: per call two ExceptionCheck calls, each a transition into the "
    "VM; the copied argument and the result handed by value through the frames' result types, where each move "
    "of a small buffer (held inside the object) copies its bytes and wipes the source; and the transport's "
    "length and state checks and the engine's nonce limit. A profile of the 64-byte loop (perf) finds the "
    "library's extra time spread over jni_ExceptionCheck, ByteBuffer's constructor and destructor, memmove, "
    "memset and the frames themselves, with no one place dominating.")
WHY_THREADS = (
    "Threads: every operation holds the one registry lock for its AEAD, so threads can only overlap the "
    "copying in and out of Java. For small messages most of a round trip is under the lock, and what more "
    "threads add is the hand-over of the lock between cores and each session's state moving to the core that "
    "now holds the lock.")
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


def machine_facts(build_dir, run, jvm_flags, load, outputs):
    cpu = "unknown"
    try:
        with open("/proc/cpuinfo") as info:
            cpu = next((line.split(":", 1)[1].strip() for line in info if line.startswith("model name")), cpu)
    except OSError:
        pass
    cache = {}
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(r"([A-Za-z_]+):[A-Z]+=(.*)", line.strip())
                if m:
                    cache[m.group(1)] = m.group(2)
    except OSError:
        pass
    compiler = cache.get("CMAKE_CXX_COMPILER", "c++")
    compiler_version = (run_text([compiler, "--version"]).splitlines() or [compiler])[0]
    openssl = run_text(["openssl", "version"]).strip() or "version not found"
    commit = run_text(["git", "rev-parse", "--short", "HEAD"]).strip() or "unknown"
    # The report's own outputs do not count as local changes.
    dirty = run_text(["git", "status", "--porcelain", "--untracked-files=no", "--", "."]
                     + [f":!{path}" for path in outputs]).strip()
    jvm = run.passes[0].jvm
    context = run.passes[0].context
    return [
        ("CPU", f"{cpu}, {os.cpu_count()} logical CPUs visible, {context.get('mhz_per_cpu', '?')} MHz"),
        ("Kernel", f"{platform.system()} {platform.release()}"),
        ("Load average (1, 5, 15 min)", load or "unknown"),
        ("Compiler", f"{compiler_version}, build type {cache.get('CMAKE_BUILD_TYPE', '?')}"),
        ("libcrypto", openssl),
        ("BouncyCastle", "libbcprov-java " + (run_text(["dpkg-query", "-W", "-f=${Version}", "libbcprov-java"]).strip()
                                              or "version not found")),
        ("JVM", f"{jvm['jvm']}, flags `{jvm_flags}`"),
        ("Passes", f"{len(run.passes)}, each an engine benchmark run followed by a JVM harness run"),
        ("JVM rounds", f"per pass and figure {jvm['warmup_ms']:.0f} ms warm-up, then {jvm['rounds']:.0f} rounds "
                       f"of {jvm['round_ms']:.0f} ms"),
        ("Source", f"commit {commit}" + (" with local changes" if dirty else "")),
    ]


INTRO = (
    "Measured by `scripts/bench.sh` on {date}. The JVM harness (`bench/jvm/JniBench.java`) calls "
    "`VornNoiseNative` the way the app does and, in the same run, round by round in turn with the library, times "
    "two references: the cheapest JNI path that keeps the library's boundary rules (`bench/jni_floor/`, reached "
    "through `bench/jvm/JniFloor.java`) and a pure-Java Noise over BouncyCastle (`bench/jvm/BcNoise.java`). The "
    "raw figures come from the engine benchmark (`bench/engine_bench.cpp`), which calls libcrypto directly in "
    "its cheapest form: contexts made once, no checks. The run has {passes} pass(es), each the engine benchmark "
    "followed at once by the JVM harness. A ratio is taken within each pass, between figures of the harness "
    "round by round, and the tables give its median over the passes and its range, so that a change in the "
    "machine's load cannot make a ratio. A figure pools the rounds of all passes: median, and min to max. A "
    "round trip is one seal on one side and the matching open on the other (`nativeEncrypt` and "
    "`nativeDecrypt` for the library).")

REFERENCE = (
    "**What the transport targets are measured against.** The two one-thread transport goals (throughput at "
    "{big} B, added time at {small} B) were first set against raw ChaCha20-Poly1305 calls of the engine "
    "benchmark, which no JNI path can match: every call must copy its Java array into native memory "
    "(GetByteArrayRegion, since Java memory is never pinned) and its result into a new Java array, which the JVM "
    "zero-fills before SetByteArrayRegion fills it. They are now judged against the cheapest JNI path that does "
    "this and nothing else, measured in the same run, so that what they judge is what the library adds to the "
    "boundary's unavoidable cost. Against raw AEAD, that cheapest path {large}; and {small_verdict} (table below; "
    "these ratios set the JVM harness against the engine benchmark of the same pass).")
# What the cheapest path's figure against raw AEAD says of a former goal:
# met by the median, missed by the median but met in some pass, or missed in
# every pass.
FLOOR_VERDICT = {
    "met": "within the former goal of {goal}: that target was attainable, and what the library misses it by is "
           "its own cost",
    "margin": "which misses the former goal of {goal} at the median but meets it in some passes: that target lies "
              "at the edge of what any conforming path reaches",
    "missed": "which misses the former goal of {goal} in every pass: that target was out of reach of any "
              "conforming path",
}
LARGE_FLOOR = "reaches {value} of raw throughput at {size} B (passes: {spread}), {verdict}"
SMALL_FLOOR = "at {size} B it adds {value} ns to raw seal+open (passes: {spread}), {verdict}"


FLOOR = (
    "The cheapest JNI path (`bench/jni_floor/jni_floor.cpp`) does per call what no conforming path can leave out, "
    "and nothing else: GetArrayLength and GetByteArrayRegion into a native buffer (inside the object up to 128 "
    "bytes, as the library's buffers are, else from the heap), one lock around the handle lookup in an "
    "`unordered_map` and the ChaCha20-Poly1305 seal or open, done with libcrypto as the library does it (one "
    "context per direction keyed once, the 12-byte nonce set for every message), then NewByteArray and "
    "SetByteArrayRegion. No null, exception, length or state checks. Its lock is the library's own registry "
    "lock (`RegistryLock`, which spins before it sleeps), not a `std::mutex`: on one thread either is "
    "uncontended, one atomic operation to take and one to release, and with the same kind no difference in the "
    "figures can be the lock's. The \"+ wipe\" variant adds the library's wipe (`secureWipe`, a memset the "
    "compiler must keep) of the two buffers that held plaintext: the plaintext copied in for a seal, the opened "
    "output for an open. The wipe is measured twice: in the harness, as the floor with the wipe less the floor "
    "without it, round by round, where at large sizes it is within the rounds' noise; and alone, in the engine "
    "benchmark (`BM_PlaintextWipe`: the same two `secureWipe` calls on n and n + 16 bytes just written), which is "
    "what the share of the library's gap to the floor is computed from.")

BOUNCY = (
    "What an app developer would otherwise use: the Noise framework's CipherState, SymmetricState and "
    "HandshakeState for KK and NK in plain Java (`bench/jvm/BcNoise.java`) over BouncyCastle's lightweight API "
    "(X25519PrivateKeyParameters, ChaCha20Poly1305 with AEADParameters per message, Blake2sDigest, HMac). Its "
    "pairs do what the library's do: both sides from the same static keys (the local key pair checked), fresh "
    "ephemerals (one `SecureRandom`), both messages with empty payloads, Split; its transport round trips are "
    "the same sizes on a KK pair. Its rounds took turns with the library's. Checked before anything was timed, "
    "in every pass: {checks}.")


def markdown(run, machine, plot_name):
    big, small = SIZES[-1], SIZES[0]
    out = ["# Performance", "", INTRO.format(date=datetime.date.today().isoformat(), passes=len(run.passes))]
    out += ["", f"![Performance plot]({plot_name})", "", "## Targets", ""]
    targets = run.targets()
    out.append(table(["Target", "Measured", "Range over passes", "Goal", "Met"], [row[:5] for row in targets]))
    reasons = list(dict.fromkeys(row[5] for row in targets if row[4] != "yes"))
    if reasons:
        out += ["", "Where a target is missed, the cost comes from:", ""]
        out += [f"- {reason}" for reason in reasons]
    former, verdicts = [], []
    for label, size, measure, op, goal, fmt, texts in (
            (f"{big} B round trip: throughput / raw AEAD seal+open throughput", big,
             lambda p, name: p.raw_aead(big) / p.median(name, big), ">=", 0.85, "{:.3f}", LARGE_FLOOR),
            (f"{small} B round trip: time - raw seal+open time (ns)", small,
             lambda p, name: p.median(name, small) - p.raw_aead(small), "<=", 350, "{:+.0f}", SMALL_FLOOR)):
        library, floor = (run.per_pass(lambda p: measure(p, name)) for name in ("transport_ns", "floor_ns"))
        former.append([label, fmt.format(library.median), fmt.format(floor.median), spread(floor, fmt.format),
                       f"{op} {goal}"])
        verdict = ("met" if meets(floor.median, op, goal)
                   else "margin" if any(meets(v, op, goal) for v in floor.values) else "missed")
        verdicts.append(texts.format(value=fmt.format(floor.median), spread=spread(floor, fmt.format), size=size,
                                     verdict=FLOOR_VERDICT[verdict].format(goal=goal)))
    out += ["", REFERENCE.format(big=big, small=small, large=verdicts[0], small_verdict=verdicts[1]), "",
            table(["Former target, against raw AEAD", "library", "cheapest JNI path", "its range over passes", "goal"],
                  former)]

    out += ["", "## Handshakes", "",
            "A pair is both creation calls (plain methods, keys from the JDK's X25519 generator), both handshake "
            "messages with empty payloads, and both `nativeClose` calls. The raw X25519 cost prices each "
            "public-key derivation and DH of the pair at its raw cost. BouncyCastle: the same pair with BcNoise "
            "(see below), timed in turn with the library's.", ""]
    derive, dh = run.engine(RAW_DERIVE), run.engine(RAW_DH)
    rows = []
    for kind, name in (("kk", "KK"), ("nk", "NK")):
        pair, bc = run.jvm("handshake_ns", f"{kind}_pair"), run.jvm("bc_handshake_ns", f"{kind}_pair")
        derives, dhs = X25519_WORK[kind]
        engine = run.engine(ENGINE_PAIR[kind])
        raw = derives * derive.median + dhs * dh.median
        ratio = run.per_pass(lambda p: p.in_turns(DIVIDE, ("bc_handshake_ns", f"{kind}_pair"),
                                                  ("handshake_ns", f"{kind}_pair")))
        rows.append([name, us(pair.median), spread(pair, us), us(engine.median) if engine else "–",
                     f"{derives} × {us(derive.median)} + {dhs} × {us(dh.median)} = {us(raw)}",
                     us(bc.median), spread(bc, us), f"{ratio.median:.2f}"])
    out.append(table(["Pair", "library µs", "library min to max", "engine µs", "raw X25519 µs",
                      "BouncyCastle µs", "BouncyCastle min to max", "BouncyCastle / library"], rows))

    out += ["", "## Transport round trips, one thread: the library against the cheapest JNI path", "", FLOOR, ""]
    rows = []
    for size in SIZES:
        lib, floor, wiped = (run.jvm(name, size) for name in ("transport_ns", "floor_ns", "floor_wipe_ns"))
        turns = {name: run.per_pass(lambda p: p.in_turns(combine, (a, size), (b, size))).median
                 for name, combine, a, b in (
                     ("ratio", DIVIDE, "transport_ns", "floor_ns"),
                     ("wiped ratio", DIVIDE, "transport_ns", "floor_wipe_ns"),
                     ("gap", SUBTRACT, "transport_ns", "floor_ns"),
                     ("wipe", SUBTRACT, "floor_wipe_ns", "floor_ns"))}
        alone = run.engine(PLAINTEXT_WIPE.format(size))
        share = "–" if alone is None or turns["gap"] <= 0 else f"{100 * alone.median / turns['gap']:.0f} %"
        if alone is not None and 0 < turns["gap"] < alone.median:
            share += " (the gap is within the rounds' noise)"
        rows.append([size, f"{lib.median:.0f}", f"{floor.median:.0f}", f"{wiped.median:.0f}",
                     f"{turns['gap']:+.0f}", f"{turns['wipe']:+.0f}", f"{alone.median:.0f}" if alone else "–",
                     f"{turns['ratio']:.3f}", f"{turns['wiped ratio']:.3f}", share])
    out.append(table(["Bytes", "library ns", "floor ns", "floor + wipe ns", "library - floor ns",
                      "(floor + wipe) - floor ns", "wipe alone ns", "library / floor time",
                      "library / (floor + wipe) time", "wipe alone / (library - floor)"], rows))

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
            "parallel.", ""]
    header = (["Bytes"] + [f"{t} thread{'s' if t > 1 else ''} MB/s" for t in THREADS]
              + [f"{t} / 1" for t in THREADS[1:]])
    rows = []
    for size in SIZES:
        cells = [f"{run.jvm('threads_bytes_per_s', size, t).median / 1e6:.0f}" for t in THREADS]
        ratios = [f"{run.per_pass(lambda p: p.thread_ratio(size, t)).median:.3f}" for t in THREADS[1:]]
        rows.append([size] + cells + ratios)
    out.append(table(header, rows))
    if run.two_cpus is not None:
        out += ["", "The same loops with the JVM held to two CPUs (`taskset`), as on a small device, in one run "
                "of the harness: the threads beyond the second can only take turns, and what a ratio above 1 "
                "shows is one thread's copying in and out of Java overlapping another's AEAD under the lock.", ""]
        rows = []
        for size in SIZES:
            cells = [f"{statistics.median(run.two_cpus.jvm_rounds('threads_bytes_per_s', size, t)) / 1e6:.0f}"
                     for t in THREADS]
            ratios = [f"{run.two_cpus.thread_ratio(size, t):.3f}" for t in THREADS[1:]]
            rows.append([size] + cells + ratios)
        out.append(table(header, rows))

    out += ["", "## Native memory per live session", "",
            "100,000 live sessions (50,000 pairs) per case, each case in a fresh process, built through the "
            "library's construction and registry; heap in use from glibc's `mallinfo2` before and after, "
            "registry map included. The 65535-byte step buffers are released before the reading.", ""]
    rows = [[c["case"], c["state"], f"{c['bytes_per_session']:.0f}", f"{c['bytes_per_session'] / KIB:.2f}"]
            for c in run.memory]
    out.append(table(["Case", "Held to", "bytes / session", "KiB / session"], rows))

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
set multiplot layout 3,2 title "Vorn Noise: the library beside the cheapest JNI path, raw libcrypto and BouncyCastle (one run)"
set grid
set style fill solid 0.8 border -1

set title "Handshake pair (µs)"
set key outside bottom center horizontal maxcols 3
set style data histograms
set style histogram clustered gap 1
set boxwidth 0.9
set yrange [0:*]
plot '{d}/pairs.dat' using 2:xtic(1) title 'library', '' using 3 title 'engine', \
     '' using 4 title 'raw X25519 cost', '' using 5 title 'target: 1.2 × raw', '' using 6 title 'BouncyCastle'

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
set key inside top right vertical
set yrange [0.9:*]
plot '{d}/floor.dat' using 1:2 title 'library / cheapest path' lw 3, \
     '' using 1:3 title 'library / (cheapest path + wipe)' lw 2, \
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
set yrange [0:9.5]
set xrange [-0.6:{nmem}-0.4]
set xtics rotate by -25
plot '{d}/memory.dat' using 0:2:xtic(1) with boxes title 'measured', \
     4 title 'transport limit' dt 2 lw 2 lc rgb 'dark-red', \
     8 title 'handshake limit' dt 3 lw 2 lc rgb 'black'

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


def plot(run, png):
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
                        f"{engine.median / 1e3 if engine else 'NaN'} {raw / 1e3} {1.2 * raw / 1e3} "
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
                        f"{in_turns(DIVIDE, 'transport_ns', 'floor_wipe_ns', size)}\n")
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
        script = GNUPLOT.format(png=png, d=d, ncols=len(SIZES) + 1, nmem=len(run.memory), nbc=len(bc))
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", action="append", required=True, help="one per pass, in order")
    parser.add_argument("--jvm", action="append", required=True, help="one per pass, in order")
    for name in ("memory", "build-dir", "markdown", "plot"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--jvm-two-cpus", help="a JniBench --threads-only run held to two CPUs")
    parser.add_argument("--jvm-flags", default="")
    parser.add_argument("--load", default="")
    args = parser.parse_args()
    if len(args.engine) != len(args.jvm):
        parser.error("each pass needs one --engine and one --jvm")
    passes = []
    for engine_path, jvm_path in zip(args.engine, args.jvm):
        with open(engine_path) as e, open(jvm_path) as j:
            passes.append(Pass(json.load(e), json.load(j)))
    two_cpus = None
    if args.jvm_two_cpus:
        with open(args.jvm_two_cpus) as j:
            two_cpus = Pass({"benchmarks": []}, json.load(j))
    with open(args.memory) as m:
        run = Run(passes, json.load(m), two_cpus)
    plot(run, os.path.abspath(args.plot))
    with open(args.markdown, "w") as out:
        facts = machine_facts(args.build_dir, run, args.jvm_flags, args.load, (args.markdown, args.plot))
        out.write(markdown(run, facts, os.path.basename(args.plot)))
    for label, measured, over_passes, goal, met, _ in run.targets():
        print(f"{label:90} {measured:>8} ({over_passes:>18}) {goal:>8} {met}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
