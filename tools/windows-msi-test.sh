#!/usr/bin/env bash
# The MSI as an IT department deploys it, under Wine:
#  1. `msiexec /i <msi> /qn` installs it silently: the install tree of the
#     build (what `cmake --install` puts there) lands in
#     C:\Program Files\FlashUpgrade byte for byte, the Start menu gets
#     "ZP Flash Upgrade.lnk", and the Uninstall entry names the product,
#     its publisher and version, with the programs' icon;
#  2. the installed FlashUpgradeCli.exe runs `status` against the simulated
#     keyboard (FLASHUPGRADE_HID=sim): exit code 0 and the keyboard named;
#  3. `msiexec /x <product code> /qn` removes it: no file of it is left (the
#     folder, the shortcut, the icon), nor its Uninstall entry or registry
#     value.
#
# usage: tools/windows-msi-test.sh <build-win-dir>
#   Run inside a Wine session: tools/wine-env.sh sourced, its wineserver
#   running, no other copy of the programs running (tools/windows-test.sh
#   runs it after the tests). Needs msitools (msiinfo) for the product code.
# Prints "FAIL: ..." and exits 1 on the first failure.
set -uo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <build-win-dir>" >&2; exit 2; }
build=$(cd "$1" && pwd) || exit 2
stage=$build/packaging/windows/msi-stage
msis=("$build"/FlashUpgrade-*-x64.msi)
fail() {
  echo "FAIL: $*"
  exit 1
}
[ ${#msis[@]} -eq 1 ] && [ -f "${msis[0]}" ] || fail "not one MSI in $build: ${msis[*]}"
msi=${msis[0]}
property() {  # name: its value in the MSI's Property table
  msiinfo export "$msi" Property | awk -F '\t' -v name="$1" '$1 == name { print $2 }' | tr -d '\r'
}
code=$(property ProductCode)
version=$(property ProductVersion)
[ -n "$code" ] && [ -n "$version" ] || fail "no ProductCode or ProductVersion in $msi"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"
folder=$(winepath -u 'C:\Program Files\FlashUpgrade' 2>/dev/null)
icon_folder=$(winepath -u "C:\\windows\\Installer\\$code" 2>/dev/null)
[ -n "$folder" ] && [ -n "$icon_folder" ] || fail "winepath found no C: drive in $WINEPREFIX"
# Wine's installer puts an all-users shortcut in the user's Start menu.
shortcuts() { find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/ZP Flash Upgrade.lnk' 2>/dev/null; }

[ -d "$folder" ] && fail "$folder exists before the install"
wine msiexec /i "$(winepath -w "$msi")" /qn >/dev/null 2>&1 || fail "msiexec /i ended with $?"

# 1. The files, the shortcut, the Uninstall entry.
expected=$(cd "$stage" && find . -type f | sort)
installed=$(cd "$folder" 2>/dev/null && find . -type f | sort)
[ -n "$expected" ] && [ "$installed" = "$expected" ] ||
  fail "installed files differ from the install tree: $(echo "$installed" | tr '\n' ' ')"
while read -r file; do
  cmp -s "$stage/$file" "$folder/$file" || fail "installed $file differs from the build's"
done <<<"$expected"
[ "$(shortcuts | wc -l)" -eq 1 ] || fail "not one Start-menu shortcut: $(shortcuts)"
entry=$(wine reg query "$uninstall_key" 2>/dev/null | tr -d '\r')
for value in "DisplayName +REG_SZ +ZP Flash Upgrade" "Publisher +REG_SZ +Brindle" \
             "DisplayVersion +REG_SZ +$version"; do
  grep -Eq "^ +$value\$" <<<"$entry" || fail "the Uninstall entry has no '$value': $entry"
done
cmp -s "$icon_folder/FlashUpgrade.ico" "$root/res/windows/FlashUpgrade.ico" ||
  fail "the Uninstall entry's icon is not the programs' ($icon_folder)"
echo "installed: $(echo "$installed" | wc -l) files in C:\\Program Files\\FlashUpgrade, the shortcut, the Uninstall entry $code"

# 2. The installed command-line program.
out=$(FLASHUPGRADE_HID=sim wine 'C:\Program Files\FlashUpgrade\FlashUpgradeCli.exe' status 2>&1)
status=$?
out=$(tr -d '\r' <<<"$out")
[ "$status" -eq 0 ] || fail "the installed FlashUpgradeCli.exe status ended with $status: $out"
grep -Eq '^Keyboard: +3c51:2020, interface 2$' <<<"$out" || fail "status named no keyboard: $out"
echo "installed FlashUpgradeCli.exe status: exit 0, $(grep '^Keyboard:' <<<"$out" | tr -s ' ')"

# 3. The uninstall leaves nothing behind.
wine msiexec /x "$code" /qn >/dev/null 2>&1 || fail "msiexec /x ended with $?"
[ -e "$folder" ] && fail "$folder is left after the uninstall: $(find "$folder")"
[ -z "$(shortcuts)" ] || fail "the shortcut is left after the uninstall: $(shortcuts)"
[ -e "$icon_folder" ] && fail "$icon_folder is left after the uninstall"
wine reg query "$uninstall_key" >/dev/null 2>&1 && fail "the Uninstall entry is left after the uninstall"
wine reg query 'HKLM\Software\Brindle\FlashUpgrade' /v StartMenuShortcut >/dev/null 2>&1 &&
  fail "the shortcut's registry value is left after the uninstall"
echo "uninstalled: nothing left"
exit 0
