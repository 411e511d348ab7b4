"""`quarvel watch` through the installed console script: one-shot and follow mode, the status
file, the exit codes, a nested evaluation that a stop must end, and signals passed on to it.
Every decision is checked against EarlyStopMonitor fed the same lines."""
import json
import os
import signal
import stat
import sys
import threading
import time

import pytest

import quarvel
from quarvel import EarlyStopMonitor, parse_eval_data

from cli_support import has_ended, wait_until
from watch_support import (LONGEST_INTERVAL, TERM_NOTING_JOB, assert_gone,  # noqa: F401
                           evaluation, fifo_at, finish, jsonl, kill_left_over, pids_in, run_of,
                           saving_command, start_watch, trial, wait_while_watch_runs)

# The monitor's keyword arguments and the options of `watch` that set them.
FLAGS = {"min_success_rate": "--min-acc", "max_cost_per_success_usd": "--max-cost-per-success",
         "max_spend_usd": "--max-spend", "min_paired_tasks": "--min-tasks",
         "total_tasks": "--total-tasks", "alpha": "--alpha",
         "baseline_config_id": "--baseline-config", "candidate_config_id": "--config"}


def flags_of(options):
    flags = []
    for name, value in options.items():
        if name == "stop_when_better":
            flags += ["--stop-when-better"] if value else []
        else:
            flags += [FLAGS[name], str(value)]
    return flags


def monitor_decision(options, reference, text, final):
    """What EarlyStopMonitor decides on the lines of `text` that `watch` reads."""
    monitor = EarlyStopMonitor(reference or [], **options)
    lines = text.split("\n")
    if not final:
        lines = lines[:-1]
    for line in lines:
        if line.strip():
            try:
                monitor.add_all(parse_eval_data("[" + line + "]"))
            except ValueError:
                pass  # a line that does not parse is skipped
    return monitor.decision()


def exit_code_of(action):
    return 0 if action in ("CONTINUE", "STOP_BETTER_THAN_BASELINE") else 3


def write_reference(tmp_path, trials):
    path = tmp_path / "reference.json"
    path.write_text(json.dumps(trials))
    return path


# ---- one-shot mode ----

BASE_PASSES = run_of("1" * 12, 1.0, "base")
BASE_FAILS = run_of("0" * 12, 1.0, "base")

ONE_SHOT_CASES = [
    # id, options, reference, file content, action, candidate trials, warning
    ("budget spent on the second trial", {"max_spend_usd": 1},
     None, jsonl(run_of("000", 0.5)), "STOP_BUDGET_EXCEEDED", 2, ""),
    # The file as it stands is all there is: its last line counts without a line feed.
    ("unterminated last line read", {"max_spend_usd": 1},
     None, jsonl(run_of("0", 0.5)) + json.dumps(trial("t9", False, 0.5)),
     "STOP_BUDGET_EXCEEDED", 2, ""),
    ("one line, no line feed", {"max_spend_usd": 1},
     None, json.dumps(trial("t9", False, 1.5)), "STOP_BUDGET_EXCEEDED", 1, ""),
    ("worse than the baseline", {"min_paired_tasks": 8},
     BASE_PASSES, jsonl(run_of("0" * 12, 0.5)), "STOP_WORSE_THAN_BASELINE", 8, ""),
    ("better than the baseline", {"min_paired_tasks": 8, "stop_when_better": True},
     BASE_FAILS, jsonl(run_of("1" * 12, 0.5)), "STOP_BETTER_THAN_BASELINE", 8, ""),
    ("better, not asked to stop", {"min_paired_tasks": 8},
     BASE_FAILS, jsonl(run_of("1" * 12, 0.5)), "CONTINUE", 12, ""),
    ("other configs in the stream are skipped", {"candidate_config_id": "b", "max_spend_usd": 2},
     None, jsonl(run_of("1111", 1.0, "a") + run_of("11", 1.5, "b")), "STOP_BUDGET_EXCEEDED", 2,
     '⚠️ Counted only the candidate configuration "b" (set it with --config); trials of "a" '
     "were not counted.\n"),
    # Costs of both infinities add up to a spend that is not a number: over every budget.
    ("a spend that is not a number", {"max_spend_usd": 1}, None,
     jsonl([trial("t0", True, "-Infinity"), trial("t1", True, "Infinity"), trial("t2", True, 10)]),
     "STOP_BUDGET_EXCEEDED", 2, ""),
    # Only the first line tells whether the file is JSON Lines at all; a later line that does
    # not parse is skipped, but named, and counted in the report.
    ("a stray log line after the first trial", {"max_spend_usd": 100}, None,
     jsonl(run_of("1", 1.0)) + "INFO retrying t1\n{not json\n" + jsonl([trial("t1", False, 1.0)]),
     "CONTINUE", 2,
     "⚠️ Skipped a line of results file {results} that does not parse: Invalid JSON: expected "
     "value at line 2 column 1\n"
     "⚠️ Skipped a line of results file {results} that does not parse: Invalid JSON: key must be "
     "a string at line 3 column 2\n"
     "⚠️ Skipped 2 lines of results file {results} that do not parse: the trials and spend in "
     "them are not counted, and the run is not complete.\n"),
]


@pytest.mark.parametrize("options, reference, content, action, trials, warning",
                         [case[1:] for case in ONE_SHOT_CASES],
                         ids=[case[0] for case in ONE_SHOT_CASES])
def test_one_shot_decides_on_the_file_as_it_stands(quarvel_cli, tmp_path, options, reference,
                                                   content, action, trials, warning):
    results = tmp_path / "results.jsonl"
    results.write_text(content)
    args = ["watch", results, *flags_of(options), "--json", "--status-file",
            tmp_path / "status.json"]
    if reference:
        args += ["--reference", write_reference(tmp_path, reference)]
    done = quarvel_cli(*args)

    assert (done.returncode, done.stderr) == (exit_code_of(action),
                                              warning.replace("{results}", str(results)))
    decision = json.loads(done.stdout)
    assert (decision["action"], decision["candidateTrials"]) == (action, trials)
    expected = monitor_decision(options, reference, content, final=True)
    assert decision == expected.to_dict()
    status = json.loads((tmp_path / "status.json").read_text())
    assert list(status) == ["complete", "action", "candidateTrials", "finishedAt"]
    assert status["complete"] is False  # never complete without a command run
    assert (status["action"], status["candidateTrials"]) == (action, trials)


# A results file that cannot be read judges nothing, where it once passed as no early stop: a
# one-shot watch fails at once, and so does a followed run whose results file is missing (the
# evaluation wrote elsewhere) or cannot be read at the end, unless the command's own failure
# says more.
UNREAD_RESULTS = [
    # id, the results path is a folder, command (None: one-shot), exit code, reason
    ("no such file", False, None, 1, "No such file or directory"),
    ("a folder", True, None, 1, "Is a directory"),
    ("never written by the command", False, "echo spent > elsewhere.jsonl", 1,
     "No such file or directory"),
    ("never written, the command failed", False, "exit 2", 2, "No such file or directory"),
    ("a folder, followed", True, "true", 1, "Is a directory"),
]


@pytest.mark.parametrize("folder, command, code, reason", [case[1:] for case in UNREAD_RESULTS],
                         ids=[case[0] for case in UNREAD_RESULTS])
def test_a_results_file_that_cannot_be_read_fails_the_run(quarvel_cli, tmp_path, folder, command,
                                                          code, reason):
    results = tmp_path / "results.jsonl"
    if folder:
        results.mkdir()
    status = tmp_path / "status.json"
    done = quarvel_cli("watch", results, "--max-spend", "5", "--interval", "10", "--status-file",
                       status, *(["--", command] if command else []), cwd=tmp_path)
    assert (done.returncode, done.stdout) == (code, "")
    assert done.stderr == f"Error: Could not read results file {results}: {reason}\n"
    assert json.loads(status.read_text())["complete"] is False


@pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")
def test_a_results_file_the_user_may_not_read_fails_a_one_shot_watch(quarvel_cli, tmp_path):
    results = tmp_path / "results.jsonl"
    results.write_text(jsonl(run_of("11", 1.0)))
    results.chmod(0)
    done = quarvel_cli("watch", results, "--max-spend", "5")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Error: Could not read results file {results}: Permission denied\n"


def test_one_shot_report_and_a_status_file_that_cannot_be_written(quarvel_cli, tmp_path):
    results = tmp_path / "results.jsonl"
    results.write_text(jsonl(run_of("00", 1.0)))
    status = tmp_path / "missing" / "status.json"
    done = quarvel_cli("watch", results, "--max-spend", "1.5", "--status-file", status)
    assert done.returncode == 3
    assert done.stdout.startswith("\n⏹ STOPPED EARLY — STOP_BUDGET_EXCEEDED\n"
                                  "Eval spend reached the $1.50 budget after 2 trials")
    assert done.stderr == f"Could not write status file {status}: No such file or directory\n"


def test_a_cost_that_is_not_a_number_fails_the_cost_limit(quarvel_cli, tmp_path):
    # Costs of both infinities add up to a spend that is not a number.
    results = tmp_path / "results.jsonl"
    results.write_text(jsonl([trial("t0", True, "Infinity"), trial("t1", True, "-Infinity"),
                              trial("t2", True, 0.01)]))
    done = quarvel_cli("watch", results, "--max-cost-per-success", "0.5", "--min-tasks", "3")
    assert (done.returncode, done.stderr) == (3, "")
    assert done.stdout.startswith(
        '\n⏹ STOPPED EARLY — STOP_ABOVE_MAX_COST_PER_SUCCESS\n"cand" has no cost per successful '
        "task (its cost is not a number), so it cannot meet the $0.5000 limit (3 trials).\n")


def test_a_spend_that_is_not_a_number_is_reported_in_words(quarvel_cli, tmp_path):
    results = tmp_path / "results.jsonl"
    results.write_text(jsonl([trial("t0", True, 0.5), trial("t1", True, "-Infinity"),
                              trial("t2", True, "Infinity")]))
    done = quarvel_cli("watch", results, "--max-spend", "1000", "--total-tasks", "10")
    assert (done.returncode, done.stderr) == (3, "")
    assert done.stdout == (
        "\n⏹ STOPPED EARLY — STOP_BUDGET_EXCEEDED\n"
        "Eval spend is not a number after 3 trials, so it is over the $1000.00 budget.\n"
        "- Trials evaluated: 3 · success 100.0% · cost/success not a number · spend not a number\n"
        "- Estimated spend avoided: not a number\n")


@pytest.mark.parametrize("minor, stderr", [
    (3, ""),
    (7, "Could not write status file {}: No space left on device\n"),
], ids=["null", "full"])
def test_status_file_on_a_device_is_written_in_place(quarvel_cli, char_device, tmp_path, minor,
                                                     stderr):
    results = tmp_path / "results.jsonl"
    results.write_text(jsonl(run_of("00", 1.0)))
    device = char_device(tmp_path / "device", minor)
    done = quarvel_cli("watch", results, "--max-spend", "1.5", "--status-file", device)
    assert (done.returncode, done.stderr) == (3, stderr.format(device))
    assert stat.S_ISCHR(os.lstat(device).st_mode)


@pytest.mark.parametrize("args, message", [
    ([], "Error: Pass --reference and/or a threshold: --min-acc, --max-cost-per-success, "
         "--max-spend."),
    (["--reference", "{dir}/none.json"], "Error: "),
    (["--reference", "{dir}/ref.json", "--baseline-config", "gpt"],
     'Error: Baseline config "gpt" not found in reference results.'),
    (["--reference", "{dir}/no-tasks.json"],
     "Error: Early stopping needs reference results with taskIds (e.g. the last baseline run) "
     "and/or a threshold (min success rate, max cost per success, max spend)."),
], ids=["no reference or threshold", "reference missing", "unknown baseline",
        "reference without task ids"])
def test_refusals_run_nothing(quarvel_cli, tmp_path, args, message):
    write_reference(tmp_path, BASE_PASSES).rename(tmp_path / "ref.json")
    (tmp_path / "no-tasks.json").write_text(json.dumps([{"configId": "a", "passed": True}]))
    marker = tmp_path / "ran"
    done = quarvel_cli("watch", tmp_path / "r.jsonl",
                       *[a.format(dir=tmp_path) for a in args], "--", f"touch {marker}")
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.startswith(message) and done.stderr.count("\n") == 1
    assert not marker.exists()


# ---- follow mode ----

FOLLOW_CASES = [
    # id, options, reference, trials, tail, command exit code, exit code, complete, action
    ("runs to its end", {"max_spend_usd": 100}, None,
     run_of("101", 1.0), "", 0, 0, True, "CONTINUE"),
    ("its own exit code", {"max_spend_usd": 100}, None,
     run_of("101", 1.0), "", 2, 2, False, "CONTINUE"),
    ("stopped as better than the baseline", {"min_paired_tasks": 8, "stop_when_better": True},
     run_of("0" * 40, 1.0, "base"), run_of("1" * 40, 0.5), "", 0, 0, False, "STOP_BETTER_THAN_BASELINE"),
    ("stopped only by the unterminated last line", {"max_spend_usd": 1}, None,
     run_of("1", 0.5), json.dumps(trial("t9", True, 0.5)), 0, 3, False, "STOP_BUDGET_EXCEEDED"),
]


@pytest.mark.parametrize("options, reference, trials, tail, code, exit_code, complete, action",
                         [case[1:] for case in FOLLOW_CASES], ids=[case[0] for case in FOLLOW_CASES])
def test_follow_mode(quarvel_cli, evaluation, options, reference, trials, tail, code, exit_code,
                     complete, action):
    words = ["sh", evaluation.script_path, "--fast", "two words", "it's"]
    args = ["watch", evaluation.out, *flags_of(options), "--json", "--interval", "10",
            "--status-file", evaluation.status]
    if reference:
        args += ["--reference", write_reference(evaluation.dir, reference)]
    done = quarvel_cli(*args, "--", *words, env=evaluation.env(trials, code=code, tail=tail))

    assert (done.returncode, done.stderr) == (exit_code, "")
    decision = json.loads(done.stdout)
    assert decision["action"] == action
    assert decision == monitor_decision(options, reference, evaluation.out.read_text(),
                                        final=True).to_dict()
    assert evaluation.status_doc()["complete"] is complete
    assert evaluation.status_doc()["action"] == action
    # Every word reaches the command as one argument, options of the command included.
    assert (evaluation.dir / "args.txt").read_text() == "--fast\ntwo words\nit's\n"
    if action == "STOP_BETTER_THAN_BASELINE":
        assert evaluation.lines_written() < len(trials)  # terminated before its end


# The evaluation moves its results away before the final read: what it wrote to the file that
# `watch` was reading still counts, read through the file held open since the first read. The
# command goes on once `watch` (its shell's parent) holds the file open, 10 s at most, then
# appends and moves the file well within the second until the next read; should that read come
# first and stop the run, the command still moves the file, as it ignores SIGTERM.
MOVING_EVALUATION = (
    "trap '' TERM; cat first.jsonl > results.jsonl; i=0; "
    "until ls -l /proc/$PPID/fd | grep -q results.jsonl || [ $i -ge 1000 ]; do "
    "sleep 0.01; i=$((i + 1)); done; "
    "cat rest.jsonl >> results.jsonl; mkdir archive; mv results.jsonl archive/")


def test_results_moved_away_before_the_final_read_still_count(quarvel_cli, evaluation):
    (evaluation.dir / "first.jsonl").write_text(jsonl([trial("t0", True, 1.0)]))
    (evaluation.dir / "rest.jsonl").write_text(
        jsonl([trial(f"t{i}", True, 3.0) for i in range(1, 5)]))
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "1000",
                       "--json", "--status-file", evaluation.status, "--",
                       f"cd {evaluation.dir} && {MOVING_EVALUATION}")
    assert (done.returncode, done.stderr) == (3, "")
    decision = json.loads(done.stdout)
    assert (decision["action"], decision["candidateTrials"]) == ("STOP_BUDGET_EXCEEDED", 3)
    assert evaluation.status_doc()["complete"] is False
    assert not evaluation.out.exists()


# A Python evaluation that catches SIGTERM and exits 0; it touches its argument once its handler
# is set.
CATCHING_EVALUATION = """\
import pathlib, signal, sys, time
signal.signal(signal.SIGTERM, lambda number, frame: sys.exit(0))
pathlib.Path(sys.argv[1]).touch()
while True:
    time.sleep(0.1)
"""


def test_a_command_that_catches_sigterm_and_exits_0_gives_0(evaluation):
    # Given as words, the program takes the shell's place: SIGTERM reaches it, not a shell that
    # would die of it while the program exits 0; and it reaches it once, not again in its
    # shutdown, when Python has put the default action back.
    script = evaluation.dir / "eval.py"
    script.write_text(CATCHING_EVALUATION)
    ready = evaluation.dir / "ready"
    evaluation.out.write_text("")
    watch = start_watch({}, evaluation.out, "--max-spend", "100", "--interval", "10",
                        "--status-file", evaluation.status, "--", sys.executable, script, ready)
    try:
        wait_while_watch_runs(watch, ready.exists)
        watch.send_signal(signal.SIGTERM)
    finally:
        out, err = finish(watch)

    assert (watch.returncode, err) == (0, "")
    assert out.startswith("\n✔ No early stop — CONTINUE\n")
    assert evaluation.status_doc()["complete"] is False  # a signal was passed on


@pytest.mark.parametrize("count, self_stop, interval", [(200, False, 10), (4, True, 300)],
                         ids=["running", "stopped"])
def test_a_stop_ends_an_evaluation_that_a_nested_shell_started(quarvel_cli, evaluation, count,
                                                               self_stop, interval):
    # "stopped": the evaluation has written its lines and stopped itself before the first read.
    env = evaluation.env(run_of("0" * count, 0.5), delay=0 if self_stop else 0.02,
                         self_stop=self_stop)
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "2", "--interval", interval,
                       "--status-file", evaluation.status, "--",
                       f"cd {evaluation.dir} && sh eval.sh; echo shell-went-on", env=env)
    assert (done.returncode, done.stderr) == (3, "")
    assert "⏹ STOPPED EARLY — STOP_BUDGET_EXCEEDED" in done.stdout
    assert "shell-went-on" not in done.stdout
    pid, group = evaluation.pid_and_group()
    assert pid != group  # the evaluation was a process of its own below the shell
    assert_gone(pid)
    written = evaluation.lines_written()
    time.sleep(0.2)
    assert evaluation.lines_written() == written < 200
    assert evaluation.status_doc()["complete"] is False


# `watch` counts the candidate configuration's trials only (--config, else the first seen): the
# others are named once, on standard error after the command's own output and before the
# decision, and never in the --json document.
UNCOUNTED_CASES = [
    # id, configurations of one $4 trial each, the warning's list
    ("four configurations", ["a", "b", "c", "d"], '"b", "c", "d"'),
    ("more than ten", [f"c{i:02}" for i in range(13)],
     ", ".join(f'"c{i:02}"' for i in range(1, 11)) + " and 2 more configurations"),
]


@pytest.mark.parametrize("json_output", [False, True], ids=["report", "JSON"])
@pytest.mark.parametrize("follow", [False, True], ids=["one-shot", "follow"])
@pytest.mark.parametrize("configs, names", [case[1:] for case in UNCOUNTED_CASES],
                         ids=[case[0] for case in UNCOUNTED_CASES])
def test_trials_of_other_configurations_are_named_once_as_not_counted(
        quarvel_cli, evaluation, configs, names, follow, json_output):
    # The candidate's one trial spends $4 of the 5; each other configuration has two.
    content = jsonl([trial("t0", True, 4.0, config) for config in configs + configs[1:]])
    command = evaluation.results_from(content, follow, then="; echo evaluation-done >&2")
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "10",
                       *(["--json"] if json_output else []), *command)

    assert done.returncode == 0
    assert done.stderr == (("evaluation-done\n" if follow else "") +
                           f'⚠️ Counted only the candidate configuration "{configs[0]}" (set it '
                           f"with --config); trials of {names} were not counted.\n")
    if json_output:
        assert json.loads(done.stdout)["candidateSpendUsd"] == 4
    else:
        assert done.stdout.startswith("\n✔ No early stop — CONTINUE\n")


# Results that `watch` cannot read would read as none while the evaluation spends on: a one-shot
# watch fails at once, and a running evaluation is ended as after a stop, its run not complete,
# with no decision. Text in UTF-16 (what ">" writes in Windows PowerShell 5) tells by its
# byte-order mark, also alone in a one-shot watch's file, though too short to tell UTF-16 from
# UTF-32 (a running evaluation may write on: its next bytes tell). A file that is not JSON Lines
# tells by its first line that is not blank, which gives no trial.
NOT_JSON_LINES = ("line {} is not a trial object in JSON; watch reads JSON Lines (one trial object "
                  "a line)")
CSV = "model,passed,cost_usd\n" + "gpt-4o,true,1\n" * 10
UNREADABLE_RESULTS = [
    # id, content, the refusal's reason, modes
    ("UTF-16", ("\ufeff" + jsonl(run_of("11", 0.5))).encode("utf-16-le"),
     "the file is UTF-16 (little-endian) text; save it as UTF-8", ["one-shot", "follow"]),
    ("UTF-16, the mark alone", "\ufeff".encode("utf-16-le"),
     "the file is UTF-16 (little-endian) text; save it as UTF-8", ["one-shot"]),
    ("CSV", CSV, NOT_JSON_LINES.format(1), ["one-shot", "follow"]),
    ("a pretty-printed JSON array", json.dumps(run_of("1" * 10, 1.0), indent=2) + "\n",
     NOT_JSON_LINES.format(1), ["one-shot", "follow"]),
    ("a log line first", "INFO starting evaluation (10 tasks)\n" + jsonl(run_of("1" * 10, 1.0)),
     NOT_JSON_LINES.format(1), ["one-shot", "follow"]),
    ("blank lines, then CSV", "\n  \n" + CSV, NOT_JSON_LINES.format(3), ["one-shot", "follow"]),
    # JSON that is no trial object, which would make a candidate of defaults of its own.
    ("a JSON text first", '"starting eval"\n' + jsonl(run_of("1" * 10, 1.0)),
     NOT_JSON_LINES.format(1), ["one-shot", "follow"]),
    # A JSON object that names no field of a trial would make a candidate of defaults of its
    # own, whose trials cost nothing: the evaluation's would go uncounted.
    ("a structured log line first",
     '{"level":"info","msg":"eval starting"}\n' + jsonl(run_of("1" * 6, 3.0)),
     NOT_JSON_LINES.format(1), ["one-shot", "follow"]),
    ("an empty object first", "{}\n" + jsonl(run_of("1" * 6, 3.0)),
     NOT_JSON_LINES.format(1), ["one-shot", "follow"]),
    # A file of one line with no line feed is judged whole, as it stands.
    ("UTF-16 without a mark, one line", json.dumps(trial("t1", True, 1.0)).encode("utf-16-le"),
     NOT_JSON_LINES.format(1), ["one-shot"]),
]


@pytest.mark.parametrize("content, reason, follow", [
    pytest.param(content, reason, mode == "follow", id=f"{name}-{mode}")
    for name, content, reason, modes in UNREADABLE_RESULTS for mode in modes])
def test_results_that_watch_cannot_read_are_refused(quarvel_cli, evaluation, content, reason,
                                                    follow):
    marker = evaluation.dir / "went-on"
    command = evaluation.results_from(content, follow, then=f"; sleep 60; touch {marker}")
    started = time.monotonic()
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "10",
                       "--status-file", evaluation.status, *command)
    assert time.monotonic() - started < 30  # the evaluation did not run its minute
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Error: Could not read results file {evaluation.out}: {reason}\n"
    assert evaluation.status_doc()["complete"] is False
    assert not marker.exists()


# A compact array on one line (a batch written whole, or a file of one line with no line feed)
# holds trials, each counted as a line of its own would be.
@pytest.mark.parametrize("follow", [False, True], ids=["one-shot", "follow"])
def test_a_line_that_holds_an_array_of_trials_counts_each_of_them(quarvel_cli, evaluation,
                                                                   follow):
    command = evaluation.results_from(json.dumps(run_of("1" * 10, 1.0)), follow)
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "10", "--json",
                       *command)
    assert (done.returncode, done.stderr) == (3, "")
    decision = json.loads(done.stdout)
    assert (decision["action"], decision["candidateTrials"]) == ("STOP_BUDGET_EXCEEDED", 5)


@pytest.mark.parametrize("follow", [False, True], ids=["one-shot", "follow"])
def test_heartbeats_between_trials_are_not_counted(quarvel_cli, evaluation, follow):
    # Trials that name no configuration: a heartbeat would read as a failed $0 trial of theirs.
    passing = [{"taskId": f"t{i}", "passed": True, "costUsd": 0.1} for i in range(30)]
    strays = '{"event":"heartbeat"}\n{}\n{"level":"debug","msg":"saved"}\nnull\n'
    content = "".join(json.dumps(one) + "\n" + strays for one in passing)
    command = evaluation.results_from(content, follow)
    done = quarvel_cli("watch", evaluation.out, "--min-acc", "0.8", "--interval", "10", "--json",
                       *command)
    assert (done.returncode, done.stderr) == (0, "")
    decision = json.loads(done.stdout)
    assert (decision["action"], decision["candidateTrials"]) == ("CONTINUE", 30)
    assert decision["candidateSuccessRate"] == 1


def test_a_single_word_that_begins_with_a_hyphen_is_the_shell_text(quarvel_cli, evaluation):
    # Run as the text, not read as options of the shell ("Illegal option", exit 2).
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "10", "--",
                       f"-x 2>/dev/null; : > {evaluation.out}; exit 6")
    assert (done.returncode, done.stderr) == (6, "")
    assert done.stdout.startswith("\n✔ No early stop — CONTINUE\n")


def test_a_command_ended_by_a_signal_gives_exit_code_one(quarvel_cli, evaluation):
    done = quarvel_cli("watch", evaluation.out, "--max-spend", "5", "--interval", "10",
                       "--status-file", evaluation.status, "--",
                       f": > {evaluation.out}; kill -KILL $$")
    assert (done.returncode, done.stderr) == (1, "")
    assert done.stdout.startswith("\n✔ No early stop — CONTINUE\n")
    assert evaluation.status_doc()["complete"] is False


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_a_signal_to_watch_reaches_the_whole_evaluation(evaluation, sent):
    watch = start_watch(evaluation.env(run_of("1" * 500, 0.01)), evaluation.out, "--max-spend",
                        "100", "--interval", "10", "--status-file", evaluation.status, "--",
                        f"cd {evaluation.dir} && sh eval.sh; echo shell-went-on")
    try:
        wait_while_watch_runs(watch, lambda: evaluation.lines_written() >= 3)
        watch.send_signal(sent)
    finally:
        out, err = finish(watch)

    # The shell and the evaluation ended by the signal: no exit code to pass on.
    assert (watch.returncode, err) == (1, "")
    assert out.startswith("\n✔ No early stop — CONTINUE\n") and "shell-went-on" not in out
    assert_gone(evaluation.pid_and_group()[0])
    written = evaluation.lines_written()
    time.sleep(0.2)
    assert evaluation.lines_written() == written < 500
    assert evaluation.status_doc()["complete"] is False


def test_run_cli_in_a_python_host_passes_the_interrupt_on_and_gives_the_handler_back(
        evaluation, monkeypatch):
    """In-process, as the console script runs it: while `watch` follows its command, an
    interrupt goes to the evaluation and not to the interpreter; afterwards the interpreter's
    handler is back."""
    for name, value in evaluation.env(run_of("1" * 500, 0.01)).items():
        monkeypatch.setenv(name, value)
    heard = []
    previous = signal.signal(signal.SIGINT, lambda number, frame: heard.append(number))
    try:
        codes = []
        run = threading.Thread(target=lambda: codes.append(quarvel.run_cli(
            ["quarvel", "watch", str(evaluation.out), "--max-spend", "100", "--interval", "10",
             "--", f"cd {evaluation.dir} && sh eval.sh"])))
        run.start()
        wait_until(lambda: evaluation.lines_written() >= 3, "the evaluation's third line")
        os.kill(os.getpid(), signal.SIGINT)
        run.join(30)
        assert not run.is_alive() and codes == [1]
        assert heard == []
        assert_gone(evaluation.pid_and_group()[0])

        os.kill(os.getpid(), signal.SIGINT)
        wait_until(lambda: heard, "the interpreter's handler", timeout=5)
        assert heard == [signal.SIGINT]
    finally:
        signal.signal(signal.SIGINT, previous)


# ---- the status file of a run that has not ended ----

def sleeping_command(evaluation):
    """A command that notes its pid, its group's too, in $EVAL_DIR/group and sleeps."""
    return f"echo $$ > {evaluation.dir}/group; exec sleep 300"


def test_a_status_file_left_by_an_earlier_run_says_not_complete_from_the_start(evaluation):
    # The earlier run completed; this one's watch is killed before it can write its own status.
    evaluation.out.write_text("")
    earlier = start_watch({}, evaluation.out, "--max-spend", "100", "--status-file",
                          evaluation.status, "--", "true")
    finish(earlier)
    assert earlier.returncode == 0 and evaluation.status_doc()["complete"] is True

    watch = start_watch({}, evaluation.out, "--max-spend", "100", "--status-file",
                        evaluation.status, "--", sleeping_command(evaluation))
    try:
        wait_while_watch_runs(watch, lambda: pids_in(evaluation.dir / "group"))
        watch.kill()
        watch.wait()
    finally:
        kill_left_over(pids_in(evaluation.dir / "group"))  # it holds watch's outputs open
        finish(watch)
    status = evaluation.status_doc()
    assert list(status) == ["complete", "action", "candidateTrials", "finishedAt"]
    assert (status["complete"], status["action"], status["candidateTrials"]) == (
        False, "CONTINUE", 0)


@pytest.mark.parametrize("name", ["status.fifo", "/dev/stdout"], ids=["FIFO", "standard output"])
def test_a_status_file_that_is_no_regular_file_gets_only_the_final_status(evaluation, name):
    evaluation.out.write_text("")
    reader = None
    if name == "status.fifo":
        name = fifo_at(evaluation.dir / name)
        reader = os.open(name, os.O_RDONLY | os.O_NONBLOCK)  # a reader all along
    try:
        watch = start_watch({}, evaluation.out, "--max-spend", "100", "--status-file", name,
                            "--", "sleep 0.3")
        out, err = finish(watch)
        written = os.read(reader, 65536).decode() if reader is not None else out
    finally:
        if reader is not None:
            os.close(reader)
    assert (watch.returncode, err) == (0, "")
    assert written.count('"complete"') == 1 and '"complete": true' in written


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
def test_one_signal_ends_watch_whose_status_fifo_nobody_reads(evaluation, sent):
    # Opening the FIFO for the final status waits for its reader as the writes do after a
    # signal, a second at most, where it once waited for a second signal.
    status = fifo_at(evaluation.dir / "status.fifo")
    evaluation.out.write_text("")
    watch = start_watch({}, evaluation.out, "--max-spend", "100", "--status-file", status,
                        "--", sleeping_command(evaluation))
    try:
        wait_while_watch_runs(watch, lambda: pids_in(evaluation.dir / "group"))
        watch.send_signal(sent)
    finally:
        out, err = finish(watch, evaluation.dir / "group")  # 15 s at most

    assert watch.returncode == 1
    assert out.startswith("\n✔ No early stop — CONTINUE\n")
    assert err == f"Could not write status file {status}: not read within 1 s of the signal\n"
    assert_gone(pids_in(evaluation.dir / "group")[0])


# ---- nothing that watch waits for keeps it from the command's end or a signal ----

# Commands whose results go into a FIFO; neither `watch` nor the writer must wait for the other,
# whatever the interval. many.jsonl holds more than a pipe does; the writer's shell opens the
# FIFO itself, so that the pid it notes is the writer's.
FIFO_WRITERS = [
    # id, command line (run in the test's folder), interval, exit code, trials read, complete
    ("nobody writes", "sleep 0.3", "100", 0, 0, True),
    ("one line, then the end", f"echo '{json.dumps(trial('t0', True, 1.0))}' > results.fifo",
     "100", 0, 1, True),
    ("lines past the budget", "cat lines.jsonl > results.fifo; exec sleep 300", "100", 3, 2,
     False),
    ("a writer that comes late, the longest interval", "sleep 0.5; exec cat lines.jsonl > "
     "results.fifo", LONGEST_INTERVAL, 3, 2, False),
    ("more than a pipe holds, the longest interval", "exec cat many.jsonl > results.fifo",
     LONGEST_INTERVAL, 0, 3000, True),
]


@pytest.mark.parametrize("command, interval, exit_code, trials, complete",
                         [case[1:] for case in FIFO_WRITERS],
                         ids=[case[0] for case in FIFO_WRITERS])
def test_results_in_a_fifo_are_read_without_waiting_for_its_writer(evaluation, command, interval,
                                                                    exit_code, trials, complete):
    results = fifo_at(evaluation.dir / "results.fifo")
    evaluation.env(run_of("111", 3.0))  # lines.jsonl: the budget of 5 is spent on the second
    (evaluation.dir / "many.jsonl").write_text(jsonl(run_of("1" * 3000, 0.0)))
    watch = start_watch({}, results, "--max-spend", "5", "--interval", interval, "--json",
                        "--status-file", evaluation.status, "--",
                        f"cd {evaluation.dir} && echo $$ > group && {command}")
    out, err = finish(watch, evaluation.dir / "group")

    assert (watch.returncode, err) == (exit_code, "")
    assert json.loads(out)["candidateTrials"] == trials
    assert evaluation.status_doc()["complete"] is complete
    assert stat.S_ISFIFO(os.stat(results).st_mode)


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("results, interval", [("results.jsonl", LONGEST_INTERVAL),
                                               ("results.fifo", "100")],
                         ids=["the longest interval", "results in a FIFO nobody writes"])
def test_a_signal_ends_watch_whatever_it_waits_for(evaluation, results, interval, sent):
    if results.endswith(".fifo"):
        fifo_at(evaluation.dir / results)
    else:
        evaluation.out.write_text("")  # a results file that is missing at the end fails the run
    watch = start_watch({}, evaluation.dir / results, "--max-spend", "5", "--interval", interval,
                        "--status-file", evaluation.status, "--", sleeping_command(evaluation))
    try:
        wait_while_watch_runs(watch, lambda: pids_in(evaluation.dir / "group"))
        watch.send_signal(sent)
    finally:
        out, err = finish(watch, evaluation.dir / "group")  # 15 s at most

    assert (watch.returncode, err) == (1, "")
    assert out.startswith("\n✔ No early stop — CONTINUE\n")
    assert_gone(pids_in(evaluation.dir / "group")[0])
    assert evaluation.status_doc()["complete"] is False


def test_the_longest_interval_paces_only_the_reads_and_the_last_read_comes_at_the_end(
        evaluation):
    watch = start_watch(evaluation.env(run_of("101", 1.0), delay=0), evaluation.out,
                        "--max-spend", "100", "--interval", LONGEST_INTERVAL, "--json", "--",
                        f"sh {evaluation.script_path}")
    out, err = finish(watch)  # 15 s at most
    assert (watch.returncode, err) == (0, "")
    assert json.loads(out)["candidateTrials"] == 3


# ---- ending the whole evaluation after a stop or a signal ----

# An evaluation that ignores SIGTERM, as a runner with a handler of its own might, and has a
# background job that inherits that: it notes both pids in $EVAL_DIR/pids, then spends $1 per
# trial every 0.2 s, 100 trials in all.
STUBBORN_SCRIPT = """\
trap '' TERM
echo $$ > "$EVAL_DIR/pids"
sleep 300 &
echo $! >> "$EVAL_DIR/pids"
i=0
while [ $i -lt 100 ]; do
  printf '{"taskId":"t%d","configId":"cand","model":"m","passed":true,"costUsd":1}\\n' $i \\
    >> "$EVAL_OUT"
  i=$((i + 1))
  sleep 0.2
done
"""


@pytest.mark.parametrize("command", ["sh stubborn.sh", "sh -c 'sh stubborn.sh; true'"],
                         ids=["the command itself", "below a shell that SIGTERM ends"])
def test_a_stop_ends_an_evaluation_that_ignores_sigterm(evaluation, command):
    (evaluation.dir / "stubborn.sh").write_text(STUBBORN_SCRIPT)
    env = {"EVAL_DIR": str(evaluation.dir), "EVAL_OUT": str(evaluation.out)}
    watch = start_watch(env, evaluation.out, "--max-spend", "3", "--interval", "10",
                        "--status-file", evaluation.status, "--",
                        f"cd {evaluation.dir} && {command}")
    out, err = finish(watch, evaluation.dir / "pids")

    assert (watch.returncode, err) == (3, "")
    assert out.startswith("\n⏹ STOPPED EARLY — STOP_BUDGET_EXCEEDED\n")
    # Nothing of the evaluation runs on once `watch` has returned: the spending has stopped.
    pids = pids_in(evaluation.dir / "pids")
    assert len(pids) == 2 and [pid for pid in pids if not has_ended(pid)] == []
    written = evaluation.lines_written()
    time.sleep(0.3)
    assert evaluation.lines_written() == written < 100
    assert evaluation.status_doc()["complete"] is False


def test_a_passed_on_interrupt_also_ends_a_background_job_that_ignores_it(evaluation):
    # A shell without job control starts its background jobs with SIGINT ignored.
    background = evaluation.dir / "background.pid"
    env = evaluation.env(run_of("1" * 500, 0.01))
    watch = start_watch(env, evaluation.out, "--max-spend", "100", "--interval", "10",
                        "--status-file", evaluation.status, "--",
                        f"sleep 300 & echo $! > {background}; "
                        f"cd {evaluation.dir} && sh eval.sh; wait")
    try:
        wait_while_watch_runs(watch, lambda: evaluation.lines_written() >= 3)
        watch.send_signal(signal.SIGINT)
    finally:
        out, err = finish(watch, background)

    assert (watch.returncode, err) == (1, "")
    assert out.startswith("\n✔ No early stop — CONTINUE\n")
    assert has_ended(evaluation.pid_and_group()[0])
    assert [pid for pid in pids_in(background) if not has_ended(pid)] == []
    assert evaluation.status_doc()["complete"] is False


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT],
                         ids=["SIGINT", "SIGTERM", "SIGHUP", "SIGQUIT"])
def test_an_ending_begun_by_a_signal_sends_sigterm_to_every_process_first(evaluation, sent):
    background = evaluation.dir / "background.pid"
    evaluation.out.write_text("")
    watch = start_watch({}, evaluation.out, "--max-spend", "100", "--interval", "10",
                        "--status-file", evaluation.status, "--",
                        f"cd {evaluation.dir}; {TERM_NOTING_JOB}wait")
    try:
        wait_while_watch_runs(watch, (evaluation.dir / "ready").exists)
        watch.send_signal(sent)
    finally:
        out, err = finish(watch, background)

    # The shell ended by the signal: no exit code to pass on.
    assert (watch.returncode, err) == (1, "")
    assert out.startswith("\n✔ No early stop — CONTINUE\n")
    assert (evaluation.dir / "term.log").read_text().splitlines()[0] == "got-TERM"
    assert len(pids_in(background)) == 1
    assert [pid for pid in pids_in(background) if not has_ended(pid)] == []
    assert evaluation.status_doc()["complete"] is False


# An evaluation that catches an interrupt, hang-up or quit to save its partial results has it to
# itself: no SIGTERM comes while it saves them, and its own exit code is the run's.
SAVING_CASES = [
    # id, the signal sent to `watch`, the evaluation's exit code, its kind
    ("SIGINT, exit 0", signal.SIGINT, 0, "program"),
    ("SIGINT, exit 42", signal.SIGINT, 42, "program"),
    ("SIGHUP, exit 0", signal.SIGHUP, 0, "program"),
    ("SIGHUP, exit 42", signal.SIGHUP, 42, "program"),
    ("SIGQUIT, exit 0", signal.SIGQUIT, 0, "program"),
    ("SIGINT to a shell's trap, exit 0", signal.SIGINT, 0, "shell trap"),
    ("SIGINT to a shell's trap, exit 42", signal.SIGINT, 42, "shell trap"),
]


@pytest.mark.parametrize("sent, code, kind", [case[1:] for case in SAVING_CASES],
                         ids=[case[0] for case in SAVING_CASES])
def test_a_passed_on_interrupt_leaves_the_evaluation_its_own_ending(evaluation, sent, code, kind):
    evaluation.out.write_text(jsonl(run_of("1", 1.0)))
    watch = start_watch({}, evaluation.out, "--max-spend", "100", "--interval", "10",
                        "--status-file", evaluation.status, "--",
                        *saving_command(evaluation, kind, sent, code))
    try:
        wait_while_watch_runs(watch, (evaluation.dir / "ready").exists)
        watch.send_signal(sent)
    finally:
        out, err = finish(watch, evaluation.dir / "group")

    assert (watch.returncode, err) == (code, "")
    assert out.startswith("\n✔ No early stop — CONTINUE\n")
    assert (evaluation.dir / "summary.json").exists()
    assert evaluation.status_doc()["complete"] is False  # a signal was passed on
    assert_gone(pids_in(evaluation.dir / "group")[0])


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGHUP, signal.SIGQUIT],
                         ids=["SIGINT", "SIGHUP", "SIGQUIT"])
def test_a_command_that_ignores_a_passed_on_signal_is_ended_with_what_it_started(evaluation,
                                                                                 sent):
    # It goes on, and so does its background job: SIGTERM ends both in the end.
    evaluation.out.write_text("")
    watch = start_watch({}, evaluation.out, "--max-spend", "100", "--interval", "10",
                        "--status-file", evaluation.status, "--",
                        f"cd {evaluation.dir}; trap '' INT HUP QUIT; echo $$ > pids; "
                        "sleep 300 & echo $! >> pids; touch ready; while :; do sleep 0.1; done")
    try:
        wait_while_watch_runs(watch, (evaluation.dir / "ready").exists)
        watch.send_signal(sent)
    finally:
        out, err = finish(watch, evaluation.dir / "pids")

    # The shell ended by SIGTERM: no exit code to pass on.
    assert (watch.returncode, err) == (1, "")
    assert out.startswith("\n✔ No early stop — CONTINUE\n")
    pids = pids_in(evaluation.dir / "pids")
    assert len(pids) == 2 and [pid for pid in pids if not has_ended(pid)] == []
    assert evaluation.status_doc()["complete"] is False


def test_a_long_list_of_command_words_starts_as_it_would_directly(evaluation):
    # 6000 words of 23 bytes: past the 128 KiB that the system allows one argument, as a shell
    # text that held them all would be.
    tasks = [f"tasks/task_{i:06d}.json" for i in range(1, 6001)]
    assert sum(len(task) + 1 for task in tasks) > 128 * 1024
    script = evaluation.dir / "eval.py"
    script.write_text("import json, sys\n"
                      "out, *tasks = sys.argv[1:]\n"
                      "open(out + '.args', 'w').write(json.dumps(tasks))\n"
                      f"open(out, 'w').write({json.dumps(jsonl(run_of('11', 1.0)))})\n")
    watch = start_watch({}, evaluation.out, "--max-spend", "100", "--json", "--",
                        sys.executable, script, evaluation.out, *tasks)
    out, err = finish(watch)

    assert (watch.returncode, err) == (0, "")
    assert json.loads(out)["candidateTrials"] == 2
    assert json.loads((evaluation.dir / "results.jsonl.args").read_text()) == tasks
