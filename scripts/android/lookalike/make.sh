#!/usr/bin/env bash
# Makes the NDK look-alike DEPS/ndk for the ABIs named, the one scripts/android.sh
# builds with where no NDK can be installed (README.md beside this file):
# lays it out (assemble.sh) unless its inputs are those of the last layout,
# then builds or reuses each ABI's C++ runtime in it (runtime.sh), and ends
# naming the toolchain.
# Usage: scripts/android/lookalike/make.sh DEPS DATA ABI...
set -euo pipefail
here=$(dirname "$0")
. "$here/../abis.sh"
deps=$1
data=$2
shift 2
ndk="$deps/ndk"

key=$( { sha256sum "$data"/bionic-headers.tar.xz "$data"/*.map.txt "$data"/ndk-r26b-cmake.tar.xz \
           "$here"/../{abis.sh,bionic.py} "$here"/{assemble.sh,ndk_meta.py,crtbegin.c,crtend.c}
         "$LLVM/bin/clang" --version; dpkg-query -W "clang-$LLVM_MAJOR" "lld-$LLVM_MAJOR"; } |
       sha256sum | cut -c1-16)
if [ "$(cat "$ndk/.inputs" 2>/dev/null)" != "$key" ]; then
  echo "android: assembling the NDK look-alike in $ndk"
  "$here/assemble.sh" "$ndk" "$data"
  echo "$key" > "$ndk/.inputs"
fi
for abi in "$@"; do
  "$here/runtime.sh" "$deps" "$ndk" "$abi"
done
echo "android: toolchain: NDK look-alike in $ndk ($("$LLVM/bin/clang" --version | head -1); C++ runtime from" \
     "Debian's LLVM $LLVM_MAJOR sources; bionic headers and API-$ANDROID_API stubs from bionic's map files; the" \
     "NDK r26b's CMake files and jni.h)"
