#!/usr/bin/env bash
# Runs a cross-built tomarel-cli (under its emulator) and the native one on the same inputs and
# compares what they write byte for byte, and how they exit: every BMP in resources/ and tests/data/,
# every file of the BMP suite, and resize probes on which double arithmetic would give other bytes
# than 80-bit extended (blends of 3 and 4 samples enlarged to 73, where rounding decides often).
# Usage: tests/cross/compare-cli.sh NATIVE_CLI CROSS_CLI EMULATOR [EMULATOR_ARGS...]
# The suite is TOMAREL_TEST_DATA_DIR/bmpsuite: from the environment, else from the cache of the
# native program's build (the CMake variable of that name).
set -euo pipefail

if [ $# -lt 3 ]; then
    sed -n '2,8s/^# \{0,1\}//p' "$0" >&2
    exit 2
fi
native=$1
cross=$2
shift 2
emulator=("$@")
root=$(cd "$(dirname "$0")/../.." && pwd)
data=${TOMAREL_TEST_DATA_DIR:-}
cache=$(dirname "$native")/../../CMakeCache.txt
if [ -z "$data" ] && [ -f "$cache" ]; then
    data=$(sed -n 's/^TOMAREL_TEST_DATA_DIR:[A-Z]*=//p' "$cache")
fi
suite=${data:-/nonexistent}/bmpsuite
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

inputs=()
while IFS= read -r -d '' file; do inputs+=("$file"); done \
    < <(find "$root/resources" "$root/tests/data" -name '*.bmp' -type f -print0 | sort -z)
if [ -d "$suite" ]; then
    while IFS= read -r -d '' file; do inputs+=("$file"); done < <(find "$suite" -name '*.bmp' -type f -print0 | sort -z)
else
    echo "compare-cli: no BMP suite at $suite; comparing without it"
fi

# Probe pictures, made once by the native program from the sample: a few samples wide or high.
sample=$root/resources/sample.bmp
"$native" --no-tone --resize 4x120 -o "$work/probe-4x120.bmp" "$sample"
"$native" --no-tone --resize 400x3 -o "$work/probe-400x3.bmp" "$sample"
"$native" --no-tone --resize 5x4 -o "$work/probe-5x4.bmp" "$sample"

runs=() # "options|input"
for input in "${inputs[@]}"; do
    runs+=("|$input" "--tint 30,200 --resize 61x37|$input" "--no-tone --resize 257x191|$input")
done
runs+=("--resize 73x120|$work/probe-4x120.bmp" "--resize 400x73|$work/probe-400x3.bmp"
       "--no-tone --resize 49x73|$work/probe-5x4.bmp" "--resize 73x73|$work/probe-5x4.bmp")

passed=0
failed=0
for run in "${runs[@]}"; do
    options=${run%%|*}
    input=${run#*|}
    read -r -a words <<< "$options"
    set +e
    "$native" "${words[@]}" -o "$work/native.bmp" "$input" 2> "$work/native.err"
    nativeStatus=$?
    "${emulator[@]}" "$cross" "${words[@]}" -o "$work/cross.bmp" "$input" 2> "$work/cross.err"
    crossStatus=$?
    set -e
    problem=
    if [ $nativeStatus -ne $crossStatus ]; then
        problem="exit status $crossStatus, native $nativeStatus"
    elif ! cmp -s "$work/native.err" "$work/cross.err"; then
        problem="other messages: $(head -c 200 "$work/cross.err") / native: $(head -c 200 "$work/native.err")"
    elif [ $nativeStatus -eq 0 ] && ! cmp -s "$work/native.bmp" "$work/cross.bmp"; then
        problem="$( (cmp -l "$work/native.bmp" "$work/cross.bmp" || true) | wc -l) bytes differ"
    fi
    if [ -n "$problem" ]; then
        failed=$((failed + 1))
        echo "DIFFERENT: ${options:-(defaults)} ${input#"$root"/}: $problem"
    else
        passed=$((passed + 1))
    fi
    rm -f "$work/native.bmp" "$work/cross.bmp"
done
echo "compare-cli: ${#inputs[@]} inputs and 4 probes, $(basename "$cross") against $(basename "$native")"
echo "$passed passed, $failed failed"
[ $failed -eq 0 ]
