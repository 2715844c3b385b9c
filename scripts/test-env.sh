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
"$@"
status=$?
rm -rf "$scratch"
exit $status
