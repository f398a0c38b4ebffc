#!/usr/bin/env bash
# Installs the dependencies, builds Ocelix and runs it on its default settings.
# The app runs inside ./run, which holds its own copy of the configuration and
# of the pictures; files already there are the user's and are never replaced.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh

mkdir -p run/Data
if [ ! -e run/rcapp.xml ]; then
  cp rcapp.xml run/rcapp.xml
fi
if [ -d Data ]; then
  while IFS= read -r -d '' file; do
    relative="${file#Data/}"
    if [ ! -e "run/Data/$relative" ]; then
      mkdir -p "$(dirname "run/Data/$relative")"
      cp "$file" "run/Data/$relative"
    fi
  done < <(find Data -type f -print0)
fi

cd run
exec ../build/visionapp/ocelix "$@"
