#!/usr/bin/env python3
"""Fails when a compile definition of a build tree holds an absolute path of its source or build folder.

Such a definition makes the object depend on where the checkout is: a fresh clone in another folder
then compiles that source again instead of taking it from the shared compiler cache. Tests name
their files relative to the source or build folder (orvo_test_locations, tests/support/TestPaths.h),
and a library that needs a folder of the build tree takes it from a generated source of its own
(orvo_path_constant), both in cmake/Orvo.cmake.

Usage: scripts/check-compile-definitions.py [BUILD-DIR]   (default build-asan; reads its
compile_commands.json and the source folder its CMakeCache.txt names)
"""
import json
import os
import re
import shlex
import sys


def source_folder(build):
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as f:
        for line in f:
            if line.startswith("CMAKE_HOME_DIRECTORY:INTERNAL="):
                return line.split("=", 1)[1].strip()
    return None


def definitions(arguments):
    """The NAME=VALUE of every -D in a compiler's arguments (-DX=1 and -D X=1 alike)."""
    i = 0
    while i < len(arguments):
        a = arguments[i]
        if a == "-D" and i + 1 < len(arguments):
            i += 1
            yield arguments[i]
        elif a.startswith("-D") and len(a) > 2:
            yield a[2:]
        i += 1


def folder_pattern(folders):
    # A folder's path followed by a separator, a quote or the end: /src does not match /src2.
    names = sorted({f.rstrip("/") for f in folders if f}, key=len, reverse=True)
    return re.compile("(" + "|".join(re.escape(n) for n in names) + r")(?=/|\"|'|\\|$)")


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build-asan")
    commands = os.path.join(build, "compile_commands.json")
    if not os.path.isfile(commands):
        print(f"check-compile-definitions: no {commands} (configure the tree with CMake first)", file=sys.stderr)
        return 2
    source = source_folder(build)
    if not source:
        print(f"check-compile-definitions: no source folder named in {build}/CMakeCache.txt", file=sys.stderr)
        return 2
    folders = {source, build, os.path.realpath(source), os.path.realpath(build)}
    pattern = folder_pattern(folders)
    with open(commands, encoding="utf-8") as f:
        entries = json.load(f)
    found = {}
    for entry in entries:
        arguments = entry.get("arguments") or shlex.split(entry.get("command", ""))
        for definition in definitions(arguments):
            name, _, value = definition.partition("=")
            if pattern.search(value):
                found.setdefault((name, value), []).append(entry.get("file", "?"))
    if not found:
        return 0
    print(f"check-compile-definitions: {len(found)} compile definition(s) hold an absolute path of the "
          f"source or build folder, so every clone compiles their sources again:", file=sys.stderr)
    for (name, value), files in sorted(found.items()):
        shown = os.path.relpath(files[0], source) if files[0].startswith(source) else files[0]
        more = f" and {len(files) - 1} more" if len(files) > 1 else ""
        print(f"  {name}={value}  ({shown}{more})", file=sys.stderr)
    print("Name the file relative to a folder (orvo_test_locations, orvo_path_constant in cmake/Orvo.cmake).",
          file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
