"""The output files that commands write, named by the user: standard output named as the output,
and a link whose target does not exist yet; standard output and error that a parent left
non-blocking."""
import json
import os
import subprocess
import time

import pytest

from cli_support import console_script, run_with_own_pid


@pytest.fixture
def results(tmp_path):
    """Six trials of one configuration, as a JSON array (r.json) and as JSON Lines (r.jsonl)."""
    trials = [{"taskId": f"t{k // 2}", "configId": "c", "configName": "C", "model": "m",
               "passed": k % 4 != 1, "costUsd": 0.01} for k in range(6)]
    (tmp_path / "r.json").write_text(json.dumps(trials))
    (tmp_path / "r.jsonl").write_text("".join(json.dumps(t) + "\n" for t in trials))
    return tmp_path


# Every name under /proc that leads to this process's descriptor 1 is standard output: through
# the process (self, its id), a thread (thread-self, its main thread's task folder), or a link.
@pytest.mark.parametrize("name", [
    "/dev/stdout", "/dev/fd/1", "/proc/self/fd/1", "to-stdout", "/proc/thread-self/fd/1",
    "/proc/self/task/$$/fd/1", "/proc/$$/task/$$/fd/1", "/proc/$$/fd/1", "to-thread-self",
], ids=["dev-stdout", "dev-fd-1", "proc-self-fd-1", "link-to-dev-stdout", "proc-thread-self-fd-1",
        "proc-self-task-pid-fd-1", "proc-pid-task-pid-fd-1", "proc-pid-fd-1",
        "link-to-proc-thread-self"])
def test_standard_output_named_as_the_output_appends_after_the_earlier_lines(quarvel_cli, results,
                                                                             name):
    # quarvel prune-suite r.json -o /dev/stdout >> job.log
    (results / "to-stdout").symlink_to("/dev/stdout")
    (results / "to-thread-self").symlink_to("/proc/thread-self/fd/1")
    reference = quarvel_cli("prune-suite", "r.json", "-o", "pruned.json", cwd=results)
    dataset = (results / "pruned.json").read_text()
    log = results / "job.log"
    log.write_text("EARLIER LINE\n")
    with open(log, "a") as appending:
        done, pid = run_with_own_pid(["prune-suite", "r.json", "-o", name], results,
                                     stdout=appending)
    name = name.replace("$$", str(pid))
    assert (done.returncode, done.stderr) == (0, "")
    # The dataset is written before the report is printed.
    assert log.read_text() == ("EARLIER LINE\n" + dataset
                               + reference.stdout.replace("pruned.json", name))
    assert (results / "to-stdout").is_symlink()


# Each command that writes a file, with everything before the file's name.
WRITERS = [
    ("prune-suite -o", ["prune-suite", "r.json", "-o"]),
    ("watch --status-file", ["watch", "r.jsonl", "--max-spend", "100", "--status-file"]),
    ("pricing:set --file", ["pricing:set", "--model", "m", "--provider", "p", "--prompt", "1",
                            "--completion", "2", "--file"]),
    ("pricing:gpu --file", ["pricing:gpu", "--cluster", "c", "--model", "m", "--hourly-cost", "1",
                            "--tokens-per-sec", "1", "--file"]),
]


@pytest.mark.parametrize("arguments", [w[1] for w in WRITERS], ids=[w[0] for w in WRITERS])
def test_a_dangling_link_as_the_output_makes_its_target_and_stays(quarvel_cli, results,
                                                                 arguments):
    (results / "store").mkdir()
    (results / "links").mkdir()
    # Relative to the link's own folder, not to the working folder.
    (results / "links" / "out.json").symlink_to("../store/made.json")
    done = quarvel_cli(*arguments, "links/out.json", cwd=results,
                       env={"QUARVEL_HOME": str(results / "home"), "QUARVEL_CATALOG_URL": None,
                            "QUARVEL_PRICING_FILE": None})
    assert done.returncode == 0, done.stderr
    assert os.readlink(results / "links" / "out.json") == "../store/made.json"
    # The pricing commands leave their update lock beside the file that the link leads to.
    lock = ["made.json.lock"] if arguments[0].startswith("pricing") else []
    assert sorted(os.listdir(results / "store")) == ["made.json", *lock]
    json.loads((results / "store" / "made.json").read_text())
    assert os.listdir(results / "links") == ["out.json"]


# A parent that left its end of the pipe non-blocking (the flag belongs to the open file, which the
# child shares) and reads slowly: every byte arrives in its place, on standard output (the report,
# a dataset written to /dev/stdout) and on standard error (a usage error that repeats a long
# value), and the run ends as it does into any pipe.
SLOWLY_READ = [
    ("report", ["prune-suite", "t.json", "--json"], "stdout"),
    ("dataset to /dev/stdout", ["prune-suite", "t.json", "-o", "/dev/stdout"], "stdout"),
    ("usage error", ["analyze", "t.json", "--format", "x" * 100_000], "stderr"),
]


@pytest.mark.parametrize("arguments, stream", [case[1:] for case in SLOWLY_READ],
                         ids=[case[0] for case in SLOWLY_READ])
def test_a_non_blocking_pipe_read_slowly_gets_the_whole_output(quarvel_cli, tmp_path, arguments,
                                                               stream):
    trials = [{"taskId": f"t{k % 1000}", "configId": f"c{k % 4}", "costUsd": 0.01 * (1 + k % 4),
               "passed": k * 7 % 3 != 0, "note": "n" * 50} for k in range(8000)]
    (tmp_path / "t.json").write_text(json.dumps(trials))
    expected = quarvel_cli(*arguments, cwd=tmp_path)
    assert len(getattr(expected, stream)) > 2 * 65536  # more than a pipe holds, twice over

    read_end, write_end = os.pipe()
    os.set_blocking(write_end, False)
    other = subprocess.PIPE
    try:
        process = subprocess.Popen([console_script(), *arguments], cwd=tmp_path,
                                   env={**os.environ, "NO_COLOR": "1"},
                                   stdout=write_end if stream == "stdout" else other,
                                   stderr=write_end if stream == "stderr" else other)
    finally:
        os.close(write_end)
    chunks = []
    with os.fdopen(read_end, "rb", buffering=0) as reader:
        time.sleep(0.05)  # the pipe fills first
        while chunk := reader.read(4096):
            chunks.append(chunk)
            time.sleep(0.001)
    other_text = (process.stderr if stream == "stdout" else process.stdout).read()
    process.wait(timeout=60)
    got = b"".join(chunks).decode()
    assert process.returncode == expected.returncode
    assert got == getattr(expected, stream)
    assert other_text.decode() == getattr(expected, "stderr" if stream == "stdout" else "stdout")
