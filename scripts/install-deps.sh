#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Does nothing when they are all present already.
set -euo pipefail

packages=(
  g++ cmake make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libstb-dev libcairo2-dev librsvg2-dev libfontconfig-dev
  libsodium-dev libcurl4-openssl-dev libsndfile1-dev
  fonts-roboto-unhinted fonts-dejavu-core
  libxcb1-dev libxcb-shm0-dev libxcb-xkb-dev libxcb-xtest0-dev libxkbcommon-dev libxkbcommon-x11-dev xvfb xauth
  python3 openssl ca-certificates
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
