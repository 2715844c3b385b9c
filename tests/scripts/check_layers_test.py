#!/usr/bin/env python3
"""Runs the layer check on throw-away trees: a few includes per case, and the verdict it must give."""
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]


def up(src, dst):
    return f"upward include: {src} -> {dst}"


# (case, includes as (including folder, included folder or a system header, form), must pass, and
# what the failure must name). A form of '"' or '<' includes the included folder's Target.h by
# folder name in that form; "system" includes the header as given.
CASES = [
    ("driver on the kernel stand-in",
     [("drivers/audio/kernel/device", "platform/kernel/libkern", '"')], True, None),
    ("device on engine", [("drivers/audio/kernel/device", "drivers/audio/kernel/engine", '"')], True, None),
    ("engine on device", [("drivers/audio/kernel/engine", "drivers/audio/kernel/device", '"')], False,
     up("drivers/audio/kernel/engine", "drivers/audio/kernel/device")),
    ("kernel stand-in on the simulation", [("platform/kernel/libkern", "sim/SimFireWire", '"')], False,
     up("platform/kernel/libkern", "sim/SimFireWire")),
    ("platform on a driver", [("platform/CoreFoundation", "drivers/audio/kernel/engine", '"')], False,
     up("platform/CoreFoundation", "drivers/audio/kernel/engine")),
    ("platform on a tool", [("platform/IOKit", "tools/driverhost", '"')], False,
     up("platform/IOKit", "tools/driverhost")),
    ("simulation on a driver", [("sim/SimFireWire", "drivers/audio/kernel/engine", '"')], False,
     up("sim/SimFireWire", "drivers/audio/kernel/engine")),
    ("driver on the simulation", [("drivers/audio/kernel/device", "sim/SimFireWire", '"')], False,
     up("drivers/audio/kernel/device", "sim/SimFireWire")),
    ("tool on everything", [("tools/driverhost", "sim/SimFireWire", '"')], True, None),
    ("framework folders among themselves", [("ZorbineLib/Source/UI", "ZorbineLib/Source/XML", '"')], True, None),
    # Angle includes of the project's own folders are edges like any other.
    ("framework on a platform stand-in in angle brackets",
     [("ZorbineLib/Source/UI", "platform/CoreFoundation", "<")], True, None),
    ("platform stand-in on the framework in angle brackets",
     [("platform/CoreFoundation", "ZorbineLib/Source/UString", "<")], False,
     up("platform/CoreFoundation", "ZorbineLib/Source/UString")),
    ("kernel stand-in on a driver in angle brackets",
     [("platform/kernel/iocore", "drivers/audio/kernel/engine", "<")], False,
     up("platform/kernel/iocore", "drivers/audio/kernel/engine")),
    # A header found in no folder of the project is the system's, and no edge.
    ("system headers in angle brackets",
     [("platform/Unicode", "vector", "system"), ("platform/Unicode", "sys/types.h", "system"),
      ("platform/Unicode", "boost/shared_ptr.hpp", "system"), ("platform/Unicode", "Target.h", "system")],
     True, None),
    # Folders of one peer group may include each other, but not in a circle.
    ("a cycle of two folders of one peer group",
     [("Consoles/Vardex3/Source/model", "Consoles/Vardex3/Source/shell", '"'),
      ("Consoles/Vardex3/Source/shell", "Consoles/Vardex3/Source/model", '"')], False,
     "include cycle: Consoles/Vardex3/Source/model -> Consoles/Vardex3/Source/shell -> "
     "Consoles/Vardex3/Source/model"),
    ("a cycle of three framework folders, one edge in angle brackets",
     [("ZorbineLib/Source/UI", "ZorbineLib/Source/XML", '"'),
      ("ZorbineLib/Source/XML", "ZorbineLib/Source/Base", '"'),
      ("ZorbineLib/Source/Base", "ZorbineLib/Source/UI", "<")], False,
     "include cycle: ZorbineLib/Source/Base -> ZorbineLib/Source/UI -> ZorbineLib/Source/XML -> "
     "ZorbineLib/Source/Base"),
    ("a chain through one peer group",
     [("ZorbineLib/Source/UI", "ZorbineLib/Source/XML", '"'),
      ("ZorbineLib/Source/XML", "ZorbineLib/Source/Base", "<"),
      ("ZorbineLib/Source/UI", "ZorbineLib/Source/Base", '"')], True, None),
]


def write(root, rel, text, append=False):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "a" if append else "w") as f:
        f.write(text)


failures = []
for name, includes, must_pass, names in CASES:
    with tempfile.TemporaryDirectory() as root:
        for src, dst, form in includes:
            write(root, f"{src}/CMakeLists.txt", "")
            write(root, f"{src}/Target.h", "#pragma once\n")
            if form == "system":
                write(root, f"{src}/Source.cpp", f"#include <{dst}>\n", append=True)
                continue
            write(root, f"{dst}/CMakeLists.txt", "")
            write(root, f"{dst}/Target.h", "#pragma once\n")
            leaf = os.path.basename(dst)
            line = f'#include "{leaf}/Target.h"\n' if form == '"' else f"#  include <{leaf}/Target.h>\n"
            write(root, f"{src}/Source.cpp", line, append=True)
        run = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        passed = run.returncode == 0
        if passed != must_pass:
            failures.append(f"{name}: expected {'pass' if must_pass else 'failure'}, got exit "
                            f"{run.returncode}\n{run.stdout}{run.stderr}")
        elif not must_pass and names not in run.stderr:
            failures.append(f"{name}: the failure does not name \"{names}\"\n{run.stderr}")

for f in failures:
    print(f)
print(f"{len(CASES) - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
