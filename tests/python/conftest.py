import os
import pty
import select
import signal
import stat
import sys
import termios
import time

import pytest

import quarvel
from cli_support import console_script


@pytest.fixture(scope="session", autouse=True)
def installed_module():
    """The tests run against the installed abi3 module, never a build tree."""
    path = quarvel.__file__
    assert path.endswith(".abi3.so"), path
    assert "site-packages" in path, path
    assert os.path.realpath(path).startswith(os.path.realpath(sys.prefix)), (path, sys.prefix)
    return path


@pytest.fixture
def collecting_often():
    """A context manager under which the interpreter collects at nearly every allocation of an
    object it tracks, calling `callback()` as each collection starts: Python code run where the
    module makes objects.

        with collecting_often(lambda: seen.append(obj.cost_usd)):
            obj.steps
    """
    import contextlib
    import gc

    @contextlib.contextmanager
    def collecting(callback):
        def at_start(phase, info):
            if phase == "start":
                callback()

        threshold = gc.get_threshold()
        gc.callbacks.append(at_start)
        gc.set_threshold(1)
        try:
            yield
        finally:
            gc.set_threshold(*threshold)
            gc.callbacks.remove(at_start)

    return collecting


@pytest.fixture
def quarvel_cli():
    """Runs the installed `quarvel` console script as a user does and returns the finished process.

        done = quarvel_cli("pricing", "--json", cwd=tmp_path, env={"QUARVEL_HOME": home})

    Colour is off unless `color=True`; an `env` value of None removes that variable. Standard
    output is captured unless `stdout` is a file for it, as a shell's redirection gives.
    """
    import subprocess

    script = console_script()

    def run(*arguments, cwd=None, env=None, color=False, stdout=subprocess.PIPE):
        environment = dict(os.environ)
        environment.pop("NO_COLOR", None)
        if not color:
            environment["NO_COLOR"] = "1"
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        return subprocess.run([script, *map(str, arguments)], stdout=stdout,
                              stderr=subprocess.PIPE, text=True, env=environment, cwd=cwd,
                              timeout=120)

    return run


@pytest.fixture
def char_device():
    """Makes a node of a memory device in a test's folder, never in /dev: minor 3 is the null
    device, 7 the full one (every write fails with "No space left on device"). Skips the test
    where nodes cannot be made or opened (not root, a folder mounted without devices).

        full = char_device(tmp_path / "full", 7)
    """
    def make(path, minor):
        try:
            os.mknod(path, stat.S_IFCHR | 0o600, os.makedev(1, minor))
            os.close(os.open(path, os.O_WRONLY))
        except PermissionError:
            pytest.skip("device nodes need root and a folder that allows them")
        return path

    return make


@pytest.fixture
def write_run():
    """Writes a native trial file of one configuration on tasks "t00", "t01", ... and returns its
    path; `passes(k)` says whether task k passed; `extra` fields go into every trial.

        write_run(tmp_path / "good.json", lambda k: k % 10 != 0)   # 27 of 30 tasks passed
    """
    import json

    def write(path, passes, tasks=30, cost=0.01, config="c", name="Candidate", **extra):
        trials = [{"trialId": f"{config}-{k}", "taskId": f"t{k:02}", "configId": config,
                   "configName": name, "model": "m", "provider": "p", "costUsd": cost,
                   "passed": passes(k), **extra} for k in range(tasks)]
        path.write_text(json.dumps(trials))
        return path

    return write


@pytest.fixture
def price_change(tmp_path, write_run):
    """The same 30 tasks recorded before and after a provider doubled its price: the token counts
    are equal, the recorded costs are not. The pricing file prices them alike."""
    import json

    before, after = (write_run(tmp_path / f"{name}.json", lambda k: k % 10 != 0, cost=cost,
                               promptTokens=1000, completionTokens=0)
                     for name, cost in (("before", 0.01), ("after", 0.02)))
    rates = tmp_path / "rates.json"
    rates.write_text(json.dumps([{"provider": "p", "model": "m", "promptUsdPerMillion": 10,
                                  "completionUsdPerMillion": 10}]))
    return before, after, rates


class TerminalSession:
    """A program run as the session leader of a new pseudo-terminal, as a terminal window runs
    its shell: the terminal is its standard input and output and it leads the foreground group.
    With `tostop`, a write from a group that is not the terminal's foreground fails or stops."""

    def __init__(self, argv, env, tostop=False):
        self.pid, self.master = pty.fork()
        if self.pid == 0:
            try:
                if tostop:
                    attributes = termios.tcgetattr(0)
                    attributes[3] |= termios.TOSTOP
                    termios.tcsetattr(0, termios.TCSANOW, attributes)
                os.execve(argv[0], argv, env)
            finally:
                os._exit(127)
        self.output = b""
        self.code = None

    def _read(self, deadline):
        ready, _, _ = select.select([self.master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            return True
        try:
            chunk = os.read(self.master, 4096)
        except OSError:  # every end of the terminal's other side is closed
            chunk = b""
        self.output += chunk
        return bool(chunk)

    def expect(self, text, timeout=10):
        """Reads until `text` was shown; fails after `timeout` seconds or at the end."""
        deadline = time.monotonic() + timeout
        while text.encode() not in self.output:
            if time.monotonic() >= deadline or not self._read(deadline):
                pytest.fail(f"{text!r} did not come; the terminal shows {self.output!r}")

    def type(self, text):
        os.write(self.master, text.encode())

    def wait_foreground(self, group, timeout=10):
        deadline = time.monotonic() + timeout
        while os.tcgetpgrp(self.master) != group:
            if time.monotonic() >= deadline:
                pytest.fail(f"the terminal never went to group {group}")
            time.sleep(0.01)

    def exit_code(self, timeout=10):
        """The program's exit code, once it has ended and its output has been read."""
        deadline = time.monotonic() + timeout
        while self._read(deadline) and time.monotonic() < deadline:
            pass
        while self.code is None and time.monotonic() < deadline:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                self.code = os.waitstatus_to_exitcode(status)
            time.sleep(0.01)
        if self.code is None:
            pytest.fail(f"it did not end; the terminal shows {self.output!r}")
        return self.code

    def close(self):
        if self.code is None:
            os.kill(self.pid, signal.SIGKILL)
            os.waitpid(self.pid, 0)
        os.close(self.master)


@pytest.fixture
def terminal_session():
    """Starts a program as the session leader of a new pseudo-terminal (TerminalSession) and
    returns the session; what still runs is killed when the test ends. Skips the test where no
    pseudo-terminal can be made.

        session = terminal_session([script, "analyze", fifo], {**os.environ, "NO_COLOR": "1"})
        session.type("\x03")   # Ctrl-C
    """
    try:
        for fd in os.openpty():
            os.close(fd)
    except OSError:
        pytest.skip("no pseudo-terminal can be made here")
    sessions = []

    def start(argv, env, tostop=False):
        session = TerminalSession(argv, env, tostop=tostop)
        sessions.append(session)
        return session

    yield start
    for session in sessions:
        session.close()
