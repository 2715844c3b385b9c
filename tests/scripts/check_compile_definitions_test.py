#!/usr/bin/env python3
"""Runs the compile-definitions check on throw-away build trees: a few compile commands per case, and
the verdict it must give."""
import json
import os
import subprocess
import sys
import tempfile

SCRIPT = sys.argv[1]

# (case, the -D arguments of one compile command ({src} and {build} stand for the tree's folders),
# whether the command is given as one string or as a list, must pass, and what the failure must name).
CASES = [
    ("no definitions", [], "command", True, None),
    ("paths relative to the folders", ['-DTEST_HOST="bin/host"', '-DGOLDEN="tests/x/golden"'], "command", True, None),
    ("an absolute path elsewhere", ['-DFONTS="/usr/share/fonts"', "-DLEVEL=3"], "command", True, None),
    ("a folder whose name only begins like the source folder", ['-DOTHER="{src}2/data"'], "command", True, None),
    ("a source path", ['-DGOLDEN="{src}/tests/x/golden"'], "command", False, "GOLDEN"),
    ("a build path", ['-DTEST_HOST="{build}/bin/host"'], "command", False, "TEST_HOST"),
    ("the source folder itself", ['-DTREE="{src}"'], "command", False, "TREE"),
    ("a build path with a space, quoted", ["'-DAPP=\"{build}/Applications/My App.app\"'"], "command", False, "APP"),
    ("a definition given apart from -D", ["-D", 'BUNDLE="{build}/Extensions/X.bundle"'], "arguments", False,
     "BUNDLE"),
    ("one bad among good ones", ['-DA="bin/a"', '-DB="{build}/bin/b"', "-DC=1"], "arguments", False, "B="),
]


def run_case(defines, form):
    with tempfile.TemporaryDirectory() as root:
        src, build = os.path.join(root, "src"), os.path.join(root, "src", "build-x")
        os.makedirs(build)
        with open(os.path.join(build, "CMakeCache.txt"), "w") as f:
            f.write(f"# cache\nCMAKE_HOME_DIRECTORY:INTERNAL={src}\n")
        args = ["/usr/bin/c++"] + [d.format(src=src, build=build) for d in defines] + ["-c", f"{src}/a.cpp"]
        entry = {"directory": build, "file": f"{src}/a.cpp"}
        if form == "command":
            entry["command"] = " ".join(args)
        else:
            entry["arguments"] = args
        clean = {"directory": build, "file": f"{src}/b.cpp", "command": f"/usr/bin/c++ -DN=1 -c {src}/b.cpp"}
        with open(os.path.join(build, "compile_commands.json"), "w") as f:
            json.dump([clean, entry], f)
        return subprocess.run([sys.executable, SCRIPT, build], capture_output=True, text=True)


failures = []
for name, defines, form, must_pass, names in CASES:
    run = run_case(defines, form)
    passed = run.returncode == 0
    if passed != must_pass:
        failures.append(f"{name}: expected {'pass' if must_pass else 'failure'}, got exit "
                        f"{run.returncode}\n{run.stdout}{run.stderr}")
    elif not must_pass and (names not in run.stderr or "a.cpp" not in run.stderr or "b.cpp" in run.stderr):
        failures.append(f"{name}: the failure does not name \"{names}\" and only its source\n{run.stderr}")

# A tree that was never configured is an error of its own, not a pass.
with tempfile.TemporaryDirectory() as root:
    run = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
    if run.returncode != 2 or "compile_commands.json" not in run.stderr:
        failures.append(f"an unconfigured tree: expected exit 2 naming compile_commands.json, got "
                        f"{run.returncode}\n{run.stderr}")

for f in failures:
    print(f)
print(f"{len(CASES) + 1 - len(failures)} passed, {len(failures)} failed")
sys.exit(1 if failures else 0)
