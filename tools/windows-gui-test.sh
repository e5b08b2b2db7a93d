#!/usr/bin/env bash
# The GUI smoke test of FlashUpgrade.exe under Wine, checked through the X
# server (never through the program itself):
#  1. the program starts without a keyboard and shows the not-found screen:
#     its window has the skin's size, the skin's colours at known points,
#     corners cut out by the colour key and the title drawn in red;
#  2. a second copy ends at once and brings the first to the front (the
#     keyboard focus moves from another window back to it), which stays the
#     only screen;
#  3. the screen's close button ends the first copy.
# A picture of the screen is saved as <build-win-dir>/gui-test/not-found.png.
#
# usage: tools/windows-gui-test.sh <build-win-dir> [<fu-xshot>]
#   Run inside xvfb-run (24-bit screen, at least 640x480) with
#   tools/wine-env.sh sourced. fu-xshot is the
#   linux tool of tools/xshot (default: $FU_XSHOT, else build/tools/xshot/).
#   FU_GUI_EXE overrides the program (default <build-win-dir>/app/FlashUpgrade.exe).
# Prints "FAIL: ..." and exits 1 on the first failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 <build-win-dir> [<fu-xshot>]" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
exe=${FU_GUI_EXE:-$build/app/FlashUpgrade.exe}
xshot=${2:-${FU_XSHOT:-$root/build/tools/xshot/fu-xshot}}
out=$build/gui-test
title='ZP Flash Upgrade'
width=500
height=353

first=""
decoy=""
cleanup() {
  [ -n "$decoy" ] && kill "$decoy" 2>/dev/null
  [ -n "$first" ] && kill "$first" 2>/dev/null
}
fail() {
  echo "FAIL: $*"
  cleanup
  exit 1
}
trap cleanup EXIT

# wait_for SECONDS COMMAND...: polls COMMAND until it succeeds or time is up.
wait_for() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

[ -n "${DISPLAY:-}" ] || fail "no display: run inside xvfb-run"
[ -n "${WINEPREFIX:-}" ] || fail "no Wine prefix: source tools/wine-env.sh first"
[ -f "$exe" ] || fail "no program at $exe"
[ -x "$xshot" ] || fail "no fu-xshot at $xshot (build the target fu-xshot)"
mkdir -p "$out"
# The program shows its real windows here, whatever the test suite asked for.
unset FLASHUPGRADE_PRESENTER

screens() { xdotool search --onlyvisible --name "^${title}\$" 2>/dev/null; }
one_screen() { [ "$(screens | wc -l)" -eq 1 ]; }
alive() { kill -0 "$1" 2>/dev/null; }
ended() { ! alive "$1"; }

# Another program's window in the screen's bottom right corner holds the
# keyboard focus (and keeps the X server from resetting between clients);
# the pointer rests on it, away from the screen, so no button shows its hover
# image.
start_decoy() {
  "$xshot" decoy >"$out/decoy.txt" 2>"$out/decoy.log" &
  decoy=$!
}
has_decoy_focus() { [ -s "$out/decoy.txt" ] && [ "$("$xshot" focus)" = "$(head -1 "$out/decoy.txt")" ]; }
# A display that has just started may turn the first client away: try again.
decoy_up() {
  alive "$decoy" || { start_decoy; return 1; }
  has_decoy_focus
}
start_decoy
wait_for 10 decoy_up || fail "another window could not take the focus ($(cat "$out/decoy.log"))"
read -r screen_w screen_h < <(xdotool getdisplaygeometry)
"$xshot" pointer $((screen_w - 1)) $((screen_h - 1)) || fail "cannot move the pointer"

# ----- 1. the not-found screen
wine "$exe" >"$out/first.log" 2>&1 &
first=$!
wait_for 60 one_screen || fail "the screen \"$title\" did not appear"
id=$(screens | head -1)
X=""; Y=""; WIDTH=""; HEIGHT=""
eval "$(xdotool getwindowgeometry --shell "$id")"
if [ "$WIDTH" != $width ] || [ "$HEIGHT" != $height ]; then
  fail "the screen is ${WIDTH}x${HEIGHT}, not ${width}x${height}"
fi
left=$X
top=$Y
# It opens centred on the work area (here the whole screen).
if [ "$X" != $(((screen_w - width) / 2)) ] || [ "$Y" != $(((screen_h - height) / 2)) ]; then
  fail "the screen opens at $X,$Y, not centred on the ${screen_w}x${screen_h} screen"
fi
pixel() { "$xshot" pixel $((left + $1)) $((top + $2)); }
pixel_is() { [ "$(pixel "$1" "$2")" = "$3" ]; }

# The skin's background, its icon and the EXIT button, as the bitmaps have them.
wait_for 30 pixel_is 250 120 282A32 || fail "the skin is not drawn (pixel 250,120 is $(pixel 250 120))"
while read -r x y color what; do
  got=$(pixel "$x" "$y")
  [ "$got" = "$color" ] || fail "$what at $x,$y is $got, not $color"
done <<'EOF'
250 60 22252B background
400 200 1A1D22 background
20 330 131519 background
450 20 3A3E48 caption
12 12 D30940 icon
350 330 C30338 button
440 330 C30338 button
EOF
# Corners cut out by the colour key: no magenta anywhere near them.
while read -r x y; do
  n=$("$xshot" count $((left + x)) $((top + y)) 3 3 FF00FF 8) || fail "cannot read the screen"
  [ "$n" -eq 0 ] || fail "the colour key shows at the corner $x,$y"
done <<EOF
0 0
$((width - 3)) 0
0 $((height - 3))
$((width - 3)) $((height - 3))
EOF
# The title "FIRMWARE UPGRADE 7.4.18" in the warning red.
n=$("$xshot" count $((left + 25)) $((top + 80)) 370 35 E50040 60)
[ "$n" -ge 100 ] || fail "no title text drawn ($n red pixels)"
"$xshot" png "$id" "$out/not-found.png" || fail "cannot save the screenshot"
echo "ok: the not-found screen shows (picture: $out/not-found.png)"

# ----- 2. a second copy
"$xshot" focus "$(head -1 "$out/decoy.txt")"
wait_for 10 has_decoy_focus || fail "the focus is not on the other window before the second copy starts"
wine "$exe" >"$out/second.log" 2>&1 &
second=$!
wait_for 60 ended "$second" || { kill "$second" 2>/dev/null; fail "the second copy did not end"; }
wait "$second"
code=$?
[ "$code" -eq 0 ] || fail "the second copy ended with code $code"
has_focus() { [ "$("$xshot" focus)" = "$id" ]; }
wait_for 10 has_focus || fail "the first copy did not come to the front (focus on $("$xshot" focus), screen $id)"
alive "$first" || fail "the first copy ended"
one_screen || fail "not exactly one screen: $(screens | wc -l)"
echo "ok: a second copy ended (code $code) and brought the first to the front"

# ----- 3. closing the first copy with its close button
"$xshot" pointer $((left + 484)) $((top + 12)) || fail "cannot move the pointer"
at_close() { [ "$(xdotool getmouselocation | cut -d' ' -f1-2)" = "x:$((left + 484)) y:$((top + 12))" ]; }
wait_for 10 at_close || fail "the pointer did not reach the close button ($(xdotool getmouselocation))"
xdotool click 1
wait_for 30 ended "$first" || fail "the first copy did not end after its close button"
wait "$first"
code=$?
first=""
[ "$code" -eq 0 ] || fail "the first copy ended with code $code"
echo "ok: the close button ended the program"
echo "PASS: windows GUI test"
