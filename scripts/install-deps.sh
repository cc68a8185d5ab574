#!/usr/bin/env bash
# Installs the Debian packages the build, the window and the tests need, when any is missing.
# --cross ARCH (aarch64 or s390x) installs instead what `make cross ARCH=...` and its tests need:
# the cross compiler, qemu-user to run its programs and GoogleTest's sources to build for it.
set -euo pipefail

usage() { echo "Usage: scripts/install-deps.sh [--cross aarch64|s390x]"; }

cross=
while [ $# -gt 0 ]; do
  case "$1" in
    --cross)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      cross=$2
      shift 2
      ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
done

if [ -n "$cross" ]; then
  case "$cross" in
    aarch64 | s390x) ;;
    *) echo "install-deps: no cross build for '$cross' (aarch64 or s390x)" >&2; exit 2 ;;
  esac
  packages=(make cmake ninja-build "g++-$cross-linux-gnu" qemu-user googletest)
else
  packages=(
    build-essential make cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    qt6-base-dev qt6-base-dev-tools libgl-dev
    fonts-ipafont-gothic xvfb xauth
  )
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
