#!/usr/bin/env python3
"""Runs the layer check on throw-away trees: one include per case, and the verdict it must give."""
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]

# (case, including folder, included folder, must pass)
CASES = [
    ("driver on the kernel stand-in", "drivers/audio/kernel/device", "platform/kernel/libkern", True),
    ("device on engine", "drivers/audio/kernel/device", "drivers/audio/kernel/engine", True),
    ("engine on device", "drivers/audio/kernel/engine", "drivers/audio/kernel/device", False),
    ("kernel stand-in on the simulation", "platform/kernel/libkern", "sim/SimFireWire", False),
    ("platform on a driver", "platform/CoreFoundation", "drivers/audio/kernel/engine", False),
    ("platform on a tool", "platform/IOKit", "tools/driverhost", False),
    ("simulation on a driver", "sim/SimFireWire", "drivers/audio/kernel/engine", False),
    ("driver on the simulation", "drivers/audio/kernel/device", "sim/SimFireWire", False),
    ("tool on everything", "tools/driverhost", "sim/SimFireWire", True),
    ("framework folders among themselves", "ZorbineLib/Source/UI", "ZorbineLib/Source/XML", True),
]


def write(root, rel, text):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


failures = []
for name, src, dst, must_pass in CASES:
    with tempfile.TemporaryDirectory() as root:
        for folder in (src, dst):
            write(root, f"{folder}/CMakeLists.txt", "")
        leaf = os.path.basename(dst)
        write(root, f"{dst}/Target.h", "#pragma once\n")
        write(root, f"{src}/Source.cpp", f'#include "{leaf}/Target.h"\n')
        run = subprocess.run([sys.executable, SCRIPT, "--root", root], capture_output=True, text=True)
        passed = run.returncode == 0
        if passed != must_pass:
            failures.append(f"{name}: expected {'pass' if must_pass else 'failure'}, got exit "
                            f"{run.returncode}\n{run.stdout}{run.stderr}")
        elif not must_pass and f"upward include: {src} -> {dst}" not in run.stderr:
            failures.append(f"{name}: the failure does not name the edge\n{run.stderr}")

for f in failures:
    print(f)
sys.exit(1 if failures else 0)
