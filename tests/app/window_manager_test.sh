#!/usr/bin/env bash
# Runs the real window under Xvfb and openbox and checks what only a window manager shows: the frame
# comes back where it was saved (ten starts and quits, from the factory position and from a saved
# one), a position off every screen opens on screen, the title bar offers no maximise button, and an
# error box stacks above the window that stays on top.
#   window_manager_test.sh PATH/TO/tomarel
set -euo pipefail

program=${1:?usage: window_manager_test.sh PATH/TO/tomarel}
for tool in Xvfb openbox xdotool xwininfo xprop; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

work=$(mktemp -d /tmp/tomarel-wm-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A copy of the program in a folder of its own keeps its settings file beside it, away from the build.
cp "$program" "$work/tomarel"
ini=$work/tomarel.ini
screen_width=1280
screen_height=1024

Xvfb -displayfd 3 -screen 0 ${screen_width}x${screen_height}x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(cat "$work/display")
export LC_ALL=C.UTF-8 XDG_CONFIG_HOME=$work/config
# Under LeakSanitizer: the session bus library, which Qt's X11 platform loads, keeps one buffer to the end.
printf 'leak:libdbus-1.so\n' >"$work/lsan.supp"
export LSAN_OPTIONS="${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$work/lsan.supp"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break; sleep 0.05; done

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# The visible top-level window of a process, waited for.
window_of() {
  local pid=$1 window=""
  for _ in $(seq 200); do
    window=$(xdotool search --onlyvisible --pid "$pid" --name "${2:-^Tomarel\$}" 2>/dev/null | head -1 || true)
    [ -n "$window" ] && xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | grep -q = && break
    window=""
    sleep 0.05
  done
  echo "$window"
}

# "left top width height" of the frame around a client window.
frame_of() {
  local window=$1 x y w h extents
  read -r x y w h < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /^  Width/ {w=$2} /^  Height/ {h=$2} END {print x, y, w, h}')
  extents=$(xprop -id "$window" _NET_FRAME_EXTENTS | sed 's/.*= //; s/,//g')
  read -r el er et eb <<<"$extents"
  echo "$((x - el)) $((y - et)) $((w + el + er)) $((h + et + eb))"
}

# The frame once the window manager and the program are done moving it.
settled_frame_of() {
  local window=$1 last="" now
  for _ in $(seq 40); do
    now=$(frame_of "$window")
    [ "$now" = "$last" ] && { echo "$now"; return; }
    last=$now
    sleep 0.1
  done
  echo "$last"
}

# Waits for the program to end after it was asked to quit; one that does not is killed.
finish() {
  local pid=$1 status=0
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "the program did not quit"
    kill "$pid"
  fi
  wait "$pid" || status=$?
  [ $status -eq 0 ] || fail "the program ended with status $status"
}

ini_value() { awk -F= -v key="$1" 'tolower($1) == tolower(key) {print $2}' "$ini" | tr -d '\r'; }

# Starts the program, quits it through its own shortcut once it has settled; the frame it had is
# left in x, y, w, h.
start_and_quit() {
  "$work/tomarel" "$@" 2>>"$work/tomarel.log" &
  local pid=$! window
  window=$(window_of "$pid")
  if [ -z "$window" ]; then
    fail "no window"
    kill "$pid"
    x=- y=- w=0 h=0
    return
  fi
  read -r x y w h <<<"$(settled_frame_of "$window")"
  xdotool windowactivate --sync "$window" key ctrl+q
  finish "$pid"
}

check_ten_starts() {
  local what=$1 left=$2 top=$3 before=$failures
  for run in $(seq 10); do
    start_and_quit
    [ "$x $y" = "$left $top" ] || fail "$what, start $run: frame at $x,$y instead of $left,$top"
    [ "$(ini_value Left) $(ini_value Top)" = "$left $top" ] ||
      fail "$what, start $run: saved $(ini_value Left),$(ini_value Top) instead of $left,$top"
  done
  if [ $failures -eq $before ]; then echo "ok: $what: ten starts at $left,$top"; fi
}

rm -f "$ini"
check_ten_starts "factory position" 392 223

printf '[Window]\nLeft=700\nTop=510\n[Color]\nU=117\nV=137\n' >"$ini"
check_ten_starts "saved position" 700 510

for saved in "-5000 223" "392 -5000" "5000 5000" "-5000 -5000"; do
  read -r left top <<<"$saved"
  printf '[Window]\nLeft=%s\nTop=%s\n' "$left" "$top" >"$ini"
  start_and_quit
  if [ "$x" -lt 0 ] || [ "$y" -lt 0 ] || [ $((x + w)) -gt $screen_width ] || [ $((y + h)) -gt $screen_height ]; then
    fail "saved $left,$top: frame at $x,$y, ${w}x$h, not wholly on the ${screen_width}x$screen_height screen"
  else
    echo "ok: saved $left,$top opens with its frame at $x,$y"
  fi
done

# The title bar: minimise and close, no maximise (the window manager's allowed actions say it).
"$work/tomarel" 2>>"$work/tomarel.log" &
pid=$!
window=$(window_of "$pid")
actions=$(xprop -id "$window" _NET_WM_ALLOWED_ACTIONS)
case $actions in
  *MAXIMIZE*) fail "the window may be maximised: $actions" ;;
  *MINIMIZE*CLOSE* | *CLOSE*MINIMIZE*) echo "ok: minimise and close, no maximise" ;;
  *) fail "minimise or close missing: $actions" ;;
esac
xdotool windowactivate --sync "$window" key ctrl+q
finish "$pid"

# An error box at start (a picture that is not one) belongs to the window and stands above it.
printf 'BM not a bitmap' >"$work/broken.bmp"
"$work/tomarel" "$work/broken.bmp" 2>>"$work/tomarel.log" &
pid=$!
main=$(window_of "$pid")
box=""
for _ in $(seq 100); do
  for candidate in $(xdotool search --onlyvisible --pid "$pid" 2>/dev/null || true); do
    [ "$candidate" != "$main" ] && xprop -id "$candidate" WM_TRANSIENT_FOR 2>/dev/null | grep -q 'window id' && box=$candidate
  done
  [ -n "$box" ] && break
  sleep 0.05
done
if [ -z "$box" ]; then
  fail "no error box owned by the window"
else
  owner=$(xprop -id "$box" WM_TRANSIENT_FOR | awk '{print $NF}')
  [ $((owner)) -eq $((main)) ] || fail "the error box belongs to $owner, not to the window $main"
  stacking=$(xprop -root _NET_CLIENT_LIST_STACKING | sed 's/.*# //; s/,//g')
  above=no
  seen_main=no
  for id in $stacking; do
    [ $((id)) -eq $((main)) ] && seen_main=yes
    [ $((id)) -eq $((box)) ] && [ $seen_main = yes ] && above=yes
  done
  if [ $above = yes ]; then echo "ok: the error box stands above the window"; else fail "the error box is below the window: $stacking"; fi
  xdotool windowactivate --sync "$box" key Return
fi
main=$(window_of "$pid")
xdotool windowactivate --sync "$main" key ctrl+q
finish "$pid"

if [ $failures -ne 0 ]; then
  echo "--- program output"; cat "$work/tomarel.log"
  exit 1
fi
