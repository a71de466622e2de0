#!/usr/bin/env bash
# Installs the Debian packages of the purposes named, when any of them is
# missing. The build list always comes first: it is all that the library,
# its Java class, the jar and the demo need (scripts/demo.sh asks for nothing
# more).
# With --missing first, it only prints those missing, one a line.
# Usage: scripts/deps.sh [--missing] [tests] [fuzzing] [libcxx] [android] [lookalike] [art] [extra packages...]
set -euo pipefail

# The library (g++, CMake, libcrypto, jni.h from the JDK), the Java class and
# the demo (the JDK's compiler and runtime).
build=(cmake g++ make libssl-dev openjdk-17-jdk-headless)
# The C++ tests, their public vectors, the JVM tests, the live interop peer,
# the constant-time check under valgrind. g++ brings the sanitizer runtimes
# of scripts/sanitize.sh.
tests=(libgtest-dev libgmock-dev nlohmann-json3-dev junit5 python3 python3-dissononce valgrind)
# The libFuzzer targets (clang 14 and its runtime) and their seed generator,
# which reads the public vectors.
fuzzing=(clang-14 libclang-rt-14-dev nlohmann-json3-dev)
# clang 19 with LLVM's libc++ 19 and lld, the compiler and C++ library of NDK
# r28 (r26 and r27 have 17 and 18, which Debian 12 lacks), and GoogleTest's
# sources to build against it: for scripts/libcxx.sh. Debian's libc++-N-dev
# packages exclude one another, so this is the only one the project installs.
libcxx=(clang-19 lld-19 llvm-19 libc++-19-dev libc++abi-19-dev googletest)
# Every Android build, with an NDK or the look-alike: perl for OpenSSL's
# Configure, python3 for the checks and the packaging, ProGuard for the
# checks of the Android archive (scripts/android/aar.py) and
# python3-jsonschema for those of its bill of materials, and for the run on
# bionic (scripts/android/bionic_stage.sh) GoogleTest's sources,
# nlohmann-json's headers, xz-utils for the system files' tarball, which a
# minimal Debian lacks, and qemu-user-static, which runs arm64-v8a's
# programs there. The Linux library for an app's JVM unit tests is built
# with clang 19, LLVM's libc++ 19 and its unwinder and compiler-rt's
# builtins, all linked statically, and its unit test runs with JUnit 5.
android=(perl python3 python3-jsonschema proguard-cli googletest nlohmann-json3-dev xz-utils qemu-user-static
         clang-19 lld-19 llvm-19 libc++-19-dev libc++abi-19-dev libunwind-19-dev libclang-rt-19-dev junit5)
# The NDK look-alike of scripts/android.sh, whose C++ runtime is built from
# LLVM 19's sources (fetched with apt-get source): clang 19, lld and the LLVM
# tools.
lookalike=(clang-19 lld-19 llvm-19)
# The run under ART (scripts/android/art_stage.sh): Debian's host build of
# ART 11 and the Android libraries it is linked against, 7z.so, which
# libbacktrace loads, lz4 and zlib, which libart.so uses without naming
# them, Android's jni.h, dpkg-dev to unpack ART's sources (apt-get source)
# and python3 for the generator that reads them.
art=(android-libart android-libnativeloader android-libnativebridge android-libbase android-liblog
     android-libziparchive android-libbacktrace android-libnativehelper-dev p7zip-full liblz4-1 zlib1g dpkg-dev
     python3)

only_list=false
if [ "${1:-}" = --missing ]; then
  only_list=true
  shift
fi
packages=("${build[@]}")
for arg in "$@"; do
  case "$arg" in
    tests) packages+=("${tests[@]}") ;;
    fuzzing) packages+=("${fuzzing[@]}") ;;
    libcxx) packages+=("${libcxx[@]}") ;;
    android) packages+=("${android[@]}") ;;
    lookalike) packages+=("${lookalike[@]}") ;;
    art) packages+=("${art[@]}") ;;
    *) packages+=("$arg") ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if $only_list; then
  [ ${#missing[@]} -eq 0 ] || printf '%s\n' "${missing[@]}"
  exit 0
fi
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
