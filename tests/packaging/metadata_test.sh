#!/usr/bin/env bash
# Checks of the files that an installed Tomarel carries beside its programs. One check a call:
#   metadata_test.sh metainfo METAINFO            appstreamcli finds no error and no warning
#   metadata_test.sh desktop DESKTOP-ENTRY        desktop-file-validate says nothing
#   metadata_test.sh options TOMAREL-CLI SOURCES  every option of --help is in the manual page and
#                                                 in each completion; the manual pages format cleanly
#   metadata_test.sh versions VERSION METAINFO SOURCES
#                                                 metainfo, changelog and manual pages name VERSION
# Exits 77 (skipped) when the tool a check needs is not installed.
set -euo pipefail

need() { command -v "$1" >/dev/null || { echo "skipped: $1 is not installed"; exit 77; }; }
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
failures=0

case $1 in
  metainfo)
    need appstreamcli
    file=$2
    if grep -n '@[A-Z_]*@' "$file"; then
      fail "$file has values the build did not fill in"
    fi
    report=$(appstreamcli validate --no-net "$file" 2>&1) || fail "appstreamcli validate failed"
    if grep -E '^[EW]: ' <<<"$report"; then
      fail "appstreamcli reports errors or warnings"
    fi
    echo "$report"
    ;;

  desktop)
    need desktop-file-validate
    report=$(desktop-file-validate "$2" 2>&1) || fail "desktop-file-validate failed"
    [[ -z $report ]] || fail "desktop-file-validate says: $report"
    ;;

  options)
    cli=$2 sources=$3
    # Every option word of --help: a dash right after a space, comma or bracket, then a letter;
    # the examples at the end also show other programs' options (find -print0), so they are left out.
    mapfile -t options < <("$cli" --help | sed '/^Examples:/,$d' | grep -oE '(^|[][ ,|])--?[A-Za-z][A-Za-z0-9-]*' |
      sed 's/^[][ ,|]//' | sort -u)
    [[ ${#options[@]} -gt 3 ]] || fail "found no options in '$cli --help'"
    # In roff a dash is written \-.
    manual=$(sed 's/\\-/-/g' "$sources/docs/man/tomarel-cli.1")
    has() { grep -qE -- "(^|[^A-Za-z0-9-])$2([^A-Za-z0-9-]|\$)" <<<"$1"; }
    bash_file=$(<"$sources/completions/tomarel-cli.bash")
    zsh_file=$(<"$sources/completions/_tomarel-cli")
    fish_file=$(<"$sources/completions/tomarel-cli.fish")
    for option in "${options[@]}"; do
      has "$manual" "$option" || fail "tomarel-cli.1 does not describe $option"
      has "$bash_file" "$option" || fail "the bash completion lacks $option"
      has "$zsh_file" "$option" || fail "the zsh completion lacks $option"
      if [[ $option == --* ]]; then
        has "$fish_file" "-l ${option#--}" || fail "the fish completion lacks $option"
      else
        has "$fish_file" "-s ${option#-}" || fail "the fish completion lacks $option"
      fi
    done
    echo "${#options[@]} options of --help checked: ${options[*]}"
    if command -v groff >/dev/null; then
      for page in "$sources"/docs/man/*.1; do
        warnings=$(groff -man -ww -z -Tutf8 "$page" 2>&1)
        [[ -z $warnings ]] || fail "groff warns about $page: $warnings"
      done
    fi
    ;;

  versions)
    version=$2 metainfo=$3 sources=$4
    # The newest release comes first in each of them.
    released=$(grep -m1 -oP '<release version="\K[^"]+' "$metainfo")
    [[ $released == "$version" ]] || fail "the metainfo's newest release is $released, the build's version $version"
    logged=$(head -n 1 "$sources/cmake/debian/changelog" | grep -oP '^tomarel \(\K[^)]+')
    [[ $logged == "$version" ]] || fail "the changelog's newest entry is $logged, the build's version $version"
    for page in "$sources"/docs/man/*.1; do
      grep -q "^\.TH .* \"Tomarel $version\"" "$page" || fail "$page does not name Tomarel $version in .TH"
    done
    ;;

  *)
    echo "unknown check: $1" >&2
    exit 2
    ;;
esac

[[ $failures -eq 0 ]] || { echo "$failures failed"; exit 1; }
echo "$1: ok"
