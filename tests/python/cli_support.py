"""What several test files share about the command as users run it."""
import os
import shlex
import shutil
import subprocess
import sysconfig
import time

import pytest


# The start of a Python program that interrupts a call of the module once the thread that makes
# it waits for a FIFO's other end: interrupted_in_the_main_thread(call) prints how the call ended,
# then whether the interpreter's own SIGINT handler works again; wait_until_waiting(thread_id)
# returns once that thread waits so.
INTERRUPTING_PROGRAM = """
import os, signal, sys, threading, time
import quarvel

def wait_until_waiting(thread_id):
    while "wait_for_partner" not in open(f"/proc/self/task/{thread_id}/wchan").read():
        time.sleep(0.01)

def signal_when_waiting(thread_id, send=lambda: os.kill(os.getpid(), signal.SIGINT)):
    def run():
        wait_until_waiting(thread_id)
        send()
    threading.Thread(target=run, daemon=True).start()

def interrupted_in_the_main_thread(call, send=lambda: os.kill(os.getpid(), signal.SIGINT)):
    signal_when_waiting(threading.get_native_id(), send)
    try:
        print("returned", call(), flush=True)
    except KeyboardInterrupt:
        print("KeyboardInterrupt reached the caller", flush=True)
    try:
        os.kill(os.getpid(), signal.SIGINT)
        time.sleep(5)
    except KeyboardInterrupt:
        print("the interpreter's handler is back", flush=True)
"""


# The byte-order marks of UTF-16 and UTF-32, each with the codec that writes text after it and
# the name a refusal of such a file gives its encoding.
WIDE_ENCODINGS = [
    ("utf-16-le", b"\xff\xfe", "UTF-16 (little-endian)"),
    ("utf-16-be", b"\xfe\xff", "UTF-16 (big-endian)"),
    ("utf-32-le", b"\xff\xfe\x00\x00", "UTF-32 (little-endian)"),
    ("utf-32-be", b"\x00\x00\xfe\xff", "UTF-32 (big-endian)"),
]
WIDE_ENCODING_IDS = [codec for codec, _, _ in WIDE_ENCODINGS]

# How a text that holds no trial is refused: a table whose header names no known column, and a
# text that holds a NUL byte (at the line and column of the first).
UNKNOWN_COLUMNS = ("Unrecognized evaluation table: its header names none of the known columns. "
                   "Expected a JSON document of trials, or a CSV table with columns such as model, "
                   "passed, cost_usd (for a table of outputs that an evaluation tool wrote, give "
                   "its JSON export instead).")


def nul_byte(line, column):
    return (f"the text holds a NUL byte at line {line} column {column}, which JSON and CSV text "
            "never do: it is likely UTF-16 or UTF-32 without a byte-order mark, or a binary file; "
            "save it as UTF-8")


# Files that hold no trial, as users met them (each once read as a table of "model" trials), and
# the refusal of each: the parser's text, or (read=True) a refusal of the file's reading.
_ONE_TRIAL = '[{"configId": "gpt-4o", "passed": true, "costUsd": 0.01}]\n'
NO_TRIAL_FILES = [
    ("json-comment",
     b'[\n  // nightly\n  {"configId": "gpt-4o", "passed": true, "costUsd": 0.01}\n]\n',
     "Invalid JSON: expected value at line 2 column 3", False),
    ("json5", b"{\n  trials: [{configId: 'gpt-4o', passed: true, costUsd: 0.01}],\n}\n",
     "Invalid JSON: key must be a string at line 2 column 3", False),
    ("leading-comma",
     b'[,{"trialId": "t1", "configId": "a", "costUsd": 1},\n{"trialId": "t2", "configId": "a"}]\n',
     "Invalid JSON: expected value at line 1 column 2", False),
    ("html-error-page",
     b"<html>\n<head><title>502 Bad Gateway</title></head>\n<body>Sorry, try again.</body>\n"
     b"</html>\n", UNKNOWN_COLUMNS, False),
    ("python-traceback",
     b'Traceback (most recent call last):\n  File "run_eval.py", line 12, in <module>\n'
     b"    main()\nKeyError: 'model'\n", UNKNOWN_COLUMNS, False),
    ("semicolons", b"model;passed;cost_usd\ngpt-4o;yes;0,01\n", UNKNOWN_COLUMNS, False),
    ("utf16-without-mark", _ONE_TRIAL.encode("utf-16-le"), nul_byte(1, 2), False),
    ("utf8-mark-then-utf16-mark", b"\xef\xbb\xbf\xff\xfe" + _ONE_TRIAL.encode("utf-16-le"),
     "the file is UTF-16 (little-endian) text; save it as UTF-8", True),
]
NO_TRIAL_FILE_IDS = [name for name, _, _, _ in NO_TRIAL_FILES]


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
