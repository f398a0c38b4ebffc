#!/usr/bin/env bash
# Configures and builds Ocelix into ./build (extra CMake options may follow).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOCELIX_WERROR=ON "$@"
cmake --build build -j"$(nproc)"
