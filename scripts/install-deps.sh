#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Does nothing when they are all present already: one dpkg-query answers for
# all of them, and a stamp in build/ skips even that until the package
# database or this list changes.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
stamp=$top/build/.packages-checked
status_db=/var/lib/dpkg/status
if [ -e "$stamp" ] && [ "$stamp" -nt "$status_db" ] && [ "$stamp" -nt "$0" ]; then
  exit 0
fi

packages=(
  g++ cmake make ninja-build ccache pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libstb-dev zlib1g-dev libdeflate-dev libcairo2-dev librsvg2-dev libfontconfig-dev
  libsodium-dev libcurl4-openssl-dev libssl-dev libsndfile1-dev
  fonts-roboto-unhinted fonts-dejavu-core
  libxcb1-dev libxcb-shm0-dev libxcb-xkb-dev libxcb-xtest0-dev libxkbcommon-dev libxkbcommon-x11-dev xvfb xauth
  python3 openssl ca-certificates
)

installed=" $(dpkg-query -W -f='${Package}:${db:Status-Abbrev} ' "${packages[@]}" 2>/dev/null || true) "
missing=()
for p in "${packages[@]}"; do
  [[ $installed == *" $p:ii "* ]] || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  mkdir -p "$top/build" && touch "$stamp"
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo > /dev/null; then
    echo "install-deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "install-deps: run scripts/install-deps.sh as root once (or install sudo) to install them" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
mkdir -p "$top/build" && touch "$stamp"
