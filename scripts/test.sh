#!/usr/bin/env bash
# Builds the library and runs the whole test suite through CTest, then the
# suite with clang and libc++, the Android build and its runs on bionic and
# under ART, the sanitizer builds and a brief run of every fuzz target.
# Usage: scripts/test.sh [-D<CMake option>...]   (passed on to every build)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
take_options "$@"
if [ ${#others[@]} -gt 0 ]; then
  echo "usage: scripts/test.sh [-D<CMake option>...] (not '${others[0]}')" >&2
  exit 2
fi
scripts/deps.sh tests
build=${BUILD_DIR:-build}
configure_and_build "$build" -DVORN_WERROR="${VORN_WERROR:-ON}" "$@"
run_suite "$build"
# The suite again with clang and libc++, the Android NDK's compiler and C++
# library.
scripts/libcxx.sh "$@"
# The Android build and its checks; skipped, with a message, where there is
# neither an NDK nor ../shared/android. Then the library, the C++ tests and
# the JNI driver on Android's own linker and libc, in a chroot; skipped, with
# a message, where that cannot be had.
scripts/android.sh "$@"
scripts/android/bionic_stage.sh "$@"
# The library under ART, Android's own virtual machine, with CheckJNI, on
# both interpreters; skipped, with a message, where ART cannot be had.
scripts/android/art_stage.sh "$@"
# The C++ and JVM tests again, under the sanitizers.
scripts/sanitize.sh "$@"
# A brief run of every fuzz target (scripts/fuzz.sh SECONDS runs longer).
scripts/fuzz.sh "${FUZZ_SECONDS:-20}" "$@"
