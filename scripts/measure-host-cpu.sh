#!/usr/bin/env bash
# Measures what the driver host costs while it streams: the optimised host is started with one and
# with four simulated interfaces at 48 kHz (loopback on), every interface plays a file and records
# at the same time through orvo-sounddevices, and the host's CPU time over the stream is read from
# /proc. In the same run a bare loop that wakes once per millisecond (clock_nanosleep to absolute
# deadlines) measures what waking alone costs on this machine now; both are printed with their
# ratio, per repetition and as median and range. The machine's load is printed before and after.
# A run whose play or record fails is reported and left out of the figures; the script then ends
# with status 1.
#
# Usage: scripts/measure-host-cpu.sh [--build DIR] [--seconds N] [--runs N] [--rate HZ]
#                                    [--sets LIST] [--no-build] [--keep DIR] [--help]
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=$here/build
seconds=20
runs=3
rate=48000
sets="1 4"
do_build=1
keep=""
jobs=${JOBS:-2}

usage() {
  cat <<EOF
usage: scripts/measure-host-cpu.sh [options]
  --build DIR    the optimised tree (default build/; configured with -DORVO_BUILD_TESTS=OFF when new)
  --no-build     uses the programs already in the tree
  --seconds N    how long each stream runs (default 20)
  --runs N       repetitions of each set (default 3)
  --rate HZ      the devices' nominal rate (default 48000)
  --sets LIST    how many interfaces are streamed at once, e.g. "1 4" (default), at most 4
  --keep DIR     keeps every recording in DIR (to compare runs of different code)
  --help         this text
Prints per run the host's CPU in per cent of one core, the bare 1 ms loop's and their ratio, then
the median and the range of each set. JOBS (default 2) is the build's parallelism.
EOF
}

fail() {
  echo "measure-host-cpu: $*" >&2
  exit 1
}

while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$(realpath -m "${2:?--build takes a folder}"); shift 2 ;;
    --no-build) do_build=0; shift ;;
    --seconds) seconds=${2:?--seconds takes a number}; shift 2 ;;
    --runs) runs=${2:?--runs takes a number}; shift 2 ;;
    --rate) rate=${2:?--rate takes a rate in Hz}; shift 2 ;;
    --sets) sets=${2:?--sets takes a list of counts}; shift 2 ;;
    --keep) keep=$(realpath -m "${2:?--keep takes a folder}"); shift 2 ;;
    --help | -h) usage; exit 0 ;;
    *) usage >&2; fail "unknown argument '$1'" ;;
  esac
done
[[ $seconds =~ ^[0-9]+$ && $seconds -gt 0 ]] || fail "--seconds must be a whole number above 0, not '$seconds'"
[[ $runs =~ ^[0-9]+$ && $runs -gt 0 ]] || fail "--runs must be a whole number above 0, not '$runs'"
[[ $rate =~ ^[0-9]+$ ]] || fail "--rate must be a whole number of Hz, not '$rate'"
for n in $sets; do
  [[ $n =~ ^[1-4]$ ]] || fail "--sets takes counts from 1 to 4, not '$n'"
done

# The interfaces streamed, in order: a set of n uses the first n.
models=(Karvo Brisko Molvan Pexar)

if [ "$do_build" = 1 ]; then
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DORVO_BUILD_TESTS=OFF >/dev/null || fail "configuring $build failed"
  fi
  cmake --build "$build" -j "$jobs" --target orvo-driverhost orvo-sounddevices >/dev/null ||
    fail "building the host and orvo-sounddevices in $build failed"
fi
host_bin=$build/bin/orvo-driverhost
sd_bin=$build/bin/orvo-sounddevices
[ -x "$host_bin" ] || fail "no $host_bin (build the optimised tree, or leave out --no-build)"
[ -x "$sd_bin" ] || fail "no $sd_bin"

work=$(mktemp -d "${TMPDIR:-/tmp}/measure-host-cpu.XXXXXX")
host_pid=""
cleanup() {
  if [ -n "$host_pid" ] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# The bare loop: wakes at absolute deadlines 1 ms apart for the given seconds and prints the CPU
# it used in per cent of one core.
cat >"$work/bare-loop.c" <<'EOF'
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>
int main(int argc, char** argv)
{
    long seconds = argc > 1 ? atol(argv[1]) : 20;
    struct timespec t, start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    t = start;
    for (long i = 0; i < seconds * 1000; ++i)
    {
        t.tv_nsec += 1000000;
        if (t.tv_nsec >= 1000000000)
        {
            t.tv_nsec -= 1000000000;
            ++t.tv_sec;
        }
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, NULL);
    }
    clock_gettime(CLOCK_MONOTONIC, &end);
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    double cpu = u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
    double wall = (end.tv_sec - start.tv_sec) + (end.tv_nsec - start.tv_nsec) / 1e9;
    printf("%.3f\n", 100.0 * cpu / wall);
    return 0;
}
EOF
cc -O2 -o "$work/bare-loop" "$work/bare-loop.c" || fail "compiling the bare loop failed (is a C compiler installed?)"

# The played file: a quiet two-channel sine of raw floats, as long as play and record run.
python3 - "$work/tone.raw" "$rate" "$((seconds + 2))" <<'EOF' || fail "writing the played file failed"
import math, struct, sys
path, rate, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
n = rate * seconds
one = [0.25 * math.sin(2 * math.pi * 997 * i / rate) for i in range(rate)]
block = b"".join(struct.pack("=ff", v, -v) for v in one)
with open(path, "wb") as f:
    for _ in range(seconds):
        f.write(block)
EOF

tick=$(getconf CLK_TCK)
# utime + stime of a process, in clock ticks.
cpu_ticks() {
  awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}

now_ns() { date +%s%N; }

# One run with the first n models: writes "host bare ratio" to $work/line.
measure_once() {
  local n=$1 run=$2 sock=$work/host.sock args=() i
  for ((i = 0; i < n; ++i)); do args+=(--interface "${models[i]}"); done
  rm -f "$sock"
  "$host_bin" --foreground --loopback --socket "$sock" "${args[@]}" >"$work/host.log" 2>&1 &
  host_pid=$!
  local waited=0
  until "$sd_bin" --socket "$sock" list >"$work/list.txt" 2>/dev/null; do
    kill -0 "$host_pid" 2>/dev/null || fail "the host ended before it served: $(tail -3 "$work/host.log")"
    ((waited++ < 300)) || fail "the host did not serve within 30 s"
    sleep 0.1
  done
  local devices=()
  mapfile -t devices < <(sed -n 's/^  name: //p' "$work/list.txt")
  [ "${#devices[@]}" -ge "$n" ] || fail "the host lists ${#devices[@]} devices, wanted $n: $(cat "$work/list.txt")"
  for ((i = 0; i < n; ++i)); do
    "$sd_bin" --socket "$sock" rate "${devices[i]}" "$rate" >/dev/null ||
      fail "setting ${devices[i]} to $rate Hz failed"
  done

  # Play and record run a second longer on each side than the measured window, so that
  # connecting and ending are not counted.
  local pids=() t0 c0 t1 c1 span=$((seconds + 2))
  for ((i = 0; i < n; ++i)); do
    "$sd_bin" --socket "$sock" record "${devices[i]}" "$work/rec-$i.raw" "$span" --channels 1,2 \
      >"$work/record-$i.log" 2>&1 &
    pids+=($!)
    "$sd_bin" --socket "$sock" play "${devices[i]}" "$work/tone.raw" --channels 1,2 >"$work/play-$i.log" 2>&1 &
    pids+=($!)
  done
  sleep 1
  c0=$(cpu_ticks "$host_pid")
  t0=$(now_ns)
  "$work/bare-loop" "$seconds" >"$work/bare.txt" || fail "the bare loop failed"
  c1=$(cpu_ticks "$host_pid")
  t1=$(now_ns)
  local failed=0 p
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  if [ "$failed" != 0 ]; then
    # Counted apart: a run whose stream broke says nothing about the cost of streaming.
    echo "failed: $(grep -h -v "I/O cycle ran" "$work"/play-*.log "$work"/record-*.log | tail -2 | tr '\n' ' ')" \
      >"$work/line"
    kill "$host_pid"
    wait "$host_pid" 2>/dev/null || true
    host_pid=""
    return 0
  fi
  if [ -n "$keep" ]; then
    mkdir -p "$keep"
    for ((i = 0; i < n; ++i)); do cp "$work/rec-$i.raw" "$keep/set$n-run$run-${models[i]}.raw"; done
  fi
  kill "$host_pid"
  wait "$host_pid" 2>/dev/null || true
  host_pid=""
  awk -v c="$((c1 - c0))" -v hz="$tick" -v ns="$((t1 - t0))" -v bare="$(cat "$work/bare.txt")" \
    'BEGIN { host = 100 * c / hz / (ns / 1e9); printf "%.2f %.2f %.2f\n", host, bare, (bare > 0 ? host / bare : 0) }' \
    >"$work/line"
}

# Median and range of the numbers on standard input.
summary() {
  sort -g | awk '{ v[NR] = $1 } END { m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                 printf "median %.2f (%.2f-%.2f, %d runs)", m, v[1], v[NR], NR }'
}

echo "machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); rate $rate Hz, $seconds s per run"
echo "columns: host CPU %, bare 1 ms loop CPU %, host / bare"
failures=0
for n in $sets; do
  : >"$work/results"
  for ((r = 1; r <= runs; ++r)); do
    measure_once "$n" "$r"
    line=$(cat "$work/line")
    echo "$n interface(s), run $r: $line"
    case $line in
      failed*) failures=$((failures + 1)) ;;
      *) echo "$line" >>"$work/results" ;;
    esac
  done
  [ -s "$work/results" ] || { echo "$n interface(s): every run failed"; continue; }
  echo "$n interface(s): host $(cut -d' ' -f1 "$work/results" | summary) %;" \
    "bare loop $(cut -d' ' -f2 "$work/results" | summary) %; ratio $(cut -d' ' -f3 "$work/results" | summary)"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$failures" = 0 ] || fail "$failures run(s) failed (their streams broke; see above)"
