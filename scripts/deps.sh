#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need, when
# any of them is missing. Usage: scripts/deps.sh [--libcxx] [extra packages...]
set -euo pipefail

# --libcxx: clang 19 with LLVM's libc++ 19 and lld, the compiler and C++
# library of NDK r28 (r26 and r27 have 17 and 18, which Debian 12 lacks), and
# GoogleTest's sources to build against it: for scripts/libcxx.sh and the
# stand-in NDK of scripts/android.sh. Debian's libc++-N-dev packages exclude
# one another, so this is the only one the project installs.
libcxx_packages=(clang-19 lld-19 llvm-19 libc++-19-dev libc++abi-19-dev googletest)
extra=()
for arg in "$@"; do
  if [ "$arg" = --libcxx ]; then extra+=("${libcxx_packages[@]}"); else extra+=("$arg"); fi
done

packages=(
  cmake g++ make pkg-config
  libssl-dev libgtest-dev libgmock-dev nlohmann-json3-dev
  openjdk-17-jdk-headless junit5
  python3 python3-dissononce
  clang-14 libclang-rt-14-dev valgrind
  "${extra[@]}"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
