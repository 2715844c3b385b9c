#!/usr/bin/env python3
"""Lists the include edges between component folders and fails on any that runs upward, and on
any cycle of includes between folders.

A component folder is a folder with a CMakeLists.txt under one of the source roots. Includes are
resolved the way the build resolves them: "Folder/Header.h" against the including file's own
folder, then against the parent of every component folder (and every component folder itself);
<Folder/Header.h> against those include roots only, so that an angle include of the project's own
headers (the platform stand-ins, say) counts as an edge and one of a system header (found in no
root) is ignored. Every component has a rank (LAYERS below, longest prefix wins); a folder may
include only folders of a lower rank, or folders of its own peer group (the framework's folders
among themselves, say). Folders of one peer group must still not include each other in a circle:
one of them sits below the other.

    scripts/check-layers.py            check; print the upward edges and the cycles and exit 1 when
                                       there are any
    scripts/check-layers.py --list     print every edge between component folders with its verdict
    scripts/check-layers.py --root DIR check another tree (the script's own tests use this)
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SOURCE_ROOTS = ["maths", "platform", "sim", "drivers", "ZorbineLib", "Consoles", "video", "ControlSurfaces", "tools"]

# (folder prefix, rank, peer group). Higher ranks sit higher in the stack. Folders of one peer group
# may include each other; everything else must point to a lower rank.
LAYERS = [
    ("platform/Unicode", 10, None),
    # Signal maths (filters, EQ coefficients, the compressor curve) that the console and the
    # simulated interfaces share: it includes nothing of the project.
    ("maths", 12, None),
    # The register mixers' gain and pan laws that the console and the simulated interfaces share:
    # it includes nothing of the project.
    ("maths/gains", 12, None),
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
    # The interface models carry no bus: every bus folder of the simulation stands on them.
    ("sim/SimModels", 29.5, None),
    ("sim", 30, "sim"),
    # The simulated PCI video card: on the kernel stand-in's PCI family and clock, beside the
    # driver, which it does not know.
    ("sim/SimPCIVideo", 30, "sim"),
    # The simulated PCI card system is a sound-system device with its own plug-in: it sits with
    # the user-side platform it serves through.
    ("sim/SimQuenlink", 50, None),
    # So is the plug-in of the simulated Napril units' audio engines (their channel names).
    ("sim/SimNaprilAudioPlugIn", 50, None),
    # The simulated control surfaces are MIDI devices of the in-process MIDI setup: on its level.
    ("sim/SimSurfaces", 50, None),
    # The driver's own helpers, below both the engine and the device.
    ("drivers/audio/kernel/support", 30.5, None),
    ("drivers/audio/kernel/engine", 31, None),
    ("drivers/audio/kernel/device", 32, None),
    ("drivers", 33, "drivers"),
    # The PCI video card's driver: on the kernel stand-in and the audio driver's DMA helpers.
    ("drivers/video/pci", 33, "drivers"),
    # The FireWire video interfaces' driver: on the kernel stand-in's FireWire family.
    ("drivers/video/firewire", 33, "drivers"),
    # The sound-system driver plug-in runs in user programs, on the user-side platform.
    ("drivers/audio/HalPlugIn", 50, None),
    ("platform", 40, "platform-user"),
    # The class library of the setup applications stands on the Carbon stand-in (its menus, events
    # and screen), at the user-side platform's level; nothing of the framework is needed.
    ("platform/PowerPlant", 40, "platform-user"),
    # The kernel in a program's own process: above the user side and the kernel both.
    ("platform/IOKitInProcess", 45, None),
    # The media framework's stand-in for the video plug-ins: user-side platform, includes none of it.
    ("platform/QuickTime", 40, "platform-user"),
    ("ZorbineLib", 60, "framework"),
    # The video device library's messages between programs serve the setup applications too.
    ("video/lib", 65, None),
    # The software DV decoder, its threads and pixel converters: plain C++, includes nothing of the
    # project.
    ("video/CodecLib", 12, None),
    ("Consoles", 70, "consoles"),
    ("video", 70, "video"),
    ("video/lib/pci", 66, None),
    # The QuickTime components' shared parts: on the video library and the media framework's stand-in.
    ("video/qt", 70, "video"),
    # The control-surface plug-in interface: below both the console that hosts plug-ins and the plug-ins.
    ("ControlSurfaces/PlugInApi", 65, None),
    ("ControlSurfaces", 70, "surfaces"),
    # The surface setup application: the plug-in's discovery under the setup applications' panes.
    ("ControlSurfaces/Brannock", 75, None),
    ("tools", 90, "tools"),
]
# Pairs that the ranks alone would allow but that must not exist.
FORBIDDEN = [("drivers", "sim"), ("sim", "drivers"), ("platform", "drivers"), ("platform", "sim"), ("platform", "tools")]

INCLUDE = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)', re.M)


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
                for quoted, angled in INCLUDE.findall(text):
                    inc = quoted or angled
                    # The including file's own folder is searched for quoted includes only.
                    candidates = [os.path.join(os.path.dirname(rel_src), inc)] if quoted else []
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
    cycles = find_cycles(edges)
    for cycle in cycles:
        print("include cycle: " + " -> ".join(cycle + [cycle[0]]), file=sys.stderr)
        for src, dst in zip(cycle, cycle[1:] + [cycle[0]]):
            print(f"    {edges[(src, dst)][0]}", file=sys.stderr)
    if upward or cycles:
        print(f"check-layers: {len(upward)} upward edge(s), {len(cycles)} cycle(s); a folder includes only "
              "folders below it (docs/architecture.md)", file=sys.stderr)
        return 1
    if not listing:
        print(f"check-layers: {len(edges)} edges between {len(comps)} component folders, none upward, "
              "no cycle")
    return 0


def find_cycles(edges):
    """One cycle through each group of folders that reach each other (a strongly connected
    component of more than one folder), as the list of its folders."""
    graph = {}
    for src, dst in edges:
        graph.setdefault(src, []).append(dst)
        graph.setdefault(dst, [])
    for targets in graph.values():
        targets.sort()
    # Tarjan's algorithm, without recursion.
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, 0)]
        while work:
            node, i = work.pop()
            if i == 0:
                index[node] = low[node] = len(index)
                stack.append(node)
                on_stack.add(node)
            if i < len(graph[node]):
                work.append((node, i + 1))
                nxt = graph[node][i]
                if nxt not in index:
                    work.append((nxt, 0))
                elif nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
                continue
            if low[node] == index[node]:
                group = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    group.append(member)
                    if member == node:
                        break
                if len(group) > 1:
                    groups.append(sorted(group))
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
    cycles = []
    for group in sorted(groups):
        members = set(group)
        # The shortest way back from the group's first folder to itself inside the group.
        start = group[0]
        previous = {start: None}
        queue = [start]
        path = None
        while queue and path is None:
            node = queue.pop(0)
            for nxt in graph[node]:
                if nxt == start:
                    path = [node]
                    while previous[path[-1]] is not None:
                        path.append(previous[path[-1]])
                    path.reverse()
                    break
                if nxt in members and nxt not in previous:
                    previous[nxt] = node
                    queue.append(nxt)
        cycles.append(path)
    return cycles


if __name__ == "__main__":
    sys.exit(main())
