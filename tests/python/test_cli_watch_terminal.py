"""`quarvel watch` under a terminal, as a user runs it from an interactive shell: the evaluation
reads the terminal, Ctrl-C, Ctrl-\\ and Ctrl-Z reach the whole evaluation and `watch` with it,
a job started in the background, and an evaluation that signals its own group."""
import os
import signal
import sys

import pytest

from cli_support import console_script, has_ended, process_state, wait_until
from watch_support import (LONGEST_INTERVAL, TERM_NOTING_JOB, evaluation,  # noqa: F401
                           kill_left_over, pids_in, saving_command)


@pytest.fixture
def terminal(evaluation, terminal_session):
    """Starts `quarvel watch` with the given arguments in a new pseudo-terminal, or another
    program that starts it, after `--` ahead of its command line. Kills what the evaluation
    noted in its folder ("group", "background.pid") when the test ends. The results file is
    there from the start, empty: missing at the end, it would fail the run."""
    script = console_script()
    evaluation.out.write_text("")

    def start(*args, prefix=(), tostop=False):
        argv = [*prefix, script, "watch", *map(str, args)]
        return terminal_session(argv, {**os.environ, "NO_COLOR": "1"}, tostop=tostop)

    yield start
    for group in pids_in(evaluation.dir / "group"):
        try:
            os.killpg(group, signal.SIGKILL)
        except ProcessLookupError:
            pass
    kill_left_over(pids_in(evaluation.dir / "background.pid"))


def reading_command(evaluation, before_read=""):
    """A command line that notes its group, says "ready", reads a line and shows it."""
    return (f"echo $$ > {evaluation.dir}/group; {before_read}echo ready; "
            'read x; echo "got [$x]"')


def test_under_a_terminal_the_evaluation_reads_it(terminal, evaluation):
    # With TOSTOP, the report also shows that the terminal is ours again before it is printed.
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", "10", "--status-file",
                       evaluation.status, "--", reading_command(evaluation), tostop=True)
    session.expect("ready")
    session.type("hello\n")
    session.expect("got [hello]")
    session.expect("✔ No early stop — CONTINUE")
    assert session.exit_code() == 0
    assert evaluation.status_doc()["complete"] is True


@pytest.mark.parametrize("interval", ["10", LONGEST_INTERVAL], ids=["10 ms", "the longest"])
def test_under_a_terminal_ctrl_c_ends_the_whole_evaluation(terminal, evaluation, interval):
    background = evaluation.dir / "background.pid"
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", interval, "--status-file",
                       evaluation.status, "--",
                       reading_command(evaluation, f"sleep 300 & echo $! > {background}; "))
    session.expect("ready")
    session.wait_foreground(pids_in(evaluation.dir / "group")[0])
    session.type("\x03")  # Ctrl-C, from the terminal to its foreground group only
    session.expect("✔ No early stop — CONTINUE")
    assert session.exit_code() == 1
    assert b"got [" not in session.output
    # The background job ignores SIGINT, as a shell without job control starts it.
    assert [pid for pid in pids_in(background) if not has_ended(pid)] == []
    assert evaluation.status_doc()["complete"] is False


# Ctrl-C or Ctrl-\\ is the evaluation's to act on: one that saves its partial results on it
# ends in its own way, with its own exit code.
@pytest.mark.parametrize("key, caught, code, kind", [
    ("\x03", signal.SIGINT, 0, "program"), ("\x03", signal.SIGINT, 42, "program"),
    ("\x1c", signal.SIGQUIT, 42, "program"), ("\x03", signal.SIGINT, 42, "shell trap")],
    ids=["Ctrl-C, exit 0", "Ctrl-C, exit 42", "Ctrl-backslash, exit 42", "Ctrl-C to a shell's trap"])
def test_under_a_terminal_ctrl_c_leaves_the_evaluation_its_own_ending(terminal, evaluation, key,
                                                                       caught, code, kind):
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", "10", "--status-file",
                       evaluation.status, "--", *saving_command(evaluation, kind, caught, code))
    wait_until((evaluation.dir / "ready").exists, "the evaluation's handler")
    session.wait_foreground(pids_in(evaluation.dir / "group")[0])
    session.type(key)  # from the terminal to its foreground group only
    session.expect("✔ No early stop — CONTINUE")
    assert session.exit_code() == code
    assert (evaluation.dir / "summary.json").exists()
    assert evaluation.status_doc()["complete"] is False


# An evaluation that catches an interrupt, a quit and a termination and exits 0, as a harness that
# writes out its partial results does, with a background job that notes the SIGTERM it gets.
CATCHING_COMMAND = ("trap 'exit 0' INT QUIT TERM; " + TERM_NOTING_JOB +
                    "while [ ! -e ready ]; do sleep 0.01; done; "
                    "echo $$ > group; echo ready; while :; do sleep 0.1; done")


@pytest.mark.parametrize("interrupt", ["\x03", "\x1c", signal.SIGINT, signal.SIGQUIT],
                         ids=["Ctrl-C", "Ctrl-backslash", "SIGINT to watch", "SIGQUIT to watch"])
def test_under_a_terminal_an_interrupted_run_is_not_complete_whatever_the_command_does(
        terminal, evaluation, interrupt):
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", "10", "--status-file",
                       evaluation.status, "--", f"cd {evaluation.dir}; {CATCHING_COMMAND}")
    session.expect("ready")
    group = pids_in(evaluation.dir / "group")[0]
    session.wait_foreground(group)
    if isinstance(interrupt, str):
        session.type(interrupt)  # from the terminal to its foreground group only
    else:
        os.kill(session.pid, interrupt)
    session.expect("✔ No early stop — CONTINUE")
    # The command's own exit code, as for any signal passed on to it.
    assert session.exit_code() == 0
    assert evaluation.status_doc()["complete"] is False
    assert (evaluation.dir / "term.log").read_text().splitlines()[0] == "got-TERM"
    pids = [group, *pids_in(evaluation.dir / "background.pid")]
    assert len(pids) == 2 and [pid for pid in pids if not has_ended(pid)] == []


# A shell with job control, as far as the test needs one: it runs its arguments after the first
# as a job, in the terminal's foreground when the first is "fg" and in the background when it is
# "&"; it reports when the job stops, and on a line of input brings it back to the foreground
# ("fg") and waits for its end.
JOB_SHELL = """\
import os, signal, sys
job = os.fork()
if job == 0:
    os.setpgid(0, 0)
    if sys.argv[1] == "fg":
        signal.signal(signal.SIGTTOU, signal.SIG_IGN)
        os.tcsetpgrp(0, os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(sys.argv[2], sys.argv[2:])
signal.signal(signal.SIGTTOU, signal.SIG_IGN)
_, status = os.waitpid(job, os.WUNTRACED)
os.tcsetpgrp(0, os.getpgrp())
print("[shell] job stopped by", os.WSTOPSIG(status) if os.WIFSTOPPED(status) else "nothing",
      flush=True)
sys.stdin.readline()
os.tcsetpgrp(0, job)
os.killpg(job, signal.SIGCONT)
_, status = os.waitpid(job, 0)
os.tcsetpgrp(0, os.getpgrp())
print("[shell] job exited with", os.waitstatus_to_exitcode(status), flush=True)
"""


# Ctrl-Z while the evaluation has the terminal; or `watch &` from an interactive shell, whose
# evaluation then reads the terminal that stayed the shell's.
@pytest.mark.parametrize("job, key, stop", [("fg", "\x1a", signal.SIGTSTP),
                                            ("&", None, signal.SIGTTIN)],
                         ids=["Ctrl-Z", "a read from the background"])
def test_under_a_terminal_watch_stops_with_the_evaluation_and_fg_continues_both(
        terminal, evaluation, job, key, stop):
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", "10", "--status-file",
                       evaluation.status, "--", reading_command(evaluation),
                       prefix=[sys.executable, "-c", JOB_SHELL, job])
    session.expect("ready")
    group = pids_in(evaluation.dir / "group")[0]
    if key is not None:
        session.wait_foreground(group)
        session.type(key)
    session.expect(f"[shell] job stopped by {int(stop)}")
    assert process_state(group) == "T"  # stopped while watch is

    session.type("fg\n")
    session.wait_foreground(group)
    session.type("hello\n")
    session.expect("got [hello]")
    session.expect("✔ No early stop — CONTINUE")
    session.expect("[shell] job exited with 0")
    assert evaluation.status_doc()["complete"] is True  # a stop and its end are no interrupt


# Waits until its group has the terminal: `watch` hands it over once the command's group holds
# everything that must hear the terminal's keys.
UNTIL_FOREGROUND = """\
import os, time
while os.tcgetpgrp(0) != os.getpgrp():
    time.sleep(0.01)
"""


def test_under_a_terminal_ctrl_c_is_told_after_the_evaluation_sent_sigterm_to_its_group(
        terminal, evaluation):
    # An evaluation that stops its workers with SIGTERM to its whole group and ignores it itself,
    # then catches the Ctrl-C and exits 0: interrupted all the same.
    (evaluation.dir / "until_foreground.py").write_text(UNTIL_FOREGROUND)
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", "10", "--status-file",
                       evaluation.status, "--",
                       f"cd {evaluation.dir}; trap '' TERM; trap 'exit 0' INT; echo $$ > group; "
                       f"{sys.executable} until_foreground.py; kill -TERM 0; echo ready; "
                       "while :; do sleep 0.1; done")
    session.expect("ready")
    session.type("\x03")  # Ctrl-C
    session.expect("✔ No early stop — CONTINUE")
    assert session.exit_code() == 0  # the command's own
    assert evaluation.status_doc()["complete"] is False


def test_under_a_terminal_an_evaluation_that_interrupts_its_own_group_is_not_interrupted(
        terminal, evaluation):
    # It stops its workers with SIGINT to its whole group, catches it itself and finishes.
    (evaluation.dir / "stop_workers.py").write_text(
        UNTIL_FOREGROUND + "import signal\n"
        "signal.signal(signal.SIGINT, lambda number, frame: print('workers stopped'))\n"
        "os.killpg(0, signal.SIGINT)\n")
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", "10", "--status-file",
                       evaluation.status, "--",
                       f"cd {evaluation.dir}; echo $$ > group; "
                       f"exec {sys.executable} stop_workers.py")
    session.expect("workers stopped")
    session.expect("✔ No early stop — CONTINUE")
    assert session.exit_code() == 0
    assert evaluation.status_doc()["complete"] is True


# A Python program that runs `watch` through run_cli in a thread while it has a child of its own
# (cat) on a pipe, and closes that pipe while the command runs.
HOST_WITH_A_PIPE = """\
import os, select, subprocess, sys, threading, time
import quarvel
out, folder = sys.argv[1:3]
cat = subprocess.Popen(["cat"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
codes = []
command = f"echo $$ > {folder}/group; while [ ! -e {folder}/done ]; do sleep 0.05; done"
run = threading.Thread(target=lambda: codes.append(quarvel.run_cli(
    ["quarvel", "watch", out, "--max-spend", "5", "--interval", "10", "--", command])))
run.start()
def command_has_the_terminal():
    try:
        return os.tcgetpgrp(0) == int(open(f"{folder}/group").read())
    except (OSError, ValueError):
        return False
while not command_has_the_terminal():
    time.sleep(0.01)
cat.stdin.close()
ended = select.select([cat.stdout], [], [], 5)[0] and cat.stdout.read() == b""
print("cat saw its end" if ended else "cat did not see its end", flush=True)
open(f"{folder}/done", "w").close()
run.join()
cat.wait()
print("watch returned", codes, flush=True)
"""


def test_under_a_terminal_run_cli_leaves_the_python_hosts_pipes_to_it(terminal_session,
                                                                     evaluation):
    (evaluation.dir / "host.py").write_text(HOST_WITH_A_PIPE)
    evaluation.out.write_text("")
    session = terminal_session([sys.executable, str(evaluation.dir / "host.py"),
                                str(evaluation.out), str(evaluation.dir)],
                               {**os.environ, "NO_COLOR": "1"})
    try:
        session.expect("cat saw its end")
        session.expect("watch returned [0]")
        assert session.exit_code() == 0
    finally:
        (evaluation.dir / "done").touch()  # the command's end, should the host have been killed


def test_under_a_terminal_a_ctrl_c_after_fg_of_a_watch_started_in_the_background_is_told(
        terminal, evaluation):
    # The evaluation catches the interrupt and exits 0: the run is not complete all the same.
    session = terminal(evaluation.out, "--max-spend", "5", "--interval", "10", "--status-file",
                       evaluation.status, "--", reading_command(evaluation, "trap 'exit 0' INT; "),
                       prefix=[sys.executable, "-c", JOB_SHELL, "&"])
    session.expect(f"[shell] job stopped by {int(signal.SIGTTIN)}")
    session.type("fg\n")
    session.wait_foreground(pids_in(evaluation.dir / "group")[0])
    session.type("\x03")  # Ctrl-C
    session.expect("✔ No early stop — CONTINUE")
    session.expect("[shell] job exited with 0")  # the command's own exit code
    assert b"got [" not in session.output
    assert evaluation.status_doc()["complete"] is False
