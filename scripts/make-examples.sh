#!/usr/bin/env bash
# Makes the README's example pictures with tomarel-cli itself: a grey ramp toned with every built-in
# toner, a split tone and three strengths, and the sample picture before and after.
#   scripts/make-examples.sh [BUILD]        default build/release; writes docs/examples/*.png
set -euo pipefail
cd "$(dirname "$0")/.."
cli=${1:-build/release}/src/cli/tomarel-cli
out=docs/examples
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A 256 x 32 grey ramp, black on the left, as a 24-bit BMP.
python3 - "$work/ramp.bmp" <<'PY'
import struct, sys
width, height = 256, 32
row = bytes(v for x in range(width) for v in (x, x, x))
header = b"BM" + struct.pack("<IHHI", 54 + len(row) * height, 0, 0, 54)
info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(row) * height, 2835, 2835, 0, 0)
open(sys.argv[1], "wb").write(header + info + row * height)
PY

"$cli" --no-tone --format png -o "$out/ramp.png" "$work/ramp.bmp"
"$cli" --list-presets | while read -r name pair; do
  "$cli" -q --preset "$name" --format png -o "$out/ramp-$name.png" "$work/ramp.bmp"
done
"$cli" -q --split 150,112:104,138 --format png -o "$out/ramp-split.png" "$work/ramp.bmp"
for strength in 25 50 100; do
  "$cli" -q --strength "$strength" --format png -o "$out/ramp-strength-$strength.png" "$work/ramp.bmp"
done
"$cli" -q --no-tone --format png -o "$out/sample-before.png" resources/sample.bmp
"$cli" -q --format png -o "$out/sample-after.png" resources/sample.bmp
ls "$out"
