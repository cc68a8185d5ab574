#!/usr/bin/env bash
# Loads tomarel-cli's completion for one shell and checks what it offers:
#   completion_test.sh bash|zsh|fish COMPLETIONS-FOLDER
# Exits 77 (skipped) when the shell is not installed.
set -euo pipefail

shell=$1
completions=$(cd "$2" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
command -v "$shell" >/dev/null || { echo "skipped: $shell is not installed"; exit 77; }

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A stand-in for the program: the completion asks it for the toners.
mkdir "$scratch/bin" "$scratch/work"
# shellcheck disable=SC2016 # the stand-in's own text
printf '#!/bin/sh\n[ "$1" = --list-presets ] && printf "sepia 117,137\\nselenium 120,130\\ncyanotype 150,100\\n"\n' \
  >"$scratch/bin/tomarel-cli"
chmod +x "$scratch/bin/tomarel-cli"
export PATH="$scratch/bin:$PATH"
cd "$scratch/work"
mkdir sub
touch a.PNG b.txt c.bmp 'd e.Jpeg' f.tif.gz g.TIFF h.webp

# The words the shell offers at the end of LINE, one a line, sorted; folders without their "/".
offers() {
  local line=$1
  # shellcheck disable=SC2016 # the other shells' own variables
  case $shell in
    bash)
      bash --norc --noprofile -c '
        source "$1"
        read -ra COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$2 COMP_POINT=${#2}
        _tomarel_cli
        printf "%s\n" "${COMPREPLY[@]}"' _ "$completions/tomarel-cli.bash" "$line"
      ;;
    zsh) zsh -f "$here/zsh_complete.zsh" "$completions" "$line" | sed 's/\\\(.\)/\1/g' ;;
    fish) fish --no-config -c 'source $argv[1]; complete -C $argv[2]' "$completions/tomarel-cli.fish" "$line" | cut -f 1 ;;
  esac | sed -e 's#/$##' -e '/^$/d' | sort -u
}

failures=0
expect() { # LINE WORD... : the offers are exactly these words
  local line=$1
  shift
  local got want
  got=$(offers "$line" | tr '\n' ' ')
  want=$(printf '%s\n' "$@" | sort -u | tr '\n' ' ')
  if [[ $got != "$want" ]]; then
    echo "FAIL $shell: '$line' offers [$got], expected [$want]"
    failures=$((failures + 1))
  fi
}
expect_among() { # LINE WORD... : the offers include these words
  local line=$1 word got
  shift
  got=$(offers "$line")
  for word in "$@"; do
    if ! grep -qxF -- "$word" <<<"$got"; then
      echo "FAIL $shell: '$line' does not offer '$word' (offers: $(tr '\n' ' ' <<<"$got"))"
      failures=$((failures + 1))
    fi
  done
}

expect 'tomarel-cli --pres' --preset
expect_among 'tomarel-cli --pre' --preset --prefix
expect_among 'tomarel-cli --' --tint --no-clobber --max-memory --list-presets --version
expect 'tomarel-cli --preset s' selenium sepia
expect 'tomarel-cli --preset ' cyanotype selenium sepia
expect 'tomarel-cli --format ' bmp jpeg png tiff webp
# Pictures in any case and folders; other files are left out.
expect 'tomarel-cli ' a.PNG c.bmp 'd e.Jpeg' g.TIFF h.webp sub
expect 'tomarel-cli --tint 1,2 c' c.bmp
expect 'tomarel-cli --out-dir ' sub

if [[ $failures -gt 0 ]]; then
  echo "$failures failed"
  exit 1
fi
echo "$shell completion: all offers as expected"
