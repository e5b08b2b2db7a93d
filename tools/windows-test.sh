#!/usr/bin/env bash
# The Windows build and its tests. Cross-compiles FlashUpgrade.exe and the
# test programs with mingw-w64 (statically linked) and the MSI, checks that
# the programs are reproducible (tools/windows-reproducible.sh: a clean
# clone built in another folder), then, inside one
# xvfb-run session with a fresh Wine prefix, runs the tests under Wine one
# at a time (windows are found desktop-wide on Windows; a failed test gets a
# second run, see below), the GUI test of the program itself
# (tools/windows-gui-test.sh), the MSI's install, use and uninstall
# (tools/windows-msi-test.sh), and the upgrades through the system's HID
# stack (tests/system_stack, label system_stack of the native build):
# FlashUpgrade.exe under Wine and the linux program through hidraw, against
# the simulated keyboard behind a umockdev node. Their folders and pictures
# go to <build-win-dir>/system-stack/ (screens/: the last screen of each).
#
# usage: tools/windows-test.sh [<build-win-dir> [<native-build-dir>]]
#   defaults: build-win, build (the native build provides fu-xshot, the
#   X screenshot tool of the GUI test, and the host of the system stack
#   tests). Needs the packages of `tools/setup.sh test`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-win}
native=${2:-build}

echo "=== $build (Windows, mingw-w64)"
cmake --preset windows -B "$build" >/dev/null
cmake --build "$build" -j "$(nproc)"
echo "FlashUpgrade.exe: $build/app/FlashUpgrade.exe"
echo "=== Reproducible programs: a clean clone of HEAD built in another folder"
tools/windows-reproducible.sh "$build"

if [ ! -f "$native/build.ninja" ]; then
  cmake --preset plain -B "$native" >/dev/null
fi
cmake --build "$native" -j "$(nproc)" --target fu-xshot fu_system_stack_tests

export FU_WIN_BUILD=$root/$build FU_XSHOT=$root/$native/tools/xshot/fu-xshot FU_NATIVE_BUILD=$root/$native
export FU_SYSTEM_STACK_DIR=$root/$build/system-stack
rm -rf "$FU_SYSTEM_STACK_DIR"
mkdir -p "$FU_SYSTEM_STACK_DIR"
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
  # twice in a row fails the run. Two at a time: the tests that need the
  # desktop hold its lock (tests/CMakeLists.txt), the others run beside them.
  ctest --test-dir "$FU_WIN_BUILD" -j 2 --timeout 600 --output-on-failure --repeat until-pass:2
  echo "=== FlashUpgrade.exe under Wine"
  tools/windows-gui-test.sh "$FU_WIN_BUILD" "$FU_XSHOT"
  echo "=== The MSI under Wine: silent install, the installed FlashUpgradeCli.exe, uninstall"
  tools/windows-msi-test.sh "$FU_WIN_BUILD"

  echo "=== Upgrades through the system HID stack (Wine, hidraw)"
  # Each test copies this prefix (made once) and starts its own wineserver
  # and services inside its testbed. A test that ctest ends at its time
  # limit leaves its wineserver behind: those are ended below.
  export FU_WINE_HID_TEMPLATE=$FU_SYSTEM_STACK_DIR/template
  tools/wine-hid-prefix.sh "$FU_WINE_HID_TEMPLATE"
  status=0
  ctest --test-dir "$FU_NATIVE_BUILD" -L system_stack -j 1 --output-on-failure --repeat until-pass:2 \
    || status=$?
  for prefix in "$FU_SYSTEM_STACK_DIR"/run-*/prefix; do
    [ -d "$prefix" ] || continue
    WINEPREFIX=$prefix timeout 60 wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix"
  done
  rm -rf "$FU_WINE_HID_TEMPLATE"
  exit $status
'
