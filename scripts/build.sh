#!/usr/bin/env bash
# Configures and builds Ocelix into ./build (extra CMake options may follow).
# A new tree is made with Ninja, which keeps every processor busy across
# targets; an existing tree keeps the generator it was made with.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOCELIX_WERROR=ON "$@"
cmake --build build -j"$(nproc)"
