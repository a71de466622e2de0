#!/usr/bin/env python3
"""Engine-to-libcrypto ratios of one vorn_engine_bench run.

Usage:
    vorn_engine_bench --benchmark_repetitions=5 --benchmark_format=json | bench/ratios.py
    bench/ratios.py run.json

Uses the median CPU time of each benchmark when the run has repetitions, its
single run otherwise. Exits 1 when a ratio misses its target.
"""
import json
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def cpu_times(report):
    medians, singles = {}, {}
    for run in report["benchmarks"]:
        ns = run["cpu_time"] * UNIT_NS[run["time_unit"]]
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                medians[run["run_name"]] = ns
        else:
            singles.setdefault(run["run_name"], ns)
    return medians or singles


def main():
    source = open(sys.argv[1]) if len(sys.argv) > 1 else sys.stdin
    t = cpu_times(json.load(source))
    derive, dh = t["BM_RawX25519Derive"], t["BM_RawX25519Dh"]
    # What each handshake pair must do in X25519: KK derives two static and
    # two ephemeral public keys and makes four DH per side; NK derives the
    # responder's static and one ephemeral per side and makes two DH per side.
    rows = [
        ("KK pair / (4 derive + 8 DH)", t["BM_KkHandshakePair"] / (4 * derive + 8 * dh), "<=", 1.15),
        ("NK pair / (3 derive + 4 DH)", t["BM_NkHandshakePair"] / (3 * derive + 4 * dh), "<=", 1.15),
    ]
    for size in (64, 1024, 16384, 65519):
        engine, raw = t[f"BM_TransportSealOpen/{size}"], t[f"BM_RawAeadSealOpen/{size}"]
        if size == 65519:
            rows.append((f"transport {size} B throughput / raw", raw / engine, ">=", 0.95))
        elif size == 64:
            rows.append((f"transport {size} B time / raw", engine / raw, "<=", 1.15))
        else:
            rows.append((f"transport {size} B time / raw", engine / raw, None, None))

    print(f"raw X25519: derive {derive / 1e3:.1f} us, DH {dh / 1e3:.1f} us")
    print(f"KK pair {t['BM_KkHandshakePair'] / 1e3:.1f} us, NK pair {t['BM_NkHandshakePair'] / 1e3:.1f} us")
    missed = False
    for label, ratio, op, target in rows:
        if target is None:
            print(f"{label:40} {ratio:6.3f}")
            continue
        ok = ratio <= target if op == "<=" else ratio >= target
        missed |= not ok
        print(f"{label:40} {ratio:6.3f}  target {op} {target}  {'ok' if ok else 'MISSED'}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
