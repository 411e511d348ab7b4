"""Ctrl-C ends a command that waits (on a FIFO, a pipe, a server, git): the `quarvel` console
script exits 130 without a traceback and leaves its outputs as they were; `run_cli` in a Python
program lets KeyboardInterrupt reach its caller; a SIGINT inherited as ignored stays ignored.
SIGTERM, SIGHUP and SIGQUIT end a command the same way, and then the process by the signal (or
the Python host's own handler runs); a command of another thread goes on unharmed."""
import glob
import json
import os
import resource
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from cli_support import (INTERRUPTING_PROGRAM, console_script, has_ended, process_state,
                         wait_until)
from watch_support import kill_left_over

TRIALS = [{"taskId": f"t{k}", "configId": "c", "costUsd": 0.01, "passed": k % 3 != 0}
          for k in range(6)]


def waits_in(pid, *kernel_functions):
    """Whether process `pid` sleeps in the kernel in one of `kernel_functions` (its wchan)."""
    try:
        with open(f"/proc/{pid}/wchan") as wchan:
            return any(name in wchan.read() for name in kernel_functions)
    except OSError:
        return False


class SilentServer:
    """A TCP server on 127.0.0.1 that takes connections and never answers."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.asked = threading.Event()
        self.connections = []
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.connections.append(connection)
            if connection.recv(4096):
                self.asked.set()

    def close(self):
        self.listener.close()
        for connection in self.connections:
            connection.close()


def git(cwd, *args, env):
    subprocess.run(["git", *args], cwd=cwd, env=env, check=True, capture_output=True)


class Waiting:
    """A command set up to wait, in its own folder: its arguments, its environment, how to see
    that it waits, and the files it must leave as they were."""

    def __init__(self, tmp_path, kind):
        self.dir = tmp_path
        self.env = {**os.environ, "NO_COLOR": "1", "QUARVEL_HOME": str(tmp_path / "home")}
        self.kept = {}       # path -> content it must still have
        self.stdout = None   # a pipe nobody reads, when the command writes into one
        self.cleanups = []
        fifo = tmp_path / "ff"
        os.mkfifo(fifo)
        (tmp_path / "r.json").write_text(json.dumps(TRIALS))
        getattr(self, "_" + kind.replace("-", "_"))(fifo)

    def _output_fifo_without_reader(self, fifo):
        self.args = ["prune-suite", "r.json", "-o", "ff"]
        self.ready = lambda pid: waits_in(pid, "wait_for_partner")

    def _input_fifo_without_writer(self, fifo):
        self.args = ["prune-suite", "ff", "-o", "pruned.json"]
        (self.dir / "pruned.json").write_text("old")
        self.kept[self.dir / "pruned.json"] = "old"
        self.ready = lambda pid: waits_in(pid, "wait_for_partner")

    def _watched_results_fifo_without_writer(self, fifo):
        self.args = ["watch", "ff", "--min-acc", "0.5"]
        self.ready = lambda pid: waits_in(pid, "wait_for_partner")

    def _report_into_a_full_pipe(self, fifo):
        big = [{"configId": f"c{k}", "costUsd": 1 + k % 7, "passed": k % 3 != 0}
               for k in range(3000)]
        (self.dir / "big.json").write_text(json.dumps(big))
        self.args = ["analyze", "big.json", "--json"]
        self.stdout = subprocess.PIPE
        self.ready = lambda pid: waits_in(pid, "pipe_write")

    def _server_that_never_answers(self, fifo):
        server = SilentServer()
        self.cleanups.append(server.close)
        cache = self.dir / "home" / "catalog.json"
        cache.parent.mkdir()
        cache.write_text("old")
        self.kept[cache] = "old"
        self.args = ["pricing", "--sync", "--source", f"http://127.0.0.1:{server.port}/feed.json"]
        self.ready = lambda pid: server.asked.is_set()

    def _git_transport_that_hangs(self, fifo):
        home = self.dir / "home"
        home.mkdir()
        (home / "gitconfig").write_text("")
        self.env.update({"HOME": str(home), "GIT_CONFIG_GLOBAL": str(home / "gitconfig"),
                         "GIT_CONFIG_NOSYSTEM": "1", "GIT_TERMINAL_PROMPT": "0"})
        for name in ("GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"):
            self.env.pop(name, None)
        work = self.dir / "work"
        git(self.dir, "init", "--quiet", "-b", "main", str(work), env=self.env)
        git(work, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet",
            "--allow-empty", "-m", "first", env=self.env)
        git(work, "remote", "add", "origin", "ssh://example.invalid/origin.git", env=self.env)
        # The transport starts and then never answers, as ssh to a host that hangs.
        transport = self.dir / "ssh.sh"
        transport.write_text(f'#!/bin/sh\necho $$ > "{self.dir}/ssh.pid"\nexec sleep 300\n')
        transport.chmod(0o755)
        self.env["GIT_SSH_COMMAND"] = str(transport)
        (work / "base.json").write_text("old")
        self.kept[work / "base.json"] = "old"
        self.cwd = work
        self.args = ["baseline", "fetch", "--out", "base.json"]
        self.ready = lambda pid: (self.dir / "ssh.pid").exists()

    def _baseline_list_over_a_transport_that_hangs(self, fifo):
        self._git_transport_that_hangs(fifo)
        self.args = ["baseline", "list"]

    cwd = None

    def start(self, preexec_fn=None):
        return subprocess.Popen([console_script(), *self.args], cwd=self.cwd or self.dir,
                                env=self.env, stdout=self.stdout or subprocess.DEVNULL,
                                stderr=subprocess.PIPE, text=True, start_new_session=True,
                                preexec_fn=preexec_fn)

    def close(self, process):
        try:
            os.killpg(process.pid, signal.SIGKILL)  # what it started, git's transport say
        except ProcessLookupError:
            pass
        if process.poll() is None:
            process.kill()
        process.wait()
        for cleanup in self.cleanups:
            cleanup()

    def assert_outputs_kept(self):
        for path, content in self.kept.items():
            assert path.read_text() == content
            assert glob.glob(f"{glob.escape(str(path))}.tmp-*") == []


KINDS = ["output-fifo-without-reader", "input-fifo-without-writer",
         "watched-results-fifo-without-writer", "report-into-a-full-pipe",
         "server-that-never-answers", "git-transport-that-hangs",
         "baseline-list-over-a-transport-that-hangs"]


@pytest.mark.parametrize("kind", KINDS)
def test_a_sigint_ends_a_command_that_waits_with_exit_code_130(tmp_path, kind):
    # kill -INT to quarvel alone, as a CI runner cancels a step: git gets nothing directly.
    waiting = Waiting(tmp_path, kind)
    process = waiting.start()
    try:
        wait_until(lambda: waiting.ready(process.pid) or process.poll() is not None,
                   "the command's wait")
        assert process.poll() is None, process.stderr.read()
        process.send_signal(signal.SIGINT)
        process.wait(timeout=30)  # standard output, when piped, is read only afterwards
        stderr = process.stderr.read()
    finally:
        waiting.close(process)
    assert process.returncode == 130, stderr
    # One line says what happened; nothing of the failures the interrupt made ("Interrupted
    # system call", a git remote that "cannot be reached"), no traceback.
    assert stderr == "Interrupted.\n"
    waiting.assert_outputs_kept()


TERMINATING = [pytest.param(signal.SIGTERM, id="SIGTERM"), pytest.param(signal.SIGHUP, id="SIGHUP"),
               pytest.param(signal.SIGQUIT, id="SIGQUIT")]


def without_core_dumps():
    """For a child that SIGQUIT may end: its default action would dump the core."""
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


@pytest.mark.parametrize("sent, kind", [
    *[pytest.param(signal.SIGTERM, kind, id=f"SIGTERM-{kind}") for kind in KINDS],
    pytest.param(signal.SIGHUP, "input-fifo-without-writer", id="SIGHUP"),
    pytest.param(signal.SIGQUIT, "git-transport-that-hangs", id="SIGQUIT"),
])
def test_a_termination_signal_ends_a_command_that_waits_and_then_the_process(tmp_path, sent,
                                                                             kind):
    # A CI runner cancelling a step, `timeout`, a closed terminal: the caller sees the signal.
    waiting = Waiting(tmp_path, kind)
    process = waiting.start(preexec_fn=without_core_dumps)
    try:
        wait_until(lambda: waiting.ready(process.pid) or process.poll() is not None,
                   "the command's wait")
        assert process.poll() is None, process.stderr.read()
        process.send_signal(sent)
        process.wait(timeout=30)
        stderr = process.stderr.read()
    finally:
        waiting.close(process)
    assert process.returncode == -sent, stderr
    assert "Traceback" not in stderr
    waiting.assert_outputs_kept()


def kill_if_running(process):
    if process.poll() is None:
        process.kill()
        process.wait()


def full_pipe():
    """A pipe whose buffer is full, as one whose reader stopped reading: its reading and writing
    ends, the writing end blocking as a shell makes it."""
    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b"." * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


# `quarvel ... 2>&1 | reader` whose reader stopped reading, ended by one signal (`timeout`, a CI
# runner cancelling a step): what the run still has to say ("Interrupted.", the report of `watch`)
# waits for the full pipe a short while only, and the run ends as the signal says. `watch` passes
# the signal on to its command, whose shell it ends: no exit code to pass on (1).
FULL_PIPE_RUNS = {
    "prune-suite": ["prune-suite", "r.json", "--json"],
    "analyze": ["analyze", "r.json", "--json"],
    "watch": ["watch", "r.jsonl", "--max-spend", "100", "--", "touch started; exec sleep 300"],
}


@pytest.mark.parametrize("sent, codes", [
    pytest.param(signal.SIGTERM, {"prune-suite": -signal.SIGTERM, "analyze": -signal.SIGTERM,
                                  "watch": 1}, id="SIGTERM"),
    pytest.param(signal.SIGINT, {"prune-suite": 130, "analyze": 130, "watch": 1}, id="SIGINT"),
])
@pytest.mark.parametrize("command", list(FULL_PIPE_RUNS))
def test_one_signal_ends_a_run_whose_output_and_error_are_one_full_pipe(tmp_path, command, sent,
                                                                       codes):
    (tmp_path / "r.json").write_text(json.dumps(TRIALS))
    (tmp_path / "r.jsonl").write_text("")
    read_end, write_end = full_pipe()
    try:
        process = subprocess.Popen([console_script(), *FULL_PIPE_RUNS[command]], cwd=tmp_path,
                                   env={**os.environ, "NO_COLOR": "1"}, stdout=write_end,
                                   stderr=write_end, start_new_session=True)
    finally:
        os.close(write_end)
    try:
        # The report waits for the pipe; `watch` follows its command, the pipe's writer too.
        if command == "watch":
            waits = (tmp_path / "started").exists
        else:
            waits = lambda: waits_in(process.pid, "pipe_write")  # noqa: E731
        wait_until(lambda: waits() or process.poll() is not None, "the command's wait")
        assert process.poll() is None
        process.send_signal(sent)
        wait_until(lambda: process.poll() is not None, "the end of the run", timeout=15)
    finally:
        kill_if_running(process)
        os.close(read_end)
    assert process.returncode == codes[command]


def big_trials_file(path, count):
    with open(path, "w") as out:
        for k in range(count):
            out.write(json.dumps({"taskId": f"t{k % (count // 4)}", "configId": "c",
                                  "passed": k % 3 != 0, "costUsd": 0.01, "note": "x" * 200}))
            out.write("\n")


@pytest.mark.parametrize("sent", TERMINATING)
def test_a_termination_signal_while_the_output_is_written_leaves_no_temporary_file(tmp_path,
                                                                                   sent):
    # The command is stopped while its temporary file exists, the signal sent, and the command
    # let go on: it must remove that file and keep the old output.
    big_trials_file(tmp_path / "big.jsonl", 100_000)
    out = tmp_path / "out.json"

    def temporary_files():
        return [name for name in os.listdir(tmp_path) if name.startswith("out.json.tmp-")]

    for attempt in range(10):
        out.write_text("old")
        process = subprocess.Popen([console_script(), "prune-suite", "big.jsonl", "-o", "out.json"],
                                   cwd=tmp_path, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                   text=True, preexec_fn=without_core_dumps)
        try:
            while process.poll() is None and not temporary_files():
                pass
            process.send_signal(signal.SIGSTOP)
            wait_until(lambda: process_state(process.pid) in ("T", None), "the stop")
            caught = process_state(process.pid) == "T" and bool(temporary_files())
            if caught:
                process.send_signal(sent)
            process.send_signal(signal.SIGCONT)
            stderr = process.communicate(timeout=60)[1]
        finally:
            kill_if_running(process)
        if caught:
            break
    else:
        pytest.fail("the command's temporary file was never seen")
    assert process.returncode == -sent, stderr
    assert temporary_files() == []
    # The old output, or the new one whole when the signal came after its last write.
    kept = out.read_text()
    assert kept == "old" or isinstance(json.loads(kept), list)


def descendants_of(pid):
    """The processes descended from `pid`: its children, theirs, and so on."""
    parents = {}
    for entry in os.listdir("/proc"):
        try:
            with open(f"/proc/{entry}/stat") as stat:
                parents[int(entry)] = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
    found = [pid]
    for parent in found:
        found += [child for child, its_parent in parents.items() if its_parent == parent]
    return found[1:]


def running_a_while_later(pids):
    """Which of `pids` still run after a few seconds' wait for them all to end."""
    deadline = time.monotonic() + 5
    while any(not has_ended(pid) for pid in pids) and time.monotonic() < deadline:
        time.sleep(0.02)
    return [pid for pid in pids if not has_ended(pid)]


def test_sigterm_during_baseline_save_removes_its_folder_and_ends_git_and_its_helpers(tmp_path):
    env = {**os.environ, "NO_COLOR": "1", "HOME": str(tmp_path), "GIT_CONFIG_NOSYSTEM": "1",
           "GIT_CONFIG_GLOBAL": str(tmp_path / "gitconfig"), "GIT_TERMINAL_PROMPT": "0",
           "TMPDIR": str(tmp_path / "tmp")}
    for name in ("GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "CI", "GITHUB_ACTIONS",
                 "GITLAB_CI", "BUILDKITE"):
        env.pop(name, None)
    (tmp_path / "gitconfig").write_text("")
    (tmp_path / "tmp").mkdir()
    origin, work = tmp_path / "origin.git", tmp_path / "work"
    git(tmp_path, "init", "--quiet", "--bare", "-b", "main", str(origin), env=env)
    git(tmp_path, "clone", "--quiet", str(origin), str(work), env=env)
    git(work, "-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "--quiet",
        "--allow-empty", "-m", "first", env=env)
    git(work, "push", "--quiet", "origin", "main", env=env)
    # The origin takes the push and then holds it, as a slow server would.
    hook = origin / "hooks" / "pre-receive"
    hook.write_text(f'#!/bin/sh\necho $$ > "{tmp_path}/hook.pid"\nexec sleep 300\n')
    hook.chmod(0o755)
    (tmp_path / "r.json").write_text(json.dumps(TRIALS))

    process = subprocess.Popen([console_script(), "baseline", "save", str(tmp_path / "r.json")],
                               cwd=work, env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE, text=True)
    try:
        wait_until(lambda: (tmp_path / "hook.pid").exists() or process.poll() is not None,
                   "the push")
        assert process.poll() is None, process.stderr.read()
        # git push, the receive-pack it started, and the hook that holds the push.
        started = descendants_of(process.pid)
        assert len(started) >= 3 and glob.glob(str(tmp_path / "tmp" / "quarvel-baseline-*"))
        process.send_signal(signal.SIGTERM)
        stderr = process.communicate(timeout=30)[1]
        still_running = running_a_while_later(started)
    finally:
        kill_if_running(process)
        if (tmp_path / "hook.pid").exists():
            kill_left_over([int((tmp_path / "hook.pid").read_text())])
    assert process.returncode == -signal.SIGTERM, stderr
    assert glob.glob(str(tmp_path / "tmp" / "quarvel-baseline-*")) == []
    assert still_running == []


@pytest.mark.parametrize("kind", ["input-fifo-without-writer", "git-transport-that-hangs"])
def test_ctrl_c_at_a_terminal_ends_a_command_that_waits(tmp_path, terminal_session, kind):
    # The terminal sends SIGINT to its whole foreground group: quarvel, git and its transport.
    waiting = Waiting(tmp_path, kind)
    in_folder = ["/bin/sh", "-c", 'cd "$1" && shift && exec "$@"', "sh", waiting.cwd or waiting.dir]
    session = terminal_session([*in_folder, console_script(), *waiting.args], waiting.env)
    try:
        wait_until(lambda: waiting.ready(session.pid), "the command's wait")
        session.type("\x03")
        assert session.exit_code(timeout=30) == 130
    finally:
        for cleanup in waiting.cleanups:
            cleanup()
    assert b"Traceback" not in session.output
    assert b"Interrupted.\r\n" in session.output and b"Failed" not in session.output
    waiting.assert_outputs_kept()


@pytest.mark.parametrize("sent", [pytest.param(signal.SIGINT, id="SIGINT"), *TERMINATING])
def test_a_signal_inherited_as_ignored_stays_ignored(tmp_path, sent):
    # A shell without job control starts its background jobs with SIGINT ignored; nohup ignores
    # SIGHUP, and a runner may ignore the others.
    waiting = Waiting(tmp_path, "input-fifo-without-writer")
    process = waiting.start(preexec_fn=lambda: signal.signal(sent, signal.SIG_IGN))
    try:
        wait_until(lambda: waiting.ready(process.pid), "the command's wait")
        process.send_signal(sent)
        assert process.poll() is None and waiting.ready(process.pid)
        with open(tmp_path / "ff", "w") as fifo:
            fifo.write(json.dumps(TRIALS))
        stderr = process.communicate(timeout=30)[1]
    finally:
        waiting.close(process)
    assert (process.returncode, stderr) == (0, "")
    assert isinstance(json.loads((tmp_path / "pruned.json").read_text()), list)  # not "old"


# A program that runs `analyze` on a FIFO nobody writes and interrupts it with SIGINT once the
# command waits: in the main thread with the interpreter's handler, then with a handler of its
# own, then in another thread; after each run a SIGINT reaches its handler as before.
RUN_CLI_PROGRAM = INTERRUPTING_PROGRAM + """
FIFO = sys.argv[1]

def run():
    return quarvel.run_cli(["quarvel", "analyze", FIFO])

interrupted_in_the_main_thread(run)

heard = []
signal.signal(signal.SIGINT, lambda number, frame: heard.append(number))
signal_when_waiting(threading.get_native_id())
print("returned", run(), "heard", len(heard), flush=True)
os.kill(os.getpid(), signal.SIGINT)
print("own handler heard", len(heard), flush=True)

codes = []
worker = threading.Thread(target=lambda: codes.append(run()))
worker.start()
signal_when_waiting(worker.native_id)
worker.join()
print("thread returned", codes, "heard", len(heard), flush=True)
"""


def test_run_cli_lets_keyboard_interrupt_reach_its_caller(tmp_path):
    fifo = tmp_path / "ff"
    os.mkfifo(fifo)
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(RUN_CLI_PROGRAM), str(fifo)],
                          capture_output=True, text=True, timeout=60,
                          env={**os.environ, "NO_COLOR": "1"})
    assert done.stdout.splitlines() == [
        "KeyboardInterrupt reached the caller",
        "the interpreter's handler is back",
        "returned 130 heard 1",      # the program's handler ran and raised nothing
        "own handler heard 2",
        "thread returned [130] heard 3",  # only the main thread raises; there it was heard
    ], done.stderr
    assert done.stderr == "Interrupted.\n" * 3


# A program that runs `prune-suite` on a FIFO nobody writes and ends it with SIGTERM once the
# command waits, with handlers of its own: one that raises, one that does not, then with the run
# in another thread. Each handler notes whether the old output was still in place and no
# temporary file beside it, that is whether the run had cleaned up by then.
TERM_HANDLER_PROGRAM = """
import os, signal, sys, threading, time
import quarvel

FIFO, OUT = sys.argv[1], sys.argv[2]

def signal_when_waiting(thread_id, number):
    def send():
        while "wait_for_partner" not in open(f"/proc/self/task/{thread_id}/wchan").read():
            time.sleep(0.01)
        os.kill(os.getpid(), number)
    threading.Thread(target=send, daemon=True).start()

def run():
    return quarvel.run_cli(["quarvel", "prune-suite", FIFO, "-o", OUT])

def cleaned_up():
    folder = os.path.dirname(OUT)
    return open(OUT).read() == "old" and len(os.listdir(folder)) == 2

class Ended(Exception):
    pass

def raising(number, frame):
    raise Ended(cleaned_up())

heard = []
def noting(number, frame):
    heard.append(cleaned_up())

signal.signal(signal.SIGTERM, raising)
signal_when_waiting(threading.get_native_id(), signal.SIGTERM)
try:
    print("returned", run(), flush=True)
except Ended as ended:
    print("the handler raised through run_cli, cleaned up:", ended.args[0], flush=True)

signal.signal(signal.SIGTERM, noting)
signal_when_waiting(threading.get_native_id(), signal.SIGTERM)
print("returned", run(), "heard", heard, flush=True)

codes = []
worker = threading.Thread(target=lambda: codes.append(run()))
worker.start()
signal_when_waiting(worker.native_id, signal.SIGTERM)
worker.join()
deadline = time.monotonic() + 10
while len(heard) < 2 and time.monotonic() < deadline:
    time.sleep(0.01)
print("thread returned", codes, "heard", heard, flush=True)

signal.signal(signal.SIGTERM, signal.SIG_DFL)
signal_when_waiting(threading.get_native_id(), signal.SIGTERM)
print("returned", run(), flush=True)
"""


def test_run_cli_hands_sigterm_to_the_hosts_handler_once_the_run_has_cleaned_up(tmp_path):
    fifo = tmp_path / "ff"
    os.mkfifo(fifo)
    out = tmp_path / "out.json"
    out.write_text("old")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(TERM_HANDLER_PROGRAM),
                           str(fifo), str(out)], capture_output=True, text=True, timeout=60,
                          env={**os.environ, "NO_COLOR": "1"})
    assert done.stdout.splitlines() == [
        "the handler raised through run_cli, cleaned up: True",
        "returned 143 heard [True]",
        "thread returned [143] heard [True, True]",
    ], done.stderr
    # Then the default action: the host itself ends by the signal, after the run's message.
    assert done.returncode == -signal.SIGTERM
    assert out.read_text() == "old"
    # Each run says what an interrupted run says, once.
    lines = done.stderr.splitlines()
    assert len(lines) == 4 and len(set(lines)) == 1 and "Traceback" not in done.stderr, \
        done.stderr


# Two commands in two threads of one program, `analyze` waiting on a FIFO and `watch` following a
# command that ends with 0 when it is signalled: a SIGINT ends `analyze` (130), reaches the command
# through `watch`'s relay, and `watch` reports and exits as usual. Several rounds.
TWO_THREADS_PROGRAM = """
import os, signal, sys, threading, time
import quarvel

folder = sys.argv[1]
fifo = os.path.join(folder, "ff")
signal.signal(signal.SIGINT, lambda number, frame: None)

def waits(thread_id):
    with open(f"/proc/self/task/{thread_id}/wchan") as wchan:
        return "wait_for_partner" in wchan.read()

for round in range(3):
    started = os.path.join(folder, f"started{round}")
    codes = {}
    results = os.path.join(folder, f"r{round}.jsonl")
    command = (f'exec 2>/dev/null; trap "exit 0" INT TERM; : > {results}; touch {started}; '
               'while :; do sleep 0.05; done')
    watch = threading.Thread(target=lambda: codes.__setitem__("watch", quarvel.run_cli(
        ["quarvel", "watch", results, "--max-spend", "5",
         "--interval", "10", "--", command])))
    watch.start()
    while not os.path.exists(started):
        time.sleep(0.01)
    analyze = threading.Thread(target=lambda: codes.__setitem__("analyze", quarvel.run_cli(
        ["quarvel", "analyze", fifo])))
    analyze.start()
    while not waits(analyze.native_id):
        time.sleep(0.01)
    os.kill(os.getpid(), signal.SIGINT)
    analyze.join()
    watch.join()
    print("codes", codes["analyze"], codes["watch"], flush=True)
"""


def test_one_threads_interrupted_run_leaves_another_threads_run_alone(tmp_path):
    os.mkfifo(tmp_path / "ff")
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(TWO_THREADS_PROGRAM),
                           str(tmp_path)], capture_output=True, text=True, timeout=120,
                          env={**os.environ, "NO_COLOR": "1"})
    assert [line for line in done.stdout.splitlines() if line.startswith("codes")] == \
        ["codes 130 0"] * 3, done.stderr
    assert done.stdout.count("✔ No early stop — CONTINUE") == 3
    # Only the interrupted run's own message, once a round: nothing about watch's output.
    lines = done.stderr.splitlines()
    assert len(lines) == 3 and len(set(lines)) == 1 and "output" not in done.stderr, done.stderr
