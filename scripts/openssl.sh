#!/usr/bin/env bash
# Builds OpenSSL's libcrypto, static and position-independent, for one
# target, from the release pinned below, with the Configure options of
# scripts/openssl-options.txt, into a prefix of its own that is reused while
# its inputs stay the same: the tarball's sha256, the Configure line and the
# toolchain. The tarball's sha256 is checked before anything is unpacked.
#
# Usage: scripts/openssl.sh TARGET
#        scripts/openssl.sh --source | --check | --version | --sha256 | --url | --options
#
# TARGET is one of
#   host                   linux-x86_64, with this machine's cc: for the
#                          host's tests, benchmarks and Linux libraries
#   x86_64, arm64-v8a,     an Android ABI of scripts/android/abis.sh at its
#   armeabi-v7a            API level, with the NDK (or NDK look-alike) in
#                          ANDROID_NDK_ROOT
#
# It prints one line on standard output, the prefix, which holds
#   lib/libcrypto.a, include/openssl/*.h   for OPENSSL_ROOT_DIR, with
#                                          OPENSSL_USE_STATIC_LIBS=ON (a
#                                          CMake tree keeps FindOpenSSL's
#                                          first answer: give it
#                                          OPENSSL_CRYPTO_LIBRARY and
#                                          OPENSSL_INCLUDE_DIR too, or start
#                                          it afresh, when the prefix changes)
#   LICENSE.txt                            the tarball's licence text
#   build.json                             what was built: {"version",
#                                          "source" (the tarball's file name),
#                                          "sha256", "target" (Configure's
#                                          target arguments), "options" (the
#                                          rest of the Configure line)}
# and everything else on standard error: the version it built or reused, and
# on failure what is wrong (exit status 1).
#
# The other forms build nothing: --source prints the tarball's path; --check
# checks the tarball (present, with the expected sha256) and prints its path,
# or fails saying how to provide it; --version, --sha256 and --url print the pinned release's version, its
# tarball's sha256 and upstream's address of that tarball; --options prints
# the Configure options every target shares, one a line.
#
# Environment:
#   OPENSSL_SOURCE    the tarball (default: VORN_ANDROID_DATA, else
#                     ../shared/android, /openssl-VERSION.tar.gz)
#   OPENSSL_SHA256    the sha256 OPENSSL_SOURCE must have when it is not the
#                     pinned release's tarball; without it, only the pinned
#                     tarball is built
#   OPENSSL_CACHE     the folder of the prefixes (default
#                     ${BUILD_DIR:-build}-openssl in the checkout); a build
#                     replaces the target's earlier prefixes there
#   ANDROID_NDK_ROOT  the NDK, for an Android target
#   VORN_JOBS         compile jobs (default: the processor count)
set -euo pipefail

# The OpenSSL release every libcrypto of the project is built from, and the
# sha256 of its source tarball.
OPENSSL_VERSION=3.5.9
OPENSSL_TARBALL_SHA256=603f5602e2eef00d77fbd429d34dcd5822bb301757a1bc9cdb24c670f1eb859a

here=$(realpath "$(dirname "$0")")
. "$here/common.sh"
say() { echo "openssl: $*" >&2; }
fail() { echo "openssl: FAILED: $*" >&2; exit 1; }

url="https://github.com/openssl/openssl/releases/download/openssl-$OPENSSL_VERSION/openssl-$OPENSSL_VERSION.tar.gz"
tarball=${OPENSSL_SOURCE:-${VORN_ANDROID_DATA:-$(realpath -m "$here/../../shared/android")}/openssl-$OPENSSL_VERSION.tar.gz}
expected=${OPENSSL_SHA256:-$OPENSSL_TARBALL_SHA256}

# The options every target shares: those of scripts/openssl-options.txt
# between a static, position-independent build and the folders libcrypto's
# code names. Those folders (OPENSSLDIR, MODULESDIR and the certificate
# paths derived from them) are Configure's defaults, not the folder it is
# built in, and its sources are named from their own tree: no path of this
# machine reaches the library. @SRC@ stands for the source tree, which is not
# part of the key.
options() {
  printf '%s\n' no-shared -fPIC
  sed 's/#.*//' "$here/openssl-options.txt" | xargs -n1
  printf '%s\n' --prefix=/usr/local --openssldir=/usr/local/ssl -ffile-prefix-map=@SRC@=.
}

# check_tarball: fails, before anything reads the tarball's contents, unless
# it is there with the expected sha256.
check_tarball() {
  if [ ! -f "$tarball" ]; then
    fail "no OpenSSL $OPENSSL_VERSION source tarball at $tarball: download $url" \
         "(sha256 $OPENSSL_TARBALL_SHA256) and set OPENSSL_SOURCE to it"
  fi
  local found
  found=$(sha256sum < "$tarball" | cut -d' ' -f1)
  [ "$found" = "$expected" ] && return 0
  if [ -n "${OPENSSL_SHA256:-}" ]; then
    fail "$tarball has sha256 $found, not the $OPENSSL_SHA256 of OPENSSL_SHA256: refusing to build from it"
  fi
  fail "$tarball has sha256 $found, not the $OPENSSL_TARBALL_SHA256 of OpenSSL $OPENSSL_VERSION" \
       "(scripts/openssl.sh): refusing to build from it. To build from another tarball, set OPENSSL_SHA256" \
       "to its sha256 as well"
}

case "${1:-}" in
  --source) echo "$tarball"; exit 0 ;;
  --check) check_tarball; echo "$tarball"; exit 0 ;;
  --version) echo "$OPENSSL_VERSION"; exit 0 ;;
  --sha256) echo "$OPENSSL_TARBALL_SHA256"; exit 0 ;;
  --url) echo "$url"; exit 0 ;;
  --options) options; exit 0 ;;
  "" | -*) echo "usage: scripts/openssl.sh host|x86_64|arm64-v8a|armeabi-v7a (or --source, --check," \
                "--version, --sha256, --url, --options)" >&2; exit 2 ;;
esac
name=$1
[ $# -eq 1 ] || fail "one target, not $*"

# The target's Configure arguments, what the build runs with, and what
# identifies its toolchain.
env_args=()
if [ "$name" = host ]; then
  [ "$(uname -m)" = x86_64 ] || fail "the host target is linux-x86_64; this machine is $(uname -m)"
  target=(linux-x86_64)
  toolchain=$(cc --version)
else
  . "$here/android/abis.sh"
  [[ -v ABI_OPENSSL_TARGET[$name] ]] || fail "unknown target '$name' (host or one of ${ANDROID_ABIS[*]})"
  ndk=${ANDROID_NDK_ROOT:-}
  [ -n "$ndk" ] && [ -f "$ndk/source.properties" ] || fail "ANDROID_NDK_ROOT names no NDK ('$ndk')"
  ndk=$(realpath "$ndk")
  bin="$ndk/toolchains/llvm/prebuilt/linux-x86_64/bin"
  target=("${ABI_OPENSSL_TARGET[$name]}" "-D__ANDROID_API__=$ANDROID_API")
  env_args=("ANDROID_NDK_ROOT=$ndk" "PATH=$bin:$PATH")
  # The look-alike's .inputs names its headers and stubs; an NDK has none.
  toolchain=$(cat "$ndk/source.properties" "$ndk/.inputs" 2>/dev/null || true
              "$bin/${ABI_CLANG_TARGET[$name]}$ANDROID_API-clang" --version)
fi
mapfile -t shared < <(options)
configure_line="${target[*]} ${shared[*]}"

check_tarball
# The default, like every build folder of the project, is in the checkout.
cache=${OPENSSL_CACHE:-${BUILD_DIR:-build}-openssl}
if [ -z "${OPENSSL_CACHE:-}" ] && [ "${cache:0:1}" != / ]; then
  cache="$here/../$cache"
fi
mkdir -p "$cache"
cache=$(realpath "$cache")
key=$( { echo "$expected"; echo "$configure_line"; echo "$toolchain"; } | sha256sum | cut -c1-16)
prefix="$cache/openssl-${target[0]}-$key"

# version_of PREFIX: the version its headers give.
version_of() { sed -n 's/^# *define OPENSSL_VERSION_STR "\(.*\)"/\1/p' "$1/include/openssl/opensslv.h"; }

if [ -f "$prefix/.complete" ]; then
  say "libcrypto ${target[0]}: OpenSSL $(version_of "$prefix") from $(basename "$tarball"), reusing $prefix" \
      "(inputs unchanged)"
  echo "$prefix"
  exit 0
fi
src="$cache/openssl-${target[0]}-src"
log="$cache/openssl-${target[0]}-build.log"
say "libcrypto ${target[0]}: building from $(basename "$tarball") (sha256 $expected)" \
    "(./Configure ${configure_line//@SRC@/$src}; log: $log)"
started=$SECONDS
rm -rf "$cache/openssl-${target[0]}"-*/ "$src"
mkdir -p "$src"
tar -xzf "$tarball" -C "$src" --strip-components=1
# Only libcrypto is used, so only it is built: make's default target would
# also build libssl, the openssl program and the tests.
# shellcheck disable=SC2086  # the Configure line is meant to split
if ! (cd "$src" && env "${env_args[@]}" ./Configure ${configure_line//@SRC@/$src} &&
      env "${env_args[@]}" make build_generated &&
      env "${env_args[@]}" make -j"$VORN_JOBS" libcrypto.a) > "$log" 2>&1; then
  tail -n 30 "$log" >&2
  fail "the OpenSSL build for ${target[0]} failed; the whole log is in $log"
fi
mkdir -p "$prefix/lib" "$prefix/include/openssl"
cp "$src/libcrypto.a" "$prefix/lib/"
cp "$src"/include/openssl/*.h "$prefix/include/openssl/"
# Its notice goes wherever the code it covers goes.
cp "$src/LICENSE.txt" "$prefix/"
rm -rf "$src"
version=$(version_of "$prefix")
if [ -z "${OPENSSL_SHA256:-}" ] && [ "$version" != "$OPENSSL_VERSION" ]; then
  fail "the tarball of sha256 $expected holds OpenSSL $version, not the pinned $OPENSSL_VERSION"
fi
python3 - "$prefix/build.json" "$version" "$(basename "$tarball")" "$expected" "${#target[@]}" \
  "${target[@]}" "${shared[@]}" <<'EOF'
import json, sys
path, version, source, sha256, count, *line = sys.argv[1:]
with open(path, "w") as out:
    json.dump({"version": version, "source": source, "sha256": sha256, "target": line[:int(count)],
               "options": line[int(count):]}, out, indent=2)
    out.write("\n")
EOF
touch "$prefix/.complete"
say "libcrypto ${target[0]}: built OpenSSL $version in $((SECONDS - started)) s into $prefix"
echo "$prefix"
