"""What the tests of `quarvel watch` share: a stand-in evaluation and its folder, the trials it
writes, and looks at the processes it leaves."""
import json
import os
import signal
import subprocess
import sys
import time

import pytest

from cli_support import console_script, has_ended, wait_until

LONGEST_INTERVAL = str(2**64 - 1)  # milliseconds: the largest --interval takes

# A stand-in evaluation: appends the lines of $EVAL_LINES to $EVAL_OUT one at a time, then the
# bytes of $EVAL_TAIL as they are (an unterminated last line), and exits with $EVAL_CODE. It
# notes its arguments, and its process and group ids, when it starts. With $EVAL_SELF_STOP it
# stops itself after the lines, as reading the terminal stops a process in a background group.
EVAL_SCRIPT = """\
printf '%s\\n' "$@" > "$EVAL_DIR/args.txt"
echo $$ $(cut -d" " -f5 /proc/$$/stat) > "$EVAL_DIR/eval.pid"
while IFS= read -r line; do
  printf '%s\\n' "$line" >> "$EVAL_OUT"
  sleep "$EVAL_DELAY"
done < "$EVAL_LINES"
if [ -n "$EVAL_SELF_STOP" ]; then kill -STOP $$; fi
if [ -n "$EVAL_TAIL" ]; then cat "$EVAL_TAIL" >> "$EVAL_OUT"; fi
exit "$EVAL_CODE"
"""


def trial(task, passed, cost, config="cand"):
    return {"taskId": task, "configId": config, "configName": config, "model": "m",
            "passed": passed, "costUsd": cost}


def run_of(outcomes, cost, config="cand"):
    """Trials t0, t1, ... of `config`; `outcomes` a text of 1 and 0."""
    return [trial(f"t{i}", o == "1", cost, config) for i, o in enumerate(outcomes)]


def jsonl(trials):
    return "".join(json.dumps(t) + "\n" for t in trials)


@pytest.fixture
def evaluation(tmp_path):
    """Writes the stand-in evaluation's input and returns its environment and paths."""
    script = tmp_path / "eval.sh"
    script.write_text(EVAL_SCRIPT)

    class Evaluation:
        dir = tmp_path
        out = tmp_path / "results.jsonl"
        status = tmp_path / "status.json"
        script_path = script

        def env(self, trials, code=0, delay=0.02, tail="", self_stop=False):
            (tmp_path / "lines.jsonl").write_text(jsonl(trials))
            (tmp_path / "tail").write_text(tail)
            return {"EVAL_DIR": str(tmp_path), "EVAL_OUT": str(self.out),
                    "EVAL_LINES": str(tmp_path / "lines.jsonl"), "EVAL_DELAY": str(delay),
                    "EVAL_CODE": str(code), "EVAL_TAIL": str(tmp_path / "tail") if tail else "",
                    "EVAL_SELF_STOP": "1" if self_stop else ""}

        def pid_and_group(self):
            return [int(x) for x in (tmp_path / "eval.pid").read_text().split()]

        def lines_written(self):
            return self.out.read_text().count("\n") if self.out.exists() else 0

        def status_doc(self):
            return json.loads(self.status.read_text())

        def results_from(self, content, follow, then=""):
            """Gives `watch` `content` (text or bytes) as its results: in the results file before
            it starts, or, when it `follow`s a command, written there by that command, which
            goes on with the shell text `then`. Returns the arguments that follow mode adds."""
            data = content.encode() if isinstance(content, str) else content
            if not follow:
                self.out.write_bytes(data)
                return []
            (tmp_path / "staged").write_bytes(data)
            return ["--", f"cat {tmp_path / 'staged'} > {self.out}{then}"]

    return Evaluation()


def assert_gone(pid):
    """The process ends (or is only a zombie left for its new parent) within a few seconds."""
    wait_until(lambda: has_ended(pid), f"the end of process {pid}", timeout=5)


def pids_in(path):
    return [int(x) for x in path.read_text().split()] if path.exists() else []


def kill_left_over(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


# A background job that notes the SIGTERM it gets before it ends. A shell without job control
# starts it with SIGINT and SIGQUIT ignored; it ignores hang-ups too, as under nohup. (Its shell
# would say "Terminated" of the sleep that SIGTERM ends.)
TERM_NOTING_JOB = ("(trap '' HUP; trap 'echo got-TERM >> term.log; exit 0' TERM; touch ready; "
                   "while :; do sleep 0.1; done) 2>/dev/null & echo $! > background.pid; ")


def start_watch(env, *args, stdin=None):
    """`quarvel watch` started in the background, with its outputs piped."""
    environment = {**os.environ, "NO_COLOR": "1", **env}
    return subprocess.Popen([console_script(), "watch", *map(str, args)], stdin=stdin,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=environment)


def wait_while_watch_runs(watch, condition):
    """Waits (30 s at most) until `condition()` holds, `watch` running all the while."""
    deadline = time.monotonic() + 30
    while not condition():
        assert watch.poll() is None and time.monotonic() < deadline
        time.sleep(0.02)


def finish(watch, left_over=None):
    """Waits for `watch` (at most 15 s, well short of what the evaluations of the tests would
    run) and returns its outputs; kills it, and the pids noted in `left_over` that still run,
    when it does not end."""
    try:
        return watch.communicate(timeout=15)
    finally:
        if watch.poll() is None:
            watch.kill()
            watch.wait()
        if left_over is not None and any(not has_ended(pid) for pid in pids_in(left_over)):
            kill_left_over(pids_in(left_over))


def fifo_at(path):
    os.mkfifo(path)
    return path


# An evaluation that saves its partial results when an interrupt, hang-up or quit reaches it, as
# many harnesses do on Ctrl-C: in its handler it takes 0.2 s, writes summary.json and exits with
# its code. It notes its group in "group" and touches "ready" once its handler is set.
SAVING_EVALUATION = """\
import os, pathlib, signal, sys, time
folder, signal_name, code = sys.argv[1:4]
def save_and_exit(number, frame):
    time.sleep(0.2)
    pathlib.Path(folder, "summary.json").write_text('{"partial": true}')
    sys.exit(int(code))
signal.signal(getattr(signal, signal_name), save_and_exit)
pathlib.Path(folder, "group").write_text(str(os.getpgrp()))
pathlib.Path(folder, "ready").touch()
while True:
    time.sleep(0.1)
"""


def saving_command(evaluation, kind, caught, code):
    """The command words of an evaluation that catches signal `caught`, saves summary.json in
    its folder and exits with `code`: SAVING_EVALUATION as a program of its own ("program"), or
    a shell that does it in a trap ("shell trap")."""
    if kind == "program":
        script = evaluation.dir / "saving_eval.py"
        script.write_text(SAVING_EVALUATION)
        return [sys.executable, script, evaluation.dir, caught.name, code]
    return [f"cd {evaluation.dir}; trap 'sleep 0.2; echo partial > summary.json; exit {code}' "
            f"{caught.name[3:]}; echo $$ > group; touch ready; while :; do sleep 0.1; done"]
