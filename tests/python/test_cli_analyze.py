"""`quarvel analyze` through the installed console script, as a user runs it."""
import json
import os
import pathlib
import subprocess

import pytest

from cli_support import (NO_TRIAL_FILE_IDS, NO_TRIAL_FILES, UNKNOWN_COLUMNS, WIDE_ENCODING_IDS,
                         WIDE_ENCODINGS, console_script)

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "examples" / "eval-results.json"
ZERO_TRIALS = "Error: Input file yielded 0 evaluation trials. Check file format or contents.\n"


def run(*arguments, color=False, cwd=None):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    if not color:
        env["NO_COLOR"] = "1"
    return subprocess.run([console_script(), *map(str, arguments)], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=120)


def trial(config, index, passed, cost, **extra):
    return {"trialId": f"{config}-{index}", "taskId": f"t{index}", "configId": config,
            "configName": config.title(), "model": f"{config}-model", "provider": "acme",
            "costUsd": cost, "passed": passed, "promptTokens": 1000, "completionTokens": 500,
            **extra}


def cheap_and_strong(path, cheap_cost, strong_cost):
    """Five trials each: "cheap" passes four at `cheap_cost`, "strong" all five at `strong_cost`."""
    trials = [trial("cheap", i, i < 4, cheap_cost) for i in range(5)]
    trials += [trial("strong", i, True, strong_cost) for i in range(5)]
    path.write_text(json.dumps(trials))
    return path


@pytest.fixture
def two_configs(tmp_path):
    return cheap_and_strong(tmp_path / "results.json", 0.001, 0.01)


def test_example_file_has_a_sweet_spot():
    done = run("analyze", EXAMPLE)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ""
    assert "                Quarvel Analysis Report               \n" in done.stdout
    assert "🌟 Recommended Sweet Spot: Lumen Standard at $" in done.stdout
    assert "\x1b[" not in done.stdout


def test_colour_is_on_unless_no_color_is_set():
    done = run("analyze", EXAMPLE, color=True)
    assert done.returncode == 0
    assert "\x1b[1m" in done.stdout


def test_json_document(two_configs):
    done = run("analyze", two_configs, "--json")
    assert done.returncode == 0, done.stderr
    assert done.stdout.endswith("}\n")
    doc = json.loads(done.stdout)
    keys = [k for k in doc if k not in ("sweetSpot", "kneePoint")]
    assert keys == ["frontier", "allConfigurations", "recommendations", "summary"]
    assert [m["configId"] for m in doc["allConfigurations"]] == ["cheap", "strong"]
    assert doc["summary"]["totalConfigurationsEvaluated"] == 2


def test_reprice_note_precedes_the_json(two_configs, tmp_path):
    rates = tmp_path / "rates.json"
    rates.write_text(json.dumps([{"provider": "acme", "model": "cheap-model",
                                  "promptUsdPerMillion": 1, "completionUsdPerMillion": 2}]))
    done = run("analyze", two_configs, "--reprice", "--pricing-file", rates, "--json")
    assert done.returncode == 0, done.stderr
    note, _, document = done.stdout.partition("\n")
    assert note == "Re-priced 5/10 trials using catalog rates."
    doc = json.loads(document)
    cheap = doc["allConfigurations"][0]
    assert cheap["configId"] == "cheap"
    assert cheap["avgCostPerTaskUsd"] == pytest.approx(0.002)


def test_a_configuration_without_a_cost_is_never_the_sweet_spot(two_configs, tmp_path):
    # A rate written as text reads as no rate: "cheap" reprices to NaN, which compares with
    # nothing, so it cannot be shown to be the cheapest configuration meeting the SLA.
    rates = tmp_path / "rates.json"
    rates.write_text(json.dumps([{"provider": "acme", "model": "cheap-model",
                                  "promptUsdPerMillion": "2.5", "completionUsdPerMillion": 2}]))
    report = run("analyze", two_configs, "--reprice", "--pricing-file", rates)
    assert report.returncode == 0, report.stderr
    assert ("\n🌟 Recommended Sweet Spot: Strong at $0.0100/successful task (100.0% accuracy)\n"
            in report.stdout)
    assert "NaN/successful task" not in report.stdout
    done = run("analyze", two_configs, "--reprice", "--pricing-file", rates, "--json")
    doc = json.loads(done.stdout.partition("\n")[2])
    assert doc["allConfigurations"][0]["costPerSuccessfulTaskUsd"] is None
    assert doc["sweetSpot"]["configId"] == "strong"
    assert [(r["type"], r["suggestedConfigId"]) for r in doc["recommendations"]
            if r["type"] == "SWEET_SPOT"] == [("SWEET_SPOT", "strong")]


def text_rate_options(tmp_path, model):
    """Options that reprice with a pricing file whose prompt rate for `model` is written as text:
    it reads as no rate, so that model's trials reprice to NaN."""
    rates = tmp_path / "text-rate.json"
    rates.write_text(json.dumps([{"provider": "acme", "model": model,
                                  "promptUsdPerMillion": "2.5", "completionUsdPerMillion": 2}]))
    return ["--reprice", "--pricing-file", rates]


def test_a_configuration_without_a_cost_is_never_cheapest_nor_within_a_ceiling(two_configs,
                                                                               tmp_path):
    # "cheap", listed first, reprices to NaN: it shows as no cost, is neither the lowest-cost nor
    # the maximum-yield configuration, and a ceiling excludes it as it does "strong" above it.
    options = text_rate_options(tmp_path, "cheap-model")
    report = run("analyze", two_configs, *options)
    assert report.returncode == 0, report.stderr
    assert ("\nCheap                   80.0%      38% min     no cost    no cost       ✔ OPTIMAL\n"
            in report.stdout)
    doc = json.loads(run("analyze", two_configs, *options, "--json").stdout.partition("\n")[2])
    summary = doc["summary"]
    assert (summary["lowestCostConfig"]["configId"], summary["maximumYieldConfig"]["configId"]) == (
        "strong", "strong")

    done = run("analyze", two_configs, *options, "--max-cost", "0.001", "--json")
    doc = json.loads(done.stdout.partition("\n")[2])
    assert [(m["configId"], m["dominanceStatus"], m.get("dominatedBy"))
            for m in doc["allConfigurations"]] == [
        ("cheap", "DOMINATED", ["BUDGET_CEILING_EXCEEDED"]),
        ("strong", "DOMINATED", ["BUDGET_CEILING_EXCEEDED"])]


def test_a_configuration_without_a_cost_that_never_passed_is_not_free(tmp_path):
    # Both never pass; "free" reprices to NaN. Its cost per success is no number (not the $0 of
    # a configuration that costs nothing), so it dominates nothing and is suggested by nothing.
    path = tmp_path / "failed.json"
    path.write_text(json.dumps([trial(config, i, False, 0.01) for config in ("free", "paid")
                                for i in range(10)]))
    options = text_rate_options(tmp_path, "free-model")
    report = run("analyze", path, *options)
    assert report.returncode == 0, report.stderr
    assert ("\nFree                    0.0%       0% min      no cost    no cost       ✔ OPTIMAL\n"
            "Paid                    0.0%       0% min      $0.0100    $Infinity     ✔ OPTIMAL\n"
            in report.stdout)
    assert "[ELIMINATE]" not in report.stdout

    doc = json.loads(run("analyze", path, *options, "--json").stdout.partition("\n")[2])
    free, paid = doc["allConfigurations"]
    assert free["costPerSuccessfulTaskUsd"] is None
    assert (free["dominanceStatus"], paid["dominanceStatus"]) == ("OPTIMAL", "OPTIMAL")
    assert all(r["suggestedConfigId"] != "free" for r in doc["recommendations"])
    summary = doc["summary"]
    assert (summary["lowestCostConfig"]["configId"], summary["maximumYieldConfig"]["configId"]) == (
        "paid", "paid")


def test_a_step_model_without_a_cost_is_never_the_sweet_spot_nor_routed(tmp_path):
    # "A" calls m-a, whose rate is written as text and so reads as no rate: its repriced steps
    # cost NaN, which compares with nothing. "B" calls a model of the built-in catalog.
    def trials(config, model, provider):
        calls = [{"step": step, "model": model, "provider": provider, "promptTokens": 100,
                  "completionTokens": 100, "costUsd": 0.005} for step in ("plan", "act")]
        return [{"configId": config, "passed": True, "costUsd": 0.01, "taskId": f"t{k}",
                 "steps": calls} for k in range(30)]
    path = tmp_path / "steps.json"
    path.write_text(json.dumps(trials("A", "m-a", "acme") + trials("B", "gpt-5-mini", "openai")))
    rates = tmp_path / "rates.json"
    rates.write_text(json.dumps([{"model": "m-a", "provider": "acme",
                                  "promptUsdPerMillion": "2.5", "completionUsdPerMillion": 10}]))
    options = ["--reprice", "--pricing-file", rates, "--by-step"]
    report = run("analyze", path, *options)
    assert report.returncode == 0, report.stderr
    assert "  * m-a                    $NaN/call  [OPTIMAL]\n" in report.stdout
    assert report.stdout.count("  * gpt-5-mini             $0.0002/call  [OPTIMAL — SWEET SPOT]\n") == 2
    assert "  * plan:            -> gpt-5-mini\n  * act:             -> gpt-5-mini\n" in report.stdout
    assert "\n  Estimated Composite Cost: $0.0005/task\n" in report.stdout
    assert "  plan                m-a                     NaN%        $NaN        $NaN\n" in report.stdout

    done = run("analyze", path, *options, "--json")
    doc = json.loads(done.stdout.partition("\n")[2])["stepAnalysis"]
    for step in doc["stepFrontiers"]:
        assert [m["model"] for m in step["models"]] == ["m-a", "gpt-5-mini"]
        assert step["sweetSpot"] == 1
    routing = doc["compoundRouting"]
    assert routing["stepAssignments"] == {"plan": "gpt-5-mini", "act": "gpt-5-mini"}
    assert routing["estimatedCostPerTaskUsd"] == pytest.approx(0.00045)
    assert routing["monolithicBaselineModel"] == "gpt-5-mini"


@pytest.mark.parametrize("with_steps", [False, True], ids=["no-steps", "steps"])
def test_by_step(tmp_path, with_steps):
    steps = [{"step": "plan", "model": "big", "costUsd": 0.002},
             {"step": "act", "model": "small", "costUsd": 0.001}]
    trials = [trial("agent", i, i % 2 == 0, 0.003, **({"steps": steps} if with_steps else {}))
              for i in range(4)]
    path = tmp_path / "agent.json"
    path.write_text(json.dumps(trials))
    report = run("analyze", path, "--by-step")
    assert report.returncode == 0
    if with_steps:
        assert report.stderr == ""
        assert "Step Cost Decomposition Report" in report.stdout
    else:
        assert report.stderr == "\n⚠️ No step decomposition data found (trials carry no 'steps' array).\n"
    doc = json.loads(run("analyze", path, "--by-step", "--json").stdout)
    assert list(doc)[-2:] == ["stepDecomposition", "stepAnalysis"]
    assert len(doc["stepDecomposition"]) == (1 if with_steps else 0)


@pytest.mark.parametrize(
    "content, arguments, code, err_start",
    [
        ("[]", [], 1, ZERO_TRIALS),
        ("[]", ["--reprice", "--json"], 1, ZERO_TRIALS),
        ('{"trials": [{"configId": "a" "passed": true}]}', [], 1,
         "Failed to analyze file: Invalid JSON: "),
        (None, [], 1, "Error: File not found: "),
        ("[]", ["--min-acc", "abc"], 2,
         "error: invalid value 'abc' for '--min-acc <number>': \"abc\" is not a number"),
        ("[]", ["--no-color"], 2, "error: unexpected argument '--no-color' found"),
    ],
    ids=["zero-trials", "zero-trials-before-repricing", "unparsable", "missing", "bad-number",
         "no-color-argument"],
)
def test_failures(tmp_path, content, arguments, code, err_start):
    path = tmp_path / "input.json"
    if content is not None:
        path.write_text(content)
    done = run("analyze", path, *arguments)
    assert done.returncode == code
    assert done.stdout == ""
    assert done.stderr.startswith(err_start), done.stderr


# A table whose first header opens with a bracket is read as a table when its header names a
# known column and has a header's shape (the bracket closed within the first field), whatever the
# bracket holds (a JSON value too), in a file named .csv or .json alike.
@pytest.mark.parametrize("suffix", [".csv", ".json"])
@pytest.mark.parametrize("text, configs", [
    ("[model],passed,cost_usd\ngpt-4o,yes,0.01\nhaiku,no,0.002\n", ["gpt-4o", "haiku"]),
    ("{model},passed,cost_usd\ngpt-4o,yes,0.01\n", ["gpt-4o"]),
    ("[openai:gpt-4.1-mini] Say hi,model,passed\nhello,gpt-4o,yes\n", ["gpt-4o"]),
    ("[openai:gpt-4.1-mini] Say hi,passed\nhello,yes\n", ["model"]),
    ("[test] Say hi,model,passed\nhello,gpt-4o,yes\n", ["gpt-4o"]),
    ("[2024-06-01 run],model,passed\nhello,haiku,no\n", ["haiku"]),
    ("[1],model,passed\nx,gpt-4o,yes\n", ["gpt-4o"]),
    ("[true],model,passed\nx,gpt-4o,yes\n", ["gpt-4o"]),
    ("[],model,passed\nx,gpt-4o,yes\n", ["gpt-4o"]),
    ("{},model,passed\nx,gpt-4o,yes\n", ["gpt-4o"]),
    ("[model] name,passed,cost_usd\ngpt-4o,yes,0.01\n", ["gpt-4o"]),
], ids=["bracketed-header", "braced-header", "prompt-label", "prompt-label-and-passed", "label-opening-as-true",
        "label-opening-as-a-number", "header-1", "header-true", "header-empty-array",
        "header-empty-object", "bracketed-header-and-a-name"])
def test_a_table_whose_first_header_opens_with_a_bracket(tmp_path, text, configs, suffix):
    path = tmp_path / ("t" + suffix)
    path.write_text(text)
    shown = run("analyze", path)
    assert (shown.returncode, shown.stderr) == (0, ""), shown.stderr
    assert all(config in shown.stdout for config in configs)
    done = run("analyze", path, "--json")
    assert (done.returncode, done.stderr) == (0, ""), done.stderr
    report = json.loads(done.stdout)
    assert sorted(c["configId"] for c in report["allConfigurations"]) == configs


JSON_LINES_HINT = (" (the text holds one JSON value a line; a file named .jsonl is read a line "
                   "at a time)")


# Broken JSON whose first line names a known column among other punctuation is no table: its
# failure stands with its place, in a file named .json or .csv alike.
@pytest.mark.parametrize("suffix", [".json", ".csv"])
@pytest.mark.parametrize("text, failure", [
    ("[ // model, passed, cost per trial\n  {configId: 'a', passed: true},\n"
     "  {configId: 'b', passed: false}\n]\n", "expected value at line 1 column 3"),
    ("[['model', 'passed', 'cost_usd'],\n ['gpt-4o', True, 0.01],\n ['haiku', False, 0.002]]\n",
     "expected value at line 1 column 3"),
    ('[1718000000, "success", "gpt-4o", 0.012]\n[1718000001, "fail", "gpt-4o", 0.01]\n',
     "trailing characters at line 2 column 1" + JSON_LINES_HINT),
    ('[[1, "model", true, 0.01],\n[', "EOF while parsing a list at line 2 column 2"),
    ('// model, passed, cost_usd\n[\n  {"configId": "a", "passed": true, "costUsd": 0.01},\n'
     '  {"configId": "b", "passed": false, "costUsd": 0.02}\n]\n',
     "expected value at line 1 column 1"),
    ('/* model, passed */ [\n  {"configId": "a", "passed": true}\n]\n',
     "expected value at line 1 column 1"),
], ids=["a comment on the first line", "a Python literal of rows", "JSON Lines of arrays",
        "an array of arrays cut short", "a line comment opening the text",
        "a block comment opening the text"])
def test_broken_json_that_names_a_column_is_no_table(tmp_path, text, failure, suffix):
    path = tmp_path / ("t" + suffix)
    path.write_text(text)
    done = run("analyze", path)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Failed to analyze file: Invalid JSON: {failure}\n"


def json_lines_text(count=60, newline="\n"):
    return newline.join(json.dumps(trial("model", i, i % 2 == 0, 0.01)) for i in range(count))


def truncated_pretty_array():
    """A pretty array cut at a line start inside an element, about three quarters in, as an
    evaluation killed while writing leaves it; and the number of the line after the cut."""
    text = json.dumps([trial("model", i, True, 0.01) for i in range(400)], indent=2)
    cut = text.rfind("\n", 0, text.index('"costUsd"', len(text) * 3 // 4)) + 1
    return text[:cut], text[:cut].count("\n") + 1


def cut_json_lines(newline):
    """Sixty trial lines whose fiftieth is cut short after a key; and that line's length."""
    lines = json_lines_text(newline="\n").split("\n")
    lines[49] = lines[49][:lines[49].index('"passed": ') + len('"passed": ')]
    return newline.join(lines) + newline, len(lines[49])


# Text that opens as JSON and does not parse is refused with the JSON failure and its place,
# never read as a table; a JSON Lines file gives the place of its failing line in the file.
@pytest.mark.parametrize("case", ["json-lines-named-json", "truncated-array", "cut-jsonl-line",
                                  "cut-jsonl-line-crlf"])
def test_broken_json_fails_with_its_place(tmp_path, case):
    if case == "json-lines-named-json":
        name, text = "results.json", json_lines_text() + "\n"
        failure = "Invalid JSON: trailing characters at line 2 column 1" + JSON_LINES_HINT
    elif case == "truncated-array":
        (text, line), name = truncated_pretty_array(), "truncated.json"
        failure = f"Invalid JSON: EOF while parsing an object at line {line} column 1"
    else:
        (text, length), name = cut_json_lines("\r\n" if case.endswith("crlf") else "\n"), "r.jsonl"
        failure = f"Invalid JSON: expected value at line 50 column {length + 1}"
    path = tmp_path / name
    path.write_bytes(text.encode())
    done = run("analyze", path)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Failed to analyze file: {failure}\n"


# Every command that loads trials, loading results.json, and what its failure opens with.
LOADING_COMMANDS = [
    (["analyze", "results.json"], "Failed to analyze file: "),
    (["ci", "results.json", "--min-acc", "0"], "Could not read results.json: "),
    (["gate", "results.json", "--config", "model"], "Failed to evaluate gate: "),
    (["prune-suite", "results.json"], "Error loading evaluation files: "),
    (["watch", "run.jsonl", "--reference", "results.json"],
     "Error: Could not read reference results.json: "),
    (["baseline", "save", "results.json"], "Baseline save failed: "),
]
LOADING_COMMAND_IDS = ["analyze", "ci", "gate", "prune-suite", "watch-reference", "baseline-save"]


# Every command that loads trials refuses JSON Lines in a .json file with the same failure.
@pytest.mark.parametrize("arguments, prefix", LOADING_COMMANDS, ids=LOADING_COMMAND_IDS)
def test_every_command_refuses_json_lines_named_json(tmp_path, arguments, prefix):
    (tmp_path / "results.json").write_text(json_lines_text(count=3) + "\n")
    (tmp_path / "run.jsonl").write_text(json_lines_text(count=1) + "\n")
    done = run(*arguments, cwd=tmp_path)
    assert done.returncode == 1
    assert done.stderr.endswith(
        f"{prefix}Invalid JSON: trailing characters at line 2 column 1{JSON_LINES_HINT}\n"), \
        done.stderr


# Broken JSON whose first line, read as a table's header, would name a known column ("model": ""
# normalises to "model") fails as JSON in every command, never as a table of made-up trials.
BROKEN_JSON_NAMING_A_COLUMN = [
    ('{"trialId": "t1", "model": ""}\n{"trialId": "t2", "model": "gpt-4o"}\n',
     "Invalid JSON: trailing characters at line 2 column 1" + JSON_LINES_HINT),
    ('{"configId": "通义千问", "passed": true}\n{"configId": "b", "passed": true}\n',
     "Invalid JSON: trailing characters at line 2 column 1" + JSON_LINES_HINT),
    ('[{"trialId": "t1", "prompt": "", "passed": true},\n{"trialId": "t2", "passed": true},\n]\n',
     "Invalid JSON: trailing comma at line 3 column 1"),
    ('{"config": {\n "threshold": 0.5,\n},\n"trials": [{"trialId": "t1", "passed": true}]}\n',
     "Invalid JSON: trailing comma at line 3 column 1"),
]


@pytest.mark.parametrize("arguments, prefix", LOADING_COMMANDS, ids=LOADING_COMMAND_IDS)
@pytest.mark.parametrize("text, failure", BROKEN_JSON_NAMING_A_COLUMN,
                         ids=["json-lines", "wide-value", "trailing-comma", "nested-comma"])
def test_every_command_refuses_broken_json_that_names_a_column(tmp_path, arguments, prefix,
                                                               text, failure):
    (tmp_path / "results.json").write_text(text, encoding="utf-8")
    (tmp_path / "run.jsonl").write_text(json_lines_text(count=1) + "\n")
    done = run(*arguments, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, ""), done.stdout
    assert done.stderr.endswith(f"{prefix}{failure}\n"), done.stderr


# A file in UTF-16 or UTF-32 (its commas and line feeds once made a table of one "model") is
# refused by every command that loads trials, naming its encoding.
@pytest.mark.parametrize("arguments, prefix", LOADING_COMMANDS, ids=LOADING_COMMAND_IDS)
@pytest.mark.parametrize("codec, mark, encoding", WIDE_ENCODINGS, ids=WIDE_ENCODING_IDS)
def test_every_command_refuses_utf16_and_utf32_files(tmp_path, arguments, prefix, codec, mark,
                                                     encoding):
    rows = "model,passed,cost_usd\r\ngpt-4o,yes,0.01\r\n"
    (tmp_path / "results.json").write_bytes(mark + rows.encode(codec))
    (tmp_path / "run.jsonl").write_text(json_lines_text(count=1) + "\n")
    done = run(*arguments, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr.endswith(
        f"{prefix}the file is {encoding} text; save it as UTF-8\n"), done.stderr


# A file that holds no trial (each of these was once a table of "model" trials at 0% and $0,
# exit 0) is refused, detected or given as CSV: as CSV, JSON names no known column.
@pytest.mark.parametrize("csv", [False, True], ids=["detected", "format-csv"])
@pytest.mark.parametrize("name, content, message, read", NO_TRIAL_FILES, ids=NO_TRIAL_FILE_IDS)
def test_analyze_refuses_a_file_that_holds_no_trial(tmp_path, name, content, message, read, csv):
    path = tmp_path / "results.json"
    path.write_bytes(content)
    if csv and message.startswith("Invalid JSON: "):
        message = UNKNOWN_COLUMNS
    done = run("analyze", path, *(["--format", "csv"] if csv else []))
    assert (done.returncode, done.stdout) == (1, "")
    assert done.stderr == f"Failed to analyze file: {message}\n"


# Every command that loads trials refuses them alike, one of each kind; `ci --min-acc 0` and
# `baseline save` no longer pass or store made-up trials.
EACH_KIND = ["json-comment", "semicolons", "utf16-without-mark", "utf8-mark-then-utf16-mark"]


@pytest.mark.parametrize("arguments, prefix", LOADING_COMMANDS, ids=LOADING_COMMAND_IDS)
@pytest.mark.parametrize("name, content, message, read",
                         [row for row in NO_TRIAL_FILES if row[0] in EACH_KIND], ids=EACH_KIND)
def test_every_command_refuses_a_file_that_holds_no_trial(tmp_path, arguments, prefix, name,
                                                          content, message, read):
    (tmp_path / "results.json").write_bytes(content)
    (tmp_path / "run.jsonl").write_text(json_lines_text(count=1) + "\n")
    done = run(*arguments, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, ""), done.stdout
    assert done.stderr.endswith(f"{prefix}{message}\n"), done.stderr


# The command line before any handler runs, row by row: each outcome's exit code and stream (the
# other stream stays empty) and a text that names what went wrong.
@pytest.mark.parametrize(
    "arguments, code, stream, fragment",
    [
        ([], 2, "err", "Usage: quarvel <COMMAND>"),
        (["-h"], 0, "out", "Quarvel: AI Cost-per-Successful-Task FinOps & Pareto Frontier Optimizer"),
        (["--help"], 0, "out", "Exit codes: 0 pass, 1 gate failed or error, 2 usage error, "
                               "3 watch stopped the run early, 130 interrupted (Ctrl-C)."),
        (["help", "analyze"], 0, "out", "Usage: quarvel analyze [OPTIONS] <files>..."),
        (["help", "-h"], 0, "out", "Usage: quarvel help [COMMAND]..."),
        (["pricing-gpu", "-h"], 0, "out", "Usage: quarvel pricing:gpu [OPTIONS]"),
        (["baseline"], 2, "err", "Usage: quarvel baseline <COMMAND>"),
        (["analyse", "x.json"], 2, "err", "error: unrecognized subcommand 'analyse'"),
        (["analyze", "x.json", "-V"], 2, "err", "error: unexpected argument '-V' found"),
        (["analyze", "x.json", "--min-acc"], 2, "err",
         "error: a value is required for '--min-acc <number>' but none was supplied"),
        (["prune-suite", "a.json", "--min-pass", "abc"], 2, "err",
         "error: invalid value 'abc' for '--min-pass <number>': \"abc\" is not a number\n"),
        (["gate", "a.json"], 2, "err",
         "error: the following required arguments were not provided:\n  --config <id>\n"),
        (["analyze", "x.json", "--json", "--json"], 2, "err",
         "error: the argument '--json' cannot be used multiple times"),
    ],
    ids=["no-arguments", "short-help", "long-help", "help-subcommand", "help-of-help", "alias",
         "baseline-alone", "misspelt", "version-after-subcommand", "missing-value", "bad-value",
         "missing-required", "twice"],
)
def test_parser_outcomes(arguments, code, stream, fragment):
    done = run(*arguments)
    text, other = (done.stdout, done.stderr) if stream == "out" else (done.stderr, done.stdout)
    assert done.returncode == code
    assert other == ""
    assert fragment in text, text


def test_version():
    for flag in ("--version", "-V"):
        done = run(flag)
        assert (done.returncode, done.stdout, done.stderr) == (0, "quarvel 1.2642.0\n", "")


@pytest.fixture
def exact_costs(tmp_path):
    # Costs that are exact in binary, so every cell below is known to the last digit.
    return cheap_and_strong(tmp_path / "exact.json", 0.25, 0.5)


def test_report_table_and_summary_byte_for_byte(exact_costs):
    done = run("analyze", exact_costs)
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(
        "\n" + "=" * 54 + "\n"
        + " " * 16 + "Quarvel Analysis Report" + " " * 15 + "\n"
        + "=" * 54 + "\n\n"
        "Config / Model          Success %  95% Wilson  Avg Cost   Cost/Success  Status\n"
        + "-" * 80 + "\n"
        "Cheap                   80.0%      38% min     $0.2500    $0.3125       ✔ OPTIMAL\n"
        "Strong                  100.0%     57% min     $0.5000    $0.5000       ✔ OPTIMAL\n"
        "\n"
        "Summary:\n"
        "- Evaluated: 2 configurations\n"
        "- Frontier: 2 optimal (0 dominated)\n"
        "\n"
        "🌟 Recommended Sweet Spot: Cheap at $0.3125/successful task (80.0% accuracy)\n"
        "\n"
        "Failure Taxonomy Dissection:\n"
        "- Cheap: UNKNOWN: 1\n"), done.stdout
    assert done.stdout.endswith("\n\n")


@pytest.mark.parametrize("no_color", [None, ""], ids=["unset", "empty"])
def test_report_colours(exact_costs, no_color):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    if no_color is not None:
        env["NO_COLOR"] = no_color
    done = subprocess.run([console_script(), "analyze", str(exact_costs)], capture_output=True,
                          text=True, env=env, timeout=120)
    assert done.returncode == 0, done.stderr
    bold, cyan, green = ("\x1b[1m", "\x1b[22m"), ("\x1b[36m", "\x1b[39m"), ("\x1b[32m", "\x1b[39m")
    rule = "=" * 54
    title = " " * 16 + "Quarvel Analysis Report" + " " * 15
    lines = done.stdout.split("\n")
    assert "\n".join(lines[:7]) == (
        bold[0] + "\n" + rule + bold[1] + "\n"
        + bold[0] + cyan[0] + title + cyan[1] + bold[1] + "\n"
        + bold[0] + rule + "\n" + bold[1] + "\n"
        + "\x1b[90mConfig / Model          Success %  95% Wilson  Avg Cost   Cost/Success  Status\x1b[39m\n"
        + "-" * 80)
    assert lines[7].endswith("$0.3125       " + green[0] + "✔ OPTIMAL" + green[1])
    assert "- Frontier: " + green[0] + "2 optimal" + green[1] + " (0 dominated)" in lines
    assert (bold[0] + "\n🌟 \x1b[35mRecommended Sweet Spot\x1b[39m: " + cyan[0] + "Cheap" + cyan[1]
            + " at $0.3125/successful task (80.0% accuracy)" + bold[1]) in done.stdout


# --- Hostile and unlucky inputs ------------------------------------------------------------------

def test_a_lone_surrogate_escape_does_not_sink_the_export(tmp_path):
    # What JSON.stringify writes for half an emoji, as a cut model output leaves it.
    results = tmp_path / "results.json"
    results.write_text('[{"configId": "c", "configName": "cut \\ud83d", "costUsd": 0.1,'
                       ' "passed": true, "metadata": {"output": "\\ude00 tail"}}]')
    done = run("analyze", results, "--json")
    assert done.returncode == 0, done.stderr
    assert json.loads(done.stdout)["allConfigurations"][0]["configName"] == "cut \ufffd"


def test_names_cannot_drive_the_terminal(tmp_path):
    hostile = "a\x1b]0;title\x07\x1b[2J"
    shown = "a\\x1b]0;title\\x07\\x1b[2J"
    trials = [trial("cheap", i, True, 0.01, configName=hostile) for i in range(3)]
    trials += [trial("dear", i, i > 0, 0.5, configName="dear\r\x9b2J",
                     errorCategory="x\x1b[8m") for i in range(3)]
    results = tmp_path / "results.json"
    results.write_text(json.dumps(trials))

    report = run("analyze", results)
    assert report.returncode == 0, report.stderr
    assert not any(c in report.stdout for c in "\x1b\x07\r\x9b"), report.stdout
    assert f"Recommended Sweet Spot: {shown} at $" in report.stdout
    assert "- dear\\x0d\\x9b2J: x\\x1b[8m: 1\n" in report.stdout
    assert f"- [ELIMINATE] dear\\x0d\\x9b2J is mathematically dominated by [{shown}]" in report.stdout

    # JSON keeps the exact text.
    document = json.loads(run("analyze", results, "--json").stdout)
    assert document["sweetSpot"]["configName"] == hostile

    missing = run("analyze", tmp_path / "gone\x1b[2J.json")
    assert missing.returncode == 1
    assert "\x1b" not in missing.stderr and "gone\\x1b[2J.json" in missing.stderr


def test_memory_on_top_of_the_output_stays_flat_for_many_configurations(tmp_path):
    # Every dominated configuration lists every one dominating it, so the output grows with the
    # square of the configuration count; the memory of the run must not.
    results = tmp_path / "many.json"
    results.write_text(json.dumps([
        {"configId": f"config-{k:05}", "costUsd": 0.001 + (k * 7919 % 1000) / 1e4,
         "passed": k % 5 != 0} for k in range(3000)]))
    child = subprocess.Popen([console_script(), "analyze", str(results), "--json"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    output_bytes = 0
    while chunk := child.stdout.read(1 << 16):
        output_bytes += len(chunk)
    stderr = child.stderr.read()
    _, status, usage = os.wait4(child.pid, 0)
    child.returncode = os.waitstatus_to_exitcode(status)
    assert (child.returncode, stderr) == (0, b"")
    assert output_bytes > 100 << 20
    peak_bytes = usage.ru_maxrss * 1024
    assert peak_bytes < output_bytes / 2, (peak_bytes, output_bytes)


# Records that name neither a configuration nor an outcome (each once a trial of configuration
# "" at $0, exit 0): data of none is refused by every command that loads trials, saying which
# keys make a trial and what the first record holds.
NO_TRIAL_PREFIX = ("Unrecognized evaluation trial format: no record holds a trial (a trial names "
                   "configId, config_id, configName, config_name or passed); the first record ")
NO_TRIAL_RECORDS = [
    ("results.json", "[{}]\n", "is {}."),
    ("results.json", '[{"foo": 1}, {"level": "info"}]\n', 'holds the key "foo".'),
    ("results.json", '[{"config": "a", "success": true, "cost": 0.5}]\n',
     'holds the keys "config", "success", "cost".'),
    ("results.json", '[{"post": [{"id": "r"}]}, {"patch": [{"id": "r"}]}]\n',
     'holds the key "post".'),
    ("results.jsonl", '{"level": "info", "msg": "loading model", "model": "gpt-4o"}\n'
                      '{"level": "info", "msg": "done"}\n', 'holds the keys "level", "msg", "model".'),
    ("results.jsonl", '{"error": {"message": "Incorrect API key provided", "code": 401}}\n',
     'holds the key "error".'),
]
NO_TRIAL_RECORD_IDS = ["empty-object", "other-keys", "other-words", "ingest-wrappers", "log-lines",
                       "api-error"]


@pytest.mark.parametrize("arguments, prefix", LOADING_COMMANDS, ids=LOADING_COMMAND_IDS)
@pytest.mark.parametrize("name, text, first", NO_TRIAL_RECORDS, ids=NO_TRIAL_RECORD_IDS)
def test_every_command_refuses_records_that_hold_no_trial(tmp_path, arguments, prefix, name, text,
                                                          first):
    (tmp_path / name).write_text(text)
    (tmp_path / "run.jsonl").write_text(json_lines_text(count=1) + "\n")
    arguments = [name if argument == "results.json" else argument for argument in arguments]
    prefix = prefix.replace("results.json", name)
    done = run(*arguments, cwd=tmp_path)
    assert (done.returncode, done.stdout) == (1, ""), done.stdout
    assert done.stderr.endswith(f"{prefix}{NO_TRIAL_PREFIX}{first}\n"), done.stderr


# Heartbeats and log lines among trials are skipped, counted in one warning: the report holds the
# trials' configurations alone, in analyze and prune-suite alike.
@pytest.mark.parametrize("command", ["analyze", "prune-suite"])
def test_records_that_hold_no_trial_beside_trials_are_skipped_with_one_warning(tmp_path, command):
    lines = []
    for index in range(4):
        lines.append(json.dumps(trial("a", index, index % 2 == 0, 0.01)))
        lines.append('{"type": "heartbeat"}')
    (tmp_path / "run.jsonl").write_text("\n".join(lines) + "\n{}\n")
    (tmp_path / "more.json").write_text(json.dumps([trial("a", 9, True, 0.01), None]))
    done = run(command, "run.jsonl", "more.json", *(["--json"] if command == "analyze" else []),
               cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert done.stderr == ("⚠️ Skipped 6 records that hold no trial (no configId, config_id, "
                           "configName, config_name or passed).\n")
    if command == "analyze":
        configs = [m["configId"] for m in json.loads(done.stdout)["allConfigurations"]]
        assert configs == ["a"]
        assert json.loads(done.stdout)["allConfigurations"][0]["totalTrials"] == 5


# Every other command that loads trials tells the records it skipped in the same one warning, ci
# as gate does; whatever else it reports, the trials are still read.
@pytest.mark.parametrize("arguments, prefix", LOADING_COMMANDS, ids=LOADING_COMMAND_IDS)
def test_every_command_warns_once_of_records_that_hold_no_trial(tmp_path, arguments, prefix):
    lines = [json.dumps(trial("model", i, True, 0.01)) for i in range(3)]
    (tmp_path / "results.json").write_text(json.dumps(
        [trial("model", 9, True, 0.01), {"type": "heartbeat"}, None]))
    (tmp_path / "run.jsonl").write_text("\n".join(lines) + "\n")
    done = run(*arguments, cwd=tmp_path)
    warning = ("⚠️ Skipped 2 records that hold no trial (no configId, config_id, configName, "
               "config_name or passed).\n")
    assert done.stderr.count(warning) == 1, (done.stdout, done.stderr)
    assert "no record holds a trial" not in done.stdout + done.stderr


# A baseline or anchor file is loaded as the candidate's files are: the records in it that hold no
# trial are told in the same one warning, and its trials compared.
@pytest.mark.parametrize("arguments", [
    ["gate", "run.json", "--config", "model", "--baseline", "base.json"],
    ["gate", "run.json", "--config", "model", "--anchor", "base.json"],
    ["ci", "run.json", "--min-acc", "0", "--baseline", "file", "--baseline-file", "base.json"],
], ids=["gate-baseline", "gate-anchor", "ci-baseline-file"])
def test_a_compared_file_warns_of_records_that_hold_no_trial(tmp_path, arguments):
    trials = [trial("model", i, True, 0.01) for i in range(3)]
    (tmp_path / "run.json").write_text(json.dumps(trials))
    (tmp_path / "base.json").write_text(json.dumps(trials + [{"type": "heartbeat"}, None]))
    done = run(*arguments, cwd=tmp_path)
    assert done.returncode == 0, (done.stdout, done.stderr)
    warning = ("⚠️ Skipped 2 records that hold no trial (no configId, config_id, configName, "
               "config_name or passed).\n")
    assert done.stderr.count(warning) == 1, (done.stdout, done.stderr)


# promptfoo's own JSON Lines output (`promptfoo eval -o results.jsonl`) and a bare array of its
# results report what its JSON export of the same results reports.
def test_promptfoo_results_one_a_line_or_in_a_bare_array_read_as_its_export(tmp_path):
    results = []
    for index in range(6):
        for provider, cost in (("openai:gpt-4o", 0.004), ("openai:gpt-4o-mini", 0.0003)):
            results.append({"id": f"{provider}-{index}", "prompt": {"raw": "Q", "label": "qa"},
                            "provider": {"id": provider}, "success": index % 3 != 0,
                            "cost": cost, "latencyMs": 100 + index, "testIdx": index})
    export = {"evalId": "e", "results": {"version": 3, "results": results}, "config": {}}
    (tmp_path / "export.json").write_text(json.dumps(export))
    (tmp_path / "results.jsonl").write_text("".join(json.dumps(r) + "\n" for r in results))
    (tmp_path / "bare.json").write_text(json.dumps(results, indent=2))
    reports = [run("analyze", name, "--json", cwd=tmp_path)
               for name in ("export.json", "results.jsonl", "bare.json")]
    assert [done.returncode for done in reports] == [0, 0, 0]
    configs = json.loads(reports[0].stdout)["allConfigurations"]
    assert sorted(m["configId"] for m in configs) == ["openai:gpt-4o-mini@qa", "openai:gpt-4o@qa"]
    assert reports[1].stdout == reports[0].stdout
    assert reports[2].stdout == reports[0].stdout


def otel_batch(spans):
    return {"resourceSpans": [{"resource": {}, "scopeSpans": [{"spans": spans}]}]}


def agent_traces(usage):
    """Three agent traces as a collector's batch span processor exports them: the two LLM spans
    of each trace end, and come in one batch, before its root span "agent-run" in the next."""
    batches = []
    for index in range(3):
        trace = f"t{index}"
        batches.append(otel_batch([
            {"traceId": trace, "spanId": f"{trace}-{span}", "parentSpanId": f"{trace}-root",
             "name": "chat", "attributes": {"gen_ai.request.model": "gpt-4o", **usage}}
            for span in ("a", "b")]))
        batches.append(otel_batch([{"traceId": trace, "spanId": f"{trace}-root",
                                    "name": "agent-run"}]))
    return batches


# A collector's batches one a line read as its one document of all batches: one trial a trace,
# with the cost of all its spans, where each line was once read alone ("chat" 3 trials $6 beside
# "agent-run" at $0, and with token counts the whole cost gone).
@pytest.mark.parametrize("usage", [{"gen_ai.usage.cost": 1},
                                   {"gen_ai.usage.input_tokens": 1000,
                                    "gen_ai.usage.output_tokens": 500}], ids=["costs", "tokens"])
def test_collector_batches_one_a_line_keep_their_traces_whole(tmp_path, usage):
    batches = agent_traces(usage)
    spans = [span for batch in batches
             for span in batch["resourceSpans"][0]["scopeSpans"][0]["spans"]]
    (tmp_path / "traces.jsonl").write_text("".join(json.dumps(b) + "\n" for b in batches))
    (tmp_path / "document.json").write_text(json.dumps(otel_batch(spans)))
    (tmp_path / "batches.json").write_text(json.dumps(batches))
    reports = [run("analyze", name, "--json", cwd=tmp_path)
               for name in ("document.json", "batches.json", "traces.jsonl")]
    assert [done.returncode for done in reports] == [0, 0, 0], reports[2].stderr
    configs = json.loads(reports[0].stdout)["allConfigurations"]
    assert [(m["configId"], m["totalTrials"]) for m in configs] == [("agent-run", 3)]
    if "gen_ai.usage.cost" in usage:
        assert configs[0]["totalCostUsd"] == 6
    assert configs[0]["totalCostUsd"] > 0
    assert reports[1].stdout == reports[0].stdout
    assert reports[2].stdout == reports[0].stdout


# LangSmith runs one a line: the runs of all lines are one runs list, so that child runs are
# their parents' steps wherever they stand (once the child lines were skipped: $0).
def test_langsmith_runs_one_a_line_keep_their_child_runs(tmp_path):
    runs = []
    for index in range(3):
        parent = {"id": f"p{index}", "run_type": "chain", "name": "agent", "status": "success",
                  "extra": {"metadata": {"ls_model_name": "gpt-4o"}}}
        child = {"id": f"c{index}", "run_type": "llm", "parent_run_id": f"p{index}",
                 "name": "llm", "total_cost": 0.5}
        runs += [child, parent] if index == 1 else [parent, child]
    (tmp_path / "runs.json").write_text(json.dumps({"runs": runs}))
    (tmp_path / "runs.jsonl").write_text("".join(json.dumps(r) + "\n" for r in runs))
    reports = [run("analyze", name, "--json", cwd=tmp_path) for name in ("runs.json", "runs.jsonl")]
    assert [done.returncode for done in reports] == [0, 0]
    configs = json.loads(reports[0].stdout)["allConfigurations"]
    assert [(m["configId"], m["totalTrials"], m["totalCostUsd"]) for m in configs] == [
        ("gpt-4o", 3, 1.5)]
    assert reports[1].stdout == reports[0].stdout


TRACED_LOG_LINE = {"level": "info", "msg": "request",
                   "trace_id": "4bf92f3577b34da6a3ce929d0e0e4736", "span_id": "00f067aa0ba902b7"}


# Every record of an array is read as its own keys say, as a JSON Lines line is: a promptfoo
# result first no longer makes the native trials after it promptfoo results, and a log record
# first (once it read them as failed $0 results of another tool) is skipped with the warning. A
# line that holds an array holds records of the file (once one skipped record).
@pytest.mark.parametrize("name, records, expected, skipped", [
    ("results.json", [{"provider": {"id": "openai:gpt-4o"}, "prompt": {"label": "v1"},
                       "success": True, "cost": 0.01}, trial("a", 1, True, 3),
                      trial("a", 2, True, 3)],
     [("a", 2, 1.0, 6), ("openai:gpt-4o@v1", 1, 1.0, 0.01)], 0),
    ("results.json", [{"level": "debug", "msg": "request", "provider": "openai", "prompt": "v2"},
                      trial("a", 1, True, 3), trial("a", 2, True, 3)],
     [("a", 2, 1.0, 6)], 1),
    ("results.json", [{"event": "usage", "metrics": {"prompt_tokens": 10,
                                                     "completion_tokens": 5}},
                      trial("a", 1, True, 3), trial("a", 2, True, 3)],
     [("a", 2, 1.0, 6)], 1),
    ("results.jsonl", [trial("a", 1, True, 1), [trial("a", 2, False, 1), trial("a", 3, False, 1)]],
     [("a", 3, 0.3333, 3)], 0),
    # A log line written inside a span carries its trace and span ids, and nothing else of one.
    ("results.json", [trial("a", 1, True, 3), TRACED_LOG_LINE, trial("a", 2, True, 3)],
     [("a", 2, 1.0, 6)], 1),
    ("results.jsonl", [trial("a", 1, True, 3), TRACED_LOG_LINE, trial("a", 2, True, 3)],
     [("a", 2, 1.0, 6)], 1),
], ids=["promptfoo-result-first", "log-line-first", "usage-event-first", "array-line",
        "traced-log-line", "traced-log-line-jsonl"])
def test_each_record_is_read_as_its_own_keys_say(tmp_path, name, records, expected, skipped):
    if name.endswith(".jsonl"):
        (tmp_path / name).write_text("".join(json.dumps(r) + "\n" for r in records))
    else:
        (tmp_path / name).write_text(json.dumps(records))
    done = run("analyze", name, "--json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    configs = json.loads(done.stdout)["allConfigurations"]
    assert [(m["configId"], m["totalTrials"], round(m["successRate"], 4),
             round(m["totalCostUsd"], 4)) for m in configs] == expected
    warning = ("⚠️ Skipped 1 record that holds no trial (no configId, config_id, configName, "
               "config_name or passed).\n")
    assert done.stderr == (warning if skipped else "")
