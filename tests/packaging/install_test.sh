#!/usr/bin/env bash
# Builds the Debian package (make package), fails on any lintian error, installs it into this
# machine with apt-get, checks what a user then has, and removes it again. Installing needs root;
# as another user the test stops after lintian.
set -euo pipefail
cd "$(dirname "$0")/../.."

log=$(mktemp)
make --no-print-directory package >"$log" 2>&1 || { cat "$log"; rm -f "$log"; exit 1; }
deb=$(tail -n 1 "$log")
rm -f "$log"
[[ -f $deb ]] || { echo "FAIL: make package did not end with the path of a package: $deb"; exit 1; }
echo "package: $deb"

# Lintian's own exit status fails on errors only; warnings and notes are shown.
lintian --fail-on error --display-info "$deb"

if [[ $(id -u) -ne 0 ]]; then
  echo "skipped: installing the package needs root"
  exit 0
fi
if dpkg-query -W -f='${Status}' tomarel 2>/dev/null | grep -q "install ok installed"; then
  echo "skipped: a tomarel package is installed already; remove it (apt-get remove tomarel) to run this test"
  exit 0
fi

scratch=$(mktemp -d)
apt=(apt-get -y -qq -o DPkg::Lock::Timeout=600 -o Dpkg::Use-Pty=0)
installed() { dpkg-query -W -f='${Status}' tomarel 2>/dev/null | grep -q "install ok installed"; }
cleanup() {
  if installed; then DEBIAN_FRONTEND=noninteractive "${apt[@]}" remove tomarel >/dev/null 2>&1 || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT
# apt's output goes to a file: a closed pipe must not stop dpkg halfway.
apt_run() {
  DEBIAN_FRONTEND=noninteractive "${apt[@]}" "$@" >"$scratch/apt.log" 2>&1 || { cat "$scratch/apt.log"; return 1; }
}
apt_run install --no-install-recommends "$deb"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

version=$(dpkg-deb -f "$deb" Version)
reply=$(/usr/bin/tomarel-cli --version) || fail "tomarel-cli --version failed"
[[ $reply == *"$version"* ]] || fail "tomarel-cli --version says '$reply', the package is $version"

/usr/bin/tomarel-cli -o "$scratch/toned.bmp" resources/sample.bmp || fail "tomarel-cli did not tone the sample"
[[ -s $scratch/toned.bmp ]] || fail "tomarel-cli wrote no picture"

for page in tomarel tomarel-cli; do
  path=$(man -w "$page") || fail "man -w $page finds no manual page"
  [[ ${path:-} == /usr/share/man/man1/$page.1.gz ]] || fail "man -w $page gives '${path:-}'"
done

share=/usr/share
for file in \
  bash-completion/completions/tomarel-cli zsh/vendor-completions/_tomarel-cli \
  fish/vendor_completions.d/tomarel-cli.fish applications/io.github.tomarel.Tomarel.desktop \
  metainfo/io.github.tomarel.Tomarel.metainfo.xml icons/hicolor/scalable/apps/io.github.tomarel.Tomarel.svg \
  icons/hicolor/48x48/apps/io.github.tomarel.Tomarel.png icons/hicolor/128x128/apps/io.github.tomarel.Tomarel.png \
  icons/hicolor/256x256/apps/io.github.tomarel.Tomarel.png doc/tomarel/copyright doc/tomarel/changelog.gz; do
  [[ -s $share/$file ]] || fail "$share/$file is missing"
done

# What the menu runs, and what the package ships as metadata (the build's filled-in metainfo).
exec=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' $share/applications/io.github.tomarel.Tomarel.desktop)
command -v "$exec" >/dev/null || fail "the desktop entry runs '$exec', which is not on PATH"
tests/packaging/metadata_test.sh desktop $share/applications/io.github.tomarel.Tomarel.desktop || fail "desktop entry"
tests/packaging/metadata_test.sh metainfo $share/metainfo/io.github.tomarel.Tomarel.metainfo.xml || fail "metainfo"

# bash-completion finds the file by the command's name.
if [[ -f $share/bash-completion/bash_completion ]]; then
  bash --norc --noprofile -c "source $share/bash-completion/bash_completion; _completion_loader tomarel-cli; complete -p tomarel-cli" |
    grep -q _tomarel_cli || fail "bash-completion does not load the completion of tomarel-cli"
fi

# The window starts on a real X server with the platform plugin the package depends on, and is
# still running when it is stopped.
if command -v xvfb-run >/dev/null; then
  status=0
  xvfb-run -a -s "-screen 0 800x600x24" env QT_QPA_PLATFORM=xcb timeout 3 /usr/bin/tomarel "$PWD/resources/sample.bmp" || status=$?
  [[ $status -eq 124 ]] || fail "tomarel ended with status $status instead of running until stopped"
fi

apt_run remove tomarel
[[ ! -e /usr/bin/tomarel-cli ]] || fail "removing the package left /usr/bin/tomarel-cli"

[[ $failures -eq 0 ]] || { echo "$failures failed"; exit 1; }
echo "package installed, checked and removed: all as expected"
