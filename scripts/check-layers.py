#!/usr/bin/env python3
"""Lists the include edges between component folders and fails on any that runs upward.

A component folder is a folder with a CMakeLists.txt under one of the source roots. Includes are
resolved the way the build resolves them: "Folder/Header.h" against the parent of every component
folder, a bare "Header.h" against the including file's own folder. Every component has a rank
(LAYERS below, longest prefix wins); a folder may include only folders of a lower rank, or folders
of its own peer group (the framework's folders among themselves, say).

    scripts/check-layers.py            check; print the upward edges and exit 1 when there are any
    scripts/check-layers.py --list     print every edge between component folders with its verdict
    scripts/check-layers.py --root DIR check another tree (the script's own tests use this)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_ROOTS = ["platform", "sim", "drivers", "ZorbineLib", "Consoles", "video", "ControlSurfaces", "tools"]

# (folder prefix, rank, peer group). Higher ranks sit higher in the stack. Folders of one peer group
# may include each other; everything else must point to a lower rank.
LAYERS = [
    ("platform/Unicode", 10, None),
    # What travels between user programs and the kernel stand-in: below both ends.
    ("platform/IOKitWire", 15, None),
    ("platform/kernel/clock", 20, None),
    ("platform/kernel/libkern", 21, None),
    ("platform/kernel/workloop", 22, None),
    ("platform/kernel/iocore", 23, None),
    ("platform/kernel", 24, "kernel-families"),
    ("platform/kernel/host", 29, None),
    # The simulated hardware and the drivers stand side by side on the kernel stand-in: neither
    # knows the other.
    ("sim", 30, "sim"),
    # The driver's own helpers, below both the engine and the device.
    ("drivers/audio/kernel/support", 30.5, None),
    ("drivers/audio/kernel/engine", 31, None),
    ("drivers/audio/kernel/device", 32, None),
    ("drivers", 33, "drivers"),
    # The sound-system driver plug-in runs in user programs, on the user-side platform.
    ("drivers/audio/HalPlugIn", 50, None),
    ("platform", 40, "platform-user"),
    # The kernel in a program's own process: above the user side and the kernel both.
    ("platform/IOKitInProcess", 45, None),
    ("ZorbineLib", 60, "framework"),
    ("Consoles", 70, "consoles"),
    ("video", 70, "video"),
    ("ControlSurfaces", 70, "surfaces"),
    ("tools", 90, "tools"),
]
# Pairs that the ranks alone would allow but that must not exist.
FORBIDDEN = [("drivers", "sim"), ("sim", "drivers"), ("platform", "drivers"), ("platform", "sim"), ("platform", "tools")]

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def components():
    found = []
    for top in SOURCE_ROOTS:
        base = os.path.join(ROOT, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if not d.startswith("."))
            if "CMakeLists.txt" in filenames:
                found.append(os.path.relpath(dirpath, ROOT))
    return found


def layer_of(folder):
    best = None
    for prefix, rank, group in LAYERS:
        if folder == prefix or folder.startswith(prefix + "/"):
            if best is None or len(prefix) > len(best[0]):
                best = (prefix, rank, group)
    return best


def owner(path, comps):
    """The component folder a file belongs to: the deepest component folder that contains it."""
    best = None
    for c in comps:
        if path.startswith(c + "/") and (best is None or len(c) > len(best)):
            best = c
    return best


def main():
    global ROOT
    args = sys.argv[1:]
    listing = "--list" in args
    if "--root" in args:
        ROOT = os.path.abspath(args[args.index("--root") + 1])
    comps = components()
    include_roots = sorted({os.path.dirname(c) for c in comps} | set(comps))
    edges = {}
    for comp in comps:
        for dirpath, dirnames, filenames in os.walk(os.path.join(ROOT, comp)):
            for name in filenames:
                if not name.endswith((".h", ".cpp", ".hpp", ".inc")):
                    continue
                src = os.path.join(dirpath, name)
                rel_src = os.path.relpath(src, ROOT)
                if owner(rel_src, comps) != comp:
                    continue
                with open(src, encoding="utf-8", errors="replace") as f:
                    text = f.read()
                for inc in INCLUDE.findall(text):
                    candidates = [os.path.join(os.path.dirname(rel_src), inc)]
                    candidates += [os.path.join(r, inc) for r in include_roots]
                    target = None
                    for cand in candidates:
                        cand = os.path.normpath(cand)
                        if os.path.isfile(os.path.join(ROOT, cand)):
                            target = owner(cand, comps)
                            break
                    if target and target != comp:
                        edges.setdefault((comp, target), []).append(f"{rel_src}: {inc}")
    upward = []
    for (src, dst), where in sorted(edges.items()):
        ls, ld = layer_of(src), layer_of(dst)
        ok = ls is not None and ld is not None
        if ok:
            same_group = ls[2] is not None and ls[2] == ld[2]
            ok = same_group or ld[1] < ls[1]
            for a, b in FORBIDDEN:
                if (src == a or src.startswith(a + "/")) and (dst == b or dst.startswith(b + "/")):
                    ok = False
        if listing:
            print(f"{'ok ' if ok else 'UP '} {src} -> {dst} ({len(where)})")
        if not ok:
            upward.append((src, dst, where))
    for src, dst, where in upward:
        print(f"upward include: {src} -> {dst}", file=sys.stderr)
        for w in where[:5]:
            print(f"    {w}", file=sys.stderr)
    if upward:
        print(f"check-layers: {len(upward)} upward edge(s); a folder includes only folders below it "
              "(docs/architecture.md)", file=sys.stderr)
        return 1
    if not listing:
        print(f"check-layers: {len(edges)} edges between {len(comps)} component folders, none upward")
    return 0


if __name__ == "__main__":
    sys.exit(main())
