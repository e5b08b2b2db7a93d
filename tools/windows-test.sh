#!/usr/bin/env bash
# The Windows build and its tests. Cross-compiles FlashUpgrade.exe and the
# test programs with mingw-w64 (statically linked), then, inside one
# xvfb-run session with a fresh Wine prefix, runs the tests under Wine one
# at a time (windows are found desktop-wide on Windows; a failed test gets a
# second run, see below) and the GUI test of the program itself
# (tools/windows-gui-test.sh).
#
# usage: tools/windows-test.sh [<build-win-dir> [<native-build-dir>]]
#   defaults: build-win, build (the native build provides fu-xshot, the
#   X screenshot tool of the GUI test). Needs the packages of
#   `tools/setup.sh test`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
native=${2:-build}

echo "=== $build (Windows, mingw-w64)"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "FlashUpgrade.exe: $build/app/FlashUpgrade.exe"

if [ ! -x "$native/tools/xshot/fu-xshot" ]; then
  cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$native" -j "$(nproc)" --target fu-xshot
fi

export FU_WIN_BUILD=$root/$build FU_XSHOT=$root/$native/tools/xshot/fu-xshot
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  set -euo pipefail
  source tools/wine-env.sh
  trap fu_wine_stop EXIT
  wineserver -p  # one server for every test program, until fu_wine_stop
  # Start Wine'"'"'s own services now, with no terminal or pipe of ours: started
  # by the first test program they would keep its output pipe open and
  # ctest would wait for them.
  wine cmd.exe /c exit </dev/null >/dev/null 2>&1
  echo "=== Windows tests under Wine (prefix $WINEPREFIX)"
  # A test that fails is run once more: Wine now and then crashes a test
  # program while it exits, after its test has passed. A test that fails
  # twice in a row fails the run.
  ctest --test-dir "$FU_WIN_BUILD" -j 1 --timeout 600 --output-on-failure --repeat until-pass:2
  echo "=== FlashUpgrade.exe under Wine"
  tools/windows-gui-test.sh "$FU_WIN_BUILD" "$FU_XSHOT"
'
