#!/usr/bin/env bash
# Builds the libFuzzer targets with clang-14 in build-fuzz and runs each of
# them for the given number of seconds (default 30).
#
#   tools/fuzz.sh [SECONDS]
#
# Every executable target named fu-fuzz-* is run. Its corpus lives in
# build-fuzz/corpus/<target> and is seeded from tests/fuzz/corpus/<target>/
# and from the files the globs in tests/fuzz/<target>.seeds name;
# tests/fuzz/<target>.args adds libFuzzer flags. A crash stops the script
# with the fuzzer's status; its input is kept in build-fuzz/crashes/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DFU_BUILD_FUZZERS=ON -DFU_SANITIZE=address,undefined -DFU_BUILD_BENCHMARKS=OFF >/dev/null

mapfile -t targets < <(ninja -C "$dir" -t targets all | sed -n 's/^\(fu-fuzz-[A-Za-z0-9_-]*\): .*/\1/p' | sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no fu-fuzz-* targets" >&2
  exit 1
fi
cmake --build "$dir" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
mkdir -p "$dir/crashes"
for t in "${targets[@]}"; do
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
  args=()
  if [ -f "tests/fuzz/$t.args" ]; then
    read -r -a args < "tests/fuzz/$t.args"
  fi
  echo "=== $t ($seconds s)"
  "$exe" "${args[@]}" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$dir/crashes/$t-" "$corpus"
done
