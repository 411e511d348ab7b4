"""Ctrl-C ends a command that waits (on a FIFO, a pipe, a server, git): the `quarvel` console
script exits 130 without a traceback and leaves its outputs as they were; `run_cli` in a Python
program lets KeyboardInterrupt reach its caller; a SIGINT inherited as ignored stays ignored."""
import glob
import json
import os
import signal
import socket
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from cli_support import console_script

TRIALS = [{"taskId": f"t{k}", "configId": "c", "costUsd": 0.01, "passed": k % 3 != 0}
          for k in range(6)]


def wait_until(condition, what, timeout=30):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            pytest.fail(f"{what} did not happen within {timeout} s")
        time.sleep(0.02)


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


def test_a_sigint_inherited_as_ignored_stays_ignored(tmp_path):
    # A shell without job control starts its background jobs with SIGINT ignored.
    waiting = Waiting(tmp_path, "input-fifo-without-writer")
    process = waiting.start(preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_IGN))
    try:
        wait_until(lambda: waiting.ready(process.pid), "the command's wait")
        process.send_signal(signal.SIGINT)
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
RUN_CLI_PROGRAM = """
import os, signal, sys, threading, time
import quarvel

FIFO = sys.argv[1]

def interrupt_when_waiting(thread_id):
    def send():
        while "wait_for_partner" not in open(f"/proc/self/task/{thread_id}/wchan").read():
            time.sleep(0.01)
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=send, daemon=True).start()

def run():
    return quarvel.run_cli(["quarvel", "analyze", FIFO])

interrupt_when_waiting(threading.get_native_id())
try:
    print("returned", run(), flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt reached the caller", flush=True)
try:
    os.kill(os.getpid(), signal.SIGINT)
    time.sleep(5)
except KeyboardInterrupt:
    print("the interpreter's handler is back", flush=True)

heard = []
signal.signal(signal.SIGINT, lambda number, frame: heard.append(number))
interrupt_when_waiting(threading.get_native_id())
print("returned", run(), "heard", len(heard), flush=True)
os.kill(os.getpid(), signal.SIGINT)
print("own handler heard", len(heard), flush=True)

codes = []
worker = threading.Thread(target=lambda: codes.append(run()))
worker.start()
interrupt_when_waiting(worker.native_id)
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
