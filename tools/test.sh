#!/usr/bin/env bash
# Builds FlashUpgrade and runs the whole test suite: a plain build, then the
# same suite under AddressSanitizer + UndefinedBehaviorSanitizer and under
# ThreadSanitizer, then the Windows build (mingw-w64) and its tests under
# Wine, the fuzzers for a bounded time, and the Debian packages from a clean
# clone (lintian, AppStream, the desktop entry, a second build in another
# folder with the same bytes) installed on a clean Debian 12 (chroot).
#
# Two stages run beside the others, where those leave a core idle: the
# package stage (mostly downloading and installing) from the end of the
# plain build on, the fuzzers (one at a time) beside the Windows stage
# (whose build uses both cores; its tests run two at a time, those that
# need Wine's desktop one at a time). Their output goes to
# build-deb/stage.log and build-fuzz/stage.log, and is shown when they fail.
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
tests_at_once=$((jobs * 3))
export CTEST_OUTPUT_ON_FAILURE=1
# One compiler cache for every build of the run: the package stage's clean
# clone then compiles nothing the plain build already did.
fu_use_ccache

stage() {  # name, command...
  local name=$1 started status=0
  shift
  started=$(date +%s)
  "$@" || status=$?
  printf '%5d s  %s\n' $(( $(date +%s) - started )) "$name" >>"$FU_STAGE_TIMES"
  return $status
}

run_suite() {  # preset of CMakePresets.json, its build folder
  local preset=$1 dir=$2
  echo "=== $dir"
  # (Chained: a function run by stage does not stop at a failed command.)
  cmake --preset "$preset" >/dev/null &&
    cmake --build --preset "$preset" -j "$jobs" &&
    # Three tests a core at a time: many of them mostly wait (the real
    # programs' transfers on the real clock, child processes, Xvfb); on two
    # cores the sanitizers' suites take about half the time they take with
    # one a core.
    # (system_stack: the programs through the system's HID stack, run in the
    # Windows stage.)
    ctest --test-dir "$dir" -j "$tests_at_once" --timeout 600 -LE 'umockdev|system_stack' &&
    # The tests against umockdev's simulated sysfs: under load its event for
    # a new node now and then comes before the node's attributes are all
    # written, so a failed one gets one more run (a second failure fails).
    ctest --test-dir "$dir" -j "$tests_at_once" --timeout 600 -L umockdev --repeat until-pass:2
}

# A stage in the background: its output to <dir>/stage.log.
start_beside() {  # dir, name, command...
  local dir=$1 name=$2
  shift 2
  mkdir -p "$dir"
  echo "=== $name: beside the next stages, output in $dir/stage.log"
  stage "$name (beside)" "$@" >"$dir/stage.log" 2>&1 &
  beside_pid=$!
}
wait_beside() {  # pid, dir, name
  if ! wait "$1"; then
    cat "$2/stage.log"
    echo "FAILED: $3 (output above, and in $2/stage.log)" >&2
    return 1
  fi
  echo "=== $3: passed"
}

# The parts that write into the tree, as the invoking user.
case "${FU_TEST_PART:-}" in
  plain)
    stage "plain build and suite" run_suite plain build
    exit 0
    ;;
  rest)
    # ASan at -O0 (its checks need no optimisation, and it compiles in half
    # the time); TSan at -O1, as its documentation asks. Line tables only
    # (the presets asan and tsan).
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      stage "AddressSanitizer + UBSan" run_suite asan build-asan
    TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tests/tsan.supp \
      stage "ThreadSanitizer" run_suite tsan build-tsan
    FUZZ_JOBS=1 start_beside build-fuzz "fuzzers" tools/fuzz.sh "${FUZZ_SECONDS:-30}"
    fuzz_pid=$beside_pid
    windows=0
    stage "Windows build and Wine" tools/windows-test.sh build-win build || windows=$?
    fuzz=0
    wait_beside "$fuzz_pid" build-fuzz "fuzzers" || fuzz=1
    grep -E '^(=== |stat::number_of_executed_units)' build-fuzz/stage.log || true
    [ "$windows" -eq 0 ] && [ "$fuzz" -eq 0 ]
    exit
    ;;
esac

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

FU_STAGE_TIMES=$(mktemp)
chmod 666 "$FU_STAGE_TIMES"
export FU_STAGE_TIMES
run_part() {  # plain | rest
  if fu_invoking_user >/dev/null; then
    fu_as_invoking_user env FU_TEST_PART="$1" "$0"
  else
    FU_TEST_PART="$1" "$0"
  fi
}

run_part plain
deb_pid=
if [ "$chroot_stage" = yes ]; then
  # It only reads the compiler cache: the cache stays the invoking user's.
  start_beside build-deb "Debian package in a chroot" env CCACHE_READONLY=1 tools/deb-chroot-test.sh build-deb
  deb_pid=$beside_pid
fi
rest=0
run_part rest || rest=$?
deb=0
if [ -n "$deb_pid" ]; then
  wait_beside "$deb_pid" build-deb "Debian package in a chroot" || deb=1
  fu_give_back build-deb build-ccache
fi

echo "=== stage times (the stages marked 'beside' ran beside the others):"
cat "$FU_STAGE_TIMES"
rm -f "$FU_STAGE_TIMES"
if [ "$rest" -ne 0 ] || [ "$deb" -ne 0 ]; then
  echo "FAILED after $(( $(date +%s) - started )) s" >&2
  exit 1
fi
echo "=== every stage passed in $(( $(date +%s) - started )) s"
if [ "$chroot_stage" != yes ]; then
  echo "SKIPPED: the Debian package in a chroot: $chroot_stage"
fi
