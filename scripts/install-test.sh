#!/usr/bin/env bash
# Installs a built Ocelix package into a fresh Debian 12 root and checks it as
# an integrator would meet it:
#   - the files, the service user and the unit (systemd-analyze verify);
#   - the installed ocelix, started the way the unit starts it (state folder
#     seeded by the unit's own ExecStartPre, address from /etc/default/ocelix),
#     against the installed ocelix-robot-sim: on the site default it starts,
#     publishes its screen and answers "Object_detection" failed "not
#     calibrated" with found 0; on the shipped sample (calibrated, simulation)
#     it answers a call with a found part; it stops with status 0 on SIGTERM;
#   - an upgrade keeps an edited rcapp.xml, taught pictures and an edited
#     /etc/default/ocelix, and a restart brings back only missing defaults;
#   - remove keeps the operator's files, purge then leaves nothing behind.
#
#   scripts/install-test.sh packages/ocelix_<version>_<arch>.deb
#   scripts/install-test.sh --prepare     (only makes the cached root, see below)
#
# The root is an amd64 Debian 12 made once by mmdebstrap from this machine's
# own apt sources and cached as build/install-root/debian12.tar; every run
# unpacks a new copy. An arm64 package goes into the same root with arm64 as
# a foreign architecture (its libraries come from the archive as :arm64) and
# its programs run under qemu-aarch64-static, since this kernel cannot run
# arm64 maintainer scripts or programs by itself. Run as root.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

if [ $# -ne 1 ] || { [ "$1" != --prepare ] && [ ! -f "$1" ]; }; then
  echo "usage: $0 PACKAGE.deb | --prepare" >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "The install test needs root (chroot, mounts)." >&2
  exit 2
fi

# Mounts made below vanish with this private mount namespace.
if [ -z "${OCELIX_INSTALL_TEST_NS:-}" ]; then
  export OCELIX_INSTALL_TEST_NS=1
  exec unshare --mount --propagation private -- "$0" "$@"
fi

readonly CACHE="$PWD/build/install-root"
readonly TARBALL="$CACHE/debian12.tar"
started=$(date +%s)

for tool in mmdebstrap; do
  if ! command -v "$tool" >/dev/null; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
  fi
done
fail() {
  echo "INSTALL TEST FAILED (${ARCH:-root}): $*" >&2
  exit 1
}
step() { echo "== $(( $(date +%s) - started )) s: $*"; }
in_root() { chroot "$ROOT" "$@"; }

# --- the fresh root ---------------------------------------------------------
if [ ! -s "$TARBALL" ]; then
  apt_sources="$(apt_sources_file)" || fail "no apt sources file found"
  step "making the Debian 12 root once ($TARBALL)"
  mkdir -p "$CACHE"
  mmdebstrap --quiet --format=tar --variant=minbase --include=systemd,adduser,init-system-helpers \
    bookworm "$TARBALL.partial" "$apt_sources"
  mv "$TARBALL.partial" "$TARBALL"
fi
if [ "$1" = --prepare ]; then
  exit 0
fi

readonly DEB="$(realpath "$1")"
readonly ARCH="$(dpkg-deb -f "$DEB" Architecture)"
readonly ROOT="$CACHE/root-$ARCH"
# Each architecture keeps its own downloads, so that both tests can run at once.
readonly ARCHIVES="$CACHE/apt-archives-$ARCH"
if [ "$ARCH" = arm64 ] && ! command -v qemu-aarch64-static >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends qemu-user-static
fi
rm -rf "$ROOT"
mkdir -p "$ROOT" "$ARCHIVES/partial"
tar -xf "$TARBALL" -C "$ROOT"
mount --rbind /dev "$ROOT/dev"
mount -t proc proc "$ROOT/proc"
# Downloaded packages are kept between runs; the root itself is new.
mount --bind "$ARCHIVES" "$ROOT/var/cache/apt/archives"
cp "$DEB" "$ROOT/tmp/ocelix.deb"
# A throw-away root needs no fsync after every file.
echo force-unsafe-io > "$ROOT/etc/dpkg/dpkg.cfg.d/ocelix-test-unsafe-io"

emulator=""
if [ "$ARCH" = arm64 ]; then
  in_root dpkg --add-architecture arm64
  cp /usr/bin/qemu-aarch64-static "$ROOT/usr/bin/"
  emulator="/usr/bin/qemu-aarch64-static "
fi
export DEBIAN_FRONTEND=noninteractive
step "installing the package's dependencies"
in_root apt-get -qq update

# The libraries first, so that what the package itself leaves behind can be
# told apart from its dependencies.
depends="$(dpkg-deb -f "$DEB" Depends)"
if [ "$ARCH" = arm64 ]; then
  depends="$(echo "$depends" | sed -E 's/(lib[^ ,]+)/\1:arm64/g')"
fi
in_root apt-get -qq -y --no-install-recommends satisfy "$depends" >/dev/null

# Everything in the root but the package manager's own records and caches.
snapshot() {
  (cd "$ROOT" && find . -xdev \
    \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
       -o -path ./var/cache -o -path ./var/log -o -path ./var/lib/apt -o -path ./var/lib/dpkg \) -prune \
    -o -print | sort)
}
snapshot > "$CACHE/before-$ARCH.txt"

# --- install ----------------------------------------------------------------
step "installing $(basename "$DEB")"
in_root apt-get -qq -y --no-install-recommends install /tmp/ocelix.deb >/dev/null
for file in /usr/bin/ocelix /usr/bin/ocelix-robot-sim /usr/share/ocelix/rcapp.xml /usr/share/ocelix/Data/NoCamera.bmp \
            /usr/share/ocelix/sample/rcapp.xml /usr/share/ocelix/sample/Data/SimPic.bmp \
            /lib/systemd/system/ocelix.service /etc/default/ocelix /usr/share/doc/ocelix/copyright; do
  [ -f "$ROOT$file" ] || fail "$file is missing"
done
# The service starts from the site default, never from the sample.
[ ! -e "$ROOT/usr/share/ocelix/Data/SimPic.bmp" ] || fail "the sample picture is among the service's defaults"
[ -x "$ROOT/usr/bin/ocelix" ] || fail "/usr/bin/ocelix is not executable"
user="$(in_root getent passwd ocelix)" || fail "no user ocelix"
case "$user" in
  *:/var/lib/ocelix:/usr/sbin/nologin) ;;
  *) fail "user ocelix is not a system user with home /var/lib/ocelix: $user" ;;
esac
[ "$(in_root id -u ocelix)" -lt 1000 ] || fail "ocelix is not a system user"
[ -L "$ROOT/etc/systemd/system/multi-user.target.wants/ocelix.service" ] || fail "the service is not enabled"
step "systemd-analyze verify"
in_root systemd-analyze verify /lib/systemd/system/ocelix.service || fail "systemd-analyze verify"

# --- run as the unit runs it --------------------------------------------------
unit_value() { sed -n "s/^$1=//p" "$ROOT/lib/systemd/system/ocelix.service"; }
readonly PORT="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
sed -i "s/^OCELIX_ROBOT_CONTROL=.*/OCELIX_ROBOT_CONTROL=127.0.0.1:$PORT/" "$ROOT/etc/default/ocelix"

# What StateDirectory= and ExecStartPre= do when the service starts.
start_pre() {
  install -d -m 0750 -o "$(in_root id -u ocelix)" -g "$(in_root id -g ocelix)" "$ROOT/var/lib/ocelix"
  in_root setpriv --reuid=ocelix --regid=ocelix --init-groups sh -c "$(unit_value ExecStartPre)"
}

wait_for() { # FILE TEXT SECONDS
  local until=$(( $(date +%s) + $3 ))
  while ! grep -qF -- "$2" "$1" 2>/dev/null; do
    [ "$(date +%s)" -lt "$until" ] || return 1
    sleep 0.5
  done
}

app_pid=""
sim_pid=""
stop_programs() {
  for pid in $app_pid $sim_pid; do
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  app_pid=""
  sim_pid=""
}
trap stop_programs EXIT

# Starts the installed programs; the simulator calls "Object_detection" every 2 s.
start_programs() {
  start_pre
  chroot "$ROOT" sh -c "exec ${emulator}/usr/bin/ocelix-robot-sim --listen 127.0.0.1:$PORT --call-every 2" > "$CACHE/sim-$ARCH.log" 2>&1 &
  sim_pid=$!
  chroot "$ROOT" setpriv --reuid=ocelix --regid=ocelix --init-groups sh -c \
    ". /etc/default/ocelix; cd /var/lib/ocelix && exec ${emulator}$(unit_value ExecStart)" > "$CACHE/app-$ARCH.log" 2>&1 &
  app_pid=$!
}

show_logs() { cat "$CACHE/sim-$ARCH.log" "$CACHE/app-$ARCH.log" >&2; }

# Stops the app as systemd does and expects status 0, then the simulator.
stop_app() {
  kill -TERM "$app_pid"
  local status=0
  wait "$app_pid" || status=$?
  app_pid=""
  [ "$status" -eq 0 ] || { show_logs; fail "ocelix ended with status $status on SIGTERM"; }
  stop_programs
}

step "a fresh install (camera 0, no camera here, not calibrated) against ocelix-robot-sim on 127.0.0.1:$PORT"
start_programs
sim_log="$CACHE/sim-$ARCH.log"
if ! wait_for "$sim_log" ' failed: not calibrated' 180; then
  show_logs
  fail "a fresh install did not answer \"Object_detection\" failed \"not calibrated\""
fi
wait_for "$sim_log" 'ui: image "shownImage"' 60 || { show_logs; fail "a fresh install published no picture"; }
grep -qF 'robot: variable "Found" = 0' "$sim_log" || { show_logs; fail "a fresh install did not write found 0"; }
if grep -qE '^function call [0-9]+ done' "$sim_log" || grep -qF 'robot: variable "P1"' "$sim_log"; then
  show_logs
  fail "a fresh install answered with a pose"
fi
grep -qF 'Not calibrated yet: ' "$CACHE/app-$ARCH.log" || { show_logs; fail "a fresh install did not say it is not calibrated"; }
grep -aE '^function call [0-9]+ failed: ' "$sim_log" | head -n 1
stop_app
[ "$(in_root stat -c %U /var/lib/ocelix/rcapp.xml)" = ocelix ] || fail "the state folder's files do not belong to ocelix"
[ ! -e "$ROOT/var/lib/ocelix/sample" ] && [ ! -e "$ROOT/var/lib/ocelix/Data/SimPic.bmp" ] ||
  fail "the service copied the sample into its state folder"

step "the shipped sample (simulation, calibrated) finds a part"
in_root setpriv --reuid=ocelix --regid=ocelix --init-groups \
  cp -R --no-preserve=ownership /usr/share/ocelix/sample/. /var/lib/ocelix/
start_programs
if ! wait_for "$sim_log" 'robot: variable "Found" = 1' 180 || ! wait_for "$sim_log" ' done' 60; then
  show_logs
  fail "no \"Object_detection\" call found a part"
fi
grep -aF 'robot: variable "P1"' "$sim_log" | head -n 1
stop_app

# --- upgrade ------------------------------------------------------------------
step "upgrading over the operator's edits"
state="$ROOT/var/lib/ocelix"
echo "<!-- edited by the operator -->" >> "$state/rcapp.xml"
printf 'taught reference' > "$state/Data/contourOrig.bmp"
printf 'another taught picture' > "$state/Data/Taught2.bmp"
echo "# operator's note" >> "$ROOT/etc/default/ocelix"
sums() { (cd "$state" && md5sum rcapp.xml Data/contourOrig.bmp Data/Taught2.bmp) && md5sum < "$ROOT/etc/default/ocelix"; }
before_upgrade="$(sums)"
newer="$CACHE/newer-$ARCH"
rm -rf "$newer"
dpkg-deb -R "$DEB" "$newer"
sed -i -E 's/^(Version: .*)$/\1+upgrade1/' "$newer/DEBIAN/control"
dpkg-deb --root-owner-group -b "$newer" "$ROOT/tmp/ocelix-newer.deb" >/dev/null
in_root apt-get -qq -y --no-install-recommends -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold \
  install /tmp/ocelix-newer.deb >/dev/null
rm -rf "$newer"
case "$(in_root dpkg-query -W -f='${Version}' ocelix)" in
  *+upgrade1) ;;
  *) fail "the upgrade did not install" ;;
esac
[ "$(sums)" = "$before_upgrade" ] || fail "the upgrade changed the operator's files"
rm "$state/Data/NoCamera.bmp"
start_pre
[ "$(sums)" = "$before_upgrade" ] || fail "a restart changed the operator's files"
cmp -s "$state/Data/NoCamera.bmp" "$ROOT/usr/share/ocelix/Data/NoCamera.bmp" || fail "a missing default did not come back"

# --- remove, purge ------------------------------------------------------------
step "remove keeps the operator's files"
in_root apt-get -qq -y remove ocelix >/dev/null
[ ! -e "$ROOT/usr/bin/ocelix" ] || fail "remove left /usr/bin/ocelix"
[ -f "$state/rcapp.xml" ] || fail "remove deleted the operator's rcapp.xml"
[ -f "$ROOT/etc/default/ocelix" ] || fail "remove deleted /etc/default/ocelix"
step "purge leaves nothing behind"
in_root apt-get -qq -y purge ocelix >/dev/null
snapshot > "$CACHE/after-$ARCH.txt"
if ! diff "$CACHE/before-$ARCH.txt" "$CACHE/after-$ARCH.txt"; then
  fail "purge left files behind (> above)"
fi

umount -R "$ROOT/dev" "$ROOT/proc" "$ROOT/var/cache/apt/archives" 2>/dev/null || true
rm -rf "$ROOT"
echo "install test passed ($ARCH, $(( $(date +%s) - started )) s)"
