#!/usr/bin/env bash
# The Windows programs are reproducible: built from one commit in two
# different folders, FlashUpgrade.exe and FlashUpgradeCli.exe are the same
# bytes, and their PE timestamp is SOURCE_DATE_EPOCH (the last commit's
# time unless the environment sets it).
#
# The second build compiles for real: a clean clone of HEAD in a folder of
# its own, the compiler cache off (with CCACHE_BASEDIR and CCACHE_NOHASHDIR
# a cache hit would hand it the first folder's objects and prove nothing),
# only the two programs (FU_BUILD_TESTS=OFF). It is compared with
# <build-win-dir> when that is the build of this tree and the tree is
# HEAD's; otherwise (changes not committed) a second clean clone is built
# and the two clones are compared, which proves HEAD, not the changes.
#
# usage: tools/windows-reproducible.sh <build-win-dir>
#   <build-win-dir> built already (tools/windows-test.sh does it first); its
#   build type, firmware folder and unlock code are used for the clones.
# Prints "FAIL: ..." and exits 1 when the programs differ.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -eq 1 ] || { echo "usage: $0 <build-win-dir>" >&2; exit 2; }
first=$(cd "$1" && pwd)
programs=(app/FlashUpgrade.exe cli/FlashUpgradeCli.exe)

cached() {  # name: its value in <build-win-dir>'s cache
  sed -n "s/^$1:[A-Z]*=//p" "$first/CMakeCache.txt"
}
work=$(mktemp -d /tmp/fu-reproducible.XXXXXX)
keep=""
trap '[ -n "$keep" ] || rm -rf "$work"' EXIT

commit=$(git -C "$root" rev-parse HEAD)
clone_build() {  # folder: a clean clone of HEAD there, and its two programs built in it
  git clone --quiet --no-hardlinks "$root" "$1"
  git -C "$1" checkout --quiet --detach "$commit"
  CCACHE_DISABLE=1 cmake -S "$1" --preset windows -B "$1/build-win" \
    -DCMAKE_BUILD_TYPE="$(cached CMAKE_BUILD_TYPE)" -DFU_FIRMWARE_DIR="$(cached FU_FIRMWARE_DIR)" \
    -DFU_UNLOCK_CODE="$(cached FU_UNLOCK_CODE)" -DFU_FULL_DEBUG_INFO="$(cached FU_FULL_DEBUG_INFO)" \
    -DFU_BUILD_TESTS=OFF >/dev/null
  CCACHE_DISABLE=1 cmake --build "$1/build-win" -j "$(nproc)" --target flash-upgrade flash-upgrade-cli >"$1.log" 2>&1 ||
    { cat "$1.log"; echo "FAIL: the build in $1"; keep=1; exit 1; }
}

if [ -n "$(git -C "$root" status --porcelain)" ] || [ "$(cached CMAKE_HOME_DIRECTORY)" != "$root" ]; then
  echo "$first is not the build of HEAD ($commit; changes not committed, or another tree): two clean clones of HEAD are built"
  clone_build "$work/one"
  first=$work/one/build-win
else
  echo "comparing $first with a clean clone of HEAD ($commit) built in $work/two"
fi
clone_build "$work/two"
second=$work/two/build-win

epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct "$commit")}
stamp=$(TZ=UTC date -d "@$epoch" '+%a %b %e %H:%M:%S %Y')
objdump=$(sed -n 's/^CMAKE_OBJDUMP:[A-Z]*=//p' "$second/CMakeCache.txt")
status=0
for program in "${programs[@]}"; do
  if ! cmp "$first/$program" "$second/$program"; then
    echo "FAIL: $program differs between $first and $second"
    status=1
  fi
  found=$(TZ=UTC "$objdump" -p "$first/$program" | sed -n 's/^Time\/Date[[:space:]]*//p')
  if [ "$found" != "$stamp" ]; then
    echo "FAIL: $program's PE timestamp is '$found', not SOURCE_DATE_EPOCH $epoch ($stamp)"
    status=1
  fi
done
if [ $status -ne 0 ]; then
  keep=1
  echo "(both builds kept in $work)"
  exit 1
fi
echo "reproducible: $(basename "${programs[0]}") and $(basename "${programs[1]}") the same bytes in $first and $second, PE timestamp $stamp"
