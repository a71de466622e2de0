# Stand-in for the NDK's build/cmake/android.toolchain.cmake on machines
# without the NDK. scripts/android.sh copies it into the stand-in NDK it
# assembles (Debian's clang and lld, bionic's headers, stub libc/libm/libdl
# made from bionic's map files, a minimal crtbegin_so.o/crtend_so.o and
# libc++'s headers), so that the project is configured with the same command
# line as with the real NDK. Like the NDK's file (in its legacy form) it reads
# ANDROID_ABI, ANDROID_PLATFORM and ANDROID_STL, sets ANDROID and keeps
# CMake's own Android support out of the way (CMAKE_SYSTEM_VERSION 1).
#
# What it cannot do: link a C++ runtime. The NDK links libc++, libc++abi,
# the unwinder and compiler-rt into the library (c++_static); there is no
# Android build of them here, so their symbols stay undefined, the link
# reports them as warnings, not errors, and scripts/android.sh judges every
# undefined symbol itself.
cmake_minimum_required(VERSION 3.25)

set(ANDROID_ABI x86_64 CACHE STRING "Android ABI (the stand-in has x86_64 only)")
set(ANDROID_PLATFORM 26 CACHE STRING "Android API level")
set(ANDROID_STL c++_static CACHE STRING "C++ runtime (the stand-in has the c++_static headers only)")

get_filename_component(ANDROID_NDK "${CMAKE_CURRENT_LIST_DIR}/../.." ABSOLUTE)
set(ANDROID_TOOLCHAIN_ROOT "${ANDROID_NDK}/toolchains/llvm/prebuilt/linux-x86_64")
string(REGEX REPLACE "^android-" "" ANDROID_PLATFORM_LEVEL "${ANDROID_PLATFORM}")
set(ANDROID_TOOLCHAIN_NAME x86_64-linux-android)

if(NOT ANDROID_ABI STREQUAL "x86_64")
  message(FATAL_ERROR "The stand-in toolchain builds for ANDROID_ABI=x86_64 only, not ${ANDROID_ABI}")
endif()
if(NOT IS_DIRECTORY "${ANDROID_TOOLCHAIN_ROOT}/sysroot/usr/lib/${ANDROID_TOOLCHAIN_NAME}/${ANDROID_PLATFORM_LEVEL}")
  message(FATAL_ERROR "The stand-in toolchain has no stub libraries for API level ${ANDROID_PLATFORM_LEVEL}")
endif()
if(NOT ANDROID_STL STREQUAL "c++_static")
  message(FATAL_ERROR "The stand-in toolchain stands in for ANDROID_STL=c++_static only, not ${ANDROID_STL}")
endif()

set(ANDROID TRUE)
set(CMAKE_SYSTEM_NAME Android)
set(CMAKE_SYSTEM_VERSION 1)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_ANDROID_ARCH_ABI x86_64)

set(CMAKE_SYSROOT "${ANDROID_TOOLCHAIN_ROOT}/sysroot")
set(ANDROID_LLVM_TRIPLE x86_64-none-linux-android${ANDROID_PLATFORM_LEVEL})
foreach(lang C CXX ASM)
  set(CMAKE_${lang}_COMPILER_TARGET ${ANDROID_LLVM_TRIPLE})
endforeach()
set(CMAKE_C_COMPILER "${ANDROID_TOOLCHAIN_ROOT}/bin/clang")
set(CMAKE_CXX_COMPILER "${ANDROID_TOOLCHAIN_ROOT}/bin/clang++")
set(CMAKE_ASM_COMPILER "${ANDROID_TOOLCHAIN_ROOT}/bin/clang")
foreach(tool AR RANLIB NM STRIP OBJCOPY READELF)
  string(TOLOWER ${tool} name)
  set(CMAKE_${tool} "${ANDROID_TOOLCHAIN_ROOT}/bin/llvm-${name}" CACHE FILEPATH "llvm-${name}")
endforeach()

# The NDK's compile flags, without -no-canonical-prefixes: the stand-in's
# clang is a link to Debian's, which finds its own headers only by its real
# path.
foreach(lang C CXX ASM)
  string(APPEND CMAKE_${lang}_FLAGS_INIT
    " -DANDROID -fdata-sections -ffunction-sections -funwind-tables -fstack-protector-strong"
    " -D_FORTIFY_SOURCE=2 -Wformat -Werror=format-security")
endforeach()

# The NDK's link flags, with two differences: no default libraries, since
# the driver would ask for compiler-rt's Android builtins, which Debian does
# not ship (libc, libm and libdl are named instead, after everything else),
# and unresolved symbols as warnings, for the C++ runtime (see above).
foreach(kind SHARED MODULE EXE)
  string(APPEND CMAKE_${kind}_LINKER_FLAGS_INIT
    " -fuse-ld=lld -nodefaultlibs -Wl,--build-id=sha1 -Wl,--no-undefined-version"
    " -Wl,--warn-unresolved-symbols -Qunused-arguments")
endforeach()
foreach(lang C CXX)
  set(CMAKE_${lang}_STANDARD_LIBRARIES_INIT "-lc -lm -ldl")
endforeach()

# The stand-in has crt files for shared libraries only, so the compiler
# checks build static libraries instead of programs.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

list(APPEND CMAKE_FIND_ROOT_PATH "${ANDROID_NDK}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
