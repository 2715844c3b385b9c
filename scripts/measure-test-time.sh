#!/usr/bin/env bash
# Measures what the README's test command costs on a fresh clone of the committed tree, as CI runs
# it: wall time and CPU time of `make test`, restricted to the given cores, once with an empty
# compiler cache and once with the machine's own cache (what earlier builds left).
#
# Usage: scripts/measure-test-time.sh [--cores LIST] [--cold-only|--warm-only] [--keep]
#   --cores LIST   cores to run on, as taskset takes them (default 0,1: a two-core machine)
#   --keep         keep the clones (under $TMPDIR) for a look afterwards
# Each line of the report: "<cache> cache, cores <LIST>: <wall> s wall, <cpu> s CPU, exit <code>".
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cores=0,1
runs=(cold warm)
keep=0
while [ $# -gt 0 ]; do
  case $1 in
    --cores) cores=$2; shift 2 ;;
    --cold-only) runs=(cold); shift ;;
    --warm-only) runs=(warm); shift ;;
    --keep) keep=1; shift ;;
    *) echo "measure-test-time: unknown argument $1" >&2; exit 2 ;;
  esac
done

commit=$(git -C "$here" rev-parse --short HEAD)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-measure.XXXXXX")
[ $keep -eq 1 ] || trap 'rm -rf "$work"' EXIT
report=()
for run in "${runs[@]}"; do
  clone="$work/$run"
  git clone -q --no-hardlinks "$here" "$clone"
  git -C "$clone" checkout -q "$commit"
  env_args=()
  if [ "$run" = cold ]; then
    env_args=(CCACHE_DIR="$work/ccache-empty")
  fi
  log="$work/$run.log"
  start=$(date +%s.%N)
  # The CPU time of every process of the run: user + system of the finished children.
  env "${env_args[@]}" /usr/bin/time -f '%U %S' -o "$work/$run.cpu" \
    taskset -c "$cores" make -C "$clone" test >"$log" 2>&1
  code=$?
  end=$(date +%s.%N)
  # time(1) puts a line about a failed command before its figures.
  cpu=$(tail -1 "$work/$run.cpu" | awk '{ print $1 + $2 }')
  line=$(awk -v r="$run" -v c="$cores" -v s="$start" -v e="$end" -v cpu="$cpu" -v x="$code" \
    'BEGIN { printf "%s cache, cores %s: %.0f s wall, %.0f s CPU, exit %d", r, c, e - s, cpu, x }')
  echo "$line"
  tail -3 "$log" | sed 's/^/    /'
  # A failed run names the tests that failed.
  sed -n '/The following tests FAILED/,/Errors while running CTest/p' "$log" | sed 's/^/    /'
  report+=("$line")
done
echo "== $commit =="
printf '%s\n' "${report[@]}"
