#!/usr/bin/env bash
# Runs libvornnoise.so on Android's own dynamic linker and C library, for
# every ABI scripts/android.sh built (VORN_ANDROID_ABIS, as there), on each
# Android release abis.sh names for it (ABI_ANDROID_SYSTEMS: Android 8.0,
# API 26, and Android 9): in a chroot holding the system files of that ABI's
# build of that release (from ../shared/android), under its
# /system/bin/linker64 or, on 32-bit ARM, /system/bin/linker, it runs
#
# - the C++ test suite (vorn_tests, vorn_memory_tests), cross-built with the
#   toolchain and libcrypto that scripts/android.sh built the library with,
#   and GoogleTest from Debian's sources built the same way;
# - the JNI driver (tests/android/jni_driver.cpp), which loads the library
#   scripts/android.sh built, as System.loadLibrary does, and calls its
#   sixteen functions through the tests' own Java environment (FakeJvm);
# - the exit driver (tests/exit/exit_driver.cpp), whose process ends while a
#   thread is in a handshake and transport loop, on bionic's exit() and the
#   libcrypto linked in as the library links it.
#
# An ABI of another machine than this one (arm64-v8a and armeabi-v7a here)
# runs under Debian's qemu-user-static, copied into its chroot: the driver is
# told so, and names the cases the emulator cannot stage as skipped.
#
# Each program prints "ABI RELEASE NAME: N passed, N failed, N skipped", and
# the stage fails on any failure. It skips, in one line, when not root,
# without chroot or a /proc mount, or without ../shared/android
# (VORN_ANDROID_DATA), and skips an ABI that needs qemu where there is none,
# and a release whose system files are not there; when that leaves no
# program run, the stage says it skipped. Each chroot lives in its ABI's
# test tree, ${BUILD_DIR:-build}-android[-ABI]-tests/chroot-RELEASE; /proc
# is mounted there, and the programs, the library and the test data are put
# there, for the run only.
# Usage: [VORN_ANDROID_ABIS="x86_64 arm64-v8a armeabi-v7a"] scripts/android/bionic_stage.sh [extra CMake configure arguments...]
set -euo pipefail
cd "$(dirname "$0")/../.."
. scripts/common.sh
. scripts/android/abis.sh
abis_chosen

data=${VORN_ANDROID_DATA:-../shared/android}
build="${BUILD_DIR:-build}-android"
deps="$build-deps"
say() { echo "bionic: $*"; }
fail() { echo "bionic: FAILED: $*" >&2; exit 1; }

[ -d "$data" ] || { say "skipped: no Android system files ($data is absent)"; exit 0; }
[ "$(id -u)" -eq 0 ] || { say "skipped: not root (the chroot and its /proc mount need root)"; exit 0; }
command -v chroot > /dev/null || { say "skipped: no chroot command"; exit 0; }
probe=$(mktemp -d)
if ! mount -t proc proc "$probe" 2> /dev/null; then
  rmdir "$probe"
  say "skipped: /proc cannot be mounted here"
  exit 0
fi
umount "$probe"
rmdir "$probe"

unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH OBJC_INCLUDE_PATH
scripts/deps.sh android
mkdir -p "$deps"
deps=$(realpath "$deps")

# nlohmann-json's headers alone: Debian's package config names /usr/include,
# which would put glibc's headers on an Android compile line. Its own config
# files, beside a folder that holds only its headers, name that folder.
json="$deps/nlohmann-json"
rm -rf "$json"
mkdir -p "$json/include" "$json/share/cmake"
ln -s /usr/include/nlohmann "$json/include/nlohmann"
cp -r /usr/share/cmake/nlohmann_json "$json/share/cmake/"

# On the device the test data lives here; the vectors' path is compiled in.
run=/data/local/tmp/vorn
vectors=${VORN_VECTORS_DIR:-../shared/vectors}

# The chroots of this run: cleanup unmounts their /proc and takes the run's
# files out of them, on every exit.
roots=()
cleanup() {
  local root
  for root in "${roots[@]}"; do
    if grep -q " $root/proc " /proc/mounts; then umount "$root/proc"; fi
    rm -rf "$root/data"
  done
}
trap cleanup EXIT

failures=0
programs=0
# report NAME LOG STATUS PASSED FAILED SKIPPED: one program's line.
report() {
  local name=$1 output=$2 status=$3 passed=$4 failed=$5 skipped=$6
  programs=$((programs + 1))
  if [ "$status" -ne 0 ] || [ "$failed" -ne 0 ] || [ "$passed" -eq 0 ]; then
    grep -E '^\[  FAILED  \]|^FAILED' "$output" | sed "s/^/  $name: /" >&2 || true
    if [ "$status" -ne 0 ]; then
      tail -n 3 "$output" | sed "s/^/  $name: /" >&2
      echo "  $name: exit status $status (whole output: $output)" >&2
    fi
    failures=$((failures + 1))
  fi
  echo "$name: $passed passed, $failed failed, $skipped skipped"
}

# The releases of ABI_ANDROID_SYSTEMS, by the prefix of their system files.
declare -A RELEASE_NAME=([android8]="Android 8.0" [android9]="Android 9")
declare -A RELEASE_API=([android8]=26 [android9]=28)

# stage ABI [CMAKE ARGUMENTS...]: cross-builds the tests for ABI and runs
# them, with the driver, in a chroot of each release's system files.
stage() {
  local abi=$1 arch=${ABI_CLANG_ARCH[$1]}
  shift
  local tree tests library cache
  tree=$(abi_build_dir "$build" "$abi")
  tests="$tree-tests"
  library="$tree/src/libvornnoise.so"
  cache="$tree/CMakeCache.txt"
  # The machine's own ABI runs natively, any other under qemu.
  local emulator=""
  if [ "$arch" != "$(uname -m)" ]; then
    emulator=$(command -v "qemu-$arch-static") ||
      { say "$abi skipped: no qemu-$arch-static (Debian's qemu-user-static) to run it on $(uname -m)"; return 0; }
  fi
  local system systems=()
  for system in ${ABI_ANDROID_SYSTEMS[$abi]}; do
    if [ -f "$data/$system-${ABI_BIONIC_ARCH[$abi]}-system.tar.xz" ]; then
      systems+=("$system")
    else
      say "$abi on ${RELEASE_NAME[$system]} skipped: no $data/$system-${ABI_BIONIC_ARCH[$abi]}-system.tar.xz"
    fi
  done
  [ ${#systems[@]} -gt 0 ] || return 0
  [ -f "$library" ] && [ -f "$cache" ] || fail "no $library: run scripts/android.sh first"
  local toolchain_file openssl ndk
  toolchain_file=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$cache")
  openssl=$(sed -n 's/^OPENSSL_ROOT_DIR:[A-Z]*=//p' "$cache")
  ndk=$(dirname "$(dirname "$(dirname "$toolchain_file")")")
  local android=(-DCMAKE_TOOLCHAIN_FILE="$toolchain_file" -DANDROID_ABI="$abi" -DANDROID_PLATFORM="$ANDROID_API"
                 -DCMAKE_BUILD_TYPE=Release)
  local started=$SECONDS

  # GoogleTest from Debian's sources, built with the same toolchain, reused
  # while both are unchanged. The compile-only checks of a toolchain without
  # a C++ runtime of its own would find a libpthreads; bionic has the threads
  # in libc.
  local gtest_key gtest
  gtest_key=$( { dpkg-query -W googletest
                 cat "$ndk/source.properties" "$ndk/.inputs" "$ndk/.runtime-$abi" 2>/dev/null || true
                 echo "${android[*]}"; } | sha256sum | cut -c1-16)
  gtest="$deps/googletest-$abi-$gtest_key"
  if [ ! -f "$gtest/.complete" ]; then
    say "building GoogleTest from /usr/src/googletest for $abi (log: $deps/googletest-$abi.log)"
    rm -rf "$deps"/googletest-"$abi"-*/
    if ! { cmake -S /usr/src/googletest -B "$gtest/build" "${android[@]}" -DCMAKE_INSTALL_PREFIX="$gtest" \
             -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON -DCMAKE_HAVE_LIBC_PTHREAD=ON &&
           cmake --build "$gtest/build" -j "$VORN_JOBS" && cmake --install "$gtest/build"; } \
         > "$deps/googletest-$abi.log" 2>&1; then
      tail -n 30 "$deps/googletest-$abi.log" >&2
      fail "GoogleTest did not build for $abi; the whole log is in $deps/googletest-$abi.log"
    fi
    rm -rf "$gtest/build"
    touch "$gtest/.complete"
  fi

  # A tree configured with another toolchain, libcrypto or GoogleTest starts
  # afresh: CMake keeps the compiler and the packages' paths from the first
  # run.
  local tree_inputs="$toolchain_file $openssl $gtest $*"
  if [ "$(cat "$tests/.android-inputs" 2>/dev/null)" != "$tree_inputs" ]; then
    rm -rf --one-file-system "$tests"
    mkdir -p "$tests"
  fi
  local log="$tests/build.log"
  say "cross-building the C++ tests and the JNI driver for $abi in $tests (log: $log)"
  if ! { cmake -S . -B "$tests" "${android[@]}" -DOPENSSL_ROOT_DIR="$openssl" -DOPENSSL_USE_STATIC_LIBS=ON \
           -DGTest_DIR="$gtest/lib/cmake/GTest" -Dnlohmann_json_DIR="$json/share/cmake/nlohmann_json" \
           -DCMAKE_HAVE_LIBC_PTHREAD=ON -DVORN_VECTORS_DIR="$run/vectors" \
           -DVORN_TRANSCRIPTS_FILE="$run/dissononce_transcripts.json" -DVORN_WERROR="${VORN_WERROR:-ON}" "$@" &&
         cmake --build "$tests" --target vorn_tests vorn_memory_tests vorn_jni_driver vorn_exit_driver -j "$VORN_JOBS"; } > "$log" 2>&1; then
    grep -E 'error|undefined' "$log" | tail -n 30 >&2
    fail "the cross-build of the tests for $abi failed; the whole log is in $log"
  fi
  echo "$tree_inputs" > "$tests/.android-inputs"
  local built=$SECONDS
  say "$abi: tests cross-built in $((built - started)) s"

  for system in "${systems[@]}"; do
    run_on "$abi" "$system" "$tests" "$library" "$emulator"
  done
}

# qemu's options for each ABI run under it. qemu does not apply RLIMIT_AS to
# its guest (that would limit qemu too), so the driver's fatal path uses up
# the guest's address space instead: a 64-bit guest gets 1 GiB of its own; a
# 32-bit one has its 4 GiB (qemu-arm cannot take less: its page of kernel
# helpers lies at 0xffff0000).
declare -A QEMU_OPTIONS=([arm64-v8a]="-R 1G" [armeabi-v7a]="")

# run_on ABI SYSTEM TESTS LIBRARY EMULATOR: runs the tests cross-built in
# TESTS, and the driver on LIBRARY, in a chroot of the system files
# SYSTEM-ARCH-system.tar.xz, under EMULATOR unless it is empty.
run_on() {
  local abi=$1 system=$2 tests=$3 library=$4 emulator=$5
  local release="${RELEASE_NAME[$system]}" files="$data/$system-${ABI_BIONIC_ARCH[$abi]}-system.tar.xz"
  local started=$SECONDS root qemu=()
  # shellcheck disable=SC2206  # the options are meant to split
  [ -n "$emulator" ] && qemu=("/data/$(basename "$emulator")" ${QEMU_OPTIONS[$abi]})
  root="$(realpath "$tests")/chroot-$system"
  roots+=("$root")
  cleanup
  rm -rf --one-file-system "$root"
  mkdir -p "$root/dev" "$root/proc" "$root$run"
  tar -xJf "$files" -C "$root"
  mknod -m 666 "$root/dev/null" c 1 3
  mknod -m 666 "$root/dev/zero" c 1 5
  mknod -m 666 "$root/dev/random" c 1 8
  mknod -m 666 "$root/dev/urandom" c 1 9
  cp "$library" "$tests/tests/vorn_tests" "$tests/tests/vorn_memory_tests" "$tests/tests/android/vorn_jni_driver" \
    "$tests/tests/vorn_exit_driver" \
    tests/data/dissononce_transcripts.json "$root$run/"
  [ -d "$vectors" ] && cp -r "$vectors" "$root$run/vectors"
  # Neither Android 8.0's nor Android 9's linker can start a program named
  # as its argument, so qemu starts each program itself, with the linker as
  # its interpreter.
  local driver_options=() under=""
  if [ -n "$emulator" ]; then
    cp "$emulator" "$root${qemu[0]}"
    driver_options=(--emulated)
    under=" under $(basename "$emulator")"
  fi
  mount -t proc proc "$root/proc"

  local linker
  linker=$(cd "$root" && echo system/bin/linker*)
  say "running $abi on $release's (API ${RELEASE_API[$system]}) /$linker and libc$under in $root"
  [ -n "$under" ] && say "$abi on $release: under qemu, abort() ends the process with exit status 1, not SIGABRT (bionic's crash handler cannot start its thread there): the death tests accept that status as the death they expect"
  local name="$abi $release" program output status passed failed skipped
  for program in vorn_tests vorn_memory_tests; do
    output="$tests/$program.$system.log"
    status=0
    chroot "$root" "${qemu[@]}" "$run/$program" > "$output" 2>&1 || status=$?
    passed=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$output")
    failed=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$output")
    skipped=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?, listed below:.*/\1/p' "$output")
    [ -n "$skipped" ] && grep '^\[  SKIPPED \] [A-Za-z]' "$output" | sed "s/^/  $name $program: /"
    report "$name $program" "$output" "$status" "${passed:-0}" "${failed:-0}" "${skipped:-0}"
  done
  output="$tests/vorn_jni_driver.$system.log"
  status=0
  chroot "$root" "${qemu[@]}" "$run/vorn_jni_driver" "${driver_options[@]}" "$run/libvornnoise.so" \
    "$run/dissononce_transcripts.json" > "$output" 2>&1 || status=$?
  grep '^skipped ' "$output" | sed "s/^/  $name vorn_jni_driver: /" || true
  local summary
  summary=$(sed -n 's/^\([0-9]*\) passed, \([0-9]*\) failed, \([0-9]*\) skipped$/\1 \2 \3/p' "$output")
  # shellcheck disable=SC2086  # three numbers
  report "$name vorn_jni_driver" "$output" "$status" ${summary:-0 0 0}
  output="$tests/vorn_exit_driver.$system.log"
  status=0
  chroot "$root" "${qemu[@]}" "$run/vorn_exit_driver" > "$output" 2>&1 || status=$?
  report "$name vorn_exit_driver" "$output" "$status" $((status == 0)) $((status != 0)) 0
  cleanup
  say "$abi on $release: run in $((SECONDS - started)) s"
}

for abi in "${abis[@]}"; do
  stage "$abi" "$@"
done
[ "$failures" -eq 0 ] || fail "$failures of the programs failed on bionic (above)"
[ "$programs" -gt 0 ] || { say "skipped: ran no program (every ABI above was skipped)"; exit 0; }
say "every program passed on bionic"
