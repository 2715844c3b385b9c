#!/usr/bin/env bash
# Builds everything and runs the system as far as it exists: the driver host, which holds the kernel
# stand-in, the drivers and the simulated interfaces, and serves every application of the user over
# its socket. It runs in the foreground until Ctrl-C; extra arguments go to it (for example
# --interface Brisko).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" build -DORVO_BUILD_TESTS=OFF
exec "$here/build/bin/orvo-driverhost" --foreground "$@"
