"""The benchmark files gen_trials makes: the same trials as JSON Lines or as one array in a layout.

    path = trial_file(gen, workdir, "analyze", 1000000, "minified")   # made when missing

Layouts: jsonl; the arrays trailing (one element a line, trailing commas), leading (one a line,
leading commas), aligned (one a line, all at one column, leading commas at the lines' starts),
minified (all on one line, as json.dump and JSON.stringify write it) and pretty (indented). The files stay in `workdir`, never in git.
"""
import os
import subprocess
import sys

ARRAY_LAYOUTS = ("trailing", "leading", "aligned", "minified", "pretty")


def trial_file(gen, workdir, stem, count, layout, more=()):
    """The path of `count` trials in `layout` under `workdir`, made by gen_trials when missing;
    `more` holds further options of gen_trials, which `stem` must tell apart."""
    if layout == "jsonl":
        path, make = os.path.join(workdir, f"{stem}_{count}.jsonl"), ["--format", "jsonl"]
    elif layout in ARRAY_LAYOUTS:
        # The trailing-comma array keeps the name it has always had.
        suffix = "" if layout == "trailing" else f"_{layout}"
        path = os.path.join(workdir, f"{stem}_{count}{suffix}.json")
        make = ["--format", "json", "--layout", layout]
    else:
        sys.exit(f"unknown layout {layout!r}")
    if not os.path.exists(path):
        # Benchmarks run side by side under ctest and may ask for the same file: each makes its
        # own and moves it into place whole, so none reads a file another is still writing.
        os.makedirs(workdir, exist_ok=True)
        part = f"{path}.{os.getpid()}.part"
        try:
            subprocess.run([gen, "--count", str(count), *make, *more, "--out", part], check=True,
                           stdout=subprocess.DEVNULL)
            os.replace(part, path)
        finally:
            if os.path.exists(part):
                os.remove(part)
    return path
