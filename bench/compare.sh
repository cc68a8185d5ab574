#!/usr/bin/env bash
# Times tomarel-cli as whole processes beside `cat` of the same file and beside other image tools
# doing comparable work, then prints the ratios the project aims for. It measures this machine at
# this moment, so it is a command to run by hand, not a test.
#
# Usage: bench/compare.sh [BUILD_DIR]
#   BUILD_DIR   a Release build (default: build/release under the project root). It needs
#               src/cli/tomarel-cli; with -DTOMAREL_BUILD_BENCH=ON it also runs bench/color_bench
#               and bench/stretchf_bench for the in-process numbers.
# Environment:
#   COMPARE_RUNS=5        timed runs per command (after one warm-up run)
#   COMPARE_JOBS=nproc    N for the -j scaling run
#   COMPARE_PICTURES=100  number of 1920x1080 pictures for the -j scaling run
#   COMPARE_WORKDIR=DIR   where the inputs go (default /dev/shm when it has room, else /tmp)
#   PYTHON=python3        interpreter for the helpers and the Pillow/OpenCV peers
#   KEEP=1                keep the work directory
#   COMPARE_BEFORE=PATH   an older tomarel-cli, timed beside this one in the scale section
#   COMPARE_DISK=DIR      also run the scale section's -j table with the files in DIR (on a disk)
#   COMPARE_SCALE_ONLY=1  run the scale section (bench/scale.py) and stop
#
# It installs nothing. Peers that are missing are named and skipped; on Debian they come from
#   python3-pil python3-opencv python3-numpy graphicsmagick imagemagick hyperfine time
# Without hyperfine each command runs in a loop timed with date +%s%N.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
build=${1:-$root/build/release}
[[ -d $build ]] || { echo "compare.sh: no build directory $build" >&2; exit 2; }
build=$(cd "$build" && pwd)
runs=${COMPARE_RUNS:-5}
jobs=${COMPARE_JOBS:-$(nproc)}
pictures=${COMPARE_PICTURES:-100}

cli=$build/src/cli/tomarel-cli
[[ -x $cli ]] || { echo "compare.sh: $cli is missing; build the tomarel-cli target first" >&2; exit 2; }

# One interpreter for the helpers; the peers prefer one that has Pillow or OpenCV (an interpreter
# from a version manager often has neither, while the distribution's has both).
helperPython=
peerPython=
for candidate in ${PYTHON:-} python3 /usr/bin/python3; do
    command -v "$candidate" > /dev/null 2>&1 || continue
    [[ -n $helperPython ]] || helperPython=$candidate
    if "$candidate" -c 'import PIL' 2> /dev/null || "$candidate" -c 'import cv2' 2> /dev/null; then
        peerPython=$candidate
        break
    fi
done
[[ -n $helperPython ]] || { echo "compare.sh: needs python3 to write the inputs" >&2; exit 2; }
util() { "$helperPython" "$here/compare_util.py" "$@"; }

# The ImageMagick binary itself: a wrapper script named convert earlier on PATH would add its own start-up.
imagemagick=
for candidate in magick convert-im6.q16 convert-im6 /usr/bin/convert convert; do
    if command -v "$candidate" > /dev/null 2>&1; then
        imagemagick=$(command -v "$candidate")
        break
    fi
done
[[ $imagemagick == */magick ]] && imagemagick="$imagemagick convert"

workParent=${COMPARE_WORKDIR:-}
if [[ -z $workParent ]]; then
    workParent=/tmp
    if [[ -d /dev/shm && -w /dev/shm ]]; then
        free=$(df -Pk /dev/shm | awk 'NR == 2 { print $4 }')
        ((free > 3 * 1024 * 1024)) && workParent=/dev/shm
    fi
fi
work=$(mktemp -d "$workParent/tomarel-compare.XXXXXX")
cleanup() { [[ ${KEEP:-0} == 1 ]] && echo "kept $work" || rm -rf "$work"; }
trap cleanup EXIT

have() { command -v "$1" > /dev/null 2>&1; }
peerHas() { [[ -n $peerPython ]] && "$peerPython" -c "import $1" 2> /dev/null; }
note() { printf '%s\n' "$*"; }

echo "== Machine"
note "$(grep -m1 'model name' /proc/cpuinfo 2> /dev/null | cut -d: -f2- | sed 's/^ *//'), $(nproc) processors, load $(cut -d' ' -f1-3 /proc/loadavg)"
note "work directory $work, $runs runs per command"
echo "== Peers"
have hyperfine && note "hyperfine: $(hyperfine --version)" || note "hyperfine: missing, timing with date +%s%N"
peerHas PIL && note "Pillow: $("$peerPython" -c 'import PIL; print(PIL.__version__)')" || note "Pillow: missing (python3-pil)"
peerHas cv2 && note "OpenCV: $("$peerPython" -c 'import cv2; print(cv2.__version__)')" || note "OpenCV: missing (python3-opencv)"
have gm && note "GraphicsMagick: $(gm version | head -1)" || note "GraphicsMagick: missing (graphicsmagick)"
[[ -n $imagemagick ]] && note "ImageMagick: $imagemagick" || note "ImageMagick: missing (imagemagick)"
have vips && note "vips: $(vips --version)" || note "vips: missing (libvips-tools), skipped"
timeTool=
[[ -x /usr/bin/time ]] && timeTool=/usr/bin/time
[[ -n $timeTool ]] && note "time: $timeTool" || note "time: missing (time), no peak memory"

# One picture and many, tint-only and whole-raster jobs, beside cat of the same files, in
# alternated rounds without a shell in between; peak memory at several sizes.
echo "== At scale (bench/scale.py)"
scaleArgs=(--cli "$cli" --work "$workParent" --rounds "$((runs < 5 ? 5 : runs))" --jobs "$jobs")
[[ -n ${COMPARE_BEFORE:-} ]] && scaleArgs+=(--before "$COMPARE_BEFORE")
[[ -n ${COMPARE_DISK:-} ]] && scaleArgs+=(--disk "$COMPARE_DISK")
"$helperPython" "$here/scale.py" "${scaleArgs[@]}" || note "  scale.py failed"
[[ ${COMPARE_SCALE_ONLY:-0} == 1 ]] && exit 0

echo "== Inputs"
big=$work/big.bmp
hd=$work/hd.bmp
small=$work/small.bmp
util bmp "$big" 6000 4000 1
util bmp "$hd" 1920 1080 2
util bmp "$small" 256 256 3
note "6000x4000 $(stat -c %s "$big") bytes, 1920x1080 $(stat -c %s "$hd") bytes, 256x256 $(stat -c %s "$small") bytes"

# measure KEY LABEL COMMAND: COMMAND is one shell string, run warm once and then $runs times.
declare -A median spread
measure() {
    local key=$1 label=$2 command=$3 result samples
    if have hyperfine; then
        if hyperfine --shell bash --style none --warmup 1 --runs "$runs" --export-json "$work/$key.json" "$command" \
            > "$work/$key.log" 2>&1; then
            result=$(util hyperfine "$work/$key.json")
        fi
    else
        samples=$work/$key.samples
        : > "$samples"
        if bash -c "$command" > /dev/null 2>&1; then
            result=ok
            for ((n = 0; n < runs; n++)); do
                local start end
                start=$(date +%s%N)
                bash -c "$command" > /dev/null 2>&1 || { result=; break; }
                end=$(date +%s%N)
                echo $((end - start)) >> "$samples"
            done
            [[ -n $result ]] && result=$(util samples "$samples")
        fi
    fi
    if [[ -z ${result:-} ]]; then
        printf '  %-52s failed (see %s)\n' "$label" "$work/$key.log"
        return 0
    fi
    read -r m s lo hi <<< "$result"
    median[$key]=$m
    spread[$key]=$s
    printf '  %-52s %9.1f ms  sd %6.1f  range %.1f..%.1f\n' "$label" "$(awk -v x="$m" 'BEGIN { print x * 1000 }')" \
        "$(awk -v x="$s" 'BEGIN { print x * 1000 }')" "$(awk -v x="$lo" 'BEGIN { print x * 1000 }')" \
        "$(awk -v x="$hi" 'BEGIN { print x * 1000 }')"
}

q() { printf '%q' "$1"; }
out=$work/out
mkdir -p "$out"
tint="#704214"

echo "== Tint 6000x4000 (whole processes, median of $runs)"
measure cat "cat IN > OUT (anchor)" "cat $(q "$big") > $(q "$out/cat.bmp")"
measure tint "tomarel-cli --tint 117,137" "$(q "$cli") --tint 117,137 -o $(q "$out/tint.bmp") $(q "$big")"
tintPeers=()
if peerHas PIL; then
    measure pil-tint "Pillow grey + point tables + merge" \
        "$(q "$peerPython") $(q "$here/peers.py") pil-tint $(q "$big") $(q "$out/pil.bmp")" && tintPeers+=(pil-tint)
fi
if peerHas cv2; then
    measure cv2-tint "OpenCV cvtColor + LUT + merge" \
        "$(q "$peerPython") $(q "$here/peers.py") cv2-tint $(q "$big") $(q "$out/cv2.bmp")" && tintPeers+=(cv2-tint)
fi
if have gm; then
    measure gm-tint "gm -modulate 100,0 -colorize 30" \
        "gm convert $(q "$big") -modulate 100,0 -fill $(q "$tint") -colorize 30 $(q "$out/gm.bmp")" && tintPeers+=(gm-tint)
fi
if [[ -n $imagemagick ]]; then
    measure im-tint "ImageMagick -sepia-tone 80%" "$imagemagick $(q "$big") -sepia-tone 80% $(q "$out/im.bmp")" &&
        tintPeers+=(im-tint)
fi
if have vips; then
    # Grey only: less work than a tint, so this peer is timed generously.
    measure vips-tint "vips colourspace b-w (grey only)" "vips colourspace $(q "$big") $(q "$out/vips.v") b-w" &&
        tintPeers+=(vips-tint)
fi

echo "== Tint and reduce 6000x4000 to 256x256"
measure tint-resize "tomarel-cli --tint 117,137 --resize 256x256" \
    "$(q "$cli") --tint 117,137 --resize 256x256 -o $(q "$out/tint-resize.bmp") $(q "$big")"
resizePeers=()
if peerHas PIL; then
    measure pil-tint-resize "Pillow tint + BOX" \
        "$(q "$peerPython") $(q "$here/peers.py") pil-tint $(q "$big") $(q "$out/pil-r.bmp") 256x256" &&
        resizePeers+=(pil-tint-resize)
fi
if peerHas cv2; then
    measure cv2-tint-resize "OpenCV tint + INTER_AREA" \
        "$(q "$peerPython") $(q "$here/peers.py") cv2-tint $(q "$big") $(q "$out/cv2-r.bmp") 256x256" &&
        resizePeers+=(cv2-tint-resize)
fi
if have gm; then
    measure gm-tint-resize "gm tint + -scale (box)" \
        "gm convert $(q "$big") -modulate 100,0 -fill $(q "$tint") -colorize 30 -scale 256x256! $(q "$out/gm-r.bmp")" &&
        resizePeers+=(gm-tint-resize)
fi
if [[ -n $imagemagick ]]; then
    measure im-tint-resize "ImageMagick -sepia-tone 80% -scale (box)" \
        "$imagemagick $(q "$big") -sepia-tone 80% -scale 256x256! $(q "$out/im-r.bmp")" && resizePeers+=(im-tint-resize)
fi
if have vips; then
    measure vips-tint-resize "vips thumbnail (no tint)" \
        "vips thumbnail $(q "$big") $(q "$out/vips-r.v") 256 --height 256 --size force" &&
        resizePeers+=(vips-tint-resize)
fi

echo "== Reduce only 6000x4000 to 256x256"
measure reduce "tomarel-cli --no-tone --resize 256x256" \
    "$(q "$cli") --no-tone --resize 256x256 -o $(q "$out/reduce.bmp") $(q "$big")"
peerHas PIL && measure pil-reduce "Pillow BOX" \
    "$(q "$peerPython") $(q "$here/peers.py") pil-resize $(q "$big") $(q "$out/pil-reduce.bmp") 256x256"
peerHas cv2 && measure cv2-reduce "OpenCV INTER_AREA" \
    "$(q "$peerPython") $(q "$here/peers.py") cv2-resize $(q "$big") $(q "$out/cv2-reduce.bmp") 256x256"
have gm && measure gm-reduce "gm -scale" "gm convert $(q "$big") -scale 256x256! $(q "$out/gm-reduce.bmp")"
[[ -n $imagemagick ]] && measure im-reduce "ImageMagick -scale" \
    "$imagemagick $(q "$big") -scale 256x256! $(q "$out/im-reduce.bmp")"

echo "== Enlarge 256x256 to 1024x1024"
measure cat-small "cat IN > OUT (anchor)" "cat $(q "$small") > $(q "$out/cat-small.bmp")"
measure enlarge "tomarel-cli --no-tone --resize 1024x1024" \
    "$(q "$cli") --no-tone --resize 1024x1024 -o $(q "$out/enlarge.bmp") $(q "$small")"
peerHas PIL && measure pil-enlarge "Pillow BICUBIC" \
    "$(q "$peerPython") $(q "$here/peers.py") pil-resize $(q "$small") $(q "$out/pil-enlarge.bmp") 1024x1024"
peerHas cv2 && measure cv2-enlarge "OpenCV INTER_CUBIC" \
    "$(q "$peerPython") $(q "$here/peers.py") cv2-resize $(q "$small") $(q "$out/cv2-enlarge.bmp") 1024x1024"
have gm && measure gm-enlarge "gm -resize" "gm convert $(q "$small") -resize 1024x1024! $(q "$out/gm-enlarge.bmp")"
[[ -n $imagemagick ]] && measure im-enlarge "ImageMagick -resize" \
    "$imagemagick $(q "$small") -resize 1024x1024! $(q "$out/im-enlarge.bmp")"

echo "== Start-up"
measure help "tomarel-cli --help" "$(q "$cli") --help > /dev/null"

echo "== Peak memory (maximum resident set size)"
declare -A peak
if [[ -n $timeTool ]]; then
    for key in tint tint-resize; do
        args=(--tint 117,137)
        [[ $key == tint-resize ]] && args+=(--resize 256x256)
        if "$timeTool" -v "$cli" "${args[@]}" -o "$out/mem.bmp" "$big" 2> "$work/$key.time"; then
            peak[$key]=$(awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }' "$work/$key.time")
            printf '  %-52s %9.1f MB\n' "tomarel-cli ${args[*]}" "$(awk -v k="${peak[$key]}" 'BEGIN { print k * 1024 / 1e6 }')"
        fi
    done
fi

echo "== Parallel batch: $pictures pictures of 1920x1080"
jobsSpeedup=
helpText=$("$cli" --help 2>&1 || true)
if grep -Eq -- '(^|[ ,[])-j' <<< "$helpText"; then
    batch=$work/batch
    mkdir -p "$batch"
    for ((n = 1; n <= pictures; n++)); do cp "$hd" "$batch/$(printf 'p%03d.bmp' "$n")"; done
    measure jobs1 "tomarel-cli -j 1" "$(q "$cli") -j 1 $(q "$batch")/p*.bmp"
    measure jobsN "tomarel-cli -j $jobs" "$(q "$cli") -j $jobs $(q "$batch")/p*.bmp"
    if [[ -n ${median[jobs1]:-} && -n ${median[jobsN]:-} ]]; then
        jobsSpeedup=$(awk -v a="${median[jobs1]}" -v b="${median[jobsN]}" 'BEGIN { printf "%.2f", a / b }')
        note "  speed-up $jobsSpeedup with $jobs jobs"
    fi
    # The same files copied by cat, one at a time and $jobs at a time: what the storage and the kernel allow.
    measure cat1 "cat of each picture, one at a time" "for f in $(q "$batch")/p*.bmp; do cat \"\$f\" > \"\$f.copy\"; done"
    measure catN "cat of each picture, $jobs at a time" \
        "printf '%s\\n' $(q "$batch")/p*.bmp | xargs -P $jobs -I{} sh -c 'cat \"\$1\" > \"\$1.copy\"' _ {}"
    if [[ -n ${median[cat1]:-} && -n ${median[catN]:-} ]]; then
        note "  speed-up of cat $(awk -v a="${median[cat1]}" -v b="${median[catN]}" 'BEGIN { printf "%.2f", a / b }') with $jobs at a time"
    fi
    rm -rf "$batch"
else
    note "  tomarel-cli --help mentions no -j: skipped"
fi

echo "== In process (median of $runs; tomarel from Google Benchmark, peers on pictures already decoded)"
declare -A gb
colorBench=$build/bench/color_bench
stretchBench=$build/bench/stretchf_bench
benchArgs=(--benchmark_repetitions="$runs" --benchmark_report_aggregates_only=true --benchmark_format=json)
if [[ -x $colorBench ]]; then
    "$colorBench" "${benchArgs[@]}" --benchmark_filter='BM_ApplySepia_Dispatched|BM_Memcpy_SameBuffer' \
        > "$work/color_bench.json" 2> "$work/color_bench.log" || true
    read -r gb[tint] gb[tint-sd] <<< "$(util gbench "$work/color_bench.json" BM_ApplySepia_Dispatched)"
    read -r gb[memcpy] gb[memcpy-sd] <<< "$(util gbench "$work/color_bench.json" BM_Memcpy_SameBuffer)"
else
    note "  $colorBench missing (configure with -DTOMAREL_BUILD_BENCH=ON)"
fi
if [[ -x $stretchBench ]]; then
    "$stretchBench" "${benchArgs[@]}" --benchmark_filter='BM_Preview_6000x4000_to_256x256|BM_Enlarge_256x256_to_1024x1024' \
        > "$work/stretchf_bench.json" 2> "$work/stretchf_bench.log" || true
    read -r gb[reduce] gb[reduce-sd] <<< "$(util gbench "$work/stretchf_bench.json" BM_Preview_6000x4000_to_256x256)"
    read -r gb[enlarge] gb[enlarge-sd] <<< "$(util gbench "$work/stretchf_bench.json" BM_Enlarge_256x256_to_1024x1024)"
else
    note "  $stretchBench missing (configure with -DTOMAREL_BUILD_BENCH=ON)"
fi
declare -A py
if [[ -n $peerPython ]]; then
    while read -r key m s; do
        py[$key]=$m
        py[$key-sd]=$s
    done < <("$peerPython" "$here/peers.py" inprocess "$big" "$small" "$runs")
fi
cell() { [[ -n ${1:-} && $1 != nan ]] && printf '%8.2f +-%6.2f' "$1" "${2:-0}" || printf '%17s' "-"; }
printf '  %-30s %17s %17s %17s   (ms)\n' "" "tomarel" "Pillow" "OpenCV"
printf '  %-30s %s %s %s\n' "tint 6000x4000" "$(cell "${gb[tint]:-}" "${gb[tint-sd]:-}")" \
    "$(cell "${py[pil-tint]:-}" "${py[pil-tint-sd]:-}")" "$(cell "${py[cv2-tint]:-}" "${py[cv2-tint-sd]:-}")"
printf '  %-30s %s %s %s\n' "reduce 6000x4000 to 256x256" "$(cell "${gb[reduce]:-}" "${gb[reduce-sd]:-}")" \
    "$(cell "${py[pil-reduce]:-}" "${py[pil-reduce-sd]:-}")" "$(cell "${py[cv2-reduce]:-}" "${py[cv2-reduce-sd]:-}")"
printf '  %-30s %s %s %s\n' "enlarge 256x256 to 1024x1024" "$(cell "${gb[enlarge]:-}" "${gb[enlarge-sd]:-}")" \
    "$(cell "${py[pil-enlarge]:-}" "${py[pil-enlarge-sd]:-}")" "$(cell "${py[cv2-enlarge]:-}" "${py[cv2-enlarge-sd]:-}")"
printf '  %-30s %s\n' "memcpy of the 72 MB raster" "$(cell "${gb[memcpy]:-}" "${gb[memcpy-sd]:-}")"
[[ -n ${py[cv2-threads]:-} ]] && note "  OpenCV used ${py[cv2-threads]} threads; tomarel's filters run on one."

echo "== Goals"
fastest() {
    local best= key
    for key in "$@"; do
        [[ -n ${median[$key]:-} ]] || continue
        if [[ -z $best ]] || awk -v a="${median[$key]}" -v b="${median[$best]}" 'BEGIN { exit !(a < b) }'; then best=$key; fi
    done
    printf '%s' "$best"
}
# goal LABEL VALUE OPERATOR LIMIT: prints the value and whether it meets the limit.
goal() {
    local label=$1 value=$2 op=$3 limit=$4 verdict
    if [[ -z $value ]]; then
        printf '  %-58s %10s   goal %s %s   not measured\n' "$label" "-" "$op" "$limit"
        return
    fi
    verdict=$(awk -v v="$value" -v l="$limit" -v op="$op" 'BEGIN { ok = (op == "<=") ? v <= l : v >= l; print ok ? "met" : "NOT met" }')
    printf '  %-58s %10.2f   goal %s %s   %s\n' "$label" "$value" "$op" "$limit" "$verdict"
}
ratio() { [[ -n ${median[$1]:-} && -n ${median[$2]:-} ]] && awk -v a="${median[$1]}" -v b="${median[$2]}" 'BEGIN { printf "%.4f", a / b }' || true; }

goal "tint 6000x4000 / cat (times)" "$(ratio tint cat)" "<=" 2
best=$(fastest "${tintPeers[@]}")
goal "fastest tint peer (${best:-none}) / tint (times faster)" "$([[ -n $best ]] && ratio "$best" tint)" ">=" 3.5
goal "tint + resize 256x256 / cat (times)" "$(ratio tint-resize cat)" "<=" 2.5
best=$(fastest "${resizePeers[@]}")
goal "fastest tint+reduce peer (${best:-none}) / tint+resize" "$([[ -n $best ]] && ratio "$best" tint-resize)" ">=" 4
goal "--help start-up (ms)" "$([[ -n ${median[help]:-} ]] && awk -v x="${median[help]}" 'BEGIN { print x * 1000 }')" "<=" 10
goal "peak memory of tint / 72 MB raster (times)" \
    "$([[ -n ${peak[tint]:-} ]] && awk -v k="${peak[tint]}" 'BEGIN { printf "%.3f", k * 1024 / 72e6 }')" "<=" 1.3
goal "peak memory of tint + resize / 72 MB raster (times)" \
    "$([[ -n ${peak[tint-resize]:-} ]] && awk -v k="${peak[tint-resize]}" 'BEGIN { printf "%.3f", k * 1024 / 72e6 }')" "<=" 1.3
goal "-j $jobs speed-up on $pictures pictures (times)" "$jobsSpeedup" ">=" "$(awk -v n="$jobs" 'BEGIN { print 0.8 * n }')"
[[ -n ${gb[tint]:-} && -n ${gb[memcpy]:-} && ${gb[tint]} != nan ]] &&
    goal "ApplySepia in process: share of memcpy bandwidth" \
        "$(awk -v t="${gb[tint]}" -v m="${gb[memcpy]}" 'BEGIN { printf "%.3f", m / t }')" ">=" 0.7
true
