"""Writing a generated source file, or checking that the one in the tree is up to date."""

import sys


def write_or_check(path, data, check, script):
    """With `check`, returns 1 (and says so) when `path` does not hold `data`, else 0; without,
    writes `data` to `path` and returns None for the caller to report what it wrote."""
    if check:
        current = path.read_bytes() if path.exists() else b""
        if current != data:
            print(f"{path} is out of date; run scripts/{script}", file=sys.stderr)
            return 1
        return 0
    path.write_bytes(data)
    return None
