#!/bin/sh
# What the MSI holds, read with msitools: this version and its product
# code, the product's upgrade code (never changed: Windows Installer would
# put a second product beside the first), per-machine into
# ProgramFiles64Folder\FlashUpgrade as 64-bit components, exactly the
# build's install tree byte for byte, the Start-menu shortcut to
# FlashUpgrade.exe, the Uninstall entry's icon; and docs/fleet.md's SCCM
# lines name that folder and code.
# usage: msi_check.sh <msi> <install-tree> <version> <product-code> <fleet.md>
set -u
msi=$1 tree=$2 version=$3 code=$4 fleet=$5
command -v msiinfo >/dev/null && command -v msiextract >/dev/null || { echo "SKIP: no msitools"; exit 77; }
case $msi in /*) ;; *) msi=$(pwd)/$msi ;; esac
case $tree in /*) ;; *) tree=$(pwd)/$tree ;; esac
case $fleet in /*) ;; *) fleet=$(pwd)/$fleet ;; esac
out=$(mktemp -d) || exit 1
trap 'rm -rf "$out"' EXIT
# (msiinfo export writes a table's binary streams into a folder of the
# current one: the Icon table's.)
cd "$out" || exit 1
status=0
fail() { echo "FAIL: $*"; status=1; }
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }
row() {  # table, tab-separated row it must have
  table "$1" | grep -qxF "$2" || fail "$1 has no row '$2': $(table "$1" | tr '\t\n' ' |')"
}
tab=$(printf '\t')
row Property "ProductCode${tab}$code"
row Property "ProductVersion${tab}$version"
row Property "UpgradeCode${tab}{1F751E7D-6910-4C74-AD29-912CF925609B}"
row Property "ProductName${tab}ZP Flash Upgrade"
row Property "Manufacturer${tab}Brindle"
row Property "ALLUSERS${tab}1"
row Property "ARPPRODUCTICON${tab}FlashUpgrade.ico"
table Icon | cut -f1 | grep -qxF FlashUpgrade.ico || fail "no icon FlashUpgrade.ico"
msiinfo suminfo "$msi" | grep -qx 'Template: x64;1033' || fail "not an x64 package: $(msiinfo suminfo "$msi")"
row Directory "INSTALLDIR${tab}ProgramFiles64Folder${tab}FlashUpgrade"
table Component | awk -F '\t' 'int($4 / 256) % 2 != 1 { bad = bad " " $1 } END { if (bad) { print "32-bit:" bad; exit 1 } }' ||
  fail "components not marked 64-bit"
row Shortcut "StartMenuShortcut${tab}ProgramMenuFolder${tab}ZP Flash Upgrade${tab}StartMenuShortcut${tab}[INSTALLDIR]FlashUpgrade.exe${tab}${tab}Keyboard firmware upgrade${tab}${tab}${tab}${tab}${tab}INSTALLDIR${tab}${tab}${tab}${tab}"

msiextract -C "$out" "$msi" >/dev/null || fail "msiextract"
held=$(cd "$out/FlashUpgrade" 2>/dev/null && find . -type f | LC_ALL=C sort)
built=$(cd "$tree" && find . -type f | LC_ALL=C sort)
[ -n "$built" ] && [ "$held" = "$built" ] || fail "the MSI holds $(echo $held), the install tree $(echo $built)"
for file in $built; do
  cmp -s "$out/FlashUpgrade/$file" "$tree/$file" || fail "the MSI's $file is not the install tree's"
done

for line in "msiexec /i FlashUpgrade-$version-x64.msi /qn" "msiexec /x $code /qn" \
            "Windows Installer, product code" '%ProgramFiles%\FlashUpgrade\FlashUpgradeCli.exe'; do
  grep -qF "$line" "$fleet" || fail "docs/fleet.md does not say '$line'"
done
[ $status -eq 0 ] && echo "the MSI: $version, $code, $(echo $held)"
exit $status
