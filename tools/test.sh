#!/usr/bin/env bash
# Builds FlashUpgrade and runs the whole test suite: a plain build, then the
# same suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the Windows build (mingw-w64) and its tests under
# Wine, then the fuzzers for a bounded time, then the Debian package from a
# clean clone installed on a clean Debian 12 (chroot).
#
# Only installing packages and the chroot stage need root. Run through sudo,
# everything else runs as the user who called sudo, so no file of the tree
# becomes root's. Run as an ordinary user, the chroot stage is skipped (and
# said so, at the start and at the end); FU_SKIP_CHROOT=1 skips it for root
# too. Each stage's time is printed at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/invoking-user.sh

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1
# One compiler cache for every build of the run: the package stage's clean
# clone then compiles what the plain build already did.
fu_use_ccache

declare -a stage_times=()
stage() {  # name, command...
  local name=$1 started
  shift
  started=$(date +%s)
  "$@"
  stage_times+=("$(printf '%5d s  %s' $(( $(date +%s) - started )) "$name")")
}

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

# Every stage but the chroot one, as the invoking user.
user_stages() {
  # The sanitizer builds: -O1 with line tables is what the sanitizers'
  # reports need, and compiles in about two thirds of the time.
  local lean=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
  stage "plain build and suite" run_suite build
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    stage "AddressSanitizer + UBSan" run_suite build-asan -DFU_SANITIZE=address,undefined -DFU_BUILD_BENCHMARKS=OFF "${lean[@]}"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    stage "ThreadSanitizer" run_suite build-tsan -DFU_SANITIZE=thread -DFU_BUILD_BENCHMARKS=OFF "${lean[@]}"
  stage "Windows build and Wine" tools/windows-test.sh build-win build
  stage "fuzzers" tools/fuzz.sh "${FUZZ_SECONDS:-30}"
  printf '%s\n' "${stage_times[@]}" >"${FU_STAGE_TIMES:-/dev/null}"
}

if [ "${FU_TEST_PART:-}" = user ]; then
  user_stages
  exit 0
fi

tools/setup.sh test
started=$(date +%s)
fu_give_back build build-asan build-tsan build-win build-fuzz build-deb build-ccache  # left by earlier runs as root
chroot_stage=yes
if [ "${FU_SKIP_CHROOT:-}" = 1 ]; then
  chroot_stage="no (FU_SKIP_CHROOT=1)"
elif [ "$(id -u)" -ne 0 ]; then
  chroot_stage="no (not root)"
  echo "tools/test.sh: not root, so the last stage (the Debian package installed in a Debian 12 chroot) is skipped; run it through sudo for every stage (FU_SKIP_CHROOT=1 skips that stage on purpose)."
fi

if fu_invoking_user >/dev/null; then
  times=$(mktemp)
  chmod 644 "$times"
  chown "$(fu_invoking_user)" "$times"
  fu_as_invoking_user env FU_TEST_PART=user FU_STAGE_TIMES="$times" "$0"
  mapfile -t stage_times <"$times"
  rm -f "$times"
else
  user_stages
fi

if [ "$chroot_stage" = yes ]; then
  stage "Debian package in a chroot" tools/deb-chroot-test.sh build-deb
  fu_give_back build-deb build-ccache
fi

echo "=== every stage passed in $(( $(date +%s) - started )) s:"
printf '%s\n' "${stage_times[@]}"
if [ "$chroot_stage" != yes ]; then
  echo "SKIPPED: the Debian package in a chroot: $chroot_stage"
fi
