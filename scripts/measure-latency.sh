#!/usr/bin/env bash
# "Object_detection" call-to-answer latency of ocelix on the shipped sample,
# through the loopback robot-control simulator: p50, p90 and p99 over
# 100 calls (or the number given), for each of three rounds (or ROUNDS), each
# round once with the record of calls off and once recording every call.
# Builds the probe and the program first if needed.
set -euo pipefail
cd "$(dirname "$0")/.."
calls="${1:-100}"
rounds="${ROUNDS:-3}"
if [ ! -d build ]; then
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build build -j"$(nproc)" --target ocelix ocelix_latency_probe
for round in $(seq 1 "$rounds"); do
  echo "round $round:"
  for record in off all; do
    ./build/bench/ocelix_latency_probe "$calls" "$(pwd)/build/visionapp/ocelix" "$record"
  done
done
