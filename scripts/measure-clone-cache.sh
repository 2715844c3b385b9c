#!/usr/bin/env bash
# Measures how well the shared compiler cache serves a fresh clone in another folder: clones the
# committed tree twice (two different folders), builds the sanitizer tree (build-asan, as
# `make test` configures it) in the first and then in the second, and prints for each build its
# wall time, its CPU time (user + system of every process of the build) and the compiler cache's
# hits and misses for that build's own compiles (from a stats log of its own, so builds of other
# trees at the same time do not count). The second build's misses are the sources whose objects
# depend on where the checkout is; they are listed.
#
# Usage: scripts/measure-clone-cache.sh [--jobs N] [--shared-cache] [--compile-only | --only REGEX]
#          [--commit REV] [--keep]
#   --jobs N         parallel build jobs (default: the number of cores)
#   --shared-cache   use the machine's compiler cache (default: one of its own that starts empty,
#                    so that the first build compiles everything)
#   --compile-only   build only the objects (the compiles the cache serves; links are never cached)
#   --only REGEX     build only the objects whose path (in the build tree) matches REGEX (grep -E)
#   --commit REV     the commit to clone (default: HEAD)
#   --keep           keep the clones (under $TMPDIR) for a look afterwards
set -uo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
keep=0
shared=0
objects=0
only=.
rev=HEAD
while [ $# -gt 0 ]; do
  case $1 in
    --jobs) jobs=$2; shift 2 ;;
    --shared-cache) shared=1; shift ;;
    --compile-only) objects=1; shift ;;
    --only) objects=1; only=$2; shift 2 ;;
    --commit) rev=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    -h|--help) sed -n '2,/^[^#]/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "measure-clone-cache: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
command -v ccache >/dev/null || { echo "measure-clone-cache: ccache is not installed" >&2; exit 2; }

commit=$(git -C "$here" rev-parse --short "$rev") || exit 2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-clone-cache.XXXXXX")
[ $keep -eq 1 ] || trap 'rm -rf "$work"' EXIT
cache="the machine's compiler cache"
if [ $shared -eq 0 ]; then
  export CCACHE_DIR="$work/ccache"
  cache="a compiler cache starting empty"
fi
command -v ninja >/dev/null || { echo "measure-clone-cache: ninja is not installed" >&2; exit 2; }
gen=(-G Ninja)
status=0
for run in first second; do
  clone="$work/$run-clone"
  git clone -q --no-hardlinks "$here" "$clone" && git -C "$clone" checkout -q "$commit" || exit 1
  rm -f "$work/$run.statslog" && touch "$work/$run.statslog"
  start=$(date +%s.%N)
  CCACHE_STATSLOG="$work/$run.statslog" /usr/bin/time -f '%U %S' -o "$work/$run.cpu" bash -c '
    set -e
    cmake -S "$1" -B "$1/build-asan" "${@:5}" -DSANITIZE=ON -DORVO_BUILD_BENCH=OFF -DORVO_BUILD_TESTS=ON \
      >"$1/configure.log" 2>&1
    targets=()
    if [ "$3" = 1 ]; then
      # The object files (those --only names; ninja builds what each needs first: generated headers,
      # the shared precompiled header).
      mapfile -t targets < <(ninja -C "$1/build-asan" -t targets all | sed -n "s/^\(.*\.o\): .*/\1/p" |
        grep -E -- "$4")
    fi
    ninja -C "$1/build-asan" -j "$2" "${targets[@]}" >"$1/build.log" 2>&1' \
    _ "$clone" "$jobs" "$objects" "$only" "${gen[@]}"
  code=$?
  end=$(date +%s.%N)
  [ $code -eq 0 ] || { status=1; tail -20 "$clone/build.log" "$clone/configure.log" 2>/dev/null | sed 's/^/    /'; }
  # The stats log: a "# <source>" line, then the counters of that compile.
  hits=$(grep -cE '^(direct|preprocessed)_cache_hit$' "$work/$run.statslog" || true)
  misses=$(grep -cx cache_miss "$work/$run.statslog" || true)
  cpu=$(tail -1 "$work/$run.cpu" | awk '{ print $1 + $2 }')
  awk -v r="$run" -v s="$start" -v e="$end" -v c="$cpu" -v h="$hits" -v m="${misses:-0}" -v x="$code" 'BEGIN {
    t = h + m
    printf "%s clone: %.1f min wall, %.1f CPU-min, compiler cache %d hits, %d misses (%.1f%% hits), exit %d\n",
      r, (e - s) / 60, c / 60, h, m, t ? 100 * h / t : 0, x }'
  if [ "$run" = second ] && [ "${misses:-0}" -gt 0 ]; then
    echo "  sources that missed in the second clone:"
    awk '/^# / { src = substr($0, 3); next } $1 == "cache_miss" { print "    " src }' "$work/$run.statslog" |
      sed "s|$clone/||" | sort | head -40
  fi
done
what="whole tree"
[ $objects -eq 0 ] || what="objects only"
[ "$only" = . ] || what="objects matching $only"
echo "== $commit, $jobs jobs, $what, $cache =="
exit $status
