#!/usr/bin/env bash
# Formats every C++ source of the tree with the project's .clang-format.
#   scripts/format.sh          rewrite the files in place
#   scripts/format.sh --check  list the files that differ and fail when there are any
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"
if ! command -v clang-format >/dev/null 2>&1; then
  echo "format: clang-format is not installed (Debian package clang-format)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.h' '*.cpp' '*.hpp')
if [ "${1:-}" = "--check" ]; then
  # Batches of files per run, runs side by side: one run per file cost minutes on a busy machine.
  report=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 50 -P "$(nproc)" clang-format --dry-run --Werror 2>&1 >/dev/null) && status=0 || status=$?
  differ=$(printf '%s\n' "$report" | sed -n 's/^\([^:]*\):[0-9]*:[0-9]*: error: .*clang-format-violations.*$/\1/p' | sort -u)
  if [ $status -ne 0 ] || [ -n "$differ" ]; then
    if [ -n "$differ" ]; then echo "$differ"; else echo "$report" >&2; fi
    echo "format: files differ from .clang-format (bash scripts/format.sh rewrites them)" >&2
    exit 1
  fi
  echo "format: all ${#files[@]} files formatted"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -n 50 -P "$(nproc)" clang-format -i
