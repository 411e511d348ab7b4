"""The array reader's worst cases, read in stretches and on one thread.

    python3 bench/array_worst_case.py --quarvel build/dev/bin/quarvel \\
        --gen build/dev/bench/gen_trials --elements 12,50 --runs 5 --workdir build/bench_data
    python3 bench/array_worst_case.py ... --load-elements 25   # load_trials too (quarvel importable)

The files, one minified array each unless named by a layout:
  history N       N huge elements (gen_trials --history), each trial holding a list of --history
                  earlier attempts, trial objects that open with "trialId" as the trials do, so
                  that nearly every place a stretch of the file could start or end at looks like
                  an element's start and is not one; one file for each count of --elements
  nested lists    one trial whose metadata holds 790 lists of 800 objects {"trialId":k} alone,
                  k the object's place in its list
  nested lists x10  ten such trials
  agent runs      30 trials that open with "id", each holding 1,000 turns of 50 events, every
                  event opening with "id" too
  long lists      12 trials, each holding one list of 300,000 objects {"trialId":"t-.."}
  one element     the whole array one trial, its metadata holding 7,900 lists of 800 objects
                  {"trialId":k}: no stretch but the first has an element to read
  LAYOUT          --count plain trials in each layout of --layouts (minified, leading, trailing,
                  aligned, pretty), the files of bench/analyze_vs_duckdb.py
--shapes picks among the named ones, --scale shrinks their lists. For each file, each run a
process of its own, the contenders taking turns:
  stretches    quarvel analyze FILE: a regular file, read in stretches on every processor
  one thread   quarvel analyze /dev/stdin, the file piped in by cat: a pipe is read whole by
               the calling thread
The two reports are compared first; no figure is printed when they differ. With
--load-elements N, quarvel.load_trials (in a Python process of its own, timed around the call)
reads the history array of N elements from the file and through a pipe, and the same trials as
JSON Lines. Prints best and median wall s, the median CPU s and peak RSS, and the medians of the
paired ratios to the one-thread reading: the goal is at most 1.5 in time (plus a tenth of a
second) and in peak. The files stay in --workdir, never in git.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import time

from trial_files import trial_file

# load_trials of argv[1] (standard input when "-"), timed around the call; one JSON line.
LOAD_SCRIPT = """
import json, math, sys, time, quarvel
path = "/dev/stdin" if sys.argv[1] == "-" else sys.argv[1]
start = time.perf_counter()
trials = quarvel.load_trials(path)
seconds = time.perf_counter() - start
print(json.dumps([seconds, len(trials), math.fsum(t.cost_usd or 0 for t in trials)]))
"""


# The named shapes: (trials, gen_trials options of sizes at scale 1, which --scale shrinks,
# further options).
SHAPES = {
    "nested lists": (1, {"--lookalike-lists": 790, "--lookalike-length": 800}, []),
    "nested lists x10": (10, {"--lookalike-lists": 790, "--lookalike-length": 800}, []),
    "agent runs": (30, {"--agent-turns": 1000, "--turn-events": 50}, []),
    "long lists": (12, {"--lookalike-lists": 1, "--lookalike-length": 300000},
                   ["--lookalike-ids", "texts"]),
    "one element": (1, {"--lookalike-lists": 7900, "--lookalike-length": 800}, []),
}


def worst_case_file(gen, workdir, elements, history, layout="minified"):
    """The path of the worst-case file of `elements` trials, made by gen_trials when missing."""
    return trial_file(gen, workdir, f"worst_case_x{history}", elements, layout,
                      ["--history", str(history)])


def shape_file(gen, workdir, name, scale):
    """The path of a named shape's file at `scale`, made by gen_trials when missing."""
    count, options, further = SHAPES[name]
    sizes = {option: max(1, round(value * scale)) for option, value in options.items()}
    stem = "_".join(["shape"] + [f"{option.strip('-')}{value}" for option, value in sizes.items()]
                    + further[1::2])
    more = [str(part) for item in sizes.items() for part in item] + further
    return trial_file(gen, workdir, stem, count, "minified", more)


def timed(command, piped=None, capture=False):
    """Runs `command` once, `piped` fed to its standard input by cat: (wall s, CPU s, peak MiB,
    output)."""
    start = time.perf_counter()
    feeder = subprocess.Popen(["cat", piped], stdout=subprocess.PIPE) if piped else None
    child = subprocess.Popen(command, stdin=feeder.stdout if feeder else subprocess.DEVNULL,
                             stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    if feeder:
        feeder.stdout.close()
    output = child.stdout.read() if capture else b""
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if feeder:
        feeder.wait()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024, output


def table(title, contenders, samples, base):
    print(f"\n{title}")
    print(f"{'contender':<14}{'best s':>9}{'median s':>10}{'CPU s':>8}{'peak MiB':>10}"
          f"{'time/' + base:>16}{'peak/' + base:>16}")
    for name in contenders:
        runs = samples[name]
        walls = [r[0] for r in runs]
        pairs = list(zip(runs, samples[base]))
        time_ratio = statistics.median(r[0] / b[0] for r, b in pairs)
        peak_ratio = statistics.median(r[2] / b[2] for r, b in pairs)
        print(f"{name:<14}{min(walls):>9.3f}{statistics.median(walls):>10.3f}"
              f"{statistics.median(r[1] for r in runs):>8.2f}"
              f"{statistics.median(r[2] for r in runs):>10.0f}{time_ratio:>16.2f}"
              f"{peak_ratio:>16.2f}")
    # The goal, on the medians: at most 1.5 times the base's time plus a tenth of a second, and
    # 1.5 times its peak.
    base_wall = statistics.median(r[0] for r in samples[base])
    base_peak = statistics.median(r[2] for r in samples[base])
    for name in contenders:
        if name == base:
            continue
        wall = statistics.median(r[0] for r in samples[name])
        peak = statistics.median(r[2] for r in samples[name])
        met = wall <= 1.5 * base_wall + 0.1 and peak <= 1.5 * base_peak
        print(f"goal: {name} at most 1.5x {base} (+0.1 s) and 1.5x its peak: "
              f"{'met' if met else 'MISSED'}")


def analyze(args, title, path):
    contenders = {
        "stretches": ([args.quarvel, "analyze", path], None),
        "one thread": ([args.quarvel, "analyze", "/dev/stdin"], path),
    }
    reports = {name: timed(command, piped, capture=True)[3]
               for name, (command, piped) in contenders.items()}
    if reports["stretches"] != reports["one thread"]:
        sys.exit(f"{path}: the reports differ; no figures")
    samples = {name: [] for name in contenders}
    for _ in range(args.runs):
        for name, (command, piped) in contenders.items():
            samples[name].append(timed(command, piped)[:3])
    size = os.path.getsize(path)
    table(f"quarvel analyze, {title}: {path}, {size / 2**20:.0f} MiB", contenders, samples,
          "one thread")


def load_trials(args):
    elements = args.load_elements
    array = worst_case_file(args.gen, args.workdir, elements, args.history)
    lines = worst_case_file(args.gen, args.workdir, elements, args.history, "jsonl")
    python = [args.python, "-c", LOAD_SCRIPT]
    contenders = {
        "stretches": (python + [array], None),
        "one thread": (python + ["-"], array),
        "JSON Lines": (python + [lines], None),
    }
    samples = {name: [] for name in contenders}
    checks = set()
    for _ in range(args.runs):
        for name, (command, piped) in contenders.items():
            _, cpu, peak, output = timed(command, piped, capture=True)
            seconds, count, cost = json.loads(output)
            checks.add((count, round(cost, 6)))
            samples[name].append((seconds, cpu, peak))
    if len(checks) != 1:
        sys.exit(f"load_trials gives other trials by other roads: {sorted(checks)}; no figures")
    table(f"quarvel.load_trials (the call alone timed), {elements} elements of {args.history} "
          f"attempts: {array}, {os.path.getsize(array) / 2**20:.0f} MiB", contenders, samples,
          "one thread")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--gen", required=True, help="the gen_trials executable")
    parser.add_argument("--elements", default="12,50",
                        help="comma-separated counts of elements, a file each")
    parser.add_argument("--history", type=int, default=19000,
                        help="attempts each element holds (19000: about 8 MiB an element)")
    parser.add_argument("--shapes", default=",".join(SHAPES),
                        help="comma-separated named shapes (default: all; empty: none)")
    parser.add_argument("--scale", type=float, default=1.0,
                        help="the named shapes' list lengths times this (default 1)")
    parser.add_argument("--layouts", default="",
                        help="comma-separated layouts of --count plain trials (default: none)")
    parser.add_argument("--count", type=int, default=1_000_000,
                        help="the trials of the layouts' files")
    parser.add_argument("--load-elements", type=int, default=None,
                        help="the elements of the file load_trials reads (default: none)")
    parser.add_argument("--python", default=sys.executable,
                        help="the interpreter that imports quarvel, for --load-elements")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--workdir", default=".")
    args = parser.parse_args()

    print(f"quarvel {args.quarvel}; {os.cpu_count()} processors, "
          f"{len(os.sched_getaffinity(0))} allowed; {args.runs} runs, contenders taking turns; "
          f"load average {os.getloadavg()[0]:.1f}")
    for elements in filter(None, args.elements.split(",")):
        path = worst_case_file(args.gen, args.workdir, int(elements), args.history)
        analyze(args, f"history: {elements} elements of {args.history} attempts", path)
    for name in filter(None, args.shapes.split(",")):
        if name not in SHAPES:
            sys.exit(f"unknown shape {name!r}: {', '.join(SHAPES)}")
        analyze(args, f"{name} (scale {args.scale:g})",
                shape_file(args.gen, args.workdir, name, args.scale))
    for layout in filter(None, args.layouts.split(",")):
        analyze(args, f"{layout}, {args.count} trials",
                trial_file(args.gen, args.workdir, "analyze", args.count, layout))
    if args.load_elements:
        load_trials(args)


if __name__ == "__main__":
    main()
