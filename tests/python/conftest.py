import os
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

    Colour is off unless `color=True`; an `env` value of None removes that variable.
    """
    import shutil
    import subprocess
    import sysconfig

    script = shutil.which("quarvel", path=sysconfig.get_path("scripts"))
    if script is None:
        pytest.skip("the quarvel console script is not installed")

    def run(*arguments, cwd=None, env=None, color=False):
        environment = dict(os.environ)
        environment.pop("NO_COLOR", None)
        if not color:
            environment["NO_COLOR"] = "1"
        for name, value in (env or {}).items():
            if value is None:
                environment.pop(name, None)
            else:
                environment[name] = value
        return subprocess.run([script, *map(str, arguments)], capture_output=True, text=True,
                              env=environment, cwd=cwd, timeout=120)

    return run
