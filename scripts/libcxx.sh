#!/usr/bin/env bash
# Builds the library and the whole test suite with clang 19 and LLVM's
# libc++ 19, the compiler and C++ library of the Android NDK (see
# docs/android.md), and runs it through CTest: the C++ tests, the JVM tests
# under -Xcheck:jni and the rest of the suite. libc++ and libc++abi are
# linked statically into every program and into libvornnoise.so, as the
# NDK's c++_static does; GoogleTest is built from Debian's sources against
# the same libc++, since Debian's libgtest is built against libstdc++.
# Usage: scripts/libcxx.sh [extra CMake configure arguments...]
# The build folder is ${BUILD_DIR:-build}-libcxx.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh
scripts/deps.sh tests libcxx

llvm=/usr/lib/llvm-19
build="${BUILD_DIR:-build}-libcxx"
gtest="$build/googletest"
toolchain=(
  -DCMAKE_C_COMPILER="$llvm/bin/clang"
  -DCMAKE_CXX_COMPILER="$llvm/bin/clang++"
  -DCMAKE_CXX_FLAGS=-stdlib=libc++
)
# -nostdlib++ keeps the driver from linking libc++ dynamically; the static
# archives then come last on every link line.
linking=(
  -DCMAKE_EXE_LINKER_FLAGS="-fuse-ld=lld -nostdlib++"
  -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=lld -nostdlib++"
  -DCMAKE_MODULE_LINKER_FLAGS="-fuse-ld=lld -nostdlib++"
  -DCMAKE_CXX_STANDARD_LIBRARIES="-Wl,-Bstatic -lc++ -lc++abi -Wl,-Bdynamic -lpthread"
)

echo "== GoogleTest against libc++ (in $gtest)"
cmake -S /usr/src/googletest -B "$gtest/build" "${toolchain[@]}" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$(realpath -m "$gtest/install")" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON > /dev/null
cmake --build "$gtest/build" -j "$VORN_JOBS" > /dev/null
cmake --install "$gtest/build" > /dev/null

echo "== the library and the suite with clang 19 and libc++ 19 (in $build)"
configure_and_build "$build" "${toolchain[@]}" "${linking[@]}" \
  -DGTest_DIR="$(realpath "$gtest/install/lib/cmake/GTest")" \
  -DVORN_WERROR="${VORN_WERROR:-ON}" -DVORN_BUILD_BENCH=OFF -DVORN_BUILD_FUZZ=OFF "$@"

# The JVM tests load this library: it must carry its own libc++ rather than
# need a shared C++ library the JVM would also load.
library="$build/src/libvornnoise.so"
needed=$(readelf -dW "$library" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | tr '\n' ' ')
case " $needed" in
  *" libc++"*|*" libstdc++"*) echo "$library needs a shared C++ library: $needed" >&2; exit 1 ;;
esac
if ! nm -C "$library" | grep ' std::__1::' > /dev/null; then
  echo "$library holds no libc++ code: it was not built with libc++" >&2
  exit 1
fi
echo "$library: libc++ linked statically; NEEDED $needed"

run_suite "$build"
