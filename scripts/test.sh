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

# One ctest run over the tests the arguments choose; a test that fails is run once more on its own:
# one that passes then is named at the end (it fails only under load, which is still a fault to
# look at) without failing the run; one that fails again fails it. Adds to the caller's failed and
# flaky lists; returns ctest's verdict after the rerun.
ctest_with_rerun() {
  local dir=$1 parallel=$2 limit=$3
  shift 3
  local log="$here/$dir/Testing/Temporary/LastTestsFailed.log" status=0
  rm -f "$log"
  "${x[@]}" ctest --test-dir "$here/$dir" -j "$parallel" --output-on-failure --timeout "$limit" "$@" || status=$?
  if [ "$status" -ne 0 ] && [ -s "$log" ]; then
    local first=() names
    mapfile -t first <"$log"
    echo "== $dir: ${#first[@]} failed test(s) run again on their own =="
    # Chosen by name: ctest's own --rerun-failed goes by numbers, which a selection renumbers.
    names=$(printf '%s\n' "${first[@]}" | sed -e 's/^[0-9]*://' -e 's/[][\.*^$+?(){}|/]/\\&/g' | paste -sd '|')
    local rerun=()
    for a in "$@"; do [ "$a" = "-R" ] || [ "$a" = "-E" ] && break; rerun+=("$a"); done
    status=0
    "${x[@]}" ctest --test-dir "$here/$dir" -j 1 -R "^($names)\$" --output-on-failure --timeout "$limit" "${rerun[@]}" || status=$?
    # (a rerun that passes leaves the first run's list in place)
    local again=()
    [ "$status" -ne 0 ] && [ -f "$log" ] && mapfile -t again <"$log"
    failed+=("${again[@]}")
    for t in "${first[@]}"; do
      printf '%s\n' "${again[@]:-}" | sed 's/^[0-9]*://' | grep -qxF "${t#*:}" || flaky+=("${t#*:}")
    done
  elif [ "$status" -ne 0 ] && [ -f "$log" ]; then
    mapfile -t -O "${#failed[@]}" failed <"$log"
  fi
  rm -f "$log"
  return $status
}

run_ctest() {
  local dir=$1
  shift
  local x=()
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    x=(xvfb-run -a -s "-screen 0 1280x1024x24")
  fi
  local status=0 failed=() flaky=()
  ctest_with_rerun "$dir" "$jobs" 600 "$@" -E "$realtime" || status=$?
  ctest_with_rerun "$dir" 1 900 "$@" -R "$realtime" --no-tests=error || status=$?
  # The failures again at the very end, where a reader of the last lines finds them.
  if [ "${#flaky[@]}" -gt 0 ]; then
    echo "== $dir: tests that failed among the others and passed on their own =="
    printf '  %s\n' "${flaky[@]}"
  fi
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
# ORVO_TEST_TSAN=1 for now: its build costs about 19 CPU-minutes from a partly warm shared compiler
# cache and its tests about 16 more on a machine at load 30, over what the whole test command may
# take. (A simulated stream that falls behind the real clock under the checker loses cycles instead
# of holding up register traffic, so a starved machine no longer hangs those tests.)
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
