#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [build-dir] [extra cmake args...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}; shift || true
bash "$here/scripts/deps.sh"
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
if [ ! -f "$here/$dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$here/$dir" "${gen[@]}" "$@"
else
  cmake -S "$here" -B "$here/$dir" "$@" >/dev/null
fi
cmake --build "$here/$dir" -j "$(nproc)"
