#!/usr/bin/env bash
# Builds the library and its tests under AddressSanitizer with
# UndefinedBehaviorSanitizer, and under ThreadSanitizer, and runs the C++
# tests and the JVM tests (the short soak included) of each build through
# CTest; the JVM loads the sanitizer runtime before anything else
# (java/CMakeLists.txt). Any report fails the run. The checks labelled
# interop run python3-dissononce alone, without the library, and stay out;
# jvm.LiveInteropTest, which drives the library against it, runs.
# Usage: scripts/sanitize.sh [asan] [tsan] [-D<CMake option>...]
#   (both builds when none is named; the options go to both)
# The build folders are ${BUILD_DIR:-build}-asan and ${BUILD_DIR:-build}-tsan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh tests

# Reports end the test that raised them; leaks are reports too, in the C++
# tests (java/cmake/run_junit.cmake adds what the JVM needs on top).
export ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

source scripts/common.sh
take_options "$@"
kinds=("${others[@]}")
[ ${#kinds[@]} -eq 0 ] && kinds=(asan tsan)
for kind in "${kinds[@]}"; do
  case "$kind" in
    asan) sanitize=address,undefined ;;
    tsan) sanitize=thread ;;
    *) echo "unknown sanitizer build: $kind (asan or tsan)" >&2; exit 2 ;;
  esac
  build="${BUILD_DIR:-build}-$kind"
  configure_and_build "$build" -DVORN_WERROR="${VORN_WERROR:-ON}" -DVORN_SANITIZE="$sanitize" \
    -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_JAVA_TESTS=ON -DVORN_BUILD_FUZZ=OFF "${options[@]}"
  echo "== C++ and JVM tests under $sanitize"
  run_suite "$build" -LE interop
done
