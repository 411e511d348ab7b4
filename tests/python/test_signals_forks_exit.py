"""The module's calls in a process's life: a signal that the program handles or leaves at its
default action, a fork while another thread is inside a call, the program's exit while a daemon
thread is. Each case runs a small program in a child process."""
import os
import signal
import subprocess
import sys
import textwrap

import pytest

from cli_support import INTERRUPTING_PROGRAM

TRIAL = '[{"taskId": "q1", "configId": "a", "model": "m", "costUsd": 0.01, "passed": true}]'


def run_program(program, *arguments, timeout=120):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(program), *map(str, arguments)],
                          capture_output=True, text=True, timeout=timeout)


@pytest.fixture
def fifo(tmp_path):
    path = tmp_path / "ff"
    os.mkfifo(path)
    return path


# The program exits (code 7) while a daemon thread is inside a call, which ends only once the
# interpreter finalises: the load of a FIFO gets a writer that closes at once from an object's
# __del__, run as the interpreter clears __main__; a comparison of seconds, under way when the
# program exits, runs to its end meanwhile. __del__ waits until the thread has stopped for good,
# which is what it reports. What it calls then is bound beforehand: the globals may have gone.
EXIT_PROGRAM = INTERRUPTING_PROGRAM + """
KIND, FIFO = sys.argv[1], sys.argv[2]

def caught_signals():
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("SigCgt:"))
    return int(line.split()[1], 16)

def where(thread_id, open=open, FileNotFoundError=FileNotFoundError):
    try:
        with open(f"/proc/self/task/{thread_id}/wchan") as wchan:
            return wchan.read()
    except FileNotFoundError:
        return "gone"

class AtFinalisation:
    def __init__(self, end_call, thread_id):
        self.end_call, self.thread_id = end_call, thread_id
        self.where, self.write, self.sleep, self.clock = where, os.write, time.sleep, time.monotonic

    def __del__(self):
        self.end_call()
        deadline = self.clock() + 60
        while "pause" not in self.where(self.thread_id) and self.clock() < deadline:
            self.sleep(0.01)
        self.write(1, b"stopped in pause\\n" if "pause" in self.where(self.thread_id) else b"?\\n")

if KIND == "load_trials":
    worker = threading.Thread(target=quarvel.load_trials, args=(FIFO,), daemon=True)
    worker.start()
    wait_until_waiting(worker.native_id)
    close_a_writer = (lambda open=os.open, close=os.close, path=FIFO, flags=os.O_WRONLY:
                      close(open(path, flags)))
    finalisation = AtFinalisation(close_a_writer, worker.native_id)
else:
    trials = [quarvel.EvalTrial("c", "c", "m", 0.01, k % 3 != 0, task_id=f"t{k}")
              for k in range(20000)]
    worker = threading.Thread(target=quarvel.compare_paired, daemon=True,
                              args=(trials, trials), kwargs={"bootstrap_samples": 20000})
    worker.start()
    # The comparison's handler is in place once it computes.
    while not caught_signals() & (1 << (signal.SIGHUP - 1)):
        time.sleep(0.001)
    finalisation = AtFinalisation(lambda: None, worker.native_id)
sys.exit(7)
"""


@pytest.mark.parametrize("call", ["load_trials", "compare_paired"])
def test_the_program_exits_with_its_own_code_while_a_daemon_threads_call_ends(fifo, call):
    for _ in range(3):
        done = run_program(EXIT_PROGRAM, call, fifo)
        assert (done.returncode, done.stdout, done.stderr) == (7, "stopped in pause\n", "")


# A child forked (multiprocessing's fork start method) while another thread of the parent waits
# inside load_trials: each interrupt signal does to the child what it does without the module.
FORK_PROGRAM = INTERRUPTING_PROGRAM + """
import multiprocessing, resource
resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
FIFO = sys.argv[1]

def child(ready):
    ready.set()
    # Short sleeps: a signal that Python's handler takes just before a sleep starts does not cut
    # that sleep short, and is acted on only once it is over.
    for _ in range(600):
        time.sleep(0.1)
    os._exit(0)

worker = threading.Thread(target=quarvel.load_trials, args=(FIFO,), daemon=True)
worker.start()
wait_until_waiting(worker.native_id)
context = multiprocessing.get_context("fork")
for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGINT):
    ready = context.Event()
    process = context.Process(target=child, args=(ready,))
    process.start()
    ready.wait(30)
    os.kill(process.pid, number)
    process.join(30)
    print(signal.Signals(number).name, process.exitcode, flush=True)
    if process.exitcode is None:
        process.kill()
        process.join()
"""


def test_a_child_forked_during_a_load_takes_the_signals_as_without_the_module(fifo):
    done = run_program(FORK_PROGRAM, fifo)
    assert done.stdout.splitlines() == [
        f"SIGTERM {-signal.SIGTERM}",
        f"SIGHUP {-signal.SIGHUP}",
        f"SIGQUIT {-signal.SIGQUIT}",
        # Python's own handler is the child's: KeyboardInterrupt ends it with 1.
        "SIGINT 1",
    ], done.stderr
    assert done.returncode == 0


# The program leaves SIGINT at its default action, loads a FIFO nobody writes (in the main thread
# or another) and skips what it cannot read; a SIGINT once the load waits must end the process,
# by the signal.
DEFAULT_SIGINT_PROGRAM = INTERRUPTING_PROGRAM + """
THREAD, FIFO = sys.argv[1], sys.argv[2]
signal.signal(signal.SIGINT, signal.SIG_DFL)

def load():
    try:
        quarvel.load_trials(FIFO)
        print("loaded", flush=True)
    except OSError as error:
        print("skipped", type(error).__name__, flush=True)

if THREAD == "main":
    signal_when_waiting(threading.get_native_id())
    load()
else:
    worker = threading.Thread(target=load)
    worker.start()
    signal_when_waiting(worker.native_id)
    worker.join()
print("lived on", flush=True)
"""


@pytest.mark.parametrize("thread", ["main", "another"])
def test_a_sigint_left_at_its_default_action_ends_the_process(fifo, thread):
    done = run_program(DEFAULT_SIGINT_PROGRAM, thread, fifo)
    assert (done.returncode, done.stdout, done.stderr) == (-signal.SIGINT, "", "")


# A handler of the program's own that returns (a log reopened on SIGHUP, say): a call in flight
# goes on, in the main thread (where the handler runs within the call) and in another thread
# (where it runs in the main thread, here waiting in join). The FIFO gets its writer only once
# the handler has run and the load waits again.
RETURNING_HANDLER_PROGRAM = INTERRUPTING_PROGRAM + """
THREAD, FIFO = sys.argv[1], sys.argv[2]
heard = []
signal.signal(signal.SIGHUP, lambda number, frame: heard.append(number))

def signal_then_write(thread_id):
    def run():
        wait_until_waiting(thread_id)
        os.kill(os.getpid(), signal.SIGHUP)
        deadline = time.monotonic() + 30
        while not heard and time.monotonic() < deadline:
            time.sleep(0.01)
        wait_until_waiting(thread_id)
        with open(FIFO, "w") as out:
            out.write(sys.argv[3])
    threading.Thread(target=run, daemon=True).start()

loaded = []
if THREAD == "main":
    signal_then_write(threading.get_native_id())
    loaded.append(len(quarvel.load_trials(FIFO)))
else:
    worker = threading.Thread(target=lambda: loaded.append(len(quarvel.load_trials(FIFO))))
    worker.start()
    signal_then_write(worker.native_id)
    worker.join()
print("loaded", loaded, "heard", heard, flush=True)
"""


@pytest.mark.parametrize("thread", ["main", "another"])
def test_a_load_goes_on_after_a_handler_that_returns(fifo, thread):
    done = run_program(RETURNING_HANDLER_PROGRAM, thread, fifo, TRIAL)
    assert done.stdout == f"loaded [1] heard [{int(signal.SIGHUP)}]\n", done.stderr
    assert done.returncode == 0 and done.stderr == ""


# A comparison whose bootstrap takes a while, and SIGTERM sent again and again while it runs:
# the program's handler, which returns, runs within the call, which comes back with its result;
# then a handler that raises ends the next comparison with its exception.
COMPARISON_PROGRAM = """
import os, signal, threading, time
import quarvel
from quarvel import EvalTrial

candidate = [EvalTrial("c", "c", "m", 0.01, k % 3 != 0, task_id=f"t{k}") for k in range(2000)]
baseline = [EvalTrial("b", "b", "m", 0.01, k % 2 != 0, task_id=f"t{k}") for k in range(2000)]
inside = []
state = {"in_call": False}
signal.signal(signal.SIGTERM, lambda number, frame: inside.append(state["in_call"]))

def keep_signalling():
    while not any(inside) and state["in_call"] is not None:
        os.kill(os.getpid(), signal.SIGTERM)
        time.sleep(0.02)
threading.Thread(target=keep_signalling, daemon=True).start()
for _ in range(50):
    state["in_call"] = True
    result = quarvel.compare_paired(candidate, baseline, bootstrap_samples=20000, seed=1)
    state["in_call"] = False
    if any(inside):
        break
state["in_call"] = None
again = quarvel.compare_paired(candidate, baseline, bootstrap_samples=20000, seed=1)
print("heard within the call", any(inside), "same result", result.accuracy_delta.lower ==
      again.accuracy_delta.lower, flush=True)

class Stop(Exception):
    pass

def stop(number, frame):
    raise Stop()
signal.signal(signal.SIGTERM, stop)
threading.Thread(target=lambda: (time.sleep(0.2), os.kill(os.getpid(), signal.SIGTERM)),
                 daemon=True).start()
try:
    quarvel.compare_paired(candidate * 10, baseline * 10, bootstrap_samples=10**7)
    print("returned", flush=True)
except Stop:
    print("Stop", flush=True)
"""


def test_a_comparison_goes_on_after_a_handler_that_returns_and_ends_on_one_that_raises():
    done = run_program(COMPARISON_PROGRAM)
    assert done.stdout.splitlines() == ["heard within the call True same result True", "Stop"], \
        done.stderr
    assert done.returncode == 0 and done.stderr == ""


# Daemon threads load a large CSV while the main thread waits for Ctrl-C, catches it and exits
# with its own code; the interpreter puts SIGINT's default action back as it finalises, while
# the loads still run and the threads may not yet have taken what broke their waits.
SIGINT_DURING_LOADS_PROGRAM = """
import os, signal, sys, threading, time
import quarvel

for _ in range(4):
    threading.Thread(target=quarvel.load_trials, args=(sys.argv[1],), daemon=True).start()

def interrupt():
    time.sleep(0.5)
    os.kill(os.getpid(), signal.SIGINT)

threading.Thread(target=interrupt, daemon=True).start()
try:
    while True:
        time.sleep(0.05)
except KeyboardInterrupt:
    sys.exit(7)
"""


@pytest.fixture(scope="module")
def big_csv(tmp_path_factory):
    path = tmp_path_factory.mktemp("big") / "big.csv"
    rows = "".join(f"c{k % 7},0.0{k % 10},{'true' if k % 3 else 'false'}\n"
                   for k in range(2_000_000))
    path.write_text("config_id,cost_usd,passed\n" + rows)
    return path


def test_a_program_that_exits_on_ctrl_c_keeps_its_code_while_daemon_threads_load(big_csv):
    codes = [run_program(SIGINT_DURING_LOADS_PROGRAM, big_csv, timeout=60).returncode
             for _ in range(10)]
    assert codes == [7] * 10
