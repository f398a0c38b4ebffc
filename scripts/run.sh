#!/usr/bin/env bash
# Installs the dependencies, builds Ocelix and runs it on its default settings.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec ./build/visionapp/ocelix "$@"
