#!/usr/bin/env bash
# Builds FlashUpgrade and runs the whole test suite: a plain build, then the
# same suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the Windows build (mingw-w64) and its tests under
# Wine, then the fuzzers for a bounded time, then the Debian package from a
# clean clone installed on a clean Debian 12 (chroot).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/setup.sh test

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

run_suite() {  # dir, extra cmake arguments...
  local dir=$1; shift
  echo "=== $dir"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # (system_stack: the programs through the system's HID stack, run in the
  # Windows stage.)
  ctest --test-dir "$dir" -j "$jobs" --timeout 600 -LE 'umockdev|system_stack'
  # The tests against umockdev's simulated sysfs: under load its event for a
  # new node now and then comes before the node's attributes are all
  # written, so a failed one gets one more run (a second failure fails).
  ctest --test-dir "$dir" -j "$jobs" --timeout 600 -L umockdev --repeat until-pass:2
}

run_suite build
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan -DFU_SANITIZE=address,undefined -DFU_BUILD_BENCHMARKS=OFF
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite build-tsan -DFU_SANITIZE=thread -DFU_BUILD_BENCHMARKS=OFF

tools/windows-test.sh build-win build

if [ -x tools/fuzz.sh ]; then
  tools/fuzz.sh "${FUZZ_SECONDS:-20}"
fi

tools/deb-chroot-test.sh build-deb
