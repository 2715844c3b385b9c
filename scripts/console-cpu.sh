#!/usr/bin/env bash
# Measures what the mixer console and the driver host cost on a desktop: starts a driver host with
# N simulated Karvomk3 interfaces on a private socket, a virtual display of its own and the console
# on it, waits until the console has settled (it has taken every interface, every interface's DSP
# is in step with it and has sent all its start-up parameters, and after that the console's share
# of a core over two seconds in a row agrees within a tenth or half a point, which a console still
# opening windows does not: at most --settle seconds, 60 by default), then samples both processes'
# CPU time (user + system, from /proc) over SECONDS, first with nothing changing (idle), then with a
# tone on every interface's first inputs so that meters move (metering). Prints one line per phase
# with each process's share of one core.
#
#     scripts/console-cpu.sh [--seconds S] [--devices N] [--settle S] [--no-build]
#
# Builds the optimised tree build/ first (as `make run` does) unless --no-build. Needs Xvfb
# (scripts/deps.sh installs it). The figure means most on a quiet machine: `uptime` is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=20
devices=1
settle=60
build=1
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds | --devices | --settle)
        if [ $# -lt 2 ]; then
            echo "console-cpu: $1 needs a value" >&2
            exit 2
        fi
        case "$2" in
        '' | *[!0-9]*)
            echo "console-cpu: $1 takes a whole number, not \"$2\"" >&2
            exit 2
            ;;
        esac
        case "$1" in
        --seconds) seconds=$2 ;;
        --devices) devices=$2 ;;
        --settle) settle=$2 ;;
        esac
        shift 2
        ;;
    --no-build)
        build=0
        shift
        ;;
    --help | -h)
        sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'
        exit 0
        ;;
    *)
        echo "console-cpu: unknown option \"$1\" (see --help)" >&2
        exit 2
        ;;
    esac
done
if [ "$seconds" -lt 1 ] || [ "$devices" -lt 1 ]; then
    echo "console-cpu: --seconds and --devices must be at least 1" >&2
    exit 2
fi
command -v Xvfb >/dev/null || {
    echo "console-cpu: Xvfb is not installed (run scripts/deps.sh)" >&2
    exit 1
}
if [ "$build" = 1 ]; then
    bash "$here/scripts/build.sh" build -DORVO_BUILD_TESTS=OFF >/dev/null
fi
host_bin="$here/build/bin/orvo-driverhost"
console_bin="$here/build/Applications/Vardex FX.app/Contents/Linux/Vardex FX"
for b in "$host_bin" "$console_bin"; do
    [ -x "$b" ] || {
        echo "console-cpu: $b is missing (build without --no-build)" >&2
        exit 1
    }
done

scratch=$(mktemp -d)
host_pid=
console_pid=
xvfb_pid=
cleanup() {
    for p in $console_pid $host_pid $xvfb_pid; do
        kill "$p" 2>/dev/null || true
    done
    wait 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A home, runtime folder and socket of the run's own, so that a host the user runs is not disturbed.
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/run XDG_CONFIG_HOME=$scratch/home/.config
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ORVO_DRIVERHOST_SOCKET=$scratch/run/host.sock

# The virtual display: Xvfb picks a free number and writes it to the pipe.
exec 3<> <(:)
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp >"$scratch/xvfb.log" 2>&1 &
xvfb_pid=$!
display=
# Up to 30 s: on a loaded machine the server takes a while to start.
for _ in $(seq 300); do
    if read -r -t 0.1 display <&3 && [ -n "$display" ]; then
        break
    fi
done
exec 3<&-
if [ -z "$display" ]; then
    echo "console-cpu: the virtual display did not start:" >&2
    cat "$scratch/xvfb.log" >&2
    exit 1
fi
export DISPLAY=:$display

# The host reads control lines on a pipe that stays open for the whole run.
mkfifo "$scratch/control"
interfaces=()
for _ in $(seq "$devices"); do interfaces+=(--interface Karvomk3); done
"$host_bin" --foreground --hotplug --stored-settings=off "${interfaces[@]}" \
    <"$scratch/control" >"$scratch/host.log" 2>&1 &
host_pid=$!
exec 4>"$scratch/control"
for _ in $(seq 100); do
    [ -S "$ORVO_DRIVERHOST_SOCKET" ] && break
    kill -0 "$host_pid" 2>/dev/null || break
    sleep 0.1
done
if [ ! -S "$ORVO_DRIVERHOST_SOCKET" ]; then
    echo "console-cpu: the driver host did not start:" >&2
    cat "$scratch/host.log" >&2
    exit 1
fi

ORVO_EXTENSIONS_DIR="$here/build/Extensions" "$console_bin" >"$scratch/console.log" 2>&1 &
console_pid=$!

# CPU time of a process in clock ticks (user + system).
ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
measure() {
    local name=$1 c0 h0 t0 c1 h1 t1
    for p in "$console_pid" "$host_pid"; do
        kill -0 "$p" 2>/dev/null || {
            echo "console-cpu: a process ended during the run:" >&2
            cat "$scratch/host.log" "$scratch/console.log" >&2
            exit 1
        }
    done
    c0=$(ticks "$console_pid")
    h0=$(ticks "$host_pid")
    t0=$(date +%s.%N)
    sleep "$seconds"
    c1=$(ticks "$console_pid")
    h1=$(ticks "$host_pid")
    t1=$(date +%s.%N)
    awk -v n="$name" -v c=$((c1 - c0)) -v h=$((h1 - h0)) -v hz="$hz" -v t0="$t0" -v t1="$t1" \
        -v d="$devices" 'BEGIN { w = t1 - t0; printf "%-9s %d device(s): console %5.1f %% of a core, host %5.1f %% (%.1f s)\n", n, d, 100 * c / hz / w, 100 * h / hz / w, w }'
}

# The console's share of a core over one second, in hundredths of a per cent.
second() {
    local c0 c1 t0 t1
    c0=$(ticks "$console_pid")
    t0=$(date +%s%N)
    sleep 1
    c1=$(ticks "$console_pid")
    t1=$(date +%s%N)
    echo $(((c1 - c0) * 1000000000 * 10000 / hz / (t1 - t0)))
}
# Settled: two seconds in a row within a tenth of each other, or half a point (50 hundredths).
settled() {
    local a=$1 b=$2 d
    d=$((a > b ? a - b : b - a))
    [ "$d" -le 50 ] || [ $((d * 10)) -le "$b" ]
}

# Quiet: every interface's DSP is in step with the console and its start-up report of all its
# parameters has gone out and been taken. Asks the host about each unit (MODEL#N) and reads the
# answers it writes to its log.
dsps_quiet() {
    local before after k
    before=$(grep -c '^dsp ' "$scratch/host.log" || true)
    for k in $(seq "$devices"); do
        echo "dsp Karvomk3#$k 0" >&4
    done
    after=$before
    for _ in $(seq 50); do
        after=$(grep -c '^dsp ' "$scratch/host.log" || true)
        [ $((after - before)) -ge "$devices" ] && break
        sleep 0.1
    done
    [ $((after - before)) -ge "$devices" ] || return 1
    ! grep '^dsp ' "$scratch/host.log" | tail -n "$devices" | grep -qv 'synchronised=1 reported=1'
}

uptime
waited=0
previous=
quiet=
while :; do
    kill -0 "$console_pid" 2>/dev/null || {
        echo "console-cpu: the console ended while starting:" >&2
        cat "$scratch/console.log" >&2
        exit 1
    }
    # Its interfaces taken (its start line names them) and their start-up parameters all sent;
    # until then the seconds are not compared.
    if ! grep -q "running in a window with $devices interface" "$scratch/console.log" || ! dsps_quiet; then
        sleep 1
        waited=$((waited + 1))
        previous=
        if [ "$waited" -ge "$settle" ]; then
            echo "console-cpu: the console had not taken every interface's start-up parameters after $settle s; measuring anyway" >&2
            break
        fi
        continue
    fi
    [ -n "$quiet" ] || quiet=$waited
    share=$(second)
    waited=$((waited + 1))
    # Then its share steady over two seconds in a row.
    if [ -n "$previous" ] && settled "$share" "$previous"; then
        echo "settled after $waited s (start-up parameters all taken after $quiet s)"
        break
    fi
    if [ "$waited" -ge "$settle" ]; then
        echo "console-cpu: the console had not settled after $settle s (last two seconds $((previous / 100)).$((previous % 100 / 10)) % and $((share / 100)).$((share % 100 / 10)) %); measuring anyway" >&2
        break
    fi
    previous=$share
done
measure idle
# Tones on the first two inputs of every unit (MODEL#N: the host's plain MODEL is the newest
# only): the inputs' and the outputs' meters move.
for k in $(seq "$devices"); do
    for input in 1 2; do
        echo "generator Karvomk3#$k $input tone 1000 -12" >&4
    done
done
sleep 1
measure metering
