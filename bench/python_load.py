"""load_trials and ParetoOptimizer.compute from Python, next to the json module route.

    python3 bench/python_load.py --gen build/<dir>/bench/gen_trials --count 1000000 --runs 5
    python3 bench/python_load.py --gen ... --form json       # one array instead of JSON Lines
    python3 bench/python_load.py --file trials.jsonl --runs 5
    python3 bench/python_load.py --gen ... --layouts jsonl,trailing,leading,minified --runs 5

Contenders, each in its own process so that each peak RSS is its own:
  load_trials   quarvel.load_trials(file)
  json_dicts    json.load(file) (json.loads of each line of JSON Lines), then one new dict per
                trial with the trial's fields
  compute       ParetoOptimizer(load_trials(file)).compute(); only compute() is timed

Before any timing the contenders' results are checked against each other (trial count and a
checksum of the costs); no figure is printed when they differ. The file is made by gen_trials
(fixed seed) under the given --workdir when --file is not given; it never goes into git.

With --layouts, load_trials alone reads the same trials laid out in each way given (jsonl; the
arrays: trailing, one element a line with trailing commas; leading, leading commas; aligned,
one a line at one column, leading commas at the lines' starts; minified, all on one line;
pretty, indented), one process a run, the layouts taking turns within each
run; the table gives each layout's medians of wall time, CPU time and peak RSS, and its time
and peak over those of JSON Lines (medians of the paired ratios).
"""
import argparse
import json
import math
import os
import resource
import statistics
import subprocess
import sys
import time

from trial_files import trial_file

# The fields of one trial, as the json route builds them.
FIELDS = [("configId", "config_id"), ("configName", "config_name"), ("model", "model"),
          ("provider", "provider"), ("taskId", "task_id"), ("trialId", "trial_id"),
          ("promptVersion", "prompt_version"), ("costUsd", "cost_usd"), ("passed", "passed"),
          ("errorCategory", "error_category"), ("errorMessage", "error_message"),
          ("durationMs", "duration_ms"), ("promptTokens", "prompt_tokens"),
          ("completionTokens", "completion_tokens"), ("cachedTokens", "cached_tokens"),
          ("cacheWriteTokens", "cache_write_tokens"), ("reasoningTokens", "reasoning_tokens"),
          ("metadata", "metadata"), ("steps", "steps")]


def checksum(costs):
    return math.fsum(costs)


def run_load_trials(path):
    import quarvel
    trials = quarvel.load_trials(path)
    return len(trials), checksum(t.cost_usd for t in trials)


def run_json_dicts(path):
    with open(path, encoding="utf-8") as handle:
        if path.endswith(".jsonl"):
            records = [json.loads(line) for line in handle if line.strip()]
        else:
            document = json.load(handle)
            records = document["trials"] if isinstance(document, dict) else document
    trials = [{name: record.get(key) for key, name in FIELDS} for record in records]
    return len(trials), checksum(float(t["cost_usd"]) for t in trials)


def contender(name, path, runs):
    """Runs one contender `runs` times in this process; prints one JSON line of figures."""
    if name == "compute":
        import quarvel
        optimizer = quarvel.ParetoOptimizer(quarvel.load_trials(path))
        check = None
        seconds = []
        for _ in range(runs):
            start = time.perf_counter()
            result = optimizer.compute()
            seconds.append(time.perf_counter() - start)
            counted = sum(m.total_trials for m in result.all_configurations)
            cost = checksum(m.total_cost_usd for m in result.all_configurations)
            check = (counted, cost)
    else:
        body = run_load_trials if name == "load_trials" else run_json_dicts
        seconds = []
        check = None
        for _ in range(runs):
            start = time.perf_counter()
            check = body(path)
            seconds.append(time.perf_counter() - start)
    usage = resource.getrusage(resource.RUSAGE_SELF)
    print(json.dumps({"name": name, "seconds": seconds, "count": check[0], "checksum": check[1],
                      "cpu_s": usage.ru_utime + usage.ru_stime, "max_rss_kib": usage.ru_maxrss}))


def spawn(name, path, runs):
    done = subprocess.run([sys.executable, __file__, "--contender", name, "--file", path,
                           "--runs", str(runs)], capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{name} failed:\n{done.stderr}")
    return json.loads(done.stdout.strip().splitlines()[-1])


def compare_layouts(args):
    """load_trials of the same trials in each layout, next to JSON Lines."""
    if args.gen is None:
        sys.exit("--layouts needs --gen, the gen_trials executable")
    layouts = args.layouts.split(",")
    paths = {layout: trial_file(args.gen, args.workdir, "python_load", args.count, layout)
             for layout in layouts}
    figures = {layout: [] for layout in layouts}
    for _ in range(args.runs):
        for layout in layouts:
            figures[layout].append(spawn("load_trials", paths[layout], 1))
    first = figures[layouts[0]][0]
    for layout in layouts:
        for figure in figures[layout]:
            if figure["count"] != first["count"] or not math.isclose(
                    figure["checksum"], first["checksum"], rel_tol=1e-9):
                sys.exit(f"{layout} gives other trials than {layouts[0]}; no figures")

    print(f"load_trials of {first['count']} trials; {args.runs} runs, layouts taking turns; "
          f"python {sys.version.split()[0]}; medians")
    base = "jsonl" if "jsonl" in figures else None
    print(f"{'layout':<10}{'MiB':>6}{'best s':>9}{'median s':>10}{'CPU s':>8}{'peak MiB':>10}"
          + (f"{'time/jsonl':>12}{'peak/jsonl':>12}" if base else ""))
    for layout in layouts:
        runs = figures[layout]
        seconds = [r["seconds"][0] for r in runs]
        line = (f"{layout:<10}{os.path.getsize(paths[layout]) / 2**20:>6.0f}{min(seconds):>9.3f}"
                f"{statistics.median(seconds):>10.3f}"
                f"{statistics.median(r['cpu_s'] for r in runs):>8.2f}"
                f"{statistics.median(r['max_rss_kib'] for r in runs) / 1024:>10.0f}")
        if base:
            pairs = list(zip(runs, figures[base]))
            time_ratio = statistics.median(r["seconds"][0] / b["seconds"][0] for r, b in pairs)
            peak_ratio = statistics.median(r["max_rss_kib"] / b["max_rss_kib"] for r, b in pairs)
            line += f"{time_ratio:>12.2f}{peak_ratio:>12.2f}"
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--file", help="a native trial file to read")
    parser.add_argument("--gen", help="the gen_trials executable, to make the file")
    parser.add_argument("--count", type=int, default=1_000_000)
    parser.add_argument("--form", choices=["jsonl", "json"], default="jsonl",
                        help="the file gen_trials makes: JSON Lines or one array")
    parser.add_argument("--workdir", default=".")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--contender", choices=["load_trials", "json_dicts", "compute"])
    parser.add_argument("--layouts",
                        help="comma-separated layouts to time load_trials on, side by side "
                             "(jsonl, trailing, leading, aligned, minified, pretty)")
    args = parser.parse_args()

    if args.contender:
        contender(args.contender, args.file, args.runs)
        return
    if args.layouts:
        compare_layouts(args)
        return
    path = args.file
    if path is None:
        if args.gen is None:
            sys.exit("give --file, or --gen with the gen_trials executable")
        path = trial_file(args.gen, args.workdir, "python_load", args.count,
                          "jsonl" if args.form == "jsonl" else "trailing")
    size = os.path.getsize(path)

    figures = {name: spawn(name, path, args.runs)
               for name in ["load_trials", "json_dicts", "compute"]}
    reference = figures["json_dicts"]
    for name, figure in figures.items():
        same_count = figure["count"] == reference["count"]
        same_sum = math.isclose(figure["checksum"], reference["checksum"], rel_tol=1e-9)
        if not (same_count and same_sum):
            sys.exit(f"{name} disagrees with json_dicts: {figure['count']} trials, cost sum "
                     f"{figure['checksum']!r} against {reference['count']}, "
                     f"{reference['checksum']!r}; no figures")

    print(f"input: {path}, {size} bytes, {reference['count']} trials; runs: {args.runs}; "
          f"python {sys.version.split()[0]}")
    print(f"{'contender':<12} {'best s':>9} {'median s':>9} {'MB/s':>8} {'trials/s':>12} "
          f"{'peak RSS MiB':>13}")
    for name, figure in figures.items():
        best = min(figure["seconds"])
        median = statistics.median(figure["seconds"])
        print(f"{name:<12} {best:>9.3f} {median:>9.3f} {size / 1e6 / best:>8.1f} "
              f"{figure['count'] / best:>12.0f} {figure['max_rss_kib'] / 1024:>13.1f}")
    load_best = min(figures["load_trials"]["seconds"])
    json_best = min(figures["json_dicts"]["seconds"])
    compute_best = min(figures["compute"]["seconds"])
    load_peak = figures["load_trials"]["max_rss_kib"] * 1024
    print(f"load_trials vs json route: {json_best / load_best:.2f}x faster (goal: at least 5x)")
    print(f"load_trials peak / file size: {load_peak / size:.2f} (goal: at most 2)")
    print(f"compute / load_trials: {compute_best / load_best:.2f} (goal: at most 1)")


if __name__ == "__main__":
    main()
