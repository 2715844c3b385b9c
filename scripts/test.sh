#!/usr/bin/env bash
# Builds the whole package once, with the address and undefined-behaviour sanitizers (build-asan/:
# every library and program and the test programs; the benchmarks are built by `make bench` in the
# optimised tree, where they run), and runs every test there,
# after checking that every C++ source is formatted and that no include runs up the layers or in a
# circle (and, once the tree is configured, that no compile definition holds an absolute path of the
# checkout). It then builds the thread-checker tree (build-tsan/: ThreadSanitizer,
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
# In the thread-checker tree, where every program runs several times slower, also the analysis
# windows read from a tone the driver host streams on the real clock: beside the other tests the
# checked stream cannot keep up (the driver's start finds its output run dry), on its own it can.
realtime_tsan="${realtime%)}|Sources/AnalysisWindowsWithHost\\..*)"
# The one of the two that the tree being run uses.
alone=$realtime

# A test program's tests run a few to a process, at most ORVO_TEST_BATCH in one
# (cmake/OrvoTestList.cmake): the start and the end of a sanitizer process cost more than most
# tests. The real-clock tests above keep a process of their own.
batch=${ORVO_TEST_BATCH:-8}

# One ctest run over the tests the arguments choose, each test given $limit seconds (a process of
# several tests their sum); the tests that fail are run once more, each
# on its own (one test to a process, as `ctest -R Suite.Test` runs it by hand): one that passes then
# is named at the end (it fails only under load or beside the other tests of its process, still a
# fault to look at) without failing the run; one that fails again fails it. The tests a crash or a
# time-out kept from running in their process are run then too, and a process that failed without
# naming a test (a leak found at its end, a test that ended it) has each of its tests run again.
# Adds to the caller's failed and flaky lists; returns ctest's verdict after the rerun.
ctest_with_rerun() {
  local dir=$1 parallel=$2 limit=$3
  shift 3
  local tmp="$here/$dir/Testing/Temporary" status=0
  local log="$tmp/LastTestsFailed.log" junit="$tmp/orvo-results.xml" plan="$tmp/orvo-entries.json"
  mkdir -p "$tmp"
  rm -f "$log" "$junit" "$plan"
  # Which tests each process runs, as the run below lists them.
  ORVO_TEST_BATCH=$batch ORVO_TEST_ALONE=$alone ctest --test-dir "$here/$dir" --show-only=json-v1 "$@" \
    >"$plan" 2>/dev/null || true
  ORVO_TEST_BATCH=$batch ORVO_TEST_ALONE=$alone ORVO_TEST_TIMEOUT=$limit "${x[@]}" ctest --test-dir "$here/$dir" -j "$parallel" \
    --output-on-failure --test-output-size-failed 20000000 --output-junit "$junit" --timeout "$limit" "$@" ||
    status=$?
  if [ "$status" -ne 0 ] && [ -s "$junit" ]; then
    # From each failed process's output: "failed <test>" for a test that failed (or was running
    # when the process crashed or ran out of time), "again <test>" for each other test of that
    # process (what the process found at its end, a leak, may be any test's; and a crash kept some
    # from running), "entry <name>" for a process that failed without naming a test.
    local verdicts=() first=() again_too=() entries=() v
    mapfile -t verdicts < <(python3 - "$junit" "$plan" <<'PY'
import json, re, sys, xml.etree.ElementTree as ET
junit, plan = sys.argv[1], sys.argv[2]
filters = {}
try:
    for t in json.load(open(plan)).get('tests', []):
        for arg in t.get('command', []):
            if arg.startswith('--gtest_filter='):
                filters[t['name']] = arg[len('--gtest_filter='):].split(':')
except (OSError, ValueError):
    pass
for case in ET.parse(junit).getroot().iter('testcase'):
    if case.get('status') != 'fail':
        continue
    name = case.get('name')
    tests = filters.get(name, [name])
    out = case.findtext('system-out') or ''
    failed, running = [], None
    for m in re.finditer(r'^\[ *(RUN|OK|FAILED|SKIPPED) *\] ([^\s,]*\.[^\s,]+)', out, re.M):
        what, test = m.group(1), m.group(2)
        if what == 'RUN':
            running = test
            continue
        if what == 'FAILED' and test not in failed:
            failed.append(test)
        if test == running:
            running = None
    if running and running not in failed:
        failed.append(running)
    if len(tests) == 1 and not failed:
        failed = list(tests)
    for t in failed:
        print('failed', t)
    if not failed:
        print('entry', name)
    for t in tests:
        if t not in failed:
            print('again', t)
PY
)
    for v in "${verdicts[@]}"; do
      case $v in
        "failed "*) first+=("${v#failed }") ;;
        "again "*) again_too+=("${v#again }") ;;
        "entry "*) entries+=("${v#entry }") ;;
      esac
    done
    if [ "${#first[@]}" -eq 0 ] && [ "${#again_too[@]}" -eq 0 ]; then
      # Nothing to run again by name (ctest itself failed): the run fails as it is.
      [ -f "$log" ] && mapfile -t -O "${#failed[@]}" failed <"$log"
      rm -f "$log"
      return $status
    fi
    echo "== $dir: $((${#first[@]} + ${#again_too[@]})) test(s) run again, each on its own =="
    local names
    # Chosen by name: ctest's own --rerun-failed goes by numbers, which a selection renumbers.
    names=$(printf '%s\n' "${first[@]}" "${again_too[@]}" | grep -v '^$' | sort -u |
      sed -e 's/[][\.*^$+?(){}|/]/\\&/g' | paste -sd '|')
    local rerun=()
    for a in "$@"; do [ "$a" = "-R" ] || [ "$a" = "-E" ] && break; rerun+=("$a"); done
    status=0
    rm -f "$log"
    "${x[@]}" ctest --test-dir "$here/$dir" -j 1 -R "^($names)\$" --output-on-failure --timeout "$limit" \
      "${rerun[@]}" || status=$?
    local again=()
    [ "$status" -ne 0 ] && [ -f "$log" ] && mapfile -t again <"$log"
    failed+=("${again[@]}")
    for t in "${first[@]}"; do
      printf '%s\n' "${again[@]:-}" | sed 's/^[0-9]*://' | grep -qxF "$t" || flaky+=("$t")
    done
    # A process that failed without naming a test, whose tests all passed on their own.
    if [ "$status" -eq 0 ]; then
      for e in "${entries[@]}"; do flaky+=("$e (the process: none of its tests alone)"); done
    fi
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
  ctest_with_rerun "$dir" "$jobs" 600 "$@" -E "$alone" || status=$?
  ctest_with_rerun "$dir" 1 900 "$@" -R "$alone" --no-tests=error || status=$?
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
# The libraries and the test programs are built in batches of sources (unity builds,
# cmake/Orvo.cmake): about half the CPU of compiling each source on its own. The checked trees are
# built with clang: it compiles the test programs in about half the time g++ takes, and its
# undefined-behaviour checks also catch float-to-integer overflow and invalid enumeration values.
clang=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++)
# A whole target to a batch (named here: a tree configured before keeps the batch size it had).
unity=(-DORVO_UNITY_BUILD=ON -DORVO_UNITY_TEST_PROGRAMS=ON -DORVO_UNITY_BATCH_SIZE=0)
bash "$here/scripts/build.sh" build-asan "${clang[@]}" -DSANITIZE=ON -DORVO_BUILD_BENCH=OFF -DORVO_BUILD_TESTS=ON \
  "${unity[@]}"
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

# The thread-checker tree (from an empty compiler cache its build costs about 17 CPU-minutes with
# clang, its tests about 4). ORVO_TEST_TSAN=0 leaves it out, for a quick run by hand. (A simulated
# stream that falls behind the real clock under the checker loses cycles instead of holding up
# register traffic, so a starved machine does not hang those tests.)
tsan_status=0
if [ "${ORVO_TEST_TSAN:-1}" != 0 ]; then
  # The thread-checker tree: its own build folder and flags, the same compiler cache.
  # Only the test programs of the threaded suites and what they link and start.
  bash "$here/scripts/build.sh" build-tsan "${clang[@]}" -DORVO_TSAN=ON -DORVO_BUILD_BENCH=OFF -DORVO_BUILD_TESTS=ON \
    "${unity[@]}" -- --target orvo_tsan_tests
  echo "== tests (thread checker) =="
  # Every process writes its reports to a file of its own in tsan-reports/ (a program a test starts
  # may not pass its stderr on); a test whose own process races also fails by its exit status.
  reports="$here/build-tsan/tsan-reports"
  rm -rf "$reports" && mkdir -p "$reports"
  # atexit_sleep_ms=0: a process ends at once (the checker's default pause at the end would let a
  # program's other threads run on after it called _exit).
  alone=$realtime_tsan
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
