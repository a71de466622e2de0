#!/usr/bin/env bash
# Builds libvornnoise.so for Android x86_64, API level 26, as docs/android.md
# describes, into build-android/src/libvornnoise.so, and checks the result:
# an ELF64 x86-64 library that exports exactly the sixteen native methods,
# needs at most libc.so, libm.so and libdl.so, uses no symbol that bionic
# does not give apps at API 26, has no real TLS segment, carries the release
# hardening, and whose sources compile against the API-26 headers without a
# warning. It prints what it checked and the library's size, stripped and not.
# Then scripts/android/aar.py packages it as build-android/vornnoise-VERSION.aar,
# with its debug symbols and a Maven repository beside it, and checks them.
#
# Usage: scripts/android.sh [extra CMake configure arguments...]
#
# - With ANDROID_NDK_HOME or ANDROID_NDK_ROOT set (NDK r26 or later): the
#   NDK's clang, sysroot and CMake toolchain file.
# - Without: a stand-in NDK assembled from Debian's clang 19, lld and libc++
#   headers and the data in ../shared/android (VORN_ANDROID_DATA): bionic's
#   headers, and stub libraries made from bionic's map files. It links no C++
#   runtime (there is no Android build of it here), so the C++ runtime's
#   symbols are left unresolved and said so.
# - With neither, it says so in one line and exits 0.
#
# OPENSSL_SOURCE is the OpenSSL 3 source tarball (default
# ../shared/android/openssl-3.0.22.tar.gz). The build folder is
# ${BUILD_DIR:-build}-android; libcrypto and the stand-in NDK go to
# ${BUILD_DIR:-build}-android-deps and are reused while their inputs are
# unchanged.
set -euo pipefail
cd "$(dirname "$0")/.."

api=26
data=${VORN_ANDROID_DATA:-../shared/android}
ndk=${ANDROID_NDK_HOME:-${ANDROID_NDK_ROOT:-}}
build="${BUILD_DIR:-build}-android"
deps="$build-deps"
llvm=/usr/lib/llvm-19

say() { echo "android: $*"; }
fail() { echo "android: FAILED: $*" >&2; exit 1; }

if [ -n "$ndk" ]; then
  mode=ndk
elif [ -d "$data" ]; then
  mode=standin
else
  say "skipped: no Android NDK (ANDROID_NDK_HOME or ANDROID_NDK_ROOT) and no stand-in data in $data"
  exit 0
fi
tarball=${OPENSSL_SOURCE:-$data/openssl-3.0.22.tar.gz}
[ -f "$tarball" ] || fail "no OpenSSL source tarball at $tarball (set OPENSSL_SOURCE)"

if [ $mode = ndk ]; then
  scripts/deps.sh perl
  [ -f "$ndk/source.properties" ] || fail "$ndk is not an Android NDK (no source.properties)"
  revision=$(sed -n 's/^Pkg\.Revision *= *\([0-9]*\).*/\1/p' "$ndk/source.properties")
  # r26 is the first NDK whose libc++ has std::atomic::wait, which the
  # registry lock uses.
  [ "${revision:-0}" -ge 26 ] || fail "NDK r${revision:-?} in $ndk is too old: r26 or later is needed"
else
  # perl for OpenSSL's Configure; xz-utils for the bionic headers' tarball,
  # which a minimal Debian lacks.
  scripts/deps.sh libcxx perl xz-utils
fi
mkdir -p "$deps"
deps=$(realpath "$deps")

# assemble_standin ROOT lays out a stand-in NDK the way the NDK is laid out,
# so that OpenSSL's Configure and the CMake toolchain file find everything
# where they look for it.
assemble_standin() {
  local root=$1
  local prebuilt="$root/toolchains/llvm/prebuilt/linux-x86_64"
  local sysroot="$prebuilt/sysroot"
  local lib="$sysroot/usr/lib/x86_64-linux-android/$api"
  local headers
  rm -rf "$root"
  mkdir -p "$prebuilt/bin" "$sysroot/usr/include/x86_64-linux-android" "$lib" "$root/build/cmake"
  printf 'Pkg.Desc = stand-in NDK of scripts/android.sh\nPkg.Revision = 0.0.0\n' > "$root/source.properties"

  local tool
  for tool in clang clang++ ld.lld llvm-ar llvm-nm llvm-objcopy llvm-ranlib llvm-readelf llvm-strip; do
    ln -s "$llvm/bin/$tool" "$prebuilt/bin/$tool"
  done
  # The NDK's per-API compiler names; Debian's clang needs the sysroot named.
  for tool in clang clang++; do
    printf '#!/bin/sh\nexec "%s" --target=x86_64-linux-android%s --sysroot="%s" "$@"\n' \
      "$llvm/bin/$tool" "$api" "$sysroot" > "$prebuilt/bin/x86_64-linux-android$api-$tool"
    chmod +x "$prebuilt/bin/x86_64-linux-android$api-$tool"
  done

  # Bionic's headers merged as in the NDK's sysroot, the x86 kernel headers
  # under the triple, libc++'s headers where clang looks for them on Android,
  # and jni.h, which the NDK's sysroot carries, from the JDK.
  headers=$(mktemp -d)
  tar -xJf "$data/bionic-headers.tar.xz" -C "$headers"
  cp -a "$headers"/bionic/libc/include/. "$sysroot/usr/include/"
  for dir in "$headers"/bionic/libc/kernel/uapi/* "$headers"/bionic/libc/kernel/android/uapi/*; do
    case "$(basename "$dir")" in asm-generic) ;; asm-*) continue ;; esac
    cp -a "$dir" "$sysroot/usr/include/"
  done
  cp -a "$headers"/bionic/libc/kernel/uapi/asm-x86/asm "$sysroot/usr/include/x86_64-linux-android/"
  rm -rf "$headers"
  ln -s "$llvm/include/c++" "$sysroot/usr/include/c++"
  cp "$jdk_include/jni.h" "$jdk_include/linux/jni_md.h" "$sysroot/usr/include/"

  python3 scripts/android/bionic.py stubs "$data" "$lib" --cc "$llvm/bin/clang" --api "$api" | sed 's/^/  /'
  for crt in crtbegin_so crtend_so; do
    "$llvm/bin/clang" --target=x86_64-linux-android$api -fPIC -O2 -fno-stack-protector -Wall -Wextra -Werror \
      -DVORN_ANDROID_API=$api -c "scripts/android/$crt.c" -o "$lib/$crt.o"
  done
  cp scripts/android/standin.toolchain.cmake "$root/build/cmake/android.toolchain.cmake"
}

if [ $mode = standin ]; then
  ndk="$deps/standin-ndk"
  jdk_include=$(dirname "$(dirname "$(realpath "$(command -v javac)")")")/include
  standin_key=$( { sha256sum "$data"/bionic-headers.tar.xz "$data"/*.map.txt \
                     scripts/android.sh scripts/android/bionic.py scripts/android/crt*.c \
                     scripts/android/standin.toolchain.cmake
                   "$llvm/bin/clang" --version; dpkg-query -W libc++-19-dev
                   sha256sum < "$jdk_include/jni.h"; echo "api $api"; } | sha256sum | cut -c1-16)
  if [ "$(cat "$ndk/.inputs" 2>/dev/null)" != "$standin_key" ]; then
    say "assembling the stand-in NDK in $ndk"
    assemble_standin "$ndk"
    echo "$standin_key" > "$ndk/.inputs"
  fi
  toolchain_id="stand-in: $("$llvm/bin/clang" --version | head -1); headers $(sha256sum < "$data/bionic-headers.tar.xz")"
  say "toolchain: stand-in NDK ($("$llvm/bin/clang" --version | head -1), libc++ $(dpkg-query -W -f='${Version}' libc++-19-dev) headers, bionic headers, API-$api stubs from bionic's map files, jni.h from the JDK)"
else
  ndk=$(realpath "$ndk")
  toolchain_id="ndk: $(cat "$ndk/source.properties")"
  say "toolchain: Android NDK r$revision in $ndk"
fi
bin="$ndk/toolchains/llvm/prebuilt/linux-x86_64/bin"

# libcrypto for android-x86_64, static and position-independent, without
# what the library never calls (scripts/android/openssl-options.txt), reused
# while the tarball, the Configure line and the toolchain stay the same.
configure_line="android-x86_64 -D__ANDROID_API__=$api no-shared -fPIC $(sed 's/#.*//' scripts/android/openssl-options.txt | xargs)"
openssl_key=$( { sha256sum < "$tarball"; echo "$configure_line"; echo "$toolchain_id"
                 "$bin/x86_64-linux-android$api-clang" --version; } | sha256sum | cut -c1-16)
prefix="$deps/openssl-$openssl_key"
if [ -f "$prefix/.complete" ]; then
  say "libcrypto: reusing $prefix (inputs unchanged)"
else
  say "libcrypto: building OpenSSL from $(basename "$tarball") (./Configure $configure_line; log: $deps/openssl-build.log)"
  rm -rf "$deps"/openssl-*/ "$deps/openssl-src"
  mkdir -p "$deps/openssl-src"
  tar -xzf "$tarball" -C "$deps/openssl-src" --strip-components=1
  # Only libcrypto is used, so only it is built: make's default target would
  # also build libssl, the openssl program and the tests.
  # shellcheck disable=SC2086  # the Configure line is meant to split
  if ! (cd "$deps/openssl-src" &&
        export ANDROID_NDK_ROOT="$ndk" PATH="$bin:$PATH" &&
        ./Configure $configure_line --prefix="$prefix" &&
        make build_generated && make -j"$(nproc)" libcrypto.a) > "$deps/openssl-build.log" 2>&1; then
    tail -n 30 "$deps/openssl-build.log" >&2
    fail "the OpenSSL build failed; the whole log is in $deps/openssl-build.log"
  fi
  mkdir -p "$prefix/lib" "$prefix/include/openssl"
  cp "$deps/openssl-src/libcrypto.a" "$prefix/lib/"
  cp "$deps/openssl-src"/include/openssl/*.h "$prefix/include/openssl/"
  rm -rf "$deps/openssl-src"
  touch "$prefix/.complete"
fi

# A tree configured with another toolchain or libcrypto starts afresh:
# CMake keeps the compiler and FindOpenSSL's paths from the first run.
toolchain_file="$ndk/build/cmake/android.toolchain.cmake"
tree_inputs="$toolchain_file $prefix $*"
if [ "$(cat "$build/.android-inputs" 2>/dev/null)" != "$tree_inputs" ]; then
  rm -rf "$build"
fi
mkdir -p "$build"
log="$build/android-build.log"
say "building libvornnoise.so in $build (log: $log)"
if ! cmake -S . -B "$build" \
       -DCMAKE_TOOLCHAIN_FILE="$toolchain_file" \
       -DANDROID_ABI=x86_64 \
       -DANDROID_PLATFORM=$api \
       -DCMAKE_BUILD_TYPE=Release \
       -DVORN_BUILD_TESTS=OFF \
       -DOPENSSL_ROOT_DIR="$prefix" \
       -DOPENSSL_USE_STATIC_LIBS=ON \
       -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "$@" > "$log" 2>&1; then
  tail -n 30 "$log" >&2
  fail "configuring for Android failed; the whole log is in $log"
fi
echo "$tree_inputs" > "$build/.android-inputs"

# Before the build, so that a call newer than the API level is named by the
# compiler, not lost in a failed build.
say "checking the sources against the API-$api headers"
python3 scripts/android/check_sources.py "$build" --api $api | sed "s/^/  sources: /" ||
  fail "the library's sources do not compile cleanly for Android API $api (above)"

if ! cmake --build "$build" --target vornnoise -j "$(nproc)" >> "$log" 2>&1; then
  grep -E 'error|undefined' "$log" | tail -n 30 >&2
  fail "the build of libvornnoise.so failed; the whole log is in $log"
fi
library="$build/src/libvornnoise.so"
[ -f "$library" ] || fail "the build left no $library"

stubs="$ndk/toolchains/llvm/prebuilt/linux-x86_64/sysroot/usr/lib/x86_64-linux-android/$api"
if [ -d "$data" ]; then
  # The symbol check on small libraries with one planted fault each, so that
  # a check that no longer catches its fault cannot pass the library.
  if ! python3 scripts/android/bionic_test.py "$data" "$stubs" "$bin/x86_64-linux-android$api-clang" \
         "$bin/llvm-readelf" "$bin/llvm-nm" > "$build/bionic-test.log" 2>&1; then
    cat "$build/bionic-test.log" >&2
    fail "the self-test of scripts/android/bionic.py failed (above)"
  fi
  say "self-test: scripts/android/bionic.py reads the map rules and catches each planted fault"
fi

say "checking $library"
failed=()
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
bionic_source=(--stubs "$stubs")
[ -d "$data" ] && bionic_source=(--maps "$data")
unlinked=()
[ $mode = standin ] && unlinked=(--cxx-runtime-unlinked)
run_check bionic python3 scripts/android/bionic.py check "$library" --readelf "$bin/llvm-readelf" \
  --nm "$bin/llvm-nm" "${bionic_source[@]}" --api $api "${unlinked[@]}"
run_check exports cmake -DNM="$bin/llvm-nm" -DLIBRARY="$library" \
  -DJAVA_SOURCE=java/src/main/java/com/tovanpasswords/sync/VornNoiseNative.java \
  -P java/cmake/check_exports.cmake
run_check hardening cmake -DREADELF="$bin/llvm-readelf" -DLIBRARY="$library" -DCOMPILER_ID=Clang -DFORTIFIED=1 \
  -P tests/binary/check_hardening.cmake
[ ${#failed[@]} -eq 0 ] || fail "$library does not pass: ${failed[*]} (above)"

stripped="$build/libvornnoise.stripped.so"
"$bin/llvm-strip" --strip-unneeded -o "$stripped" "$library"
size() { echo "$(stat -c %s "$1") bytes ($(( ($(stat -c %s "$1") + 512) / 1024 )) KiB)"; }
say "libvornnoise.so: $(size "$library") as built, $(size "$stripped") stripped (llvm-strip --strip-unneeded, as the app's packaging does)"
if [ $mode = standin ]; then
  say "stand-in toolchain: the C++ runtime (libc++, libc++abi, unwinder, emulated TLS) is not linked in; with the NDK's c++_static it would be, and the library would be larger (see docs/android.md, Size)"
fi
python3 -u scripts/android/aar.py "$build" --api $api --strip "$bin/llvm-strip" --nm "$bin/llvm-nm" \
  x86_64="$library" 2>&1 | sed 's/^/  aar: /' || fail "the Android archive does not pass its checks (above)"
say "all checks passed"
