#!/bin/sh
# Installs a build tree into a scratch prefix and checks what lands where.
#   install_tree_check.sh <build dir> <fu-icongen> <skin dir> <expect program: 0|1>
set -eu
build=$1 icongen=$2 skin=$3 program=$4
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$dir/usr" >"$dir/install.log" || { cat "$dir/install.log"; fail "cmake --install"; }
root=$dir/usr

[ -f "$root/lib/udev/rules.d/70-flash-upgrade.rules" ] || fail "udev rule not installed"
[ -f "$root/share/applications/flash-upgrade.desktop" ] || fail "desktop entry not installed"
grep -qx 'Exec=flash-upgrade' "$root/share/applications/flash-upgrade.desktop" || fail "desktop entry runs something else"
grep -qx 'Icon=flash-upgrade' "$root/share/applications/flash-upgrade.desktop" || fail "desktop entry names another icon"
# The desktop shows the program starting until its first window maps, and
# names it in Chinese too.
grep -qx 'StartupNotify=true' "$root/share/applications/flash-upgrade.desktop" || fail "desktop entry without StartupNotify"
grep -q '^Name\[zh_CN\]=' "$root/share/applications/flash-upgrade.desktop" || fail "desktop entry without Name[zh_CN]"
grep -q '^Comment\[zh_CN\]=' "$root/share/applications/flash-upgrade.desktop" || fail "desktop entry without Comment[zh_CN]"
if command -v desktop-file-validate >/dev/null 2>&1; then
  desktop-file-validate "$root/share/applications/flash-upgrade.desktop" || fail "desktop-file-validate"
fi
if [ "$program" = 1 ]; then
  [ -x "$root/bin/flash-upgrade" ] || fail "program not installed"
  [ -x "$root/bin/flash-upgrade-cli" ] || fail "command-line program not installed"
fi
[ ! -e "$root/bin/fu-tray" ] || fail "the stand-in tray application is installed"

# Icons: RGBA PNGs of their folder's size, the same bytes on every drawing.
for size in 48 128 256; do
  png=$root/share/icons/hicolor/${size}x${size}/apps/flash-upgrade.png
  [ -f "$png" ] || fail "icon $size missing"
  header=$(od -An -tx1 -N26 "$png" | tr -d ' \n')
  [ "${header%%0000000d49484452*}" = 89504e470d0a1a0a ] || fail "icon $size is not a PNG"
  want=$(printf '%08x%08x0806' "$size" "$size")
  [ "$(echo "$header" | cut -c33-52)" = "$want" ] || fail "icon $size: IHDR $(echo "$header" | cut -c33-52), want $want (size, 8-bit RGBA)"
  "$icongen" "$skin" "$size" "$dir/again.png"
  cmp -s "$png" "$dir/again.png" || fail "icon $size differs when drawn again"
done
echo "installed tree is complete"
