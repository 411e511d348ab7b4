"""What several test files share about the command as users run it."""
import os
import shlex
import shutil
import subprocess
import sysconfig
import time

import pytest


# The byte-order marks of UTF-16 and UTF-32, each with the codec that writes text after it and
# the name a refusal of such a file gives its encoding.
WIDE_ENCODINGS = [
    ("utf-16-le", b"\xff\xfe", "UTF-16 (little-endian)"),
    ("utf-16-be", b"\xfe\xff", "UTF-16 (big-endian)"),
    ("utf-32-le", b"\xff\xfe\x00\x00", "UTF-32 (little-endian)"),
    ("utf-32-be", b"\x00\x00\xfe\xff", "UTF-32 (big-endian)"),
]
WIDE_ENCODING_IDS = [codec for codec, _, _ in WIDE_ENCODINGS]


def console_script():
    """The installed `quarvel` console script; the calling test is skipped where there is none."""
    path = shutil.which("quarvel", path=sysconfig.get_path("scripts"))
    if path is None:
        pytest.skip("the quarvel console script is not installed")
    return path


def run_with_own_pid(arguments, cwd, env=None, stdout=subprocess.PIPE):
    """Runs the console script with `arguments` as a user's shell would, where "$$" in an argument
    stands for the command's own process id (that of its main thread too): the shell that expands
    it execs the command, which keeps the id. Colour is off; an `env` value of None removes that
    variable. Gives the finished process, its standard output captured unless `stdout` is a
    file, and the process id.

        done, pid = run_with_own_pid(["prune-suite", "r.json", "-o", "/proc/$$/fd/1"], cwd)
    """
    environment = {**os.environ, "NO_COLOR": "1"}
    for name, value in (env or {}).items():
        if value is None:
            environment.pop(name, None)
        else:
            environment[name] = value
    words = " ".join(shlex.quote(argument).replace("$$", "'$$'") for argument in arguments)
    process = subprocess.Popen(["/bin/sh", "-c", f'exec "$0" {words}', console_script()],
                               cwd=cwd, env=environment, stdout=stdout, stderr=subprocess.PIPE,
                               text=True)
    out, err = process.communicate(timeout=120)
    return subprocess.CompletedProcess(process.args, process.returncode, out, err), process.pid


def stand_in_ssh(folder):
    """GIT_SSH_COMMAND for a transport that fails as ssh does for a host it cannot reach, showing
    everything git handed it (the host, the path); the script is made in `folder`."""
    script = folder / "ssh.sh"
    script.write_text('#!/bin/sh\necho "ssh: connect to host with $*: Connection refused" >&2\n'
                      "exit 255\n")
    script.chmod(0o755)
    return str(script)


def process_state(pid):
    """The state letter of /proc/<pid>/stat ("T" stopped, "Z" ended and not reaped), or None
    once the process is gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def has_ended(pid):
    """Gone, or a zombie left for a parent that may never reap it."""
    return process_state(pid) in (None, "Z")


def wait_until(condition, what, timeout=30):
    """Waits until `condition()` holds; fails the test, naming `what`, after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() >= deadline:
            pytest.fail(f"{what} did not happen within {timeout} s")
        time.sleep(0.02)
