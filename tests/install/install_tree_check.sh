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

# Each package's manual page, copyright and changelog (gzip -9n: no name or
# time in the header), the metainfo, and the font's licence and credit.
for file in share/man/man1/flash-upgrade.1.gz share/man/man1/flash-upgrade-cli.1.gz \
            share/doc/flash-upgrade/changelog.gz share/doc/flash-upgrade-cli/changelog.gz; do
  [ -f "$root/$file" ] || fail "$file not installed"
  [ "$(od -An -tx1 -j3 -N5 "$root/$file" | tr -d ' \n')" = 0000000000 ] || fail "$file names a file or a time in its gzip header"
done
for package in flash-upgrade flash-upgrade-cli; do
  head -1 "$root/share/doc/$package/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "share/doc/$package/copyright is not a machine-readable copyright file"
done
# The copyright file carries both licences word for word: LICENSE's from
# its permission notice on, and the font's from its title on.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
licence() {  # copyright file, name: its stand-alone licence paragraph's text, unindented
  awk -v name="$2" 'on && $0 == "" {exit} on {sub(/^ /, ""); if ($0 == ".") $0 = ""; print}
    blank && $0 == "License: " name {on = 1} {blank = $0 == ""}' "$1"
}
sed -n '/^Permission/,$p' "$source_dir/LICENSE" >"$dir/mit"
awk '{sub(/[ \t]+$/, ""); line[NR] = $0} /^SIL OPEN FONT LICENSE/ && !title {title = NR}
     END {last = NR; while (last > 0 && line[last] == "") last--; for (i = title - 1; i <= last; i++) print line[i]}' \
  "$source_dir/res/font/OFL-1.1.txt" >"$dir/ofl"
for package in flash-upgrade flash-upgrade-cli; do
  licence "$root/share/doc/$package/copyright" MIT | cmp -s - "$dir/mit" ||
    fail "share/doc/$package/copyright: its MIT text is not LICENSE's"
  licence "$root/share/doc/$package/copyright" OFL-1.1 | cmp -s - "$dir/ofl" ||
    fail "share/doc/$package/copyright: its OFL-1.1 text is not res/font/OFL-1.1.txt's"
done
[ -f "$root/share/metainfo/org.example.FlashUpgrade.metainfo.xml" ] || fail "metainfo not installed"
cmp -s "$root/share/doc/flash-upgrade/font/OFL-1.1.txt" "$(dirname "$0")/../../res/font/OFL-1.1.txt" || fail "the font's licence is not installed"
[ -f "$root/share/doc/flash-upgrade/font/README.md" ] || fail "the font's credit is not installed"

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
