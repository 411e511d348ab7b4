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
