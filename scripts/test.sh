#!/usr/bin/env bash
# Builds the library and runs the whole test suite through CTest, then the
# suite again against the bundled libcrypto (the pinned OpenSSL release,
# linked statically), the memory tests with link-time optimisation, the
# suite with clang and libc++, the Android build and its runs on bionic and
# under ART, the sanitizer builds and a brief run of every fuzz target, and ends with a summary of the
# stages: one line each (its seconds and what it ran, or why it was skipped)
# and whether every stage passed or how many passed and which were skipped,
# also written to ${BUILD_DIR:-build}/test-summary.txt (scripts/stages.sh).
# A failing stage ends the run there, with the summary.
# Usage: scripts/test.sh [-D<CMake option>...]   (passed on to every build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
source scripts/stages.sh
take_options "$@"
if [ ${#others[@]} -gt 0 ]; then
  echo "usage: scripts/test.sh [-D<CMake option>...] (not '${others[0]}')" >&2
  exit 2
fi
scripts/deps.sh tests
build=${BUILD_DIR:-build}
STAGE_LOGS="$build/test-logs"
STAGE_SUMMARY="$build/test-summary.txt"
suite() {
  configure_and_build "$build" -DVORN_WERROR="${VORN_WERROR:-ON}" "$@"
  run_suite "$build"
}
stage suite suite "$@"
# The suite again on the libcrypto the Android libraries bundle: the pinned
# OpenSSL release with the same Configure options, built for the host and
# linked statically; skipped, with a message, without its tarball.
stage bundled scripts/bundled.sh "$@"
# The memory tests again with link-time optimisation at -O3: the compiler then
# sees a wipe and the free that follows it in one piece, and only the wipe's
# barrier keeps its stores (without it the default build passes, this one
# does not). Only that program is built.
memory_lto() {
  local lto="$build-lto"
  cmake -S . -B "$lto" "$@" -DVORN_WERROR="${VORN_WERROR:-ON}" -DVORN_BUILD_JAVA_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INTERPROCEDURAL_OPTIMIZATION=ON
  cmake --build "$lto" -j "$VORN_JOBS" --target vorn_memory_tests
  run_suite "$lto" -L memory
}
stage lto memory_lto "$@"
# The suite again with clang and libc++, the Android NDK's compiler and C++
# library.
stage libcxx scripts/libcxx.sh "$@"
# The Android build and its checks; skipped, with a message, where there is
# neither an NDK nor ../shared/android, or no OpenSSL tarball. Then the library, the C++ tests and
# the JNI driver on Android's own linker and libc, in a chroot; skipped, with
# a message, where that cannot be had.
stage android scripts/android.sh --skip-without-inputs "$@"
stage bionic scripts/android/bionic_stage.sh "$@"
# The library under ART, Android's own virtual machine, with CheckJNI, on
# both interpreters; skipped, with a message, where ART cannot be had.
stage art scripts/android/art_stage.sh "$@"
# The C++ and JVM tests again, under the sanitizers.
stage sanitize scripts/sanitize.sh "$@"
# A brief run of every fuzz target (scripts/fuzz.sh SECONDS runs longer).
stage fuzz scripts/fuzz.sh "${FUZZ_SECONDS:-20}" "$@"
stages_passed
