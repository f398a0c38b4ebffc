#!/usr/bin/env bash
# Installs the Debian 12 packages Ocelix needs to build, run and test.
# Safe to run again: it installs only what is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake make pkg-config
  libgrpc++-dev protobuf-compiler-grpc libprotobuf-dev protobuf-compiler
  libopencv-dev libtinyxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev
  chromium chromium-driver python3-selenium
)

cd "$(dirname "$0")/.."
source scripts/common.sh
install_missing "${PACKAGES[@]}"
