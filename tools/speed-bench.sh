#!/usr/bin/env bash
# What the user waits for, measured by hand (never by tools/test.sh): the
# start-up to the first complete frame, the frames shown before it, the
# peak memory, the idle wake-ups on the offer screen and the exit, in the
# X11 window (under Xvfb) and headless; a whole upgrade in the X11 window;
# and the transfer in the upgrade window with its bar, headless and X11,
# against the floor of its pauses. The program talks to the simulated
# keyboard (FLASHUPGRADE_HID=sim), which offers the upgrade.
#
# usage: tools/speed-bench.sh [<build-dir> [<runs>]]   (defaults: build, 5)
#   The build needs FU_BUILD_BENCHMARKS=ON (the default) and the targets
#   flash-upgrade, fu-speedbench and fu_firmware_bench.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
program=$build/app/flash-upgrade
speed=$build/tools/speedbench/fu-speedbench
transfer=$build/tests/bench_firmware/fu_firmware_bench
xvfb=(xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp")
export FLASHUPGRADE_HID=sim
# The program's runtime files (its findable windows) go where a desktop
# session keeps them: XDG_RUNTIME_DIR, a tmpfs. Without a session, a private
# folder in /dev/shm stands in (on a disk, the exit takes about 1.5 ms more).
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d /dev/shm/fu-speed-bench-XXXXXX)
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

echo "=== start-up, memory, idle wake-ups, exit: X11 (Xvfb), $runs runs"
"${xvfb[@]}" "$speed" --runs "$runs" --idle 5 -- "$program"
echo "=== a whole upgrade: X11 (Xvfb)"
"${xvfb[@]}" "$speed" --runs 1 --upgrade -- "$program"
echo "=== start-up, memory: headless, $runs runs"
env -u DISPLAY "$speed" --runs "$runs" -- "$program"
echo "=== the transfer in the upgrade window: headless"
FLASHUPGRADE_PRESENTER=headless "$transfer"
echo "=== the transfer in the upgrade window: X11 (Xvfb)"
"${xvfb[@]}" "$transfer" --benchmark_filter=Window
