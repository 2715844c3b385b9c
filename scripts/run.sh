#!/usr/bin/env bash
# Builds everything and runs what the system has so far: the programs in build/bin, then a short
# pass of every benchmark (the framework's and the drivers' hot paths against their baselines).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" build
shopt -s nullglob
for prog in "$here"/build/bin/*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog") =="
  "$prog"
done
while IFS= read -r bench; do
  echo "== $(basename "$bench") =="
  "$bench" --benchmark_min_time=0.05
done < <(find "$here/build/bench" -type f -name 'bench_*' -perm -u+x 2>/dev/null | sort)
