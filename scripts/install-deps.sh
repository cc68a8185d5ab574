#!/usr/bin/env bash
# Installs the Debian packages that are missing: by default what building and running Tomarel need;
# --package adds what `make package` needs; --test adds what the tests, sanitizers, fuzzers,
# benchmarks, cross builds and packaging checks need (the packaging tools included).
# --cross ARCH (aarch64 or s390x) installs instead only what `make cross ARCH=...` and its tests need:
# the cross compiler, qemu-user to run its programs and GoogleTest's sources to build for it.
# --bench adds what bench/formats.py and bench/peers.py time tomarel-cli against: the peers (vips,
# Pillow, OpenCV), TurboJPEG for the JPEG floor program, and the photograph the formats are timed on.
# --list prints the packages of the chosen mode and installs nothing.
set -euo pipefail

usage() { echo "Usage: scripts/install-deps.sh [--package | --test | --bench | --cross aarch64|s390x] [--list]"; }

package_mode=0
test_mode=0
bench_mode=0
list_only=0
cross=
while [ $# -gt 0 ]; do
  case "$1" in
    --package) package_mode=1 ;;
    --test) test_mode=1; package_mode=1 ;;
    --bench) bench_mode=1 ;;
    --cross)
      [ $# -ge 2 ] || { usage >&2; exit 2; }
      cross=$2
      shift
      ;;
    --list) list_only=1 ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done

# Building and running. qt6-base-dev brings the Qt libraries, moc/rcc and the xcb platform plugin;
# the window's Japanese and English standard buttons come from Qt's translations.
packages=(
  g++ make cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-translations-l10n
  libspng-dev libjpeg62-turbo-dev libwebp-dev libtiff-dev zlib1g-dev
)

if [ -n "$cross" ]; then
  case "$cross" in
    aarch64 | s390x) ;;
    *) echo "install-deps: no cross build for '$cross' (aarch64 or s390x)" >&2; exit 2 ;;
  esac
  packages=(make cmake ninja-build "g++-$cross-linux-gnu" qemu-user googletest)
fi

# CPack's shlibdeps runs dpkg-shlibdeps and file.
if [ "$package_mode" -eq 1 ]; then
  packages+=(dpkg-dev file)
fi

if [ "$test_mode" -eq 1 ]; then
  packages+=(
    # unit tests, benchmarks; libFuzzer and the sanitizers' runtimes
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    # the window under a real X server and window manager, with a Japanese font for its texts
    xvfb xauth openbox xdotool x11-utils fonts-ipafont-gothic
    # the Python module and its Dask runner
    pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
    # cross builds, run under emulation
    g++-aarch64-linux-gnu g++-s390x-linux-gnu qemu-user
    # checks of the package and its metadata
    lintian appstream desktop-file-utils man-db
    # the shells whose completion files are tested
    bash-completion zsh fish
  )
fi

if [ "$bench_mode" -eq 1 ]; then
  packages+=(libvips-tools python3-pil python3-opencv python3-numpy libturbojpeg0-dev mate-backgrounds)
fi

if [ "$list_only" -eq 1 ]; then
  printf '%s\n' "${packages[@]}"
  exit 0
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
# Another apt run on the same machine holds the lock for a while; wait for it instead of failing.
apt=(apt-get -qq -o DPkg::Lock::Timeout=600)
"${sudo[@]}" "${apt[@]}" update
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
