#!/usr/bin/env bash
# Configures and builds one build tree. Usage: scripts/build.sh [build-dir] [extra cmake args...]
# [-- build args...] (what follows -- goes to the build: a target, say).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-build}; shift || true
configure=()
build_args=()
while [ $# -gt 0 ]; do
  if [ "$1" = "--" ]; then
    shift
    build_args=("$@")
    break
  fi
  configure+=("$1")
  shift
done
set -- "${configure[@]}"
bash "$here/scripts/deps.sh"
gen=()
command -v ninja >/dev/null 2>&1 && gen=(-G Ninja)
# A tree configured with another compiler than the one asked for starts again: CMake cannot change
# the compiler of a configured tree.
for a in "$@"; do
  case $a in
  -DCMAKE_CXX_COMPILER=*)
    want=$(command -v "${a#*=}" || echo "${a#*=}")
    have=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$here/$dir/CMakeCache.txt" 2>/dev/null || true)
    [ -n "$have" ] && have=$(command -v "$have" || echo "$have")
    if [ -n "$have" ] && [ "$(readlink -f "$have")" != "$(readlink -f "$want")" ]; then
      echo "build: $dir was configured with $have; configuring it again with $want"
      rm -rf "$here/$dir/CMakeCache.txt" "$here/$dir/CMakeFiles"
    fi
    ;;
  esac
done
if [ ! -f "$here/$dir/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$here/$dir" "${gen[@]}" "$@"
else
  cmake -S "$here" -B "$here/$dir" "$@" >/dev/null
fi
cmake --build "$here/$dir" -j "$(nproc)" "${build_args[@]}"
