#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang (libFuzzer with the address and undefined-
# behaviour sanitizers) in build-fuzz/ and runs each for FUZZ_SECONDS (default 600), starting from
# its kept corpus in tests/fuzz/corpus/<target>. FUZZ_TARGETS names a subset (space-separated);
# FUZZ_JOBS runs that many targets at a time (default 1: one after another).
# What a run finds goes to build-fuzz/fuzz/<target>/: new inputs in corpus/ (the kept corpus is not
# written), a crashing, hanging or leaking input in artifacts/, the fuzzer's output in log. Ends
# with a non-zero status when any target reported a fault.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-600}
jobs=${FUZZ_JOBS:-1}
targets=${FUZZ_TARGETS:-$(cd "$here/tests/fuzz/corpus" && ls)}

bash "$here/scripts/deps.sh" --fuzz
cmake -S "$here" -B "$here/build-fuzz" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DORVO_FUZZ=ON -DORVO_BUILD_TESTS=ON -DORVO_BUILD_BENCH=OFF
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
ninja -C "$here/build-fuzz" -j "${FUZZ_BUILD_JOBS:-$(nproc)}" "${build_targets[@]}"

run_one() {
  local t=$1 out=$here/build-fuzz/fuzz/$1
  rm -rf "$out/artifacts"
  mkdir -p "$out/corpus" "$out/artifacts"
  # Each run in a scratch home of its own, as the tests run.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0" \
    /bin/sh "$here/scripts/test-env.sh" "$here/build-fuzz/tests/fuzz/fuzz_$t" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$out/artifacts/" "$out/corpus" "$here/tests/fuzz/corpus/$t" >"$out/log" 2>&1
}

status=0
running=0
for t in $targets; do
  echo "== fuzzing $t for $seconds s"
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true
for t in $targets; do
  out=$here/build-fuzz/fuzz/$t
  if [ -n "$(ls -A "$out/artifacts" 2>/dev/null)" ]; then
    echo "$t: FAULT, see $out/log and $out/artifacts/"
    status=1
  else
    echo "$t: clean ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$out/log" | grep -o '[0-9]*$' || echo '?') runs)"
  fi
done
exit $status
