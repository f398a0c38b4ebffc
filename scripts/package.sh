#!/usr/bin/env bash
# Builds the Debian packages of Ocelix into ./packages:
#   ocelix_<version>_amd64.deb  from ./build       (native)
#   ocelix_<version>_arm64.deb  from ./build-arm64 (cross, see build-arm64.sh)
# and checks both with lintian.
#
#   scripts/package.sh [amd64] [arm64]      (default: both)
#
# The arm64 package's library Depends are written by hand in
# packaging/library-depends (dpkg-shlibdeps cannot read the arm64 root); they
# must equal what dpkg-shlibdeps computes for the native package, so the amd64
# package is made first and the two lists are compared.
set -euo pipefail
cd "$(dirname "$0")/.."

architectures=("$@")
if [ ${#architectures[@]} -eq 0 ]; then
  architectures=(amd64 arm64)
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi
if ! command -v lintian >/dev/null || ! command -v fakeroot >/dev/null || ! command -v dpkg-shlibdeps >/dev/null; then
  "${SUDO[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y --no-install-recommends lintian fakeroot dpkg-dev
fi

export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
mkdir -p packages

# The library Depends listed for the cross build, one entry a line.
listed_depends() {
  tr ',' '\n' < packaging/library-depends | sed 's/^ *//; s/ *$//' | grep -v '^$' | sort
}

# Prints the Depends field of a package without adduser, one entry a line.
library_depends() {
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/^ *//; s/ *$//' | grep -v '^adduser' | sort
}

# Builds the package of one build tree and checks it with lintian.
package_tree() {
  local tree="$1"
  shift
  # An existing tree keeps its settings; only the install prefix is set.
  local settings=(-DCMAKE_INSTALL_PREFIX=/usr)
  if [ ! -f "$tree/CMakeCache.txt" ]; then
    settings+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DOCELIX_WERROR=ON "$@")
  fi
  cmake -S . -B "$tree" "${settings[@]}" >/dev/null
  cmake --build "$tree" -j"${OCELIX_JOBS:-2}"
  (cd "$tree" && cpack -G DEB -B "$PWD/_packages" >/dev/null)
  local deb
  deb="$(ls -t "$tree"/_packages/ocelix_*.deb | head -n 1)"
  cp "$deb" packages/
  deb="packages/$(basename "$deb")"
  echo "== $deb ($(du -h "$deb" | cut -f1), installed $(dpkg-deb -f "$deb" Installed-Size) KiB)"
  dpkg-deb -f "$deb" Package Version Architecture Depends
  # Errors fail the build; warnings are shown.
  lintian --fail-on error "$deb"
  built_deb="$deb"
}

for arch in "${architectures[@]}"; do
  case "$arch" in
    amd64)
      package_tree build
      if ! diff <(library_depends "$built_deb") <(listed_depends); then
        echo "packaging/library-depends differs from what dpkg-shlibdeps computes for the native package (above: < computed, > listed)" >&2
        exit 1
      fi
      ;;
    arm64)
      ./scripts/arm64-sysroot.sh build-arm64/sysroot
      package_tree build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake
      ;;
    *)
      echo "Unknown architecture $arch (amd64 or arm64)" >&2
      exit 2
      ;;
  esac
done
