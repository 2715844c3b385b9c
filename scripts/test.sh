#!/usr/bin/env bash
# Builds the whole package once, with the address and undefined-behaviour sanitizers (build-asan/:
# every library and program and the test programs; the benchmarks are built by `make bench` in the
# optimised tree, where they run), and runs every test there,
# after checking that every C++ source is formatted and that no include runs up the layers or in a
# circle (and, once the tree is configured, that no compile definition holds an absolute path of the
# checkout). With ORVO_TEST_TSAN=1 it then builds the thread-checker tree (build-tsan/: ThreadSanitizer,
# only the test programs of the threaded suites and what they link and start, cmake/Sanitizers.cmake)
# and runs their tests there; a race reported by any process of those tests (the programs a test starts among them)
# fails the run.
# `make run` and `make bench` use the optimised tree (build/), which they build themselves. Tests
# labelled gui get a virtual X server when there is no display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# The tests that run programs against each other on the real clock (named here: test labels are not
# known to ctest's scheduler before the test programs list their tests) run after the others, on
# their own, so that nothing else on the machine starves them.
realtime='^(DeviceIO\.ASineFromAnotherProgram|DeviceIO\.ARateChangeDuringALoopbackPlay|DeviceIO\.SampleTimesGoOnByWholeCyclesWhenTheEnginesTimeJumps|DriverHostUSB\.StreamsEveryTimeAtEitherRate|DriverHostUSB\.TheZozovoz2StreamsInLoopbackWithTheHeadersAndPaddingItChecks|DriverHostUSB\.OnTheBusClockEveryGroupOfFramesCarriesItsClockWord|DriverHostUSB\.TheGlendoStreamsOnceForEveryPlay|DriverHostUSBHybrids\.WhatIsPlayedComesBack|DriverHostUSBHybrids\.ASiblingUnpluggedUnderAPlay|SoundDevices\.ProgramsJoiningAndLeaving)'

run_ctest() {
  local dir=$1
  shift
  local x=()
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    x=(xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
  local status=0 failed=()
  local log="$here/$dir/Testing/Temporary/LastTestsFailed.log"
  rm -f "$log"
  "${x[@]}" ctest --test-dir "$here/$dir" -j "$jobs" -E "$realtime" --output-on-failure --timeout 600 "$@" || status=$?
  [ -f "$log" ] && mapfile -t -O "${#failed[@]}" failed <"$log"
  rm -f "$log"
  "${x[@]}" ctest --test-dir "$here/$dir" -j 1 -R "$realtime" --no-tests=error --output-on-failure --timeout 900 "$@" || status=$?
  [ -f "$log" ] && mapfile -t -O "${#failed[@]}" failed <"$log"
  # The failures again at the very end, where a reader of the last lines finds them.
  if [ "$status" -ne 0 ]; then
    echo "== $dir: tests that failed (number:name) =="
    printf '  %s\n' "${failed[@]:-(none listed: ctest itself failed)}"
  fi
  return $status
}

bash "$here/scripts/deps.sh"
# Every C++ source as the project's .clang-format writes it (`make format` rewrites them).
bash "$here/scripts/format.sh" --check
# Layers run one way: a folder includes only folders below it, and never in a circle.
python3 "$here/scripts/check-layers.py"
bash "$here/scripts/build.sh" build-asan -DSANITIZE=ON -DORVO_BUILD_BENCH=OFF -DORVO_BUILD_TESTS=ON
# No compile definition holds an absolute path of this checkout: such a definition makes every clone
# compile its sources again instead of taking them from the shared compiler cache.
python3 "$here/scripts/check-compile-definitions.py" "$here/build-asan"
echo "== tests (sanitizers) =="
asan_status=0
# Every test process adds the CPU it took to this record (scripts/test-env.sh), which
# scripts/build-cost.sh reads.
mkdir -p "$here/build-asan/Testing"
rm -f "$here/build-asan/Testing/test-cpu.log"
ORVO_TEST_CPU_LOG="$here/build-asan/Testing/test-cpu.log" \
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0" run_ctest build-asan || asan_status=$?

# The thread-checker tree: its own build folder and flags, the same compiler cache. Run only with
# ORVO_TEST_TSAN=1 for now: from an empty compiler cache its build alone costs about as many
# CPU-minutes as the whole test command may take, and its tests a quarter as much again; and on a
# heavily loaded machine the simulated effects DSP of a streaming Karvomk3 still falls behind the
# real clock under the checker (a stream's start then times out).
tsan_status=0
if [ "${ORVO_TEST_TSAN:-0}" = 1 ]; then
  # The thread-checker tree: its own build folder and flags, the same compiler cache.
  gen=()
  command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
  if [ ! -f "$here/build-tsan/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$here/build-tsan" "${gen[@]}" -DORVO_TSAN=ON -DORVO_BUILD_BENCH=OFF -DORVO_BUILD_TESTS=ON
  else
    cmake -S "$here" -B "$here/build-tsan" >/dev/null
  fi
  cmake --build "$here/build-tsan" -j "$jobs" --target orvo_tsan_tests
  echo "== tests (thread checker) =="
  # Every process writes its reports to a file of its own in tsan-reports/ (a program a test starts
  # may not pass its stderr on); a test whose own process races also fails by its exit status.
  reports="$here/build-tsan/tsan-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  # atexit_sleep_ms=0: a process ends at once (the checker's default pause at the end would let a
  # program's other threads run on after it called _exit).
  TSAN_OPTIONS="suppressions=$here/scripts/tsan.supp:log_path=$reports/report:second_deadlock_stack=1:atexit_sleep_ms=0" \
    run_ctest build-tsan -L '^tsan$' || tsan_status=$?
  if [ -n "$(ls -A "$reports")" ]; then
    for r in "$reports"/*; do
      echo "== $r"
      cat "$r"
    done
    echo "thread checker: $(ls "$reports" | wc -l) process(es) reported races (above)" >&2
    tsan_status=1
  fi
fi
[ $asan_status -eq 0 ] && [ $tsan_status -eq 0 ]
