# The Android ABIs the build knows, sourced by scripts/android.sh and the
# scripts beside this file: for each, the target triple (the sysroot's
# library folder), clang's --target without the API level (the per-API
# compiler names too), the architecture as bionic's map files and Android's
# system folders, clang's resource folder and qemu (uname -m too, but on
# 32-bit ARM) and OpenSSL name it, and the folder of the kernel's asm headers
# in bionic's uapi tree. 32-bit ARM is the one whose names differ: its triple
# names no architecture version, and the NDK's compilers target ARMv7-A.
declare -A ABI_TRIPLE=([x86_64]=x86_64-linux-android [arm64-v8a]=aarch64-linux-android
                       [armeabi-v7a]=arm-linux-androideabi)
declare -A ABI_CLANG_TARGET=([x86_64]=x86_64-linux-android [arm64-v8a]=aarch64-linux-android
                             [armeabi-v7a]=armv7a-linux-androideabi)
declare -A ABI_BIONIC_ARCH=([x86_64]=x86_64 [arm64-v8a]=arm64 [armeabi-v7a]=arm)
declare -A ABI_CLANG_ARCH=([x86_64]=x86_64 [arm64-v8a]=aarch64 [armeabi-v7a]=arm)
declare -A ABI_OPENSSL_TARGET=([x86_64]=android-x86_64 [arm64-v8a]=android-arm64 [armeabi-v7a]=android-arm)
declare -A ABI_UAPI_ASM=([x86_64]=asm-x86 [arm64-v8a]=asm-arm64 [armeabi-v7a]=asm-arm)
# The Android releases whose linker and libc each ABI's tests run on
# (scripts/android/bionic_stage.sh), by the prefix of their system files in
# ../shared/android: Android 8.0, API 26, the lowest the library supports,
# and Android 9, API 28.
declare -A ABI_ANDROID_SYSTEMS=([x86_64]=android9 [arm64-v8a]="android8 android9" [armeabi-v7a]=android8)
# Every ABI the library supports, in order: the look-alike is laid out for
# each, and each is built and tested unless VORN_ANDROID_ABIS names fewer.
ANDROID_ABIS=(x86_64 arm64-v8a armeabi-v7a)
# The API level every ABI is built for.
ANDROID_API=26
# Debian's LLVM, whose clang and tools the NDK look-alike links to and whose
# sources give its C++ runtime.
LLVM=/usr/lib/llvm-19
LLVM_MAJOR=19

# abis_chosen: the ABIs of VORN_ANDROID_ABIS (space-separated; every ABI of
# ANDROID_ABIS when unset or empty) into the array `abis`, in the order
# given; fails naming an ABI the build does not know.
abis_chosen() {
  local abi
  read -r -a abis <<< "${VORN_ANDROID_ABIS:-${ANDROID_ABIS[*]}}"
  for abi in "${abis[@]}"; do
    [[ -v ABI_TRIPLE[$abi] ]] && continue
    echo "android: FAILED: unknown ABI '$abi' in VORN_ANDROID_ABIS (known: ${ANDROID_ABIS[*]})" >&2
    return 1
  done
}

# abi_build_dir BASE ABI: the build folder of ABI, BASE for x86_64 (where
# the library has always been built) and BASE-ABI for every other ABI.
abi_build_dir() { if [ "$2" = x86_64 ]; then echo "$1"; else echo "$1-$2"; fi; }
