#!/usr/bin/env bash
# Builds Release trees with the benchmarks, runs the engine benchmark, the
# JVM harness, the instruction counts and the memory count in one run, and
# writes docs/performance.md and docs/performance.png from them.
#
# Two trees, each the whole library and its benchmarks: one linked
# statically against the libcrypto the Android libraries bundle (the pinned
# OpenSSL release with the options of scripts/openssl-options.txt, built for
# the host by scripts/openssl.sh: the crypto that ships, on which the targets
# are judged), one against Debian's. The passes alternate between the two,
# each pass the engine benchmark and, right after it, the JVM harness,
# every process held to the same two CPUs (BENCH_CPUS). The JVM harness
# times, beside the library, the cheapest conforming JNI path
# (bench/jni_floor) and a pure-Java Noise over BouncyCastle (Debian's
# libbcprov-java), which it first checks against the public vectors in
# ../shared/vectors when that folder is there, and against the library in any
# case. The instruction counts (bench/counts.py, under valgrind's callgrind)
# do not depend on the machine's load. Where the OpenSSL tarball is absent
# (a user's clone), only Debian's tree is built and measured, and the report
# says so. Benchmarks are never part of scripts/test.sh.
#
# Usage: scripts/bench.sh [--quick]
#   --quick  short rounds, output in the build folder instead of docs/: for
#            checking that everything runs, not for publishing.
# The build folders are ${BUILD_DIR:-build}-bench (Debian's libcrypto) and
# ${BUILD_DIR:-build}-bench-bundled; BENCH_PASSES chooses the number of
# passes over each (default 5), BENCH_CPUS the CPUs every process is held to
# (a taskset list; default the last two), VORN_VECTORS_DIR the vectors
# folder, BENCH_BEFORE the folder of an earlier run's results, shown beside
# this run's (default bench/before).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

quick=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
[ $# -eq 0 ] || { echo "usage: scripts/bench.sh [--quick]" >&2; exit 2; }

scripts/deps.sh libbenchmark-dev gnuplot-nox libbcprov-java valgrind perl

cpus=${BENCH_CPUS:-$(( $(nproc) - 2 )),$(( $(nproc) - 1 ))}
[ "$(nproc)" -gt 2 ] || cpus=${BENCH_CPUS:-0-$(( $(nproc) - 1 ))}
pin=(taskset -c "$cpus")

# build_tree BUILD [CMAKE OPTIONS...]: a Release tree of the library and its
# benchmarks.
build_tree() {
  local build=$1
  shift
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON -DVORN_BUILD_TESTS=OFF "$@"
  cmake --build "$build" -j "$VORN_JOBS" \
    --target vornnoise vornjnifloor vorn_engine_bench vorn_session_memory vorn_instruction_counts
}

trees=()
if [ -f "$(scripts/openssl.sh --source)" ]; then
  prefix=$(scripts/openssl.sh host)
  bundled="${BUILD_DIR:-build}-bench-bundled"
  # CMake keeps FindOpenSSL's answer of a first run, which a new prefix
  # would not change: its paths are given outright.
  build_tree "$bundled" -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
    -DOPENSSL_CRYPTO_LIBRARY="$prefix/lib/libcrypto.a" -DOPENSSL_INCLUDE_DIR="$prefix/include"
  trees+=("bundled:$bundled")
else
  echo "bench: no bundled libcrypto: $(scripts/openssl.sh --check 2>&1 | sed 's/^openssl: FAILED: //')" >&2
  echo "bench: measuring against Debian's libcrypto only" >&2
fi
debian="${BUILD_DIR:-build}-bench"
build_tree "$debian"
trees+=("debian:$debian")
first=${trees[0]#*:}

bcprov=/usr/share/java/bcprov.jar
classes="$first/jvm-classes"
rm -rf "$classes"
javac -cp "$bcprov" -d "$classes" java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java bench/jvm/*.java
vectors=${VORN_VECTORS_DIR:-$(pwd)/../shared/vectors}

if [ $quick -eq 1 ]; then
  out="$first"
  passes=1
  engine_args=(--benchmark_repetitions=2 --benchmark_min_time=0.05)
  jvm_args=(--quick)
  counts_args=(--quick)
else
  out=docs
  passes=${BENCH_PASSES:-5}
  engine_args=(--benchmark_repetitions=3 --benchmark_min_time=0.2)
  jvm_args=()
  counts_args=()
fi
results="$first/bench-results"
rm -rf "$results"
mkdir -p "$results" "$out"
# A fixed, pre-touched heap keeps heap growth and first-touch page faults out
# of the figures.
jvm_flags="-Xms1g -Xmx1g -XX:+AlwaysPreTouch"
jvm_args+=(--vectors "$vectors")
load=$(cut -d' ' -f1-3 /proc/loadavg)

report_args=()
for tree in "${trees[@]}"; do
  name=${tree%%:*}
  echo "== native memory per session, $name libcrypto"
  "${pin[@]}" "${tree#*:}/bench/memory/vorn_session_memory" > "$results/memory-$name.json"
  report_args+=(--memory "$name=$results/memory-$name.json")
  echo "== instruction counts, $name libcrypto"
  /usr/bin/python3 bench/counts.py "${tree#*:}" "$results/counts-$name.json" "${counts_args[@]}"
  report_args+=(--counts "$name=$results/counts-$name.json")
done

# Each pass is, for each tree in turn, the engine benchmark and right after
# it the JVM harness, so that the ratios of a pass compare figures taken at
# nearly the same moment; the trees take turns in the opposite order from
# one pass to the next, so that neither is always the first.
for pass in $(seq 1 "$passes"); do
  order=("${trees[@]}")
  if [ $((pass % 2)) -eq 0 ] && [ ${#trees[@]} -gt 1 ]; then order=("${trees[1]}" "${trees[0]}"); fi
  for tree in "${order[@]}"; do
    name=${tree%%:*}
    build=${tree#*:}
    echo "== pass $pass of $passes, $name libcrypto: engine benchmark"
    "${pin[@]}" "$build/bench/vorn_engine_bench" --benchmark_format=json "${engine_args[@]}" \
      > "$results/engine-$name-$pass.json"
    echo "== pass $pass of $passes, $name libcrypto: JVM harness"
    # shellcheck disable=SC2086  # the flags are meant to split
    "${pin[@]}" java $jvm_flags -Djava.library.path="$build/src:$build/bench/jni_floor" -cp "$classes:$bcprov" \
      com.tovanpasswords.sync.bench.JniBench "${jvm_args[@]}" "$results/jvm-$name-$pass.json"
    report_args+=(--pass "$name=$results/engine-$name-$pass.json,$results/jvm-$name-$pass.json")
  done
done

echo "== report"
load="$load before, $(cut -d' ' -f1-3 /proc/loadavg) after"
# The run kept from before the last round of work on speed, and what bought
# which figure, go beside the targets.
before=${BENCH_BEFORE:-bench/before}
[ -d "$before" ] && report_args+=(--before "$before")
[ -f bench/changes.md ] && report_args+=(--changes bench/changes.md)
/usr/bin/python3 bench/report.py "${report_args[@]}" --build-dir "$first" \
  --jvm-flags "$jvm_flags" --cpus "$cpus" --load "$load" --markdown "$out/performance.md" \
  --plot "$out/performance.png"
echo "Wrote $out/performance.md and $out/performance.png; the run's files are in $results"
