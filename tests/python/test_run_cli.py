"""run_cli and main: the command line in this process, and the console script."""
import contextlib
import io
import os
import shutil
import subprocess
import sys
import sysconfig
import textwrap
import threading

import pytest

import quarvel

VERSION = "1.2642.0"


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


def console_script():
    path = shutil.which("quarvel", path=sysconfig.get_path("scripts"))
    if path is None:
        pytest.skip("the quarvel console script is not installed")
    return path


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
