"""The output files that commands write, named by the user: standard output named as the output,
and a link whose target does not exist yet."""
import json
import os

import pytest

from cli_support import run_with_own_pid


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
    assert os.listdir(results / "store") == ["made.json"]
    json.loads((results / "store" / "made.json").read_text())
    assert os.listdir(results / "links") == ["out.json"]
