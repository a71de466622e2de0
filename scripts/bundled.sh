#!/usr/bin/env bash
# Builds the library and the whole suite against the libcrypto the Android
# libraries bundle: the pinned OpenSSL release with the same Configure
# options, built for the host by scripts/openssl.sh (static,
# position-independent, reused while the tarball's sha256, the options and
# the compiler stay the same), and linked statically into libvornnoise.so and
# every test program. Then runs it through CTest: the C++ tests, the JVM
# tests under -Xcheck:jni and the rest of the suite, as the default build
# runs them against the system's libcrypto. It checks first that no program
# of the build needs a shared libcrypto. Skipped, with a message, where the
# OpenSSL tarball is absent.
# Usage: scripts/bundled.sh [extra CMake configure arguments...]
# The build folder is ${BUILD_DIR:-build}-bundled, libcrypto's prefix is in
# ${BUILD_DIR:-build}-openssl (OPENSSL_CACHE).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/deps.sh tests perl

if [ ! -f "$(scripts/openssl.sh --source)" ]; then
  echo "bundled: skipped: $(scripts/openssl.sh --check 2>&1 | sed 's/^openssl: FAILED: //')"
  exit 0
fi
build="${BUILD_DIR:-build}-bundled"
prefix=$(scripts/openssl.sh host)
version=$(sed -n 's/^ *"version": "\(.*\)",$/\1/p' "$prefix/build.json")

# CMake keeps FindOpenSSL's answer of a first run, which a new prefix (new
# options, a new release) would not change: its paths are given outright.
configure_and_build "$build" -DOPENSSL_ROOT_DIR="$prefix" -DOPENSSL_USE_STATIC_LIBS=ON \
  -DOPENSSL_CRYPTO_LIBRARY="$prefix/lib/libcrypto.a" -DOPENSSL_INCLUDE_DIR="$prefix/include" \
  -DVORN_WERROR="${VORN_WERROR:-ON}" "$@"
# The build must have taken this prefix's archive, and no program may need
# the system's libcrypto.
grep -qxF "OPENSSL_CRYPTO_LIBRARY:FILEPATH=$prefix/lib/libcrypto.a" "$build/CMakeCache.txt" || {
  echo "bundled: FAILED: $build was configured with another libcrypto:" \
       "$(grep '^OPENSSL_CRYPTO_LIBRARY:' "$build/CMakeCache.txt")" >&2
  exit 1
}
programs=("$build/src/libvornnoise.so" "$build/tests/vorn_tests" "$build/tests/vorn_memory_tests")
for program in "${programs[@]}"; do
  if readelf -dW "$program" | grep -q 'NEEDED.*libcrypto'; then
    echo "bundled: FAILED: $program needs a shared libcrypto" >&2
    exit 1
  fi
done
echo "bundled: OpenSSL $version's libcrypto ($prefix/lib/libcrypto.a) linked statically into" \
     "${programs[*]#"$build/"}; none needs a shared libcrypto"
run_suite "$build"
