"""The array reader's worst case, read in stretches and on one thread.

    python3 bench/array_worst_case.py --quarvel build/dev/bin/quarvel \\
        --gen build/dev/bench/gen_trials --elements 12,50 --runs 5 --workdir build/bench_data
    python3 bench/array_worst_case.py ... --load-elements 25   # load_trials too (quarvel importable)

The file: one minified array of a few huge elements (gen_trials --history), each trial holding a
list of --history earlier attempts, trial objects that open with "trialId" as the trials do, so
that nearly every place a stretch of the file could start or end at looks like an element's
start and is not one. For each count of --elements, each run a process of its own, the
contenders taking turns:
  stretches    quarvel analyze FILE: a regular file, read in stretches on every processor
  one thread   quarvel analyze /dev/stdin, the file piped in by cat: a pipe is read whole by
               the calling thread
The two reports are compared first; no figure is printed when they differ. With
--load-elements N, quarvel.load_trials (in a Python process of its own, timed around the call)
reads the array of N elements from the file and through a pipe, and the same trials as JSON
Lines. Prints best and median wall s, the median CPU s and peak RSS, and the medians of the
paired ratios to the one-thread reading: the goal is at most 1.5 in time and in peak. The files
stay in --workdir, never in git.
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


def worst_case_file(gen, workdir, elements, history, layout="minified"):
    """The path of the worst-case file of `elements` trials, made by gen_trials when missing."""
    return trial_file(gen, workdir, f"worst_case_x{history}", elements, layout,
                      ["--history", str(history)])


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


def analyze(args, elements):
    path = worst_case_file(args.gen, args.workdir, elements, args.history)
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
    table(f"quarvel analyze, {elements} elements of {args.history} attempts: {path}, "
          f"{size / 2**20:.0f} MiB", contenders, samples, "one thread")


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
    for elements in args.elements.split(","):
        analyze(args, int(elements))
    if args.load_elements:
        load_trials(args)


if __name__ == "__main__":
    main()
