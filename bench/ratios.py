#!/usr/bin/env python3
"""Engine-to-libcrypto ratios of one vorn_engine_bench run.

Usage:
    vorn_engine_bench --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true \\
        --benchmark_format=json | bench/ratios.py
    bench/ratios.py run.json

Takes the median of each benchmark when the run has repetitions, its single
run otherwise. The targets are judged on the paired benchmarks, which
alternate engine and raw work so that both see the same machine load; the
ratio of the separate benchmarks is shown beside them. Exits 1 when a target
is missed.
"""
import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
SIZES = (64, 1024, 16384, 65519)


def medians(report):
    """Maps each benchmark name to its median (or only) run."""
    aggregated, single = {}, {}
    for run in report["benchmarks"]:
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                aggregated[run["run_name"]] = run
        else:
            single.setdefault(run["run_name"], run)
    return aggregated or single


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    runs = medians(json.load(source))
    cpu = {name: run["cpu_time"] * UNIT_NS[run["time_unit"]] for name, run in runs.items()}
    paired = {name: run["engine_to_raw"] for name, run in runs.items() if "engine_to_raw" in run}
    derive, dh = cpu["BM_RawX25519Derive"], cpu["BM_RawX25519Dh"]

    print(f"raw X25519: derivation {derive / 1e3:.1f} us, DH {dh / 1e3:.1f} us")
    print(f"KK pair {cpu['BM_KkHandshakePair'] / 1e3:.1f} us, NK pair {cpu['BM_NkHandshakePair'] / 1e3:.1f} us")
    for size in SIZES:
        engine, raw = cpu[f"BM_TransportSealOpen/{size}"], cpu[f"BM_RawAeadSealOpen/{size}"]
        print(f"transport {size} B: engine {engine:.0f} ns ({size / engine:.3f} GB/s), "
              f"raw {raw:.0f} ns ({size / raw:.3f} GB/s)")

    # (label, paired ratio, ratio of the separate benchmarks, comparison, target)
    rows = [
        ("KK pair / (4 derivations + 8 DH)", paired["BM_PairedKkHandshake"],
         cpu["BM_KkHandshakePair"] / (4 * derive + 8 * dh), "<=", 1.15),
        ("NK pair / (3 derivations + 4 DH)", paired["BM_PairedNkHandshake"],
         cpu["BM_NkHandshakePair"] / (3 * derive + 4 * dh), "<=", 1.15),
    ]
    for size in SIZES:
        separate = cpu[f"BM_TransportSealOpen/{size}"] / cpu[f"BM_RawAeadSealOpen/{size}"]
        ratio = paired[f"BM_PairedTransport/{size}"]
        if size == 65519:
            rows.append((f"transport {size} B throughput / raw", 1 / ratio, 1 / separate, ">=", 0.95))
        else:
            rows.append((f"transport {size} B time / raw", ratio, separate, "<=", 1.15 if size == 64 else None))

    print(f"{'':40} {'paired':>7} {'separate':>9}")
    missed = False
    for label, ratio, separate, op, target in rows:
        line = f"{label:40} {ratio:7.3f} {separate:9.3f}"
        if target is not None:
            ok = ratio <= target if op == "<=" else ratio >= target
            missed |= not ok
            line += f"  target {op} {target}  {'ok' if ok else 'MISSED'}"
        print(line)
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
