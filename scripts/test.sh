#!/usr/bin/env bash
# Builds the project twice and runs every test once, under the sanitizers: the plain tree (build/)
# holds what `make run` and `make bench` use, the sanitizer tree (build-asan/, address and
# undefined-behaviour sanitizers) holds the test programs. Tests labelled gui get a virtual X server
# when there is no display.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

run_ctest() {
  local dir=$1
  if [ -z "${DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$here/$dir" -j "$jobs" --output-on-failure --timeout 600
  else
    ctest --test-dir "$here/$dir" -j "$jobs" --output-on-failure --timeout 600
  fi
}

bash "$here/scripts/build.sh" build -DORVO_BUILD_TESTS=OFF
bash "$here/scripts/build.sh" build-asan -DSANITIZE=ON -DORVO_BUILD_BENCH=OFF -DORVO_BUILD_TESTS=ON
echo "== tests (sanitizers) =="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  LSAN_OPTIONS="suppressions=$here/scripts/lsan.supp:print_suppressions=0" run_ctest build-asan
