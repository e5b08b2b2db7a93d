#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 in build-fuzz and runs each of
# them for the given number of seconds (default 20), two at a time (FUZZ_JOBS).
#
#   tools/fuzz.sh [SECONDS]
#
# Every executable target named fu-fuzz-* is run. Its corpus lives in
# build-fuzz/corpus/<target> and is seeded from tests/fuzz/corpus/<target>/
# and from the files the globs in tests/fuzz/<target>.seeds name;
# tests/fuzz/<target>.args adds libFuzzer flags. Each run's output goes to
# build-fuzz/logs/<target>.log; its statistics are printed. A crash stops the
# script with the fuzzer's status once the runs beside it have ended; its
# input is kept in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-20}
jobs=${FUZZ_JOBS:-2}
dir=build-fuzz

# The preset fuzz: clang-14, libFuzzer, ASan + UBSan at -O2 with line tables.
cmake --preset fuzz -B "$dir" >/dev/null

mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n 's/^\(fu-fuzz-[A-Za-z0-9_-]*\): .*/\1/p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fu-fuzz-* targets" >&2
  exit 1
fi
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$dir/crashes" "$dir/logs"
# Starts one target in the background; its pid goes to started.
start() {
  local t=$1 exe corpus pattern f args=()
  exe=$(find "$dir" -type f -name "$t" -perm -u+x | head -n 1)
  corpus="$dir/corpus/$t"
  mkdir -p "$corpus"
  if [ -d "tests/fuzz/corpus/$t" ]; then
    cp -n "tests/fuzz/corpus/$t"/* "$corpus"/ 2>/dev/null || true
  fi
  if [ -f "tests/fuzz/$t.seeds" ]; then
    while IFS= read -r pattern; do
      [ -z "$pattern" ] && continue
      for f in $pattern; do
        [ -f "$f" ] && cp -n "$f" "$corpus/seed-$(basename "$f")"
      done
    done < "tests/fuzz/$t.seeds"
  fi
  if [ -f "tests/fuzz/$t.args" ]; then
    read -r -a args < "tests/fuzz/$t.args"
  fi
  "$exe" "${args[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$t-" "$corpus" >"$dir/logs/$t.log" 2>&1 &
  started=$!
}

failed=0
for ((i = 0; i < ${#targets[@]}; i += jobs)); do
  batch=("${targets[@]:i:jobs}")
  pids=()
  for t in "${batch[@]}"; do
    start "$t"
    pids+=("$started")
  done
  for k in "${!batch[@]}"; do
    t=${batch[k]}
    status=0
    wait "${pids[k]}" || status=$?
    echo "=== $t ($seconds s)"
    grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$dir/logs/$t.log" || true
    if [ "$status" -ne 0 ]; then
      tail -n 60 "$dir/logs/$t.log"
      echo "fuzz: $t failed with status $status; input in $dir/crashes/" >&2
      [ "$failed" -ne 0 ] || failed=$status
    fi
  done
  [ "$failed" -eq 0 ] || exit "$failed"
done
