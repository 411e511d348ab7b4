"""`quarvel watch` and the files it is given: results read from a pipe or a FIFO in one-shot mode,
a status file that is what the run reads, that an earlier run left, or that its folder does not
let be replaced, lines that do not parse, and a results file that is rotated."""
import contextlib
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

import pytest

from cli_support import wait_until
from watch_support import (evaluation, fifo_at, finish, jsonl, run_of,  # noqa: F401
                           start_watch, trial)

EARLIER_STATUS = {"complete": True, "action": "CONTINUE", "candidateTrials": 10,
                  "finishedAt": "2025-03-09T14:05:07.250Z"}


def write_earlier_status(path):
    path.write_text(json.dumps(EARLIER_STATUS, indent=2) + "\n")


def status_of(path):
    return json.loads(path.read_text())


# ---- one-shot mode reads a pipe or a FIFO to its end ----

PIPE_CONTENTS = [
    # id, content, action, candidate trials
    ("ten $1 trials after more than a pipe holds",
     jsonl(run_of("1" * 3000, 0.0)) + jsonl([trial(f"u{i}", True, 1.0) for i in range(10)]),
     "STOP_BUDGET_EXCEEDED", 3005),
    # As in a regular file, a one-shot read takes an unterminated last line at the end.
    ("an unterminated last line", jsonl(run_of("1111", 0.5)) + json.dumps(trial("t9", True, 0.5)),
     "CONTINUE", 5),
]


@pytest.mark.parametrize("source", ["standard input", "a FIFO"])
@pytest.mark.parametrize("content, action, trials", [case[1:] for case in PIPE_CONTENTS],
                         ids=[case[0] for case in PIPE_CONTENTS])
def test_one_shot_reads_a_pipe_to_its_end(tmp_path, source, content, action, trials):
    data = tmp_path / "r.jsonl"
    data.write_text(content)
    status = tmp_path / "status.json"
    if source == "standard input":  # cat r.jsonl | quarvel watch /dev/stdin ...
        writer = subprocess.Popen(["cat", data], stdout=subprocess.PIPE)
        watch = start_watch({}, "/dev/stdin", "--max-spend", "5", "--json", "--status-file",
                            status, stdin=writer.stdout)
        writer.stdout.close()
    else:  # watch waits for the FIFO's writer, which comes later
        fifo = fifo_at(tmp_path / "r.fifo")
        watch = start_watch({}, fifo, "--max-spend", "5", "--json", "--status-file", status)
        time.sleep(0.2)
        writer = subprocess.Popen(["sh", "-c", 'exec cat "$0" > "$1"', data, fifo])
    out, err = finish(watch)

    assert writer.wait(timeout=15) == 0  # not killed by SIGPIPE: everything it sent was read
    assert (watch.returncode, err) == (0 if action == "CONTINUE" else 3, "")
    decision = json.loads(out)
    assert (decision["action"], decision["candidateTrials"]) == (action, trials)
    assert (status_of(status)["complete"], status_of(status)["action"]) == (False, action)


def open_for_writing(fifo):
    """Opens `fifo` for writing once a reader has it open (30 s at most)."""
    descriptor = []

    def opened():
        try:
            descriptor.append(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            return False  # ENXIO: no reader yet
        return True

    wait_until(opened, f"a reader of {fifo}")
    return descriptor[0]


# A one-shot watch of a FIFO waits for its writer, then for the end of what it sends; an
# interrupt ends either wait.
@pytest.mark.parametrize("sent, code", [(signal.SIGINT, 130), (signal.SIGTERM, -signal.SIGTERM)],
                         ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("writer", [False, True], ids=["no writer", "a writer that never ends"])
def test_an_interrupt_ends_a_one_shot_watch_that_waits_on_a_fifo(tmp_path, writer, sent, code):
    fifo = fifo_at(tmp_path / "r.fifo")
    status = tmp_path / "status.json"
    write_earlier_status(status)
    watch = start_watch({}, fifo, "--max-spend", "5", "--status-file", status)
    descriptor = None
    try:
        if writer:
            descriptor = open_for_writing(fifo)
            os.write(descriptor, jsonl(run_of("11", 1.0)).encode())
        wait_until(lambda: status_of(status)["complete"] is False, "the not-complete status")
        time.sleep(0.2)
        assert watch.poll() is None  # still waiting
        watch.send_signal(sent)
        out, err = finish(watch)
    finally:
        if descriptor is not None:
            os.close(descriptor)
    assert (watch.returncode, out, err) == (code, "", "Interrupted.\n")
    assert status_of(status)["complete"] is False


# ---- the status file ----

def make_clashing_names(folder):
    """The files of a run in `folder`: results, a reference, and names for them."""
    (folder / "results.jsonl").write_text(jsonl(run_of("1" * 10, 1.0)))
    (folder / "reference.json").write_text(json.dumps(run_of("1" * 12, 1.0, "base")))
    os.link(folder / "results.jsonl", folder / "hard.json")
    os.symlink("results.jsonl", folder / "link.json")
    os.symlink("later.jsonl", folder / "to-later.json")
    os.symlink("reference.json", folder / "to-reference.json")


STATUS_CLASHES = [
    # id, --status-file, results, the file it is (in the working folder)
    ("the same name", "results.jsonl", "results.jsonl", "results"),
    ("spelt with ./", "./results.jsonl", "results.jsonl", "results"),
    ("a symbolic link", "link.json", "results.jsonl", "results"),
    ("a hard link", "hard.json", "results.jsonl", "results"),
    ("results not made yet", "./later.jsonl", "later.jsonl", "results"),
    ("a link to results not made yet", "to-later.json", "later.jsonl", "results"),
    ("the reference", "reference.json", "results.jsonl", "reference"),
    ("a link to the reference", "to-reference.json", "results.jsonl", "reference"),
]


# Written over, results would be counted from what the run adds only, and a reference lost:
# refused before anything is written or run.
@pytest.mark.parametrize("follow", [False, True], ids=["one-shot", "follow"])
@pytest.mark.parametrize("status, results, what", [case[1:] for case in STATUS_CLASHES],
                         ids=[case[0] for case in STATUS_CLASHES])
def test_a_status_file_that_is_the_results_or_the_reference_is_refused(
        quarvel_cli, tmp_path, status, results, what, follow):
    make_clashing_names(tmp_path)
    before = {path.name: path.read_bytes() for path in tmp_path.iterdir() if path.exists()}
    command = ["--", "touch ran"] if follow else []
    done = quarvel_cli("watch", results, "--reference", "reference.json", "--max-spend", "5",
                       "--status-file", status, *command, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f"Error: The status file {status} is the {what} file; give "
                           "--status-file a path of its own.\n")
    assert {path.name: path.read_bytes() for path in tmp_path.iterdir() if path.exists()} == before


# A reference given as a folder or a pattern: a status file that is one of its files would be
# written over, and one that it would take in would be read back as a reference.
REFERENCE_SETS = [
    # id, --reference, --status-file (in the working folder)
    ("a file of the folder", "ref", "ref/base.jsonl"),
    ("a file of the pattern", "ref/*.jsonl", "ref/base.jsonl"),
    ("spelt another way", "ref/*.jsonl", "./ref/../ref/base.jsonl"),
    ("a hard link to a file of the folder", "ref", "hard.json"),
    ("a new file in the folder", "ref", "ref/status.json"),
    ("a new file the pattern matches", "ref/*.jsonl", "ref/status.jsonl"),
    ("a new file any depth below", "ref/**/*.json", "ref/deep/status.json"),
    # A link is followed as the write follows it, to a file that it would make.
    ("a link to a new file in the folder", "ref", "to-new.jsonl"),
    ("a link to a new file the pattern matches", "ref/*.jsonl", "to-new.jsonl"),
    ("a chain of links to a new file any depth below", "ref/**/*.json", "chain.json"),
    ("a link in the folder to a file elsewhere", "ref", "ref/out.json"),
]


def make_reference_tree(folder):
    """A reference folder ref/ holding base.jsonl and an empty subfolder deep/, results.jsonl
    beside it, and links in `folder` whose targets do not exist yet: to-new.jsonl to
    ref/new.jsonl; chain.json through hop/next.json (its text relative to hop/) to
    ref/deep/new.json; ref/out.json to out.txt beside ref; to-deep.json to ref/deep/status.json."""
    (folder / "ref" / "deep").mkdir(parents=True)
    (folder / "ref" / "base.jsonl").write_text(jsonl(run_of("1" * 12, 1.0, "base")))
    (folder / "results.jsonl").write_text(jsonl(run_of("1" * 10, 1.0)))
    (folder / "hop").mkdir()
    os.symlink("ref/new.jsonl", folder / "to-new.jsonl")
    os.symlink("hop/next.json", folder / "chain.json")
    os.symlink("../ref/deep/new.json", folder / "hop" / "next.json")
    os.symlink("../out.txt", folder / "ref" / "out.json")
    os.symlink("ref/deep/status.json", folder / "to-deep.json")


@pytest.mark.parametrize("reference, status", [case[1:] for case in REFERENCE_SETS],
                         ids=[case[0] for case in REFERENCE_SETS])
def test_a_status_file_among_the_reference_files_is_refused(quarvel_cli, tmp_path, reference,
                                                             status):
    make_reference_tree(tmp_path)
    os.link(tmp_path / "ref" / "base.jsonl", tmp_path / "hard.json")
    before = {path: path.read_bytes() for path in tmp_path.rglob("*") if path.is_file()}
    done = quarvel_cli("watch", "results.jsonl", "--reference", reference, "--max-spend", "5",
                       "--status-file", status, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f"Error: The status file {status} is among the reference files of "
                           f"{reference}; give --status-file a path of its own.\n")
    assert {path: path.read_bytes() for path in tmp_path.rglob("*") if path.is_file()} == before


@pytest.mark.parametrize("reference, status", [
    ("ref", "ref/notes.txt"), ("ref", "ref/deep/status.json"), ("ref/*.jsonl", "ref/status.json"),
    ("ref/*.jsonl", "status.jsonl"), ("ref", "to-deep.json")],
    ids=["another extension", "a subfolder", "no match", "another folder",
         "a link to a subfolder"])
def test_a_status_file_beside_the_reference_files_is_written(quarvel_cli, tmp_path, reference,
                                                             status):
    make_reference_tree(tmp_path)
    done = quarvel_cli("watch", "results.jsonl", "--reference", reference, "--max-spend", "50",
                       "--status-file", status, cwd=tmp_path)
    assert (done.returncode, done.stderr) == (0, "")
    assert status_of(tmp_path / status)["candidateTrials"] == 10


# A watch that ends before its command starts (a --reference that is a FIFO, or on a slow disk,
# and a SIGKILL) leaves a status that says not complete, never an earlier run's "true".
@pytest.mark.parametrize("follow", [False, True], ids=["one-shot", "follow"])
def test_a_watch_killed_while_loading_the_reference_leaves_no_earlier_complete_status(
        tmp_path, follow):
    status = tmp_path / "status.json"
    write_earlier_status(status)
    marker = tmp_path / "ran"
    watch = start_watch({}, tmp_path / "results.jsonl", "--reference",
                        fifo_at(tmp_path / "reference.fifo"), "--status-file", status,
                        *(["--", f"touch {marker}"] if follow else []))
    try:
        wait_until(lambda: status_of(status)["complete"] is False, "the not-complete status")
        assert watch.poll() is None  # still waiting for the reference's writer
        watch.kill()
    finally:
        finish(watch)
    assert status_of(status) | {"finishedAt": ""} == {
        "complete": False, "action": "CONTINUE", "candidateTrials": 0, "finishedAt": ""}
    assert not marker.exists()


@contextlib.contextmanager
def unwritable(path):
    """Keeps the test's processes from writing `path` (a file, or the names of a folder): its
    write permission for a user, the immutable attribute for the superuser, whom permission bits
    do not bind. Gives the system's text for a write it refuses; skips the test where neither can
    be had."""
    if os.geteuid() != 0:
        mode = stat.S_IMODE(os.stat(path).st_mode)
        os.chmod(path, mode & ~0o222)
        try:
            yield "Permission denied"
        finally:
            os.chmod(path, mode)
        return
    if shutil.which("chattr") is None or subprocess.run(
            ["chattr", "+i", path], capture_output=True).returncode != 0:
        pytest.skip("no way here to keep the superuser from writing a file")
    try:
        yield "Operation not permitted"
    finally:
        subprocess.run(["chattr", "-i", path], check=True)


def status_in_a_folder(tmp_path):
    """An earlier run's complete status, alone in a folder of its own; and results that make no
    stop."""
    folder = tmp_path / "status"
    folder.mkdir()
    write_earlier_status(folder / "status.json")
    (tmp_path / "results.jsonl").write_text(jsonl(run_of("11", 1.0)))
    return folder / "status.json"


# The status file is writable, its folder takes no new file: the replace cannot be made, and the
# status is written in place.
@pytest.mark.parametrize("follow, complete", [(False, False), (True, True)],
                         ids=["one-shot", "follow"])
def test_a_status_file_whose_folder_takes_no_new_file_is_written_in_place(
        quarvel_cli, tmp_path, follow, complete):
    status = status_in_a_folder(tmp_path)
    with unwritable(status.parent):
        done = quarvel_cli("watch", tmp_path / "results.jsonl", "--max-spend", "100",
                           "--status-file", status, *(["--", "true"] if follow else []))
        written = status_of(status)
        names = os.listdir(status.parent)
    assert (done.returncode, done.stderr) == (0, "")
    assert (written["complete"], written["candidateTrials"]) == (complete, 2)
    assert written["finishedAt"] != EARLIER_STATUS["finishedAt"]
    assert names == ["status.json"]


# Neither the status file nor its folder can be written: the earlier status would stand for this
# run, which fails before it reads or runs anything.
@pytest.mark.parametrize("follow", [False, True], ids=["one-shot", "follow"])
def test_a_status_file_that_cannot_be_written_at_all_fails_the_run_before_it_starts(
        quarvel_cli, tmp_path, follow):
    status = status_in_a_folder(tmp_path)
    marker = tmp_path / "ran"
    with unwritable(status.parent) as reason, unwritable(status):
        done = quarvel_cli("watch", tmp_path / "results.jsonl", "--max-spend", "100",
                           "--status-file", status,
                           *(["--", f"touch {marker}"] if follow else []))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == (f"Error: Could not write status file {status}: {reason}; an earlier "
                           "status left in it would pass for this run's.\n")
    assert status_of(status) == EARLIER_STATUS
    assert not marker.exists()


# promptfoo's own JSON Lines output is watched as the trials it holds: its spend stops the run
# (once, it read as failed $0 trials of configuration ""). A log line that names a model but no
# configuration or outcome is no trial: first in the file, it is refused, never the candidate.
@pytest.mark.parametrize("lines, code, expected", [
    ([{"id": f"r{i}", "prompt": {"raw": "Q", "label": "qa"}, "provider": "openai:gpt-4o",
       "success": True, "cost": 0.4, "testIdx": i} for i in range(12)], 3,
     "Eval spend reached the $1.00 budget after 3 trials ($1.2000)."),
    ([{"level": "info", "msg": "loading model", "model": "gpt-4o"}]
     + [{"configId": "c", "taskId": f"t{i}", "passed": True, "costUsd": 0.4} for i in range(6)], 1,
     "Error: Could not read results file results.jsonl: line 1 is not a trial object in JSON; "
     "watch reads JSON Lines (one trial object a line)"),
], ids=["promptfoo-results", "log-line-first"])
def test_records_of_no_native_trial_are_never_the_candidate(quarvel_cli, tmp_path, lines, code,
                                                            expected):
    (tmp_path / "results.jsonl").write_text("".join(json.dumps(line) + "\n" for line in lines))
    done = quarvel_cli("watch", "results.jsonl", "--max-spend", "1", cwd=tmp_path)
    assert done.returncode == code, done.stderr
    assert expected in done.stdout + done.stderr


# ---- lines that do not parse ----

# An evaluation that writes one trial a line with json.dumps, as many harnesses do, for the costs
# of its arguments ("nan" and "inf" become Python's NaN and Infinity, which are no JSON); with
# --bom, each line opens with a byte-order mark, as shards of a tool that opens every file with
# one, joined.
DUMPING_EVALUATION = """\
import codecs, json, sys
out, *costs = sys.argv[1:]
mark = b""
if costs[0] == "--bom":
    mark, costs = codecs.BOM_UTF8, costs[1:]
for i, cost in enumerate(costs):
    trial = {"taskId": f"t{i}", "configId": "cand", "passed": True, "costUsd": float(cost)}
    with open(out, "ab") as results:
        results.write(mark + (json.dumps(trial) + "\\n").encode())
"""


def skipped_line(results, line):
    return (f"⚠️ Skipped a line of results file {results} that does not parse: Invalid JSON: "
            f"expected value at line {line} column 65\n")


# A line that does not parse is never dropped in silence: it is named as it is read, the report
# counts it, and the status file says the run is not complete, so that baseline save refuses
# it; the exit code stays the command's own.
def test_lines_that_do_not_parse_are_named_and_leave_the_run_not_complete(quarvel_cli,
                                                                            evaluation):
    (evaluation.dir / "eval.py").write_text(DUMPING_EVALUATION)
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "10", "--json",
                       "--status-file", evaluation.status, "--", sys.executable,
                       evaluation.dir / "eval.py", evaluation.out, "1", "nan", "1", "inf", "1")
    assert done.returncode == 0
    assert done.stderr == (
        skipped_line(evaluation.out, 2) + skipped_line(evaluation.out, 4)
        + f"⚠️ Skipped 2 lines of results file {evaluation.out} that do not parse: the trials and "
        "spend in them are not counted, and the run is not complete.\n")
    decision = json.loads(done.stdout)
    assert (decision["action"], decision["candidateTrials"]) == ("CONTINUE", 3)
    assert evaluation.status_doc()["complete"] is False

    (evaluation.dir / "counted.json").write_text(json.dumps(run_of("111", 1.0)))
    saved = quarvel_cli("baseline", "save", "counted.json", "--status-file", evaluation.status,
                        cwd=evaluation.dir)
    assert (saved.returncode, saved.stdout) == (1, "")
    assert saved.stderr.startswith(
        f"Baseline save failed: Run was not complete ({evaluation.status} has complete: false)")


# Shards that each open with a byte-order mark, appended: every line's mark is dropped, as the
# first line's is, and every trial counts.
def test_a_byte_order_mark_that_opens_a_later_line_is_dropped(quarvel_cli, evaluation):
    (evaluation.dir / "eval.py").write_text(DUMPING_EVALUATION)
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "10", "--json",
                       "--", sys.executable, evaluation.dir / "eval.py", evaluation.out, "--bom",
                       "3", "3", "3")
    assert (done.returncode, done.stderr) == (3, "")
    decision = json.loads(done.stdout)
    assert (decision["action"], decision["candidateTrials"]) == ("STOP_BUDGET_EXCEEDED", 2)


# ---- a rotated results file ----

# An evaluation that writes three $1 trials to its results file, waits until `watch` (its
# parent) holds the file, and then rotates it: "archive" moves it to archive/, leaves a new empty
# file in its place and writes four more trials through the file it holds; "new-file" moves it
# away and writes three $2 trials into a new file at the path; "link" (the results file a link
# to shard-1.jsonl) writes four $1 trials into shard-2.jsonl and turns the link to it.
ROTATING_EVALUATION = """\
import json, os, sys, time
out, how = sys.argv[1:]
folder = os.path.dirname(out)

def lines(first, count, cost):
    return "".join(json.dumps({"taskId": f"t{i}", "configId": "cand", "passed": True,
                               "costUsd": cost}) + "\\n" for i in range(first, first + count))

def held_by_watch(path):
    fds = f"/proc/{os.getppid()}/fd"
    return any(os.path.realpath(os.path.join(fds, fd)) == os.path.realpath(path)
               for fd in os.listdir(fds))

first = out
if how == "link":
    first = os.path.join(folder, "shard-1.jsonl")
    open(first, "w").close()
    os.symlink("shard-1.jsonl", out)
results = open(first, "a")
results.write(lines(0, 3, 1.0))
results.flush()
for _ in range(3000):
    if held_by_watch(first):
        break
    time.sleep(0.01)
if how == "archive":
    os.mkdir(os.path.join(folder, "archive"))
    os.rename(out, os.path.join(folder, "archive", "results.jsonl"))
    open(out, "w").close()
    for i in range(3, 7):
        results.write(lines(i, 1, 1.0))
        results.flush()
        time.sleep(0.05)
elif how == "new-file":
    results.close()
    os.rename(out, os.path.join(folder, "old.jsonl"))
    with open(out, "w") as new:
        new.write(lines(3, 3, 2.0))
else:
    with open(os.path.join(folder, "shard-2.jsonl"), "w") as shard:
        shard.write(lines(3, 4, 1.0))
    os.symlink("shard-2.jsonl", os.path.join(folder, "link"))
    os.replace(os.path.join(folder, "link"), out)
"""


# Every file that was at the path is read to its end, and a new file at the path from its
# start: the spend of all of them counts.
@pytest.mark.parametrize("how, budget, code, action, trials", [
    ("archive", "5", 3, "STOP_BUDGET_EXCEEDED", 5),
    ("new-file", "5", 3, "STOP_BUDGET_EXCEEDED", 4),
    ("link", "100", 0, "CONTINUE", 7),
], ids=["moved-to-archive-written-on", "moved-away-new-file", "link-turned-to-new-shard"])
def test_a_rotated_results_file_counts_every_file_that_was_at_the_path(
        quarvel_cli, evaluation, how, budget, code, action, trials):
    (evaluation.dir / "eval.py").write_text(ROTATING_EVALUATION)
    done = quarvel_cli("watch", evaluation.out, "--max-spend", budget, "--interval", "10",
                       "--json", "--status-file", evaluation.status, "--", sys.executable,
                       evaluation.dir / "eval.py", evaluation.out, how)
    assert (done.returncode, done.stderr) == (code, "")
    decision = json.loads(done.stdout)
    assert (decision["action"], decision["candidateTrials"]) == (action, trials)
    assert evaluation.status_doc()["complete"] is (action == "CONTINUE")


# A collector's batches: a trace counts once its root span has come, with the cost of all its
# spans, so that --config names the agent's configuration and its spend stops the run (once each
# line counted alone: "No early stop", $0 spent of the candidate's $6).
def test_collector_batches_count_each_trace_once_its_root_has_come(quarvel_cli, tmp_path):
    lines = []
    for index in range(3):
        trace = f"t{index}"
        lines.append({"resourceSpans": [{"scopeSpans": [{"spans": [
            {"traceId": trace, "spanId": f"{trace}-{span}", "parentSpanId": f"{trace}-root",
             "name": "chat", "attributes": {"gen_ai.request.model": "gpt-4o",
                                            "gen_ai.usage.cost": 1}}
            for span in ("a", "b")]}]}]})
        lines.append({"resourceSpans": [{"scopeSpans": [{"spans": [
            {"traceId": trace, "spanId": f"{trace}-root", "name": "agent-run"}]}]}]})
    (tmp_path / "traces.jsonl").write_text("".join(json.dumps(line) + "\n" for line in lines))
    done = quarvel_cli("watch", "traces.jsonl", "--config", "agent-run", "--max-spend", "3",
                       cwd=tmp_path)
    assert done.returncode == 3, done.stdout + done.stderr
    assert "Eval spend reached the $3.00 budget after 2 trials ($4.0000)." in done.stdout
