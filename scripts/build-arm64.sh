#!/usr/bin/env bash
# Cross-builds Ocelix for arm64 into ./build-arm64 with warnings as errors and
# runs the whole test suite under qemu-aarch64 (extra CMake options may follow).
# The tree installs into /usr, as the arm64 package (scripts/package.sh) does.
#
# Installs the cross compiler, the emulator and mmdebstrap when missing, and
# makes the arm64 root once (build-arm64/sysroot, reused afterwards). Tests
# that start the built programs reach them through launcher scripts that exec
# them in the emulator. The browser tests are left out here (they run
# natively and under the sanitizers); `ctest --test-dir build-arm64 -L browser`
# runs them in this machine's chromium against the emulated programs.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(g++-aarch64-linux-gnu qemu-user-static mmdebstrap cmake ninja-build ccache pkg-config
  protobuf-compiler protobuf-compiler-grpc chromium chromium-driver python3-selenium)
source scripts/common.sh
install_missing "${PACKAGES[@]}"

seconds() { date +%s; }
start=$(seconds)
./scripts/arm64-sysroot.sh build-arm64/sysroot
sysroot_done=$(seconds)

# The benchmarks measure the machine they run on; under the emulator they
# would measure nothing, so the tree builds what the package and the tests use.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOCELIX_WERROR=ON -DCMAKE_INSTALL_PREFIX=/usr \
  -DOCELIX_BUILD_BENCHMARKS=OFF "$@"
cmake --build build-arm64 -j"${OCELIX_JOBS:-$(nproc)}"
build_done=$(seconds)

# The browser tests run natively and under both sanitizers; under the
# emulator they would test Chromium's patience with a slow app, not the app.
ctest --test-dir build-arm64 --output-on-failure -j"${OCELIX_JOBS:-2}" -LE browser
tests_done=$(seconds)

echo "arm64: root $((sysroot_done - start)) s, cross build $((build_done - sysroot_done)) s, emulated tests $((tests_done - build_done)) s"
