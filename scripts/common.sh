# Helpers the scripts share; sourced from the project root, not run.

# Installs those of the given Debian packages that are missing (with sudo
# when not run as root).
install_missing() {
  local missing=() pkg
  for pkg in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done
  if [ ${#missing[@]} -eq 0 ]; then
    return 0
  fi
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
}

# Prints this machine's own apt sources file (deb822 or one-line style, or
# OCELIX_APT_SOURCES), which mmdebstrap takes as its mirror, so no archive
# host is written into the project. Fails when there is none.
apt_sources_file() {
  local candidate
  for candidate in "${OCELIX_APT_SOURCES:-}" /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
    if [ -n "$candidate" ] && [ -s "$candidate" ]; then
      echo "$candidate"
      return 0
    fi
  done
  echo "No apt sources file found; set OCELIX_APT_SOURCES to one" >&2
  return 1
}
