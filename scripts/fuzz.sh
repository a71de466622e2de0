#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 14 under AddressSanitizer and
# UndefinedBehaviorSanitizer, writes their seed corpus (genuine messages,
# scripts, and the public vectors when VORN_VECTORS_DIR has them), and runs
# each target for SECONDS (default 20), two at a time. A crash, a leak, a
# sanitizer report or a broken rule fails the run; the input that caused it
# is kept in the build folder.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...] [-D<CMake option>...]
#   targets: read_message1 read_message2 transport session_ops (default all)
# The build folder is ${BUILD_DIR:-build}-fuzz; the corpus grown there is
# reused by the next run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh fuzzing

source scripts/common.sh
take_options "$@"
seconds=20
targets=()
for arg in "${others[@]}"; do
  case "$arg" in
    [0-9]*) seconds=$arg ;;
    *) targets+=("$arg") ;;
  esac
done
[ ${#targets[@]} -eq 0 ] && targets=(read_message1 read_message2 transport session_ops)
parallel=${FUZZ_PARALLEL:-2}

build="${BUILD_DIR:-build}-fuzz"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DVORN_WERROR="${VORN_WERROR:-ON}" -DVORN_SANITIZE=address,undefined -DVORN_BUILD_FUZZ=ON \
  -DVORN_BUILD_TESTS=OFF -DVORN_BUILD_BENCH=OFF "${options[@]}"
cmake --build "$build" -j "$VORN_JOBS" --target vorn_fuzz

seeds="$build/fuzz-seeds"
rm -rf "$seeds"
"$build/fuzz/fuzz_make_seeds" "$seeds"

export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
  local target=$1
  local corpus="$build/fuzz-corpus/$target" artifacts="$build/fuzz-artifacts"
  mkdir -p "$corpus" "$artifacts" "$build/fuzz-logs"
  # Handshake and transport messages go up to the 65535-byte limit and past
  # it; the stateful target's inputs are scripts, which stay short.
  local max_len=66000
  [ "$target" = session_ops ] && max_len=4096
  "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
    -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" "$seeds/$target" \
    >"$build/fuzz-logs/$target.log" 2>&1
}

failed=()
pids=()
names=()
finish() {
  local i=$1
  if wait "${pids[$i]}"; then
    echo "fuzz_${names[$i]}: $(grep -E '^#[0-9]+[[:space:]]+DONE' "$build/fuzz-logs/${names[$i]}.log" | tail -1)"
    echo "  $(grep -E 'stat::number_of_executed_units' "$build/fuzz-logs/${names[$i]}.log")"
  else
    failed+=("${names[$i]}")
    echo "fuzz_${names[$i]} FAILED:"
    tail -40 "$build/fuzz-logs/${names[$i]}.log"
  fi
}
for target in "${targets[@]}"; do
  run "$target" &
  pids+=($!)
  names+=("$target")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    finish 0
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
while [ ${#pids[@]} -gt 0 ]; do
  finish 0
  pids=("${pids[@]:1}")
  names=("${names[@]:1}")
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]} (inputs in $build/fuzz-artifacts)" >&2
  exit 1
fi
