"""`quarvel analyze` as a whole process, next to a DuckDB query computing the same metrics.

    python3 bench/analyze_vs_duckdb.py --quarvel build/dev/bin/quarvel \\
        --gen build/dev/bench/gen_trials --count 1000000 --runs 5 --workdir build/bench_data

On the files gen_trials makes of --count trials, JSON Lines and one array in each layout of
--layouts (trailing: one element a line, trailing commas; leading: one a line, leading commas;
aligned: one a line at one column, leading commas at the lines' starts; minified: all on one
line, as json.dump and JSON.stringify write it; pretty: indented), each run
of each contender is a process of its own, timed from start to exit with its CPU time and peak
RSS (wait4); the contenders take turns within a run, so that each pair meets the same machine
load:
  analyze          quarvel analyze FILE, on every processor the process may use
  analyze 1 core   the same, pinned to one processor (taskset)
  --reprice        quarvel analyze FILE --reprice --as-of 2025-06-01
  --by-step        quarvel analyze FILE --by-step
  duckdb           the yardstick query (per configuration: trials, success rate, average cost,
                   cost per success, p50/p95 duration) in a Python process, every processor
  duckdb 1 core    the same, pinned to one processor
Before any timing, `quarvel analyze --json` and the DuckDB query are compared per configuration
(trial and success counts, average cost); no figure is printed when they differ. DuckDB (from
PyPI, for this benchmark only) is left out, with a note, when it is not installed. A last table
puts the layouts side by side: medians of wall and CPU time, peak RSS, and the median of the
paired DuckDB / analyze ratios. The files stay in --workdir, never in git.
"""
import argparse
import json
import math
import os
import shutil
import statistics
import subprocess
import sys
import time

from trial_files import trial_file

# The yardstick: what a user would script instead of `quarvel analyze`.
DUCKDB_QUERY = """
WITH t AS (SELECT configId, passed::INT AS ok, costUsd AS cost, durationMs AS d FROM read_json_auto(?))
SELECT configId, count(*) n, avg(ok) p, sum(cost)/count(*) avg_cost,
       sum(cost)/nullif(sum(ok),0) cps,
       quantile_disc(d, 0.5) p50, quantile_disc(d, 0.95) p95
FROM t GROUP BY configId ORDER BY configId
"""

# The progress bar, which a query of more than two seconds prints to stdout, is turned off.
DUCKDB_SCRIPT = f"""
import json, sys, duckdb
connection = duckdb.connect()
connection.execute("SET enable_progress_bar = false")
rows = connection.execute({DUCKDB_QUERY!r}, [sys.argv[1]]).fetchall()
print(json.dumps([[r[0], r[1], r[2], r[3]] for r in rows]))
"""


def have_duckdb():
    done = subprocess.run([sys.executable, "-c", "import duckdb"], capture_output=True)
    return done.returncode == 0


def timed(command):
    """Runs `command` once: (wall s, CPU s, peak RSS MiB); its output is dropped."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(command)}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def check(quarvel, path, with_duckdb):
    """Trials, successes and average cost per configuration agree between the two."""
    out = subprocess.run([quarvel, "analyze", path, "--json"], capture_output=True, text=True,
                         check=True).stdout
    ours = {m["configId"]: m for m in json.loads(out)["allConfigurations"]}
    if not with_duckdb:
        return sum(m["totalTrials"] for m in ours.values())
    rows = json.loads(subprocess.run([sys.executable, "-c", DUCKDB_SCRIPT, path],
                                     capture_output=True, text=True, check=True).stdout)
    if len(rows) != len(ours):
        sys.exit(f"check failed on {path}: {len(ours)} configurations, DuckDB {len(rows)}")
    for config, n, p, avg_cost in rows:
        m = ours.get(config)
        if (m is None or m["totalTrials"] != n or m["passedTrials"] != round(p * n)
                or not math.isclose(m["avgCostPerTaskUsd"], avg_cost, rel_tol=1e-9)):
            sys.exit(f"check failed on {path}: configuration {config} differs; no figures")
    return sum(m["totalTrials"] for m in ours.values())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quarvel", required=True)
    parser.add_argument("--gen", required=True, help="the gen_trials executable")
    parser.add_argument("--count", type=int, default=1_000_000)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--workdir", default=".")
    parser.add_argument("--cpu", type=int, default=None,
                        help="the processor of the one-core runs (default: the last one allowed)")
    parser.add_argument("--layouts", default="jsonl,trailing,leading,minified",
                        help="comma-separated: jsonl and the array layouts (trailing, leading, "
                             "aligned, minified, pretty)")
    args = parser.parse_args()

    with_duckdb = have_duckdb()
    pinned = shutil.which("taskset") is not None
    cpu = args.cpu if args.cpu is not None else max(os.sched_getaffinity(0))
    one_core = ["taskset", "-c", str(cpu)] if pinned else []
    files = []
    for layout in args.layouts.split(","):
        files.append((layout, trial_file(args.gen, args.workdir, "analyze", args.count, layout)))

    print(f"quarvel {args.quarvel}; {os.cpu_count()} processors, "
          f"{len(os.sched_getaffinity(0))} allowed; one-core runs on processor {cpu}; "
          f"{args.runs} runs; best and median wall s, CPU s and peak RSS of the best run")
    if not with_duckdb:
        print("note: DuckDB is not installed (pip install duckdb): its contenders are left out")
    summary = []
    for layout, path in files:
        trials = check(args.quarvel, path, with_duckdb)
        size = os.path.getsize(path)
        contenders = {
            "analyze": [args.quarvel, "analyze", path],
            "analyze 1 core": one_core + [args.quarvel, "analyze", path],
            "--reprice": [args.quarvel, "analyze", path, "--reprice", "--as-of", "2025-06-01"],
            "--by-step": [args.quarvel, "analyze", path, "--by-step"],
        }
        if with_duckdb:
            contenders["duckdb"] = [sys.executable, "-c", DUCKDB_SCRIPT, path]
            contenders["duckdb 1 core"] = one_core + [sys.executable, "-c", DUCKDB_SCRIPT, path]
        samples = {name: [] for name in contenders}
        for _ in range(args.runs):
            for name, command in contenders.items():
                samples[name].append(timed(command))

        print(f"\n{path}: {size / 1e6:.1f} MB, {trials} trials")
        print(f"{'contender':<16}{'best s':>9}{'median s':>10}{'CPU s':>8}{'peak MiB':>10}")
        best = {}
        for name, runs in samples.items():
            fastest = min(runs)
            best[name] = fastest
            median = statistics.median(r[0] for r in runs)
            print(f"{name:<16}{fastest[0]:>9.3f}{median:>10.3f}{fastest[1]:>8.3f}{fastest[2]:>10.0f}")

        def verdict(ok):
            return "met" if ok else "MISSED"

        plain = best["analyze"]
        half_file = size / 2 / 2**20
        print(f"goal: analyze at most 0.25 s wall: {plain[0]:.3f} s, {verdict(plain[0] <= 0.25)}")
        print(f"goal: peak at most half the file ({half_file:.0f} MiB): {plain[2]:.0f} MiB, "
              f"{verdict(plain[2] <= half_file)}")
        one = best["analyze 1 core"]
        print(f"goal: on one core at most 1 s: {one[0]:.3f} s, {verdict(one[0] <= 1.0)}")
        for name in ("--reprice", "--by-step"):
            ratio = best[name][0] / plain[0]
            print(f"goal: {name} at most 2x plain: {ratio:.2f}x, {verdict(ratio <= 2.0)}")
        if with_duckdb:
            # Paired: each run's DuckDB time over the same run's analyze time.
            pairs = [d[0] / q[0] for d, q in zip(samples["duckdb"], samples["analyze"])]
            ratio = statistics.median(pairs)
            print(f"goal: at least 3x faster than DuckDB (median of paired runs): {ratio:.2f}x, "
                  f"{verdict(ratio >= 3.0)}")
            duck_cpu = best["duckdb"][1]
            print(f"goal: on one core less CPU than DuckDB on all ({duck_cpu:.3f} s): "
                  f"{one[1]:.3f} s, {verdict(one[1] < duck_cpu)}")
        summary.append((layout, size, samples))

    def medians(runs):
        return [statistics.median(r[i] for r in runs) for i in range(3)]

    print(f"\nmedians of {args.runs} runs; ratio: median of the paired DuckDB / analyze wall times")
    print(f"{'layout':<10}{'MiB':>6}{'analyze s':>11}{'CPU s':>7}{'peak MiB':>10}"
          + (f"{'duckdb s':>10}{'CPU s':>7}{'peak MiB':>10}{'ratio':>7}" if with_duckdb else ""))
    for layout, size, samples in summary:
        wall, cpu, peak = medians(samples["analyze"])
        line = f"{layout:<10}{size / 2**20:>6.0f}{wall:>11.3f}{cpu:>7.2f}{peak:>10.0f}"
        if with_duckdb:
            d_wall, d_cpu, d_peak = medians(samples["duckdb"])
            pairs = zip(samples["duckdb"], samples["analyze"])
            ratio = statistics.median(d[0] / q[0] for d, q in pairs)
            line += f"{d_wall:>10.3f}{d_cpu:>7.2f}{d_peak:>10.0f}{ratio:>6.2f}x"
        print(line)


if __name__ == "__main__":
    main()
