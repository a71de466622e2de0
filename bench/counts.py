#!/usr/bin/env python3
"""Instruction counts per transport round trip and per handshake pair.

Runs bench/counts/vorn_instruction_counts under valgrind's callgrind. Each
figure is the difference between a run of MORE and one of FEWER iterations,
divided by the difference, so that start-up and first-use costs drop out;
instruction counts do not depend on the machine's load.

Usage: bench/counts.py BUILD_DIR OUTPUT.json [--quick]
"""
import json
import os
import re
import subprocess
import sys
import tempfile

SIZES = (64, 1024, 16384, 65519)
ROUND_TRIP_CASES = ("library", "floor", "floor-wipe", "floor-checked")
PAIR_CASES = ("pair", "raw")


def instructions(tool, case, argument, iterations):
    """Instructions callgrind counts for one run of the tool."""
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=" + out, tool, case,
                        str(argument), str(iterations)], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        with open(out, encoding="utf-8") as f:
            for line in f:
                found = re.match(r"(?:summary|totals): (\d+)", line)
                if found:
                    return int(found.group(1))
    raise RuntimeError(f"no totals in callgrind's output for {case} {argument}")


def per_iteration(tool, case, argument, fewer, more):
    return (instructions(tool, case, argument, more) - instructions(tool, case, argument, fewer)) / (more - fewer)


def main():
    args = [a for a in sys.argv[1:] if a != "--quick"]
    quick = len(args) != len(sys.argv) - 1
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    build, output = args
    tool = os.path.join(build, "bench", "counts", "vorn_instruction_counts")
    fewer, more = (2, 12) if quick else (10, 110)
    counts = {"method": f"callgrind, ({more} - {fewer} iterations) / {more - fewer}",
              "round_trip": {}, "pair": {}}
    for size in SIZES:
        # The largest messages cost callgrind most; fewer iterations suffice,
        # every iteration counting the same.
        n = (fewer, more) if size < 16384 else (fewer // 2, more // 4)
        counts["round_trip"][str(size)] = {
            case: round(per_iteration(tool, case, size, *n)) for case in ROUND_TRIP_CASES}
    for pattern in ("kk", "nk"):
        n = (fewer // 2, more // 4)
        counts["pair"][pattern] = {case: round(per_iteration(tool, case, pattern, *n)) for case in PAIR_CASES}
    with open(output, "w", encoding="utf-8") as f:
        json.dump(counts, f, indent=1)
    for size, row in counts["round_trip"].items():
        print(f"round trip {size:>5} B: " + ", ".join(f"{k} {v:,}" for k, v in row.items()))
    for pattern, row in counts["pair"].items():
        print(f"{pattern.upper()} pair: " + ", ".join(f"{k} {v:,}" for k, v in row.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
