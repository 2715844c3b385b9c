#!/bin/sh
# Runs one test process in a scratch home of its own: HOME and the XDG folders point into a fresh
# folder that is removed afterwards, so tests never touch the user's home, never reach a driver
# host the user is running, and tests of one program running in parallel never share files.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvo-test.XXXXXX") || exit 1
mkdir -p "$scratch/run" && chmod 700 "$scratch/run"
HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_DATA_HOME=$scratch/.local/share \
XDG_CACHE_HOME=$scratch/.cache XDG_RUNTIME_DIR=$scratch/run
export HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR
# Services a test announces stay in its process, also on a machine whose discovery daemon runs.
ORVO_DNSSD=${ORVO_DNSSD:-registry}
export ORVO_DNSSD
# GoogleTest keeps this file while its tests run and removes it when they are done: a test that ends
# the process (exit from the code under test) leaves it, and the tests after it in that process
# did not run. That fails the test process whatever its exit status says.
TEST_PREMATURE_EXIT_FILE=$scratch/premature-exit
export TEST_PREMATURE_EXIT_FILE
"$@"
status=$?
if [ -e "$scratch/premature-exit" ]; then
  echo "test-env: $1 ended before its tests were done (a test ended the process)" >&2
  [ "$status" -ne 0 ] || status=1
fi
# With ORVO_TEST_CPU_LOG set, the CPU the test took (user and system seconds of the processes this
# shell waited for: the test program and what it started and reaped) is added to that file, one line
# per process run, for scripts/build-cost.sh.
if [ -n "${ORVO_TEST_CPU_LOG:-}" ]; then
  times >"$scratch/times" # in this shell: a subshell would count only its own children
  printf '%s %s\n' "$(sed -n 2p "$scratch/times")" "$*" >>"$ORVO_TEST_CPU_LOG"
fi
rm -rf "$scratch"
exit $status
