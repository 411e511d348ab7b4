"""`quarvel analyze` through the installed console script, as a user runs it."""
import json
import os
import pathlib
import shutil
import subprocess
import sysconfig

import pytest

REPO = pathlib.Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "examples" / "eval-results.json"
ZERO_TRIALS = "Error: Input file yielded 0 evaluation trials. Check file format or contents.\n"


def quarvel_script():
    path = shutil.which("quarvel", path=sysconfig.get_path("scripts"))
    if path is None:
        pytest.skip("the quarvel console script is not installed")
    return path


def run(*arguments, color=False, cwd=None):
    env = dict(os.environ)
    env.pop("NO_COLOR", None)
    if not color:
        env["NO_COLOR"] = "1"
    return subprocess.run([quarvel_script(), *map(str, arguments)], capture_output=True,
                          text=True, env=env, cwd=cwd, timeout=120)


def trial(config, index, passed, cost, **extra):
    return {"trialId": f"{config}-{index}", "taskId": f"t{index}", "configId": config,
            "configName": config.title(), "model": f"{config}-model", "provider": "acme",
            "costUsd": cost, "passed": passed, "promptTokens": 1000, "completionTokens": 500,
            **extra}


@pytest.fixture
def two_configs(tmp_path):
    trials = [trial("cheap", i, i < 4, 0.001) for i in range(5)]
    trials += [trial("strong", i, True, 0.01) for i in range(5)]
    path = tmp_path / "results.json"
    path.write_text(json.dumps(trials))
    return path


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
