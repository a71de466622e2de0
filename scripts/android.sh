#!/usr/bin/env bash
# Builds libvornnoise.so for Android, API level 26, for every ABI of
# scripts/android/abis.sh or those VORN_ANDROID_ABIS names (x86_64:
# build-android/src/libvornnoise.so; arm64-v8a and any other ABI:
# build-android-ABI/src/libvornnoise.so), through the NDK's own
# CMake toolchain file as docs/android.md describes, and checks each result:
# a library of its ABI's ELF class and machine that exports exactly the
# sixteen native methods, needs at most libc.so, libm.so and libdl.so, uses
# no symbol that bionic does not give apps at API 26 (the C++ runtime is
# linked in, so none of its symbols may remain), has no real TLS segment,
# carries the release
# hardening, names none of the folders it was built in, and whose sources
# compile against the API-26 headers without a warning. It prints what it
# checked and each library's size, stripped and not. It builds the same
# library for linux-x86_64 too (build-android-linux-x86_64/src/), for an
# app's JVM unit tests, linked statically with the same libcrypto and LLVM's
# C++ runtime so that it needs nothing but glibc, and checks it likewise.
# Then scripts/android/aar.py packages the libraries of the ABIs built as
# build-android/vornnoise-VERSION.aar, with their debug symbols, the Linux
# library's jar and a Maven repository beside it, and checks them. A build
# of fewer ABIs than ANDROID_ABIS is not a release: it goes to
# build-android/partial/, under VERSION-ABI... (0.1.0-arm64-v8a). It ends
# with what to use: the Maven repository, the coordinates, each ABI's size
# in an app and the SBOM.
#
# Usage: [VORN_ANDROID_ABIS="x86_64 arm64-v8a armeabi-v7a"] scripts/android.sh [--skip-without-inputs] [extra CMake configure arguments...]
#
# - With ANDROID_NDK_HOME or ANDROID_NDK_ROOT set (NDK r26 or later): that
#   NDK.
# - Without: an NDK look-alike assembled from Debian's clang 19 and lld, the
#   NDK r26b's CMake files and bionic's data in ../shared/android
#   (VORN_ANDROID_DATA), with the C++ runtime (libc++, libc++abi, libunwind,
#   compiler-rt's builtins) built from the sources of Debian's LLVM 19
#   (scripts/android/lookalike/).
# - With neither, or without the OpenSSL source tarball, it fails, naming
#   what is missing and how to provide it; with --skip-without-inputs (as
#   scripts/test.sh runs it), it says so in one line and exits 0 instead.
#
# libcrypto is built by scripts/openssl.sh from the OpenSSL release pinned
# there, whose tarball is OPENSSL_SOURCE (default
# ../shared/android/openssl-VERSION.tar.gz) and must have the pinned sha256
# (or, for another tarball, OPENSSL_SHA256): anything else is refused before
# it is unpacked. The build folders are ${BUILD_DIR:-build}-android[-ABI];
# each ABI's libcrypto and C++ runtime, and the look-alike, go to
# ${BUILD_DIR:-build}-android-deps and are reused while their inputs are
# unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/common.sh
. scripts/android/abis.sh
abis_chosen
skip_without_inputs=false
if [ "${1:-}" = --skip-without-inputs ]; then
  skip_without_inputs=true
  shift
fi

api=$ANDROID_API
data=${VORN_ANDROID_DATA:-../shared/android}
ndk=${ANDROID_NDK_HOME:-${ANDROID_NDK_ROOT:-}}
build="${BUILD_DIR:-build}-android"
deps="$build-deps"
export VORN_ANDROID_DATA=$data

say() { echo "android: $*"; }
fail() { echo "android: FAILED: $*" >&2; exit 1; }

missing=()
if [ -n "$ndk" ]; then
  mode=ndk
elif [ -d "$data" ]; then
  mode=lookalike
else
  lookalike_data="the NDK look-alike is made from the data in $data (VORN_ANDROID_DATA)"
  missing+=("no Android NDK: set ANDROID_NDK_HOME to an NDK r26 or later (without one, $lookalike_data, which is not there either)")
fi
if [ ! -f "$(scripts/openssl.sh --source)" ]; then
  missing+=("$( (scripts/openssl.sh --check 2>&1 || true) | sed 's/^openssl: FAILED: //')")
fi
if [ ${#missing[@]} -gt 0 ]; then
  if $skip_without_inputs; then
    say "skipped: $(printf '%s; ' "${missing[@]}" | sed 's/; $//')"
    exit 0
  fi
  echo "android: FAILED: cannot build the Android libraries:" >&2
  printf 'android:   %s\n' "${missing[@]}" >&2
  exit 1
fi
# The tarball is checked before anything is installed or built.
scripts/openssl.sh --check > /dev/null
# The host's compiler search paths must not reach an Android compile or link
# line.
unset LIBRARY_PATH CPATH C_INCLUDE_PATH CPLUS_INCLUDE_PATH OBJC_INCLUDE_PATH

if [ $mode = ndk ]; then
  scripts/deps.sh android
  [ -f "$ndk/source.properties" ] || fail "$ndk is not an Android NDK (no source.properties)"
else
  scripts/deps.sh android lookalike
fi
mkdir -p "$deps"
deps=$(realpath "$deps")

if [ $mode = lookalike ]; then
  ndk="$deps/ndk"
  scripts/android/lookalike/make.sh "$deps" "$data" "${abis[@]}"
fi
ndk=$(realpath "$ndk")
revision=$(sed -n 's/^Pkg\.Revision *= *\([0-9]*\).*/\1/p' "$ndk/source.properties")
# r26 is the first NDK whose libc++ has std::atomic::wait, which the
# registry lock uses.
[ "${revision:-0}" -ge 26 ] || fail "NDK r${revision:-?} in $ndk is too old: r26 or later is needed"
[ $mode = ndk ] && say "toolchain: Android NDK r$revision in $ndk"
bin="$ndk/toolchains/llvm/prebuilt/linux-x86_64/bin"

# libcrypto ABI: builds or reuses ABI's libcrypto (scripts/openssl.sh) and
# prints its prefix.
libcrypto() {
  OPENSSL_CACHE="$deps" ANDROID_NDK_ROOT="$ndk" scripts/openssl.sh "$1"
}

# run_check NAME COMMAND...: runs one check of a library, its output
# indented under its name; a failure is recorded in `failed`.
run_check() {
  local name=$1 output
  shift
  if output=$("$@" 2>&1); then
    printf '%s\n' "$output" | sed -e 's/^-- //' -e "s/^/  $name: /"
  else
    printf '%s\n' "$output" | sed "s/^/  $name: /" >&2
    failed+=("$name")
  fi
}

# build_library ABI: configures, builds and checks libvornnoise.so for ABI.
build_library() {
  local abi=$1 triple=${ABI_TRIPLE[$1]} target=${ABI_CLANG_TARGET[$1]} arch=${ABI_BIONIC_ARCH[$1]}
  local tree prefix log library stripped
  tree=$(abi_build_dir "$build" "$abi")
  prefix=$(libcrypto "$abi")
  openssl_notice="$prefix/LICENSE.txt"
  openssl_prefixes+=("--openssl=$abi=$prefix")
  # A tree configured with another toolchain or libcrypto starts afresh:
  # CMake keeps the compiler and FindOpenSSL's paths from the first run.
  local toolchain_file="$ndk/build/cmake/android.toolchain.cmake"
  local tree_inputs="$toolchain_file $prefix ${*:2}"
  if [ "$(cat "$tree/.android-inputs" 2>/dev/null)" != "$tree_inputs" ]; then
    rm -rf "$tree"
  fi
  mkdir -p "$tree"
  log="$tree/android-build.log"
  say "building libvornnoise.so for $abi in $tree (log: $log)"
  if ! cmake -S . -B "$tree" \
         -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
         -DANDROID_ABI="$abi" \
         -DANDROID_PLATFORM=$api \
         -DCMAKE_BUILD_TYPE=Release \
         -DVORN_BUILD_TESTS=OFF \
         -DOPENSSL_ROOT_DIR="$prefix" \
         -DOPENSSL_USE_STATIC_LIBS=ON \
         -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${@:2}" > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "configuring for Android $abi failed; the whole log is in $log"
  fi
  echo "$tree_inputs" > "$tree/.android-inputs"

  # Before the build, so that a call newer than the API level is named by
  # the compiler, not lost in a failed build.
  say "checking the sources against the API-$api headers"
  python3 scripts/android/check_sources.py "$tree" --api $api | sed "s/^/  sources: /" ||
    fail "the library's sources do not compile cleanly for Android API $api (above)"

  if ! cmake --build "$tree" --target vornnoise -j "$VORN_JOBS" >> "$log" 2>&1; then
    grep -E 'error|undefined' "$log" | tail -n 30 >&2
    fail "the build of libvornnoise.so for $abi failed; the whole log is in $log"
  fi
  library="$tree/src/libvornnoise.so"
  [ -f "$library" ] || fail "the build left no $library"

  local stubs="$ndk/toolchains/llvm/prebuilt/linux-x86_64/sysroot/usr/lib/$triple/$api"
  if [ -d "$data" ]; then
    # The symbol check on small libraries with one planted fault each, so
    # that a check that no longer catches its fault cannot pass the library.
    if ! python3 scripts/android/bionic_test.py "$data" "$stubs" "$bin/$target$api-clang" \
           "$bin/llvm-readelf" "$bin/llvm-nm" "$arch" > "$tree/bionic-test.log" 2>&1; then
      cat "$tree/bionic-test.log" >&2
      fail "the self-test of scripts/android/bionic.py failed (above)"
    fi
    say "self-test: scripts/android/bionic.py reads the map rules and catches each planted fault on $arch"
  fi

  say "checking $library"
  failed=()
  local bionic_source=(--stubs "$stubs")
  [ -d "$data" ] && bionic_source=(--maps "$data")
  run_check bionic python3 scripts/android/bionic.py check "$library" --readelf "$bin/llvm-readelf" \
    --nm "$bin/llvm-nm" "${bionic_source[@]}" --api $api --arch "$arch"
  run_check exports cmake -DNM="$bin/llvm-nm" -DLIBRARY="$library" \
    -DJAVA_SOURCE=java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java \
    -P java/cmake/check_exports.cmake
  run_check hardening cmake -DREADELF="$bin/llvm-readelf" -DLIBRARY="$library" -DCOMPILER_ID=Clang -DFORTIFIED=1 \
    -P tests/binary/check_hardening.cmake
  run_check paths cmake -DLIBRARY="$library" -DFOLDERS="$PWD|$(realpath "$tree")|$deps|$ndk" \
    -P tests/binary/check_paths.cmake
  [ ${#failed[@]} -eq 0 ] || fail "$library does not pass: ${failed[*]} (above)"

  say "libvornnoise.so ($abi): $(sizes "$library" "$tree")"
}

# sizes LIBRARY TREE: LIBRARY's size as built and stripped (into TREE).
sizes() {
  local stripped="$2/libvornnoise.stripped.so"
  "$bin/llvm-strip" --strip-unneeded -o "$stripped" "$1"
  size() { echo "$(stat -c %s "$1") bytes ($(( ($(stat -c %s "$1") + 512) / 1024 )) KiB)"; }
  echo "$(size "$1") as built, $(size "$stripped") stripped (llvm-strip --strip-unneeded, as the app's packaging does)"
}

# The newest glibc the Linux library may ask for, as docs/integration.md
# says: glibc 2.34 moved the pthread and dl functions into libc.so.6, and a
# build on Debian 12 (2.36) takes them at that version.
HOST_GLIBC=2.34

# check_glibc LIBRARY: LIBRARY needs nothing but glibc's own libraries, and
# no symbol version newer than HOST_GLIBC.
check_glibc() {
  local needed newest file
  needed=$("$LLVM/bin/llvm-readelf" -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
  for file in $needed; do
    case $file in
      libc.so.6 | libm.so.6 | libdl.so.2 | libpthread.so.0 | librt.so.1 | ld-linux-x86-64.so.2) ;;
      *) echo "$1 needs $file, which is not glibc's (NEEDED $needed)"; return 1 ;;
    esac
  done
  newest=$("$LLVM/bin/llvm-readelf" -V "$1" | sed -n 's/.*Name: GLIBC_\([0-9.]*\).*/\1/p' | sort -V | tail -n 1)
  if [ "$(printf '%s\n' "$newest" "$HOST_GLIBC" | sort -V | tail -n 1)" != "$HOST_GLIBC" ]; then
    echo "$1 needs glibc $newest, newer than the $HOST_GLIBC the docs name"
    return 1
  fi
  echo "NEEDED $needed, all glibc's; glibc $newest or later (its newest symbol version)"
}

# build_host_library TREE [CMAKE ARGUMENTS...]: configures, builds and checks
# TREE/src/libvornnoise.so for linux-x86_64, the library of an app's JVM
# unit tests: the same sources and the libcrypto of scripts/openssl.sh, built
# with Debian's clang 19 and LLVM's libc++ 19, the Android build's compiler
# and C++ library release, and linked statically with libcrypto, libc++,
# libc++abi, libunwind and compiler-rt's builtins, so that it needs nothing
# but glibc.
build_host_library() {
  local tree=$1 prefix log library
  shift
  prefix=$(scripts/openssl.sh host)
  openssl_prefixes+=("--openssl=linux-x86_64=$prefix")
  if [ "$(cat "$tree/.host-inputs" 2>/dev/null)" != "$prefix $*" ]; then
    rm -rf "$tree"
  fi
  mkdir -p "$tree"
  log="$tree/host-build.log"
  library="$tree/src/libvornnoise.so"
  say "building libvornnoise.so for linux-x86_64 in $tree (log: $log)"
  if ! { cmake -S . -B "$tree" \
           -DCMAKE_C_COMPILER="$LLVM/bin/clang" -DCMAKE_CXX_COMPILER="$LLVM/bin/clang++" \
           -DCMAKE_CXX_FLAGS=-stdlib=libc++ \
           -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=lld -nostdlib++ -rtlib=compiler-rt -unwindlib=libunwind -static-libgcc" \
           -DCMAKE_CXX_STANDARD_LIBRARIES="-Wl,-Bstatic -lc++ -lc++abi -Wl,-Bdynamic" \
           -DCMAKE_BUILD_TYPE=Release \
           -DVORN_BUILD_TESTS=OFF \
           -DOPENSSL_ROOT_DIR="$prefix" \
           -DOPENSSL_USE_STATIC_LIBS=ON "$@" &&
         cmake --build "$tree" --target vornnoise -j "$VORN_JOBS"; } > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "the build of libvornnoise.so for linux-x86_64 failed; the whole log is in $log"
  fi
  echo "$prefix $*" > "$tree/.host-inputs"
  grep -qxF "OPENSSL_CRYPTO_LIBRARY:FILEPATH=$prefix/lib/libcrypto.a" "$tree/CMakeCache.txt" ||
    fail "$tree took another libcrypto: $(grep '^OPENSSL_CRYPTO_LIBRARY:' "$tree/CMakeCache.txt")"

  say "checking $library"
  failed=()
  run_check glibc check_glibc "$library"
  run_check exports cmake -DNM="$LLVM/bin/llvm-nm" -DLIBRARY="$library" \
    -DJAVA_SOURCE=java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java \
    -P java/cmake/check_exports.cmake
  run_check hardening cmake -DREADELF="$LLVM/bin/llvm-readelf" -DLIBRARY="$library" -DCOMPILER_ID=Clang \
    -DFORTIFIED=1 -P tests/binary/check_hardening.cmake
  run_check paths cmake -DLIBRARY="$library" -DFOLDERS="$PWD|$(realpath "$tree")|$(dirname "$prefix")" \
    -P tests/binary/check_paths.cmake
  [ ${#failed[@]} -eq 0 ] || fail "$library does not pass: ${failed[*]} (above)"
  say "libvornnoise.so (linux-x86_64): $(sizes "$library" "$tree")"
}

libraries=()
openssl_prefixes=()
for abi in "${abis[@]}"; do
  build_library "$abi" "$@"
  libraries+=("$abi=$(abi_build_dir "$build" "$abi")/src/libvornnoise.so")
done
host_tree="$build-linux-x86_64"
build_host_library "$host_tree" "$@"

# The licences of what the libraries bundle, from the sources they were built
# from: OpenSSL's from its tarball (every ABI's libcrypto has the same), the
# C++ runtime's from the LLVM sources the look-alike built it from, or, with
# an NDK, the NDK's own notice of its LLVM toolchain, whose libc++,
# libc++abi, libunwind and compiler-rt the NDK ships.
# The bill of materials takes the C++ runtime's sources from the same place.
notices=("openssl-LICENSE.txt=$openssl_notice")
if [ $mode = lookalike ]; then
  for part in libcxx libcxxabi libunwind compiler-rt; do
    notices+=("llvm-$part-LICENSE.TXT=$ndk/licenses/$part/LICENSE.TXT")
  done
  runtime=(--runtime-source="$deps/llvm-source")
else
  notices+=("ndk-NOTICE.toolchain=$ndk/NOTICE.toolchain")
  runtime=(--runtime-ndk="$ndk")
fi
for notice in "${notices[@]}"; do
  [ -f "${notice#*=}" ] || fail "no licence notice ${notice#*=} for the archive (${notice%%=*})"
done
# CycloneDX's schema, which the bill of materials is checked against, comes
# from the npm registry, and Debian's python3-jsonschema checks it.
command -v npm > /dev/null || scripts/deps.sh npm
# A build of fewer ABIs than ANDROID_ABIS is no release: aar.py gives it a
# version that names its ABIs, in a folder of its own.
summary="$build/what-to-use.txt"
/usr/bin/python3 -u scripts/android/aar.py "$build" --api $api --strip "$bin/llvm-strip" --nm "$bin/llvm-nm" \
  "${notices[@]/#/--notice=}" "${openssl_prefixes[@]}" --openssl-source="$(scripts/openssl.sh --source)" \
  "${runtime[@]}" --schema-cache="$deps" --release-abis "${ANDROID_ABIS[*]}" \
  --linux-x86_64 "$host_tree/src/libvornnoise.so" --summary "$summary" "${libraries[@]}" 2>&1 | sed 's/^/  aar: /' ||
  fail "the Android archive does not pass its checks (above)"
say "all checks passed; what to use:"
sed 's/^/  /' "$summary"
