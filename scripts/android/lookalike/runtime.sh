#!/usr/bin/env bash
# Builds, for one ABI, the C++ runtime that the NDK links into a library as
# c++_static, and installs it into the NDK look-alike where the NDK keeps
# it. From the sources of Debian's LLVM (the release of clang-N, which NDK
# r28 also builds from):
#
# - libc++ and libc++abi by LLVM's own libcxx/cmake/caches/AndroidNDK.cmake
#   (namespace std::__ndk1, ABI 1), static, position-independent and with
#   every symbol hidden, and LLVM's libunwind, hidden too: the archives go to
#   sysroot/usr/lib/TRIPLE/ (libc++_static.a, libc++abi.a) with the per-API
#   linker script libc++.a that names them, the headers to
#   sysroot/usr/include/c++/v1, libunwind.a to clang's resource folder;
# - compiler-rt's builtins, hidden (__emutls_get_address, which thread_local
#   needs below API 29, among them), to the resource folder as the driver
#   names them, with an empty libatomic.a beside libunwind.a, since the
#   NDK's link lines name -latomic and the builtins hold what it would give.
#
# The sources come through apt from the machine's own Debian archive, with
# an apt configuration of its own in DEPS/apt (scripts/debian_source.sh), so
# that the machine's apt setup stays as it is. The source tarball and each
# ABI's build are kept in DEPS and reused while their inputs are unchanged.
# Usage: scripts/android/lookalike/runtime.sh DEPS NDK_ROOT ABI
set -euo pipefail
here=$(realpath "$(dirname "$0")")
scripts=$(realpath "$here/../..")
. "$scripts/common.sh"
. "$scripts/android/abis.sh"
deps=$1
ndk=$2
abi=$3
triple=${ABI_TRIPLE[$abi]}
target=${ABI_CLANG_TARGET[$abi]}
prebuilt="$ndk/toolchains/llvm/prebuilt/linux-x86_64"
sysroot="$prebuilt/sysroot"
resources="$prebuilt/lib/clang/$LLVM_MAJOR/lib/linux"
say() { echo "android: runtime ($abi): $*"; }

# The source package of the installed clang, in exactly its version.
package=llvm-toolchain-$LLVM_MAJOR
version=$(dpkg-query -W -f='${source:Version}' "clang-$LLVM_MAJOR")
upstream=${version#*:}
upstream=${upstream%-*}
tarball="$deps/llvm-source/${package}_$upstream.orig.tar.xz"
if [ ! -f "$deps/llvm-source/.complete" ]; then
  say "downloading the sources of $package $version (apt-get source, log: $deps/llvm-source.log)"
fi
"$scripts/debian_source.sh" "$package" "$version" "$deps/llvm-source" "$deps/apt" "$deps/llvm-source.log"
[ -f "$tarball" ] || { echo "android: FAILED: apt-get source left no $tarball" >&2; exit 1; }

# The lines below are the build; this script, the look-alike's own inputs
# and the sources' version make the key.
key=$( { echo "$version $abi $ANDROID_API"; cat "$0" "$scripts/android/abis.sh"; cat "$ndk/.inputs"; } |
       sha256sum | cut -c1-16)
prefix="$deps/runtime-$abi-$key"
if [ -f "$prefix/.complete" ]; then
  say "reusing $prefix (inputs unchanged)"
else
  log="$deps/runtime-$abi.log"
  say "building libc++, libc++abi, libunwind and compiler-rt's builtins from $package $upstream (log: $log)"
  rm -rf "$deps"/runtime-"$abi"-*/
  work="$prefix/work"
  mkdir -p "$work/src"
  top=${package}_$upstream
  tar -xJf "$tarball" -C "$work/src" --strip-components=1 \
    "$top/runtimes" "$top/libcxx" "$top/libcxxabi" "$top/libunwind" "$top/compiler-rt" "$top/cmake" \
    "$top/llvm/cmake" "$top/third-party" "$top/libc"
  # Cross-compiling with the look-alike's per-API clang, which has no C++
  # runtime to link yet: every check compiles only. That makes each "does
  # library X exist" check say yes, so the ones whose answer would be
  # recorded as a dependent library of the archives are answered here.
  cross=(
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_SYSTEM_NAME=Android -DCMAKE_SYSTEM_VERSION=1
    -DCMAKE_C_COMPILER="$prebuilt/bin/$target$ANDROID_API-clang"
    -DCMAKE_CXX_COMPILER="$prebuilt/bin/$target$ANDROID_API-clang++"
    -DCMAKE_ASM_COMPILER="$prebuilt/bin/$target$ANDROID_API-clang"
    -DCMAKE_C_COMPILER_TARGET="$target$ANDROID_API" -DCMAKE_CXX_COMPILER_TARGET="$target$ANDROID_API"
    -DCMAKE_ASM_COMPILER_TARGET="$target$ANDROID_API"
    -DCMAKE_SYSROOT="$sysroot"
    -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON
  )
  # The runtime's sources and build name their files (__FILE__ in its
  # assertions and aborts) from the work tree, and the look-alike's headers
  # from the NDK's root, so that the library that links the runtime does not
  # depend on the folder it was built in.
  path_maps="-ffile-prefix-map=$work=. -ffile-prefix-map=$(realpath "$ndk")=ndk"
  cross+=(-DCMAKE_C_FLAGS="$path_maps" -DCMAKE_CXX_FLAGS="$path_maps" -DCMAKE_ASM_FLAGS="$path_maps")
  if ! {
    cmake -S "$work/src/runtimes" -B "$work/runtimes" "${cross[@]}" \
      -C "$work/src/libcxx/cmake/caches/AndroidNDK.cmake" \
      -DLLVM_ENABLE_RUNTIMES="libcxx;libcxxabi;libunwind" \
      -DCMAKE_INSTALL_PREFIX="$prefix" \
      -DLIBCXX_ENABLE_SHARED=OFF -DLIBUNWIND_ENABLE_SHARED=OFF \
      -DLIBCXX_HERMETIC_STATIC_LIBRARY=ON -DLIBCXXABI_HERMETIC_STATIC_LIBRARY=ON -DLIBUNWIND_HIDE_SYMBOLS=ON \
      -DLIBUNWIND_HAS_PTHREAD_LIB=OFF -DLIBCXXABI_HAS_PTHREAD_LIB=OFF -DLIBCXX_HAS_PTHREAD_LIB=OFF \
      -DLIBUNWIND_HAS_GCC_LIB=OFF -DLIBUNWIND_HAS_GCC_S_LIB=OFF -DLIBCXXABI_HAS_GCC_LIB=OFF \
      -DLIBCXXABI_HAS_GCC_S_LIB=OFF -DLIBCXX_HAS_GCC_LIB=OFF -DLIBCXX_HAS_GCC_S_LIB=OFF \
      -DLIBCXX_HAS_ATOMIC_LIB=OFF -DLIBCXX_HAS_RT_LIB=OFF \
      -DLLVM_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF &&
    cmake --build "$work/runtimes" -j "$VORN_JOBS" &&
    cmake --install "$work/runtimes" &&
    cmake -S "$work/src/compiler-rt/lib/builtins" -B "$work/builtins" "${cross[@]}" \
      -DCMAKE_INSTALL_PREFIX="$prefix/builtins" \
      -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON -DCOMPILER_RT_BUILTINS_HIDE_SYMBOLS=ON &&
    cmake --build "$work/builtins" -j "$VORN_JOBS" &&
    cmake --install "$work/builtins"
  } > "$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "android: FAILED: the C++ runtime for $abi did not build; the whole log is in $log" >&2
    exit 1
  fi
  # The licences travel with the binaries that link the runtime (the
  # Android archive's notices), so they are kept from the very sources it
  # was built from.
  for part in libcxx libcxxabi libunwind compiler-rt; do
    install -D -m 644 "$work/src/$part/LICENSE.TXT" "$prefix/licenses/$part/LICENSE.TXT"
  done
  rm -rf "$work"
  touch "$prefix/.complete"
fi

if [ "$(cat "$ndk/.runtime-$abi" 2>/dev/null)" != "$key" ]; then
  lib="$sysroot/usr/lib/$triple"
  arch=${ABI_CLANG_ARCH[$abi]}
  mkdir -p "$sysroot/usr/include/c++" "$resources/$arch"
  rm -rf "$sysroot/usr/include/c++/v1"
  cp -a "$prefix/include/c++/v1" "$sysroot/usr/include/c++/"
  cp "$prefix/lib/libc++_static.a" "$prefix/lib/libc++abi.a" "$lib/"
  echo "INPUT(-lc++_static -lc++abi)" > "$lib/$ANDROID_API/libc++.a"
  cp "$prefix/lib/libunwind.a" "$resources/$arch/"
  "$prebuilt/bin/llvm-ar" rc "$resources/$arch/libatomic.a"
  cp "$prefix/builtins/lib/linux/libclang_rt.builtins-$arch-android.a" "$resources/"
  rm -rf "$ndk/licenses"
  cp -r "$prefix/licenses" "$ndk/licenses"
  echo "$key" > "$ndk/.runtime-$abi"
fi
