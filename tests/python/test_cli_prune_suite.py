"""`quarvel prune-suite` through the installed console script, as a user runs it."""
import json
import os
import select
import stat
import threading
import time

import pytest


def trial(task, passed, cost, **extra):
    return {"taskId": task, "configId": "c", "configName": "C", "model": "m", "passed": passed,
            "costUsd": cost, **extra}


def write(path, trials):
    path.write_text(json.dumps(trials))
    return path


@pytest.fixture
def three_tasks(tmp_path):
    """a: 1 of 2 (1 bit), b: always passes (too easy), c: 2 of 3 (0.918 bits)."""
    return write(tmp_path / "results.json", [
        trial("a", True, 1, durationMs=10, trialId="a1"),
        trial("a", False, 1.5, trialId="a2"),
        trial("b", True, 2, trialId="b1"),
        trial("c", False, 0.5, trialId="c1"),
        trial("c", True, 0.5, trialId="c2"),
        trial("c", True, 0.5, trialId="c3"),
    ])


@pytest.fixture
def tie_suite(tmp_path):
    """Fifteen always-passing tasks and one of 1 pass in 2. Every report figure lands on an exact
    binary tie: 1/16 of the tasks kept (6.25%), a mean entropy of 1/16 bit (0.0625) and a saving
    of 1 USD in 16 (6.25%)."""
    trials = [trial(f"easy-{k:02}", True, 1 if k == 1 else 0) for k in range(1, 16)]
    trials += [trial("h", True, 7.5, trialId="h1"), trial("h", False, 7.5, trialId="h2")]
    return write(tmp_path / "suite.json", trials)


REPORT_HEAD = (
    "\n"
    "=== Quarvel Benchmark Suite Pruning & Entropy Ordering ===\n"
    "Total Tasks Evaluated:  16\n"
    "Retained High-Signal:   1 (6.2%)\n"
    "Pruned Low-Signal:      15 (Too Easy: 15, Too Hard: 0)\n"
    "Avg Task Entropy:       0.062 bits -> 1.000 bits\n"
    "Est. CI Spend/Time Saved: 6.2%\n"
)
WROTE = "\n✔ Wrote 2 retained trials across 1 tasks to {}\n"
ORDER_NOTE = "  (Tasks ordered by descending Shannon entropy for optimal early-stopping)\n"


@pytest.mark.parametrize("options, tail", [
    ([], "\n"),
    (["--out", "pruned.json"], WROTE.format("pruned.json") + ORDER_NOTE + "\n"),
    (["-o", "pruned.json", "--by-entropy", "false"], WROTE.format("pruned.json") + "\n"),
], ids=["report", "out", "out-without-entropy-order"])
def test_report_rounds_ties_to_even(quarvel_cli, tie_suite, options, tail):
    done = quarvel_cli("prune-suite", tie_suite, *options, cwd=tie_suite.parent)
    assert (done.returncode, done.stderr) == (0, "")
    assert done.stdout == REPORT_HEAD + tail


def test_report_styles(quarvel_cli, tie_suite):
    done = quarvel_cli("prune", tie_suite, "--out", "p.json", color=True, cwd=tie_suite.parent)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split("\n")
    assert lines[0:3] == [
        "\x1b[1m", "=== Quarvel Benchmark Suite Pruning & Entropy Ordering ===\x1b[22m",
        "Total Tasks Evaluated:  \x1b[1m16\x1b[22m"]
    assert "Retained High-Signal:   \x1b[32m1\x1b[39m (6.2%)" in lines
    assert "Pruned Low-Signal:      \x1b[33m15\x1b[39m (Too Easy: 15, Too Hard: 0)" in lines
    assert "Avg Task Entropy:       0.062 bits -> \x1b[1m1.000\x1b[22m bits" in lines
    assert "Est. CI Spend/Time Saved: \x1b[32m6.2%\x1b[39m" in lines
    assert "\x1b[32m✔\x1b[39m Wrote 2 retained trials across 1 tasks to \x1b[1mp.json\x1b[22m" in lines
    assert "\x1b[90m" + ORDER_NOTE.rstrip("\n") + "\x1b[39m" in lines


def test_json_document(quarvel_cli, three_tasks):
    done = quarvel_cli("prune-suite", three_tasks, "--json")
    assert (done.returncode, done.stderr) == (0, "")
    expected = {
        "summary": {
            "originalTaskCount": 3, "retainedTaskCount": 2, "prunedTaskCount": 1,
            "prunedTooEasyCount": 1, "prunedTooHardCount": 0, "prunedInsufficientTrialsCount": 0,
            "originalTrialCount": 6, "retainedTrialCount": 5, "prunedTrialCount": 1,
            "estimatedCostReductionPercent": 33.3, "originalAvgEntropyBits": 0.639,
            "retainedAvgEntropyBits": 0.959,
        },
        "tasks": [
            {"taskId": "a", "status": "retained", "totalTrials": 2, "passedTrials": 1,
             "passRate": 0.5, "shannonEntropyBits": 1.0, "avgCostUsd": 1.25,
             "avgDurationMs": 10.0},
            {"taskId": "b", "status": "pruned_too_easy", "totalTrials": 1, "passedTrials": 1,
             "passRate": 1.0, "shannonEntropyBits": 0.0, "avgCostUsd": 2.0,
             "avgDurationMs": None},
            {"taskId": "c", "status": "retained", "totalTrials": 3, "passedTrials": 2,
             "passRate": 0.6667, "shannonEntropyBits": 0.918, "avgCostUsd": 0.5,
             "avgDurationMs": None},
        ],
    }
    # Python writes whole floats as "1.0", as the command does; counts stay integers.
    assert done.stdout == json.dumps(expected, indent=2) + "\n"


def test_summary_rounds_half_away_from_zero(quarvel_cli, tie_suite):
    summary = json.loads(quarvel_cli("prune-suite", tie_suite, "--json").stdout)["summary"]
    assert summary["originalAvgEntropyBits"] == 0.063
    assert summary["estimatedCostReductionPercent"] == 6.3


def test_out_file_is_read_back_by_analyze(quarvel_cli, three_tasks):
    out = three_tasks.parent / "pruned.json"
    done = quarvel_cli("prune-suite", three_tasks, "--json", "-o", out)
    assert (done.returncode, done.stderr) == (0, "")
    assert json.loads(done.stdout)["summary"]["retainedTrialCount"] == 5  # only the JSON printed
    source = json.loads(three_tasks.read_text())
    kept = [t for t in source if t["taskId"] == "a"] + [t for t in source if t["taskId"] == "c"]
    assert out.read_text() == json.dumps(kept, indent=2) + "\n"

    analyzed = quarvel_cli("analyze", out, "--json")
    assert analyzed.returncode == 0, analyzed.stderr
    [config] = json.loads(analyzed.stdout)["allConfigurations"]
    assert (config["totalTrials"], config["passedTrials"]) == (5, 3)


def test_out_file_writes_whole_doubles_with_a_fraction(quarvel_cli, tmp_path):
    results = tmp_path / "results.csv"
    results.write_text("config_id,task_id,passed,cost_usd\nc,t1,true,2\nc,t1,false,2\n")
    out = tmp_path / "pruned.json"
    done = quarvel_cli("prune-suite", results, "--out", out)
    assert done.returncode == 0, done.stderr
    text = out.read_text()
    assert '"costUsd": 2.0,' in text and text.endswith("]\n")
    assert [t["costUsd"] for t in json.loads(text)] == [2.0, 2.0]


def test_everything_pruned_writes_an_empty_dataset(quarvel_cli, tmp_path):
    results = write(tmp_path / "r.json", [trial("a", True, 1), trial("b", True, 1)])
    out = tmp_path / "out.json"
    done = quarvel_cli("prune-suite", results, "--out", out)
    assert done.returncode == 0, done.stderr
    assert "Retained High-Signal:   0 (0.0%)\n" in done.stdout
    assert "Est. CI Spend/Time Saved: 100.0%\n" in done.stdout
    assert out.read_text() == "[]\n"


@pytest.mark.parametrize("options, statuses", [
    (["--min-trials", "0", "--min-pass", "0.9", "--max-pass", "0.1"],
     ["pruned_too_hard", "pruned_too_easy", "pruned_too_hard"]),
    (["--min-pass=-1", "--max-pass", "2"], ["retained"] * 3),
    (["--min-trials", "3"], ["pruned_insufficient_trials"] * 2 + ["retained"]),
], ids=["crossed-bounds", "bounds-outside-0-1", "min-trials"])
def test_bounds_are_passed_on_unchecked(quarvel_cli, three_tasks, options, statuses):
    done = quarvel_cli("prune-suite", three_tasks, "--json", *options)
    assert done.returncode == 0, done.stderr
    assert [t["status"] for t in json.loads(done.stdout)["tasks"]] == statuses


def test_failures(quarvel_cli, tmp_path, three_tasks):
    empty = write(tmp_path / "empty.json", [])
    done = quarvel_cli("prune-suite", empty, "--out", tmp_path / "never.json")
    assert (done.returncode, done.stdout) == (0, "")
    assert done.stderr == "Warning: No evaluation trials found in input file.\n"
    assert not (tmp_path / "never.json").exists()

    broken = tmp_path / "broken.json"
    broken.write_text("[{")
    done = quarvel_cli("prune-suite", broken)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith("Error loading evaluation files: ")

    done = quarvel_cli("prune-suite", tmp_path / "nothing-here.json")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith("Error: ")

    done = quarvel_cli("prune-suite", three_tasks, "--out", "missing-dir/out.json", cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == ("Could not write pruned dataset to missing-dir/out.json: "
                           "No such file or directory\n")


def read_fifo_during(fifo, run):
    """Calls `run` on a thread while this one reads the FIFO, open before `run` starts so that a
    writer never waits for a reader; gives what `run` returned and the bytes that came through
    (none when `run` never opened the FIFO)."""
    fd = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    result = []
    thread = threading.Thread(target=lambda: result.append(run()))
    thread.start()
    got = bytearray()
    try:
        while True:
            finished = not thread.is_alive()
            try:
                chunk = os.read(fd, 65536)
            except BlockingIOError:  # a writer, nothing to read yet
                select.select([fd], [], [], 0.1)
                continue
            got += chunk
            if not chunk:  # no writer: not yet, or no more
                if finished:
                    break
                time.sleep(0.01)
    finally:
        os.close(fd)
        thread.join()
    return result[0], bytes(got)


def test_out_to_a_fifo_is_written_in_place(quarvel_cli, three_tasks):
    folder = three_tasks.parent
    quarvel_cli("prune-suite", three_tasks, "-o", folder / "pruned.json")
    dataset = (folder / "pruned.json").read_bytes()
    os.mkfifo(folder / "pipe")
    (folder / "to-pipe").symlink_to(folder / "pipe")
    for name in ("pipe", "to-pipe"):
        done, got = read_fifo_during(
            folder / "pipe", lambda: quarvel_cli("prune-suite", three_tasks, "-o", name, cwd=folder))
        assert (done.returncode, done.stderr) == (0, ""), name
        assert got == dataset, name
        assert stat.S_ISFIFO(os.lstat(folder / "pipe").st_mode)
        assert (folder / "to-pipe").is_symlink()


@pytest.mark.parametrize("minor, code, stderr", [
    (3, 0, ""),
    (7, 1, "Could not write pruned dataset to device: No space left on device\n"),
], ids=["null", "full"])
def test_out_to_a_device_is_written_in_place(quarvel_cli, char_device, three_tasks, minor, code,
                                             stderr):
    device = char_device(three_tasks.parent / "device", minor)
    done = quarvel_cli("prune-suite", three_tasks, "-o", "device", cwd=three_tasks.parent)
    assert (done.returncode, done.stderr) == (code, stderr)
    assert done.stdout.startswith("\n=== Quarvel") == (code == 0)
    assert stat.S_ISCHR(os.lstat(device).st_mode)
