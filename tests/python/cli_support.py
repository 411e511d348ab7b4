"""What several test files share about the command as users run it."""
import shutil
import sysconfig

import pytest


def console_script():
    """The installed `quarvel` console script; the calling test is skipped where there is none."""
    path = shutil.which("quarvel", path=sysconfig.get_path("scripts"))
    if path is None:
        pytest.skip("the quarvel console script is not installed")
    return path
