#!/usr/bin/env bash
# Prints what a build tree cost: the minutes of compiling, of linking and of the tests, and the ten
# slowest steps of each; the same minutes for the test programs and for everything else; and the
# costliest targets (their compiles, link and archive together). From the tree's own records
# (ninja's .ninja_log for the last build of each output, CTest's cost data for the tests last run
# there, and the CPU each test process took when the tests ran with ORVO_TEST_CPU_LOG, as
# scripts/test.sh runs them).
#
# Usage: scripts/build-cost.sh [BUILD-DIR] [--top N]     (default build-asan, the ten slowest)
#
# Every build step is one process (a compiler or a linker), so its time in the log is close to the
# CPU it took while the machine was not oversubscribed; a test's time is its wall time (some tests
# run threads of their own, others wait on the real clock), its CPU (user + system of the test
# program and the programs it started) is counted apart.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=build-asan
top=10
while [ $# -gt 0 ]; do
  case $1 in
    --top) top=$2; shift 2 ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "build-cost: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) dir=$1; shift ;;
  esac
done
case $dir in /*) ;; *) dir="$here/$dir" ;; esac
log="$dir/.ninja_log"
if [ ! -f "$log" ]; then
  echo "build-cost: no ninja log in $dir (build the tree with ninja first)" >&2
  exit 1
fi

python3 - "$log" "$dir/Testing/Temporary/CTestCostData.txt" "$top" "$dir/Testing/test-cpu.log" <<'EOF'
import os, re, sys

log_path, cost_path, top, cpu_path = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]

# .ninja_log v5: start, end (ms), mtime, output, command hash. A rebuilt output appears again: the
# last line counts. Outputs of one command (a compile's object and its dependency file) share a hash.
steps = {}
with open(log_path) as f:
    for line in f:
        if line.startswith('#'):
            continue
        parts = line.rstrip('\n').split('\t')
        if len(parts) != 5:
            continue
        start, end, _, out, cmd = parts
        steps[(out, cmd)] = (int(end) - int(start)) / 1000.0
by_cmd = {}
for (out, cmd), secs in steps.items():
    # One row per command: keep its main output (the object or the linked file).
    if cmd not in by_cmd or out.endswith(('.o', '.gch')) or not by_cmd[cmd][0].endswith(('.o', '.gch')):
        by_cmd[cmd] = (out, secs)

def kind(out):
    if out.endswith(('.o', '.gch', '.pch')):
        return 'compile'
    if out.endswith('.a'):
        return 'archive'
    name = os.path.basename(out)
    if name == 'stamp' or name.endswith('.stamp'):
        return 'other'  # a custom command's mark that it ran
    if name.endswith('.so') or '.' not in name or name.endswith(('.app', '.bundle')):
        return 'link'
    return 'other'  # CMake's own checks, copied resources

groups = {'compile': [], 'link': [], 'archive': [], 'other': []}
for out, secs in by_cmd.values():
    groups[kind(out)].append((secs, out))

def report(name, rows, unit='steps'):
    total = sum(s for s, _ in rows)
    print(f'{name}: {total / 60:.1f} min in {len(rows)} {unit}')
    for secs, what in sorted(rows, reverse=True)[:top]:
        print(f'  {secs:8.1f} s  {what}')

report('compiling', groups['compile'])
report('linking', groups['link'])
print(f"archiving: {sum(s for s, _ in groups['archive']) / 60:.1f} min in {len(groups['archive'])} steps")

# Per target: a compile's object lies in <folder>/CMakeFiles/<target>.dir/, a link's output is named
# after its target (a bundle's inside its .bundle or .kext folder). Test programs are the targets
# under tests/ whose names start with test_ (and the fuzz inputs' replay).
def target_of(out):
    m = re.search(r'(?:^|/)CMakeFiles/([^/]+)\.dir/', out)
    if m:
        return m.group(1)
    name = os.path.basename(out)
    if name.startswith('lib') and name.endswith('.a'):
        return name[3:-2]
    return name
def is_test_program(target):
    return target.startswith('test_') or target == 'fuzz_replay'
targets = {}
for k in ('compile', 'link', 'archive'):
    for secs, out in groups[k]:
        t = targets.setdefault(target_of(out), {'compile': 0.0, 'link': 0.0, 'archive': 0.0, 'steps': 0})
        t[k] += secs
        t['steps'] += 1
def split(pred):
    rows = [v for name, v in targets.items() if pred(name)]
    return sum(v['compile'] for v in rows) / 60, sum(v['link'] for v in rows) / 60, len(rows)
c, l, n = split(is_test_program)
print(f'test programs: {c:.1f} min compiling, {l:.1f} min linking ({n} programs)')
c, l, n = split(lambda name: not is_test_program(name))
print(f'everything else: {c:.1f} min compiling, {l:.1f} min linking ({n} targets)')
print(f'costliest targets (compiling + linking + archiving), the {top} first:')
ranked = sorted(targets.items(), key=lambda kv: -(kv[1]['compile'] + kv[1]['link'] + kv[1]['archive']))
for name, v in ranked[:top]:
    total = v['compile'] + v['link'] + v['archive']
    print(f"  {total:8.1f} s  {name} ({v['compile']:.1f} s compiling in {v['steps']} steps, {v['link']:.1f} s linking)")

tests = []
if os.path.exists(cost_path):
    with open(cost_path) as f:
        for line in f:
            if line.startswith('---'):
                break
            parts = line.split()
            if len(parts) >= 3:
                try:
                    tests.append((float(parts[2]), parts[0]))
                except ValueError:
                    pass
if tests:
    report('tests', tests, 'tests')
else:
    print('tests: no CTest cost data in this tree (run ctest there first)')

# scripts/test-env.sh's lines: "<user>m<s>s <system>m<s>s <command line>", one per test process
# (CTest's listing of a program's tests among them).
def seconds(field):
    m = re.fullmatch(r'(\d+)m([\d.]+)s', field)
    return int(m.group(1)) * 60 + float(m.group(2)) if m else None
if os.path.exists(cpu_path):
    runs, listings = [], []
    with open(cpu_path) as f:
        for line in f:
            parts = line.rstrip('\n').split(' ', 2)
            if len(parts) < 3 or seconds(parts[0]) is None or seconds(parts[1]) is None:
                continue
            user, system, cmd = seconds(parts[0]), seconds(parts[1]), parts[2]
            name = re.search(r'--gtest_filter=(\S+)', cmd)
            program = os.path.basename(cmd.split()[0])
            if '--gtest_list_tests' in cmd:
                listings.append((user + system, program))
            elif name and ':' in name.group(1):
                # A process that ran several tests of its program (make test runs them so).
                tests = name.group(1).split(':')
                runs.append((user + system, f'{program}: {len(tests)} tests ({tests[0]}, ...)'))
            else:
                runs.append((user + system, name.group(1) if name else cmd))
    report('tests, CPU (user + system)', runs, 'test processes')
    print(f'listing the tests: {sum(s for s, _ in listings) / 60:.1f} CPU-min in {len(listings)} processes')
else:
    print('tests, CPU: no record in this tree (scripts/test.sh keeps one in Testing/test-cpu.log)')
EOF
