#!/usr/bin/env bash
# Builds everything and runs what the system has so far.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/build.sh" build
for prog in "$here"/build/bin/*; do
  [ -x "$prog" ] || continue
  echo "== $(basename "$prog") =="
  "$prog"
done
