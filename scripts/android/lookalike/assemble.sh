#!/usr/bin/env bash
# Lays out an NDK look-alike in ROOT from Debian's LLVM and the data in DATA
# (../shared/android), for every ABI of scripts/android/abis.sh, so that the
# NDK r26b's own CMake files and OpenSSL's Configure take it for an NDK:
#
# - source.properties as an r26b's begins, and build/cmake/ and meta/ from
#   the NDK's CMake support in DATA, with the files the NDK's release build
#   generates from meta/ (ndk_meta.py);
# - toolchains/llvm/prebuilt/linux-x86_64/bin: links to Debian's clang, lld
#   and LLVM tools, the per-API compiler names OpenSSL looks for, and
#   clang.cfg/clang++.cfg with what the NDK's clang has built in (compiler-rt
#   and LLVM's libunwind, the sysroot beside bin/). The NDK's toolchain file
#   passes -no-canonical-prefixes, which makes clang take this bin/ as its
#   home: its configuration files and its resource folder lib/clang/N;
# - sysroot/usr/include: bionic's headers merged as in the NDK's sysroot, the
#   kernel's asm headers under each triple, and the NDK's jni.h;
# - sysroot/usr/lib/TRIPLE/API: stub libc.so, libm.so and libdl.so made from
#   bionic's map files (scripts/android/bionic.py, which also checks the
#   built library against them) and the crt objects (crtbegin.c, crtend.c).
#
# The C++ runtime and compiler-rt's builtins are built and put in by
# runtime.sh beside this file.
# Usage: scripts/android/lookalike/assemble.sh ROOT DATA
set -euo pipefail
here=$(dirname "$0")
android="$here/.."
. "$android/abis.sh"
root=$1
data=$2
prebuilt="$root/toolchains/llvm/prebuilt/linux-x86_64"
sysroot="$prebuilt/sysroot"
resources="$prebuilt/lib/clang/$LLVM_MAJOR"

rm -rf "$root"
mkdir -p "$prebuilt/bin" "$sysroot/usr/include" "$resources"
printf 'Pkg.Desc = Android NDK\nPkg.Revision = 26.1.0\n' > "$root/source.properties"

ndk_files=$(mktemp -d)
trap 'rm -rf "$ndk_files"' EXIT
tar -xJf "$data/ndk-r26b-cmake.tar.xz" -C "$ndk_files" --strip-components=1
cp -a "$ndk_files/build" "$ndk_files/meta" "$root/"
cp "$ndk_files/libnativehelper/jni.h" "$sysroot/usr/include/"

for tool in clang clang++ ld.lld llvm-addr2line llvm-ar llvm-nm llvm-objcopy llvm-objdump llvm-ranlib \
            llvm-readelf llvm-readobj llvm-size llvm-strings llvm-strip; do
  ln -s "$LLVM/bin/$tool" "$prebuilt/bin/$tool"
done
ln -s ld.lld "$prebuilt/bin/ld"
for cfg in clang.cfg clang++.cfg; do
  printf -- '--rtlib=compiler-rt\n--unwindlib=libunwind\n--sysroot=<CFGDIR>/../sysroot\n' > "$prebuilt/bin/$cfg"
done
# clang's own headers; the libraries of lib/ come with the runtime.
ln -s "$LLVM/lib/clang/$LLVM_MAJOR/include" "$resources/include"

headers="$ndk_files/bionic"
tar -xJf "$data/bionic-headers.tar.xz" -C "$ndk_files"
cp -a "$headers"/libc/include/. "$sysroot/usr/include/"
for dir in "$headers"/libc/kernel/uapi/* "$headers"/libc/kernel/android/uapi/*; do
  case "$(basename "$dir")" in asm-generic) ;; asm-*) continue ;; esac
  cp -a "$dir" "$sysroot/usr/include/"
done

# crt ARGS...: compiles a crt object for the ABI's target.
crt() {
  "$LLVM/bin/clang" --target="$target$ANDROID_API" -fPIC -O2 -fno-stack-protector -Wall -Wextra -Werror \
    -DVORN_ANDROID_API="$ANDROID_API" "$@"
}
for abi in "${ANDROID_ABIS[@]}"; do
  triple=${ABI_TRIPLE[$abi]}
  target=${ABI_CLANG_TARGET[$abi]}
  lib="$sysroot/usr/lib/$triple/$ANDROID_API"
  mkdir -p "$sysroot/usr/include/$triple" "$lib"
  cp -a "$headers/libc/kernel/uapi/${ABI_UAPI_ASM[$abi]}/asm" "$sysroot/usr/include/$triple/"
  # The NDK's per-API compiler names, which OpenSSL's Configure calls.
  for tool in clang clang++; do
    printf '#!/bin/sh\nexec "$(cd "$(dirname "$0")" && pwd)/%s" -no-canonical-prefixes --target=%s%s "$@"\n' \
      "$tool" "$target" "$ANDROID_API" > "$prebuilt/bin/$target$ANDROID_API-$tool"
    chmod +x "$prebuilt/bin/$target$ANDROID_API-$tool"
  done
  python3 "$android/bionic.py" stubs "$data" "$lib" --cc "$LLVM/bin/clang" --api "$ANDROID_API" \
    --arch "${ABI_BIONIC_ARCH[$abi]}" --triple "$target" | sed "s/^/  $abi: /"
  crt -c "$here/crtbegin.c" -o "$lib/crtbegin_so.o"
  crt -DVORN_EXECUTABLE -c "$here/crtbegin.c" -o "$lib/crtbegin_dynamic.o"
  crt -c "$here/crtend.c" -o "$lib/crtend_so.o"
  cp "$lib/crtend_so.o" "$lib/crtend_android.o"
done
python3 "$here/ndk_meta.py" "$root"
