# Cross-builds for arm64 (aarch64) Debian 12 with Debian's cross compiler
# against an arm64 root made by scripts/arm64-sysroot.sh.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
#         [-DOCELIX_ARM64_SYSROOT=/path/to/root]    (default: <build tree>/sysroot)
#
# Libraries, headers and CMake packages come from the root only; programs
# (protoc, grpc_cpp_plugin) are the build machine's own, since they run here.
# Test programs run through qemu-aarch64 with the root as their library prefix.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

if(NOT OCELIX_ARM64_SYSROOT)
  set(OCELIX_ARM64_SYSROOT "${CMAKE_BINARY_DIR}/sysroot")
endif()
set(OCELIX_ARM64_SYSROOT "${OCELIX_ARM64_SYSROOT}" CACHE PATH "The arm64 root to build against")
# try_compile projects configure with this file again; hand the root on.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OCELIX_ARM64_SYSROOT)
if(NOT EXISTS "${OCELIX_ARM64_SYSROOT}/usr/include")
  message(FATAL_ERROR "No arm64 root at ${OCELIX_ARM64_SYSROOT}: run scripts/arm64-sysroot.sh first")
endif()

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${OCELIX_ARM64_SYSROOT}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ENV{PKG_CONFIG_SYSROOT_DIR} "${OCELIX_ARM64_SYSROOT}")
set(ENV{PKG_CONFIG_LIBDIR}
  "${OCELIX_ARM64_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${OCELIX_ARM64_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

find_program(OCELIX_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(OCELIX_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${OCELIX_QEMU_AARCH64};-L;${OCELIX_ARM64_SYSROOT}")
endif()
