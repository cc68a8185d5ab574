#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each for a while.
#   scripts/fuzz.sh [SECONDS [CODEC_SECONDS]]
# default 60 s per BMP and INI target and 30 s (at most SECONDS) per PNG, JPEG, WebP and TIFF
# target, all side by side. Corpora live in build/fuzz/corpus-<target> and grow from run to run;
# the seeds are the public BMP suite beside the project (when present), tests/data, and small
# pictures of every other format that make_seeds writes with the codec libraries. A crash stops
# its target, leaves the input as build/fuzz/crash-*, and makes the script fail.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
codec_seconds=${2:-$((seconds < 30 ? seconds : 30))}
build=build/fuzz

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTOMAREL_BUILD_FUZZ=ON -DTOMAREL_BUILD_APP=OFF -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
# The shared test pictures: the one folder the build's cache names.
suite="$(sed -n 's/^TOMAREL_TEST_DATA_DIR:PATH=//p' "$build/CMakeCache.txt")/bmpsuite"

seed() {
  local corpus=$1; shift
  mkdir -p "$corpus"
  for folder in "$@"; do
    [ -d "$folder" ] || continue
    find "$folder" -type f \( -name '*.bmp' -o -name '*.ini' \) -exec cp -n {} "$corpus"/ \; 2>/dev/null || true
  done
}
if [ ! -d "$suite" ]; then
  echo "note: $suite is absent; seeding from tests/data only"
fi
seed "$build/corpus-fuzz_bmp_read" "$suite/g" "$suite/q" "$suite/b" "$suite/x" tests/data resources
seed "$build/corpus-fuzz_bmp_pipeline" "$suite/g" "$suite/q" "$suite/b" tests/data resources
seed "$build/corpus-fuzz_bmp_stream" "$suite/g" "$suite/q" "$suite/b" tests/data resources
seed "$build/corpus-fuzz_ini" tests/data
[ -n "$(ls -A "$build/corpus-fuzz_ini")" ] || printf '[Window]\nLeft=392\nTop=223\n[Color]\nU=117\nV=137\n' >"$build/corpus-fuzz_ini/seed.ini"

targets="fuzz_bmp_read fuzz_bmp_pipeline fuzz_bmp_stream fuzz_ini"
if [ -x "$build/fuzz/make_seeds" ]; then
  for reader in png jpeg webp tiff; do
    mkdir -p "$build/corpus-fuzz_${reader}_read"
  done
  "$build/fuzz/make_seeds" "$build/corpus-fuzz_png_read" "$build/corpus-fuzz_jpeg_read" \
    "$build/corpus-fuzz_webp_read" "$build/corpus-fuzz_tiff_read"
  mkdir -p "$build/corpus-fuzz_formats_pipeline"
  for reader in png jpeg webp tiff; do
    cp -n "$build/corpus-fuzz_${reader}_read"/* "$build/corpus-fuzz_formats_pipeline"/ 2>/dev/null || true
  done
  seed "$build/corpus-fuzz_formats_pipeline" tests/data resources
  mkdir -p "$build/corpus-fuzz_rows_stream"
  for reader in jpeg tiff; do
    cp -n "$build/corpus-fuzz_${reader}_read"/* "$build/corpus-fuzz_rows_stream"/ 2>/dev/null || true
  done
  mkdir -p "$build/corpus-fuzz_png_stream"
  cp -n "$build/corpus-fuzz_png_read"/* "$build/corpus-fuzz_png_stream"/ 2>/dev/null || true
  targets="$targets fuzz_png_read fuzz_jpeg_read fuzz_webp_read fuzz_tiff_read fuzz_formats_pipeline fuzz_rows_stream fuzz_png_stream"
fi

pids=()
for target in $targets; do
  case $target in
    fuzz_bmp_*|fuzz_ini) time_limit=$seconds ;;
    *) time_limit=$codec_seconds ;;
  esac
  (
    cd "$build"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "./fuzz/$target" "corpus-$target" -max_total_time="$time_limit" -rss_limit_mb=2048 \
      -max_len=65536 -timeout=20 -print_final_stats=1 -artifact_prefix="crash-$target-" \
      >"$target.log" 2>&1
  ) &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  target=$(echo $targets | cut -d' ' -f$((i + 1)))
  if wait "${pids[$i]}"; then
    echo "$target: $(grep -E 'stat::number_of_executed_units' "$build/$target.log" | awk '{print $2}') runs," \
      "$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$build/$target.log" | tail -1 | grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+/[0-9]+[a-zA-Z]*')"
  else
    echo "$target: FAILED, see $build/$target.log"; tail -40 "$build/$target.log"
    status=1
  fi
done
exit $status
