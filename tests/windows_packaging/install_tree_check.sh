#!/bin/sh
# What `cmake --install` of the Windows build puts in its prefix (the folder
# Program Files\FlashUpgrade holds): both programs as built (stripped: no
# .debug file), LICENSE.txt and the font's licence and credit, and nothing
# else (no test, no helper).
# usage: install_tree_check.sh <cmake> <build-dir> <source-dir> <FlashUpgrade.exe> <FlashUpgradeCli.exe>
set -u
cmake=$1 build=$2 source=$3 window=$4 cli=$5
prefix=$(mktemp -d) || exit 1
trap 'rm -rf "$prefix"' EXIT
"$cmake" --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
expected="./FlashUpgrade.exe
./FlashUpgradeCli.exe
./LICENSE.txt
./font/OFL-1.1.txt
./font/README.md"
installed=$(cd "$prefix" && find . -type f -o -type l | LC_ALL=C sort)
if [ "$installed" != "$expected" ]; then
  echo "FAIL: installed"
  echo "$installed"
  echo "expected"
  echo "$expected"
  exit 1
fi
status=0
same() {  # installed file, the build's or the tree's
  cmp -s "$prefix/$1" "$2" || { echo "FAIL: $1 is not $2"; status=1; }
}
same FlashUpgrade.exe "$window"
same FlashUpgradeCli.exe "$cli"
same LICENSE.txt "$source/LICENSE"
same font/OFL-1.1.txt "$source/res/font/OFL-1.1.txt"
same font/README.md "$source/res/font/README.md"
[ $status -eq 0 ] && echo "installed: $(echo "$installed" | tr '\n' ' ')"
exit $status
