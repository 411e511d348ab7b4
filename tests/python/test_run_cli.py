"""run_cli and main: the command line in this process, and the console script."""
import contextlib
import io
import json
import os
import pathlib
import subprocess
import sys
import textwrap
import threading

import pytest

import quarvel

from cli_support import console_script

VERSION = "1.2642.0"
EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "eval-results.json"


@pytest.mark.parametrize(
    "argv, code, stream",
    [
        (["anything", "--version"], 0, "out"),
        (("ignored", "-V"), 0, "out"),
        (["x", "--help"], 0, "out"),
        ([], 2, "err"),
        (["quarvel"], 2, "err"),
        (["x", "no-such-command"], 2, "err"),
        (["x", "--no-color"], 2, "err"),
    ],
    ids=["version", "tuple-short-version", "help", "empty", "no-arguments", "unknown-command",
         "no-color-is-not-an-option"],
)
def test_exit_codes_and_output_on_the_process_descriptors(capfd, argv, code, stream):
    assert quarvel.run_cli(argv) == code
    out, err = capfd.readouterr()
    if stream == "out":
        assert out and not err
    else:
        assert err and not out


def test_version_and_help_name_the_program_quarvel(capfd):
    assert quarvel.run_cli(["/usr/bin/something-else", "--version"]) == 0
    out, _ = capfd.readouterr()
    assert VERSION in out and "something-else" not in out
    assert quarvel.run_cli(["python -m x", "--help"]) == 0
    out, _ = capfd.readouterr()
    assert "quarvel" in out and "python -m x" not in out


@pytest.mark.parametrize(
    "argv, message",
    [
        ("--version", "argument 'argv': a str cannot be taken as a list"),
        (["quarvel", 1], "argument 'argv': 'int' object cannot be converted to 'str'"),
        ({"quarvel"}, "argument 'argv': 'set' object cannot be converted to 'Sequence'"),
        ((a for a in ["q"]), "argument 'argv': 'generator' object cannot be converted to "
                             "'Sequence'"),
        (5, "argument 'argv': 'int' object cannot be converted to 'Sequence'"),
    ],
    ids=["str", "int-element", "set", "generator", "int"],
)
def test_wrong_argv_is_a_type_error_and_runs_nothing(capfd, argv, message):
    with pytest.raises(TypeError) as error:
        quarvel.run_cli(argv)
    assert str(error.value) == message
    assert capfd.readouterr() == ("", "")


def test_argv_is_read_not_changed(capfd):
    argv = ["python", "--version"]
    assert quarvel.run_cli(argv) == 0
    assert argv == ["python", "--version"]


@pytest.mark.parametrize("call", [lambda: quarvel.main(), lambda: quarvel.run_cli(),
                                  lambda: quarvel.run_cli(None),
                                  lambda: quarvel.run_cli(argv=None)],
                         ids=["main", "run_cli", "run_cli-None", "run_cli-keyword-None"])
def test_absent_argv_means_sys_argv(capfd, monkeypatch, call):
    monkeypatch.setattr(sys, "argv", ["/some/script", "--version"])
    assert call() == 0
    assert VERSION in capfd.readouterr().out
    assert sys.argv == ["/some/script", "--version"]
    monkeypatch.setattr(sys, "argv", ["/some/script", "bogus"])
    assert call() == 2


@pytest.mark.parametrize(
    "value, exception, message",
    [
        (5, TypeError, "'int' object cannot be converted to 'Sequence'"),
        (["q", b"x"], TypeError, "'bytes' object cannot be converted to 'str'"),
        ("q --version", TypeError, "a str cannot be taken as a list"),
    ],
    ids=["int", "bytes-element", "str"],
)
def test_bad_sys_argv_raises_without_prefix(capfd, monkeypatch, value, exception, message):
    monkeypatch.setattr(sys, "argv", value)
    with pytest.raises(exception) as error:
        quarvel.main()
    assert str(error.value) == message
    assert capfd.readouterr() == ("", "")


def test_missing_sys_argv_raises_the_interpreter_error(monkeypatch):
    monkeypatch.delattr(sys, "argv")
    with pytest.raises(AttributeError):
        quarvel.run_cli()


def test_python_level_redirection_does_not_capture_the_command(capfd):
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer), contextlib.redirect_stderr(buffer):
        assert quarvel.run_cli(["q", "--version"]) == 0
    assert buffer.getvalue() == ""
    assert VERSION in capfd.readouterr().out


def test_two_threads_run_commands_at_once(capfd):
    barrier = threading.Barrier(2)
    results = {}

    def run(name, argv):
        barrier.wait()
        results[name] = quarvel.run_cli(argv)

    threads = [threading.Thread(target=run, args=("version", ["q", "--version"])),
               threading.Thread(target=run, args=("unknown", ["q", "bogus"]))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=60)
    assert results == {"version": 0, "unknown": 2}
    out, err = capfd.readouterr()
    assert VERSION in out and err


def test_the_interpreter_lock_is_released_while_the_command_runs(tmp_path):
    # The command blocks reading a FIFO that only this process's main thread writes: with the
    # lock held during the command, neither side could go on. Run apart so a hang cannot stall
    # the suite.
    fifo = tmp_path / "trials.json"
    os.mkfifo(fifo)
    script = textwrap.dedent(f"""
        import errno, os, threading, time
        import quarvel
        result = {{}}
        worker = threading.Thread(
            target=lambda: result.update(code=quarvel.run_cli(["q", "analyze", {str(fifo)!r}])))
        worker.start()
        while True:  # this loop needs the interpreter lock while the command runs
            try:
                fd = os.open({str(fifo)!r}, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError as error:
                if error.errno != errno.ENXIO or not worker.is_alive():
                    raise
                time.sleep(0.01)
        os.write(fd, b"[]")
        os.close(fd)
        worker.join()
        print("finished", type(result["code"]).__name__)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=60)
    assert done.stdout.strip() == "finished int", done.stderr


@pytest.mark.parametrize(
    "arguments, code, out_has, err_has",
    [
        (["--version"], 0, VERSION, None),
        ([], 2, None, "Usage"),
        (["bogus"], 2, None, "bogus"),
    ],
    ids=["version", "no-arguments", "unknown-command"],
)
def test_console_script(arguments, code, out_has, err_has):
    done = subprocess.run([console_script(), *arguments], capture_output=True, text=True,
                          timeout=60)
    assert done.returncode == code, done.stderr
    if out_has is not None:
        assert out_has in done.stdout and done.stderr == ""
    if err_has is not None:
        assert err_has in done.stderr and done.stdout == ""


# --- Nothing escapes, a failed write is a failure -----------------------------------------------

NO_COLOR = {**os.environ, "NO_COLOR": "1"}


def run_limited(arguments, address_space_bytes, **options):
    """The console script in a child whose address space is limited, as `ulimit -v` does."""
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (address_space_bytes, address_space_bytes))

    return subprocess.run([console_script(), *arguments], capture_output=True, preexec_fn=limit,
                          timeout=120, **options)


def test_running_out_of_memory_is_an_error_line_not_a_traceback():
    # /dev/zero never ends: the read grows until no memory is left.
    done = run_limited(["analyze", "/dev/zero"], 1 << 30, env=NO_COLOR)
    assert (done.returncode, done.stdout, done.stderr) == (1, b"", b"Error: out of memory\n")


def test_run_cli_returns_out_of_memory_as_an_exit_code():
    script = textwrap.dedent("""
        import resource, quarvel
        resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))
        print("code", quarvel.run_cli(["q", "analyze", "/dev/zero"]), flush=True)
    """)
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                          timeout=120, env=NO_COLOR)
    assert (done.stdout, done.stderr) == ("code 1\n", "Error: out of memory\n")


def test_main_passes_arguments_as_their_bytes():
    # A Latin-1 file name is no UTF-8: the parser's usage error, not an encoding traceback.
    done = subprocess.run([console_script(), "analyze", b"\xff.json"], capture_output=True,
                          timeout=60)
    assert done.returncode == 2
    assert b"invalid UTF-8 was detected in one or more arguments" in done.stderr
    assert b"Traceback" not in done.stderr
    # A UTF-8 name that is not valid text for the interpreter's locale still arrives whole.
    done = subprocess.run([console_script(), "analyze", "caf\u00e9-missing.json".encode()],
                          capture_output=True, timeout=60, env={**os.environ, "LC_ALL": "C"})
    assert done.returncode == 1
    assert "caf\u00e9-missing.json".encode() in done.stderr


def test_main_undoes_the_interpreters_escapes_and_run_cli_keeps_its_list(capfd, monkeypatch):
    monkeypatch.setattr(sys, "argv", ["quarvel", "analyze", os.fsdecode(b"\xff.json")])
    assert quarvel.main() == 2
    assert "invalid UTF-8" in capfd.readouterr().err
    with pytest.raises(UnicodeEncodeError):
        quarvel.run_cli(["quarvel", "analyze", os.fsdecode(b"\xff.json")])


@pytest.mark.parametrize("arguments", [["--version"], ["--help"],
                                       ["analyze", str(EXAMPLE), "--json"],
                                       ["analyze", str(EXAMPLE)]],
                         ids=["version", "help", "json", "report"])
def test_a_full_disk_fails_the_run(arguments):
    with open("/dev/full", "wb") as full:
        done = subprocess.run([console_script(), *arguments], stdout=full, stderr=subprocess.PIPE,
                              text=True, timeout=60, env=NO_COLOR)
    assert (done.returncode, done.stderr) == (
        1, "Error: could not write the output: No space left on device\n")


def test_a_closed_standard_output_fails_the_run():
    done = subprocess.run([console_script(), "--version"], stderr=subprocess.PIPE, text=True,
                          preexec_fn=lambda: os.close(1), timeout=60, env=NO_COLOR)
    assert done.returncode == 1
    assert done.stderr == "Error: could not write the output: Bad file descriptor\n"


def test_a_reader_that_stops_early_ends_the_run_quietly(tmp_path):
    # Output far larger than a pipe holds: `quarvel analyze big.json | head -c 100`.
    big = tmp_path / "big.json"
    big.write_text(json.dumps([
        {"configId": f"c{k}", "costUsd": 1 + k % 7, "passed": k % 3 != 0} for k in range(3000)]))
    child = subprocess.Popen([console_script(), "analyze", str(big), "--json"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert child.stdout.read(100).startswith(b"{")
    child.stdout.close()
    stderr = child.stderr.read()
    assert child.wait(timeout=120) == 1
    assert stderr == b""
