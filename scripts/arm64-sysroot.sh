#!/usr/bin/env bash
# Makes the arm64 Debian 12 root that the cross build compiles, links and runs
# its tests against: the project's -dev packages for arm64, unpacked (not
# configured) by mmdebstrap, then repaired so a compiler and the emulator can
# use it from outside.
#
#   scripts/arm64-sysroot.sh [DIR]     (default: build-arm64/sysroot)
#
# An existing DIR is reused as it is; remove it to make a new one. The archive
# is whatever this machine's apt is configured for: its own sources file is
# handed to mmdebstrap, so no archive host is written here.
set -euo pipefail
cd "$(dirname "$0")/.."

readonly SYSROOT="$(realpath -m "${1:-build-arm64/sysroot}")"
readonly PACKAGES=(
  libc6-dev libstdc++-12-dev
  libgrpc++-dev libprotobuf-dev
  libopencv-dev libtinyxml2-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev nlohmann-json3-dev
)

if [ -e "$SYSROOT/.complete" ]; then
  echo "arm64 root: reusing $SYSROOT"
  exit 0
fi

source scripts/common.sh
apt_sources="$(apt_sources_file)"

partial="$SYSROOT.partial"
rm -rf "$partial"
mkdir -p "$(dirname "$SYSROOT")"
echo "arm64 root: unpacking ${PACKAGES[*]} into $SYSROOT (from $apt_sources)"
include="$(IFS=,; echo "${PACKAGES[*]}")"
mmdebstrap --quiet --variant=extract --architectures=arm64 \
  --include="$include" bookworm "$partial" "$apt_sources"

# Absolute links (libfoo.so -> /lib/aarch64-linux-gnu/libfoo.so.1) would point
# into the build machine; make them relative so they stay inside the root.
while IFS= read -r -d '' link; do
  target="$(readlink "$link")"
  relative="$(realpath -m --relative-to="$(dirname "$link")" "$partial$target")"
  ln -sfn "$relative" "$link"
done < <(find "$partial" -type l -lname '/*' -print0)

# Maintainer scripts did not run, so the alternatives that provide the
# generic BLAS and LAPACK names OpenCV links against are missing.
libdir="$partial/usr/lib/aarch64-linux-gnu"
for name in libblas.so.3 liblapack.so.3 libblas.so liblapack.so; do
  if [ ! -e "$libdir/$name" ]; then
    provider="$(find "$libdir" -mindepth 2 -name "$name" | sort | head -n 1)"
    if [ -n "$provider" ]; then
      ln -sfn "${provider#"$libdir/"}" "$libdir/$name"
    fi
  fi
done

# gRPC's CMake package insists that its code generators exist beside it; the
# build runs the build machine's own ones.
for plugin in /usr/bin/grpc_*_plugin; do
  ln -sfn "$plugin" "$partial/usr/bin/$(basename "$plugin")"
done

touch "$partial/.complete"
rm -rf "$SYSROOT"
mv "$partial" "$SYSROOT"
echo "arm64 root ready: $(du -sh "$SYSROOT" | cut -f1) in $SYSROOT"
