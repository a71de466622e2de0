# The Android ABIs the build knows, sourced by scripts/android.sh and the
# scripts beside this file: for each, the target triple (the sysroot's
# library folder, clang's --target without the API level), the architecture
# as bionic's map files, clang's resource folder and OpenSSL name it, and the
# folder of the kernel's asm headers in bionic's uapi tree.
declare -A ABI_TRIPLE=([x86_64]=x86_64-linux-android)
declare -A ABI_BIONIC_ARCH=([x86_64]=x86_64)
declare -A ABI_CLANG_ARCH=([x86_64]=x86_64)
declare -A ABI_OPENSSL_TARGET=([x86_64]=android-x86_64)
declare -A ABI_UAPI_ASM=([x86_64]=asm-x86)
# The ABIs built and tested, in order.
ANDROID_ABIS=(x86_64)
# The API level every ABI is built for.
ANDROID_API=26
# Debian's LLVM, whose clang and tools the NDK look-alike links to and whose
# sources give its C++ runtime.
LLVM=/usr/lib/llvm-19
LLVM_MAJOR=19
