#!/usr/bin/env bash
# Installs the Debian 12 packages Ocelix needs to build, run and test.
# Safe to run again: it installs only what is missing.
#
#   scripts/install-deps.sh          what the README's two commands need
#   scripts/install-deps.sh --ci     also what the rest of CI needs (the arm64
#                                    cross build and emulator, the Debian roots,
#                                    the packaging tools), in the same go
set -euo pipefail

PACKAGES=(
  g++ cmake make ninja-build ccache pkg-config
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libopencv-dev libtinyxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev
  chromium chromium-driver python3-selenium
)
CI_PACKAGES=(
  g++-aarch64-linux-gnu qemu-user-static mmdebstrap
  lintian fakeroot dpkg-dev
)

cd "$(dirname "$0")/.."
source scripts/common.sh
if [ "${1:-}" = --ci ]; then
  PACKAGES+=("${CI_PACKAGES[@]}")
fi
install_missing "${PACKAGES[@]}"
