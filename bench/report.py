#!/usr/bin/python3
"""Tables and plot of one benchmark run: docs/performance.md and its PNG.

Usage (scripts/bench.sh runs it):
    bench/report.py --engine engine-1.json --jvm jvm-1.json [--engine ... --jvm ...] \\
        --memory memory.json [--jvm-two-cpus jvm-two-cpus.json] --build-dir BUILD \\
        --jvm-flags "..." --load "1.0 0.5 0.2" [--before FOLDER] [--changes FILE] \\
        --markdown docs/performance.md --plot docs/performance.png

Each --engine/--jvm pair is one pass: a vorn_engine_bench run with
--benchmark_format=json, then the JniBench run made right after it.
memory.json is what vorn_session_memory prints. --before names the folder
of an earlier run's files (engine-N.json, jvm-N.json, memory.json and a
source.txt saying what it measured), whose targets are shown beside this
run's; --changes a Markdown text put under the targets. Every ratio is taken
within one pass and summarised over the passes. The plot is drawn by gnuplot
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
                  self.per_pass(lambda p: p.pair(kind) / p.raw_x25519(kind)), "<=", PAIR_GOAL, why=WHY_PAIR)
        for size, goal in TRANSPORT_GOALS:
            ratio(f"{size} B round trip: library / (floor + wipe), time",
                  self.per_pass(lambda p: p.in_turns(DIVIDE, ("transport_ns", size), ("floor_wipe_ns", size))),
                  "<=", goal, why=WHY_SMALL if size < 16384 else WHY_LARGE)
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
# within its ratio of the floor with the library's plaintext wipe; a
# session's memory, in KiB, no larger than before the transport path was
# rebuilt.
PAIR_GOAL = 1.05
TRANSPORT_GOALS = ((64, 1.10), (1024, 1.08), (16384, 1.03), (65519, 1.03))
MEMORY_GOALS = (("transport", 2.58), ("handshake", 3.05))


# What stands between a figure and its raw counterpart, shown for each
# target a run misses.
WHY_PAIR = (
    "Handshake pairs: besides its X25519 work a pair does the BLAKE2s hashing and HKDF of the Noise framework "
    "through EVP, the AEAD of both payloads and the key set-ups of its ciphers, one derive context for each key "
    "slot, one zero-filled 65535-byte output buffer per step (the two that held a payload are wiped too), the key "
    "checks, eight JNI calls and the registry's insertions and removals. The libcrypto work alone, with the "
    "library's own code counted as nothing, puts a pair at about 1.055 of its X25519 work (What bought what, "
    "below). The engine column shows how much of the difference is already in the engine, below the JNI "
    "boundary.")
WHY_LARGE = (
    "Large messages, beyond the floor with the wipe: the library's per-call steps (see small messages) and its "
    "checks, none of which grows with the message; it seals and opens in place, in one buffer where the floor "
    "uses two, and wipes that one buffer.")
WHY_SMALL = (
    "Small messages, beyond the floor with the wipe: per call three ExceptionCheck calls, each a transition into "
    "the VM, which the library makes by rule (before any other JNI call, after GetArrayLength and after "
    "NewByteArray) and the floor leaves out; the floor with the wipe and those three checks (table below) shows "
    "their cost alone, in the same rounds. "
    "The rest is the library's own work per call: the null, length and state checks, the engine's nonce limit, "
    "and the result types its frames pass.")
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
    "output for an open; the targets are set against it. The \"+ checks\" variant adds to that the three "
    "ExceptionCheck calls per call that the library makes by rule, one before any other JNI call, one after "
    "GetArrayLength and one after NewByteArray, so that their cost shows apart from the library's own work. "
    "The wipe alone is also measured in the engine benchmark (`BM_PlaintextWipe`: the same two `secureWipe` "
    "calls on n and n + 16 bytes just written).")

BEFORE = (
    "Before: the same harness's run of {source}, before the transport path was rebuilt (frames that handed "
    "their buffers on by value, separate argument and result buffers) and before the handshake's key slots "
    "were trimmed (bench/before/). It ran on this machine too, at another time, so compare ratios, not times; "
    "its harness had no floor with the checks.")

BOUNCY = (
    "What an app developer would otherwise use: the Noise framework's CipherState, SymmetricState and "
    "HandshakeState for KK and NK in plain Java (`bench/jvm/BcNoise.java`) over BouncyCastle's lightweight API "
    "(X25519PrivateKeyParameters, ChaCha20Poly1305 with AEADParameters per message, Blake2sDigest, HMac). Its "
    "pairs do what the library's do: both sides from the same static keys (the local key pair checked), fresh "
    "ephemerals (one `SecureRandom`), both messages with empty payloads, Split; its transport round trips are "
    "the same sizes on a KK pair. Its rounds took turns with the library's. Checked before anything was timed, "
    "in every pass: {checks}.")


def markdown(run, machine, plot_name, before=None, before_source="", changes=""):
    out = ["# Performance", "", INTRO.format(date=datetime.date.today().isoformat(), passes=len(run.passes))]
    out += ["", f"![Performance plot]({plot_name})", "", "## Targets", ""]
    targets = run.targets()
    if before is None:
        out.append(table(["Target", "Measured", "Range over passes", "Goal", "Met"], [row[:5] for row in targets]))
    else:
        # A target's label may name the case that set it, which can differ
        # between the runs; what it measures is the part before that.
        def measured(label):
            return label.split(" (")[0]
        earlier = {measured(row[0]): row for row in before.targets()}
        out.append(table(["Target", "Measured", "Range over passes", "Before", "Before: range over passes", "Goal",
                          "Met"],
                         [[row[0], row[1], row[2], *earlier.get(measured(row[0]), ("", "–", "–"))[1:3], row[3], row[4]]
                          for row in targets]))
        out += ["", BEFORE.format(source=before_source)]
    reasons = list(dict.fromkeys(row[5] for row in targets if row[4] != "yes"))
    if reasons:
        out += ["", "Where a target is missed, the cost comes from:", ""]
        out += [f"- {reason}" for reason in reasons]
    if changes:
        out += ["", changes.strip()]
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
        lib, floor, wiped, checked = (run.jvm(name, size)
                                      for name in ("transport_ns", "floor_ns", "floor_wipe_ns", "floor_checked_ns"))
        turns = {name: run.per_pass(lambda p: p.in_turns(combine, (a, size), (b, size))).median
                 for name, combine, a, b in (
                     ("ratio", DIVIDE, "transport_ns", "floor_ns"),
                     ("wiped ratio", DIVIDE, "transport_ns", "floor_wipe_ns"),
                     ("checked ratio", DIVIDE, "transport_ns", "floor_checked_ns"),
                     ("wipe", SUBTRACT, "floor_wipe_ns", "floor_ns"),
                     ("checks", SUBTRACT, "floor_checked_ns", "floor_wipe_ns"))}
        alone = run.engine(PLAINTEXT_WIPE.format(size))
        rows.append([size, f"{lib.median:.0f}", f"{floor.median:.0f}", f"{wiped.median:.0f}",
                     f"{checked.median:.0f}", f"{turns['wipe']:+.0f}", f"{alone.median:.0f}" if alone else "–",
                     f"{turns['checks']:+.0f}", f"{turns['ratio']:.3f}", f"{turns['wiped ratio']:.3f}",
                     f"{turns['checked ratio']:.3f}"])
    out.append(table(["Bytes", "library ns", "floor ns", "floor + wipe ns", "floor + wipe + checks ns",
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
     '' using 4 title 'raw X25519 cost', '' using 5 title 'target: 1.05 × raw', '' using 6 title 'BouncyCastle'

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
     '' using 1:3 title 'library / (cheapest path + wipe): the targets' lw 3, \
     '' using 1:4 title 'library / (cheapest path + wipe + checks)' lw 2, \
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
                                transport_limit=limits["transport"], handshake_limit=limits["handshake"])
        subprocess.run(["gnuplot"], input=script, text=True, check=True)


def load_run(engines, jvms, memory, two_cpus=None):
    """The Run of these passes' files, in order, and the memory count."""
    passes = []
    for engine_path, jvm_path in zip(engines, jvms):
        with open(engine_path) as e, open(jvm_path) as j:
            passes.append(Pass(json.load(e), json.load(j)))
    two = None
    if two_cpus:
        with open(two_cpus) as j:
            two = Pass({"benchmarks": []}, json.load(j))
    with open(memory) as m:
        return Run(passes, json.load(m), two)


def load_before(folder):
    """The Run kept in `folder` (engine-N.json, jvm-N.json, memory.json) and
    what source.txt there says it ran."""
    def numbered(kind):
        paths = [os.path.join(folder, name) for name in os.listdir(folder) if re.fullmatch(kind + r"-\d+\.json", name)]
        return sorted(paths, key=lambda path: int(re.search(r"(\d+)\.json$", path).group(1)))
    with open(os.path.join(folder, "source.txt")) as f:
        source = f.read().strip()
    return load_run(numbered("engine"), numbered("jvm"), os.path.join(folder, "memory.json")), source


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--engine", action="append", required=True, help="one per pass, in order")
    parser.add_argument("--jvm", action="append", required=True, help="one per pass, in order")
    for name in ("memory", "build-dir", "markdown", "plot"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--jvm-two-cpus", help="a JniBench --threads-only run held to two CPUs")
    parser.add_argument("--jvm-flags", default="")
    parser.add_argument("--load", default="")
    parser.add_argument("--before", help="the results folder of an earlier run, shown beside the targets")
    parser.add_argument("--changes", help="a Markdown text on what bought which figure, put under the targets")
    args = parser.parse_args()
    if len(args.engine) != len(args.jvm):
        parser.error("each pass needs one --engine and one --jvm")
    run = load_run(args.engine, args.jvm, args.memory, args.jvm_two_cpus)
    before, source = load_before(args.before) if args.before else (None, "")
    changes = ""
    if args.changes:
        with open(args.changes) as f:
            changes = f.read()
    plot(run, os.path.abspath(args.plot))
    with open(args.markdown, "w") as out:
        facts = machine_facts(args.build_dir, run, args.jvm_flags, args.load, (args.markdown, args.plot))
        out.write(markdown(run, facts, os.path.basename(args.plot), before, source, changes))
    for label, measured, over_passes, goal, met, _ in run.targets():
        print(f"{label:90} {measured:>8} ({over_passes:>18}) {goal:>8} {met}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
