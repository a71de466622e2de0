#!/usr/bin/env bash
# Builds a Release tree with the benchmarks, runs the engine benchmark, the
# JVM harness and the memory count in one run, and writes docs/performance.md
# and docs/performance.png from them. The JVM harness times, beside the
# library, the cheapest conforming JNI path (bench/jni_floor) and a
# pure-Java Noise over BouncyCastle (Debian's libbcprov-java), which it first
# checks against the public vectors in ../shared/vectors when that folder is
# there, and against the library in any case. Benchmarks are never part of
# scripts/test.sh.
#
# Usage: scripts/bench.sh [--quick]
#   --quick  short rounds, output in the build folder instead of docs/: for
#            checking that everything runs, not for publishing.
# The build folder is ${BUILD_DIR:-build}-bench; BENCH_PASSES chooses the
# number of passes (default 3), VORN_VECTORS_DIR the vectors folder.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
[ $# -eq 0 ] || { echo "usage: scripts/bench.sh [--quick]" >&2; exit 2; }

scripts/deps.sh libbenchmark-dev gnuplot-nox libbcprov-java

build="${BUILD_DIR:-build}-bench"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON -DVORN_BUILD_TESTS=OFF
cmake --build "$build" -j "$VORN_JOBS" --target vornnoise vornjnifloor vorn_engine_bench vorn_session_memory

bcprov=/usr/share/java/bcprov.jar
classes="$build/jvm-classes"
rm -rf "$classes"
javac -cp "$bcprov" -d "$classes" java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java bench/jvm/*.java
vectors=${VORN_VECTORS_DIR:-$(pwd)/../shared/vectors}

if [ $quick -eq 1 ]; then
  out="$build"
  passes=1
  engine_args=(--benchmark_repetitions=2 --benchmark_min_time=0.05)
  jvm_args=(--quick)
else
  out=docs
  passes=${BENCH_PASSES:-3}
  engine_args=(--benchmark_repetitions=3 --benchmark_min_time=0.2)
  jvm_args=()
fi
results="$build/bench-results"
rm -rf "$results"
mkdir -p "$results" "$out"
# A fixed, pre-touched heap keeps heap growth and first-touch page faults out
# of the figures.
jvm_flags="-Xms1g -Xmx1g -XX:+AlwaysPreTouch"
jvm_paths="-Djava.library.path=$build/src:$build/bench/jni_floor -cp $classes:$bcprov"
jvm_args+=(--vectors "$vectors")
load=$(cut -d' ' -f1-3 /proc/loadavg)

echo "== native memory per session"
"$build/bench/memory/vorn_session_memory" > "$results/memory.json"

# Each pass is the engine benchmark and, right after it, the JVM harness, so
# that the ratios of a pass compare figures taken at nearly the same moment.
report_args=()
for pass in $(seq 1 "$passes"); do
  echo "== pass $pass of $passes: engine benchmark"
  "$build/bench/vorn_engine_bench" --benchmark_format=json "${engine_args[@]}" > "$results/engine-$pass.json"
  echo "== pass $pass of $passes: JVM harness"
  # shellcheck disable=SC2086  # the flags are meant to split
  java $jvm_flags $jvm_paths com.tovanpasswords.sync.bench.JniBench "${jvm_args[@]}" "$results/jvm-$pass.json"
  report_args+=(--engine "$results/engine-$pass.json" --jvm "$results/jvm-$pass.json")
done

# The same thread loops with the JVM held to two CPUs, as on a small
# device: there, threads beyond the second only take turns.
if [ "$(nproc)" -gt 2 ] && command -v taskset > /dev/null; then
  echo "== JVM harness on two CPUs, threads only"
  # shellcheck disable=SC2086
  taskset -c 0,1 java $jvm_flags $jvm_paths com.tovanpasswords.sync.bench.JniBench "${jvm_args[@]}" \
    --threads-only "$results/jvm-two-cpus.json"
  report_args+=(--jvm-two-cpus "$results/jvm-two-cpus.json")
fi

echo "== report"
load="$load before, $(cut -d' ' -f1-3 /proc/loadavg) after"
# The run kept from before the last round of work on speed, and what bought
# which figure, go beside the targets.
[ -d bench/before ] && report_args+=(--before bench/before)
[ -f bench/changes.md ] && report_args+=(--changes bench/changes.md)
/usr/bin/python3 bench/report.py "${report_args[@]}" --memory "$results/memory.json" --build-dir "$build" \
  --jvm-flags "$jvm_flags" --load "$load" --markdown "$out/performance.md" --plot "$out/performance.png"
echo "Wrote $out/performance.md and $out/performance.png"
