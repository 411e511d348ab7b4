import os
import stat
import sys

import pytest

import quarvel


@pytest.fixture(scope="session", autouse=True)
def installed_module():
    """The tests run against the installed abi3 module, never a build tree."""
    path = quarvel.__file__
    assert path.endswith(".abi3.so"), path
    assert "site-packages" in path, path
    assert os.path.realpath(path).startswith(os.path.realpath(sys.prefix)), (path, sys.prefix)
    return path


@pytest.fixture
def quarvel_cli():
    """Runs the installed `quarvel` console script as a user does and returns the finished process.

        done = quarvel_cli("pricing", "--json", cwd=tmp_path, env={"QUARVEL_HOME": home})

    Colour is off unless `color=True`; an `env` value of None removes that variable. Standard
    output is captured unless `stdout` is a file for it, as a shell's redirection gives.
    """
    import shutil
    import subprocess
    import sysconfig

    script = shutil.which("quarvel", path=sysconfig.get_path("scripts"))
    if script is None:
        pytest.skip("the quarvel console script is not installed")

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
