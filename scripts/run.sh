#!/usr/bin/env bash
# Builds everything and runs the system: the driver host (the kernel stand-in with the drivers and
# the simulated interfaces, serving every application of the user over its socket) in the
# background, and the mixer console "Vardex FX" on it in the foreground: in a window where there is
# a display, headless otherwise. When the console ends (or on Ctrl-C) the driver host is stopped.
#
# Arguments go to the driver host (for example --interface Karvomk3 --interface Zozovoz2); those
# after a lone -- go to the console (for example -- --run-for 10 --list).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
host_args=()
console_args=()
seen_separator=0
for arg in "$@"; do
    if [ "$seen_separator" = 0 ] && [ "$arg" = "--" ]; then
        seen_separator=1
    elif [ "$seen_separator" = 0 ]; then
        host_args+=("$arg")
    else
        console_args+=("$arg")
    fi
done
case " ${host_args[*]-} " in
*" --help "* | *" -h "*)
    bash "$here/scripts/build.sh" build -DORVO_BUILD_TESTS=OFF
    exec "$here/build/bin/orvo-driverhost" --help
    ;;
esac
bash "$here/scripts/build.sh" build -DORVO_BUILD_TESTS=OFF
# Without named interfaces (or a configuration file), one that the console has a model for.
case " ${host_args[*]-} " in
*" --interface "* | *" --config "*) ;;
*) host_args+=(--interface Karvomk3) ;;
esac

console="$here/build/Applications/Vardex FX.app/Contents/Linux/Vardex FX"
log=$(mktemp)
# Without --foreground the host returns once it serves, naming its process.
if ! "$here/build/bin/orvo-driverhost" ${host_args[@]+"${host_args[@]}"} >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "run: the driver host did not start (see above)" >&2
    exit 1
fi
cat "$log"
host_pid=$(sed -n 's/.*serving in the background as process \([0-9]*\).*/\1/p' "$log" | head -n 1)
rm -f "$log"
stop_host() {
    if [ -n "${host_pid:-}" ] && kill -0 "$host_pid" 2>/dev/null; then
        kill "$host_pid" 2>/dev/null || true
    fi
}
trap stop_host EXIT
trap 'exit 130' INT TERM
status=0
ORVO_EXTENSIONS_DIR="$here/build/Extensions" "$console" ${console_args[@]+"${console_args[@]}"} || status=$?
exit "$status"
