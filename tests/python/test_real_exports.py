"""Files the evaluation tools write themselves, read as users read them: `quarvel analyze --json`
and parse_eval_data on each one, in place. The folder is QUARVEL_REAL_EXPORTS, else the shared
samples folder beside the checkout (its SOURCES.md says what each file is); the tests skip when
it is absent. Expected values were worked out by hand from the files: the promptfoo files' own
per-prompt metrics and "stats" carry the same cost and token sums."""
import inspect
import json
import os
import pathlib

import pytest

from quarvel import EvalTrial, parse_eval_data, reprice_trials

from cli_support import UNKNOWN_COLUMNS

REPO = pathlib.Path(__file__).resolve().parents[2]
REAL = pathlib.Path(os.environ.get("QUARVEL_REAL_EXPORTS")
                    or REPO.parent / "shared" / "samples" / "real")
UNRECOGNIZED = ("Unrecognized evaluation trial format. Expected an array of EvalTrial objects "
                "or a supported framework export.")
NO_TRIAL = ("Unrecognized evaluation trial format: no record holds a trial (a trial names "
            "configId, config_id, configName, config_name or passed); the first record ")
RIDDLE = "Solve this riddle: {{riddle}}"
REPHRASE = "openai:gpt-4.1-mini@Rephrase this in {{language}}: {{body}}"
TRANSLATE = "openai:gpt-4.1-mini@Translate this to conversational {{language}}: {{body}}"


def sample(name):
    path = REAL / name
    if not path.is_file():
        pytest.skip(f"no real export at {path}")
    return path


# Per configuration: trials, passed, total cost, and the prompt, completion, cached and reasoning
# token totals (None where no trial has that count, or where they sum to 0).
ANALYZED = {
    "promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json": {
        f"openai:gpt-5-mini@{RIDDLE}": (2, 0, 0.0008235, 78, 402, None, 320),
        f"openai:gpt-5@{RIDDLE}": (2, 0, 0.0031575, 78, 306, None, 256),
    },
    "promptfoo/promptfoo-v3-french-greeting-assert-set.json": {
        "openai:gpt-4o-mini@Greet the user in French.": (1, 0, 0.0000081, 14, 10, None, None),
    },
    # Served from the cache: cached tokens only.
    "promptfoo/promptfoo-v3-simple-cli-cached.json": {
        REPHRASE: (4, 4, 4.6499999999999995e-06 + 4.6499999999999995e-06 + 6.449999999999999e-06
                   + 9.45e-06, None, None, 87, None),
        TRANSLATE: (4, 4, 4.6499999999999995e-06 + 5.2500000000000006e-06 + 9.45e-06 + 1.545e-05,
                    None, None, 103, None),
    },
    "deepeval/deepeval-latest-test-run-faithfulness.json": {
        "deepeval-model": (1, 1, 0, None, None, None, None),
    },
    "deepeval/deepeval-temp-test-run-data-four-metrics.json": {
        "deepeval-model": (1, 0, 0, None, None, None, None),
    },
}
TOTALS = ["totalTrials", "passedTrials", "totalCostUsd", "totalPromptTokens",
          "totalCompletionTokens", "totalCachedTokens", "totalReasoningTokens"]


@pytest.mark.parametrize("name", list(ANALYZED), ids=[n.split("/")[1] for n in ANALYZED])
def test_analyze_json(quarvel_cli, name):
    done = quarvel_cli("analyze", sample(name), "--json")
    assert done.returncode == 0, done.stderr
    doc = json.loads(done.stdout)
    got = {m["configId"]: tuple(m.get(key) for key in TOTALS) for m in doc["allConfigurations"]}
    assert got.keys() == ANALYZED[name].keys()
    for config, totals in ANALYZED[name].items():
        assert got[config][:2] == totals[:2], config
        assert got[config][2] == pytest.approx(totals[2], rel=1e-12, abs=0), config
        assert got[config][3:] == totals[3:], config


# promptfoo counts reasoning tokens inside its completion count and priced every result at the
# built-in catalog's gpt-5 and gpt-5-mini rates: repriced, each result costs what the file says,
# to the cost formula's six decimals (0.00049925 gives 0.000499), its reasoning charged once.
RIDDLES = "promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json"
RIDDLE_COSTS = [0.000499, 0.002086, 0.000324, 0.001071]


def test_promptfoo_riddles_reprice_to_their_recorded_costs(quarvel_cli, tmp_path, monkeypatch):
    path = sample(RIDDLES)
    env = {"QUARVEL_HOME": str(tmp_path / "home"), "QUARVEL_CATALOG_URL": None,
           "QUARVEL_PRICING_FILE": None}
    done = quarvel_cli("analyze", path, "--reprice", "--as-of", "2026-10-12", "--json",
                       cwd=tmp_path, env=env)
    assert done.returncode == 0, done.stderr
    note, _, document = done.stdout.partition("\n")
    assert note == "Re-priced 4/4 trials using catalog rates."
    totals = {m["configId"]: m["totalCostUsd"] for m in json.loads(document)["allConfigurations"]}
    assert totals == pytest.approx({f"openai:gpt-5-mini@{RIDDLE}": 0.000499 + 0.000324,
                                    f"openai:gpt-5@{RIDDLE}": 0.002086 + 0.001071},
                                   rel=1e-12, abs=0)

    # The same through Python, the trials' reading kept on their way out and back.
    for name, value in env.items():
        if value is None:
            monkeypatch.delenv(name, raising=False)
        else:
            monkeypatch.setenv(name, value)
    monkeypatch.chdir(tmp_path)
    trials = parse_eval_data(path.read_text(encoding="utf-8"))
    assert [t.completion_tokens for t in trials] == [245, 204, 157, 102]
    repriced = reprice_trials(trials, as_of="2026-10-12")
    assert [t.cost_usd for t in repriced] == RIDDLE_COSTS
    assert [t.completion_tokens for t in repriced] == [245, 204, 157, 102]
    assert all(t.reasoning_in_completion for t in trials + repriced)

    # Rebuilt from what Python sees of them, as objects or as trial dicts, they are the same
    # trials and reprice alike (they once lost the reading and charged reasoning twice).
    fields = list(inspect.signature(EvalTrial).parameters)
    rebuilt = [EvalTrial(**{name: getattr(t, name) for name in fields}) for t in trials]
    for t in trials:
        t.metadata = t.metadata  # stored as json.dumps spells it, as in the rebuilt trials
    assert rebuilt == trials
    assert [t.cost_usd for t in reprice_trials(rebuilt, as_of="2026-10-12")] == RIDDLE_COSTS
    dicts = [{"configId": t.config_id, "configName": t.config_name, "model": t.model,
              "provider": t.provider, "costUsd": t.cost_usd, "passed": t.passed,
              "promptTokens": t.prompt_tokens, "completionTokens": t.completion_tokens,
              "reasoningTokens": t.reasoning_tokens, "reasoningInCompletion": True}
             for t in trials]
    assert [t.cost_usd for t in reprice_trials(dicts, as_of="2026-10-12")] == RIDDLE_COSTS
    # Without the reading, the reasoning tokens are counted apart from the completion count.
    rebuilt[0].reasoning_in_completion = False
    assert rebuilt[0] != trials[0]
    assert reprice_trials(rebuilt[:1], as_of="2026-10-12")[0].cost_usd > RIDDLE_COSTS[0]
    del dicts[0]["reasoningInCompletion"]
    assert reprice_trials(dicts[:1], as_of="2026-10-12")[0].cost_usd > RIDDLE_COSTS[0]


# promptfoo's CSV is a grid of outputs, prompts by provider: no column names a trial field (it
# once gave one trial of defaults per record, "model" at 0% and $0). Refused, detected or given
# as CSV; the same run's JSON export (promptfoo-v3-simple-cli-cached.json) is read.
CSV_GRIDS = ["csv/promptfoo-simple-cli-output.csv", "csv/promptfoo-gpt35-vs-gpt4-output.csv"]


@pytest.mark.parametrize("name", CSV_GRIDS, ids=[n.split("/")[1] for n in CSV_GRIDS])
def test_csv_grids_of_outputs_are_refused(quarvel_cli, name):
    path = sample(name)
    for extra in ([], ["--format", "csv"]):
        done = quarvel_cli("analyze", path, *extra)
        assert (done.returncode, done.stdout) == (1, "")
        assert done.stderr == f"Failed to analyze file: {UNKNOWN_COLUMNS}\n"
    text = path.read_text(encoding="utf-8")
    for fmt in ("auto", "csv"):
        with pytest.raises(ValueError) as error:
            parse_eval_data(text, format=fmt)
        assert str(error.value) == UNKNOWN_COLUMNS


def test_analyze_refuses_a_langsmith_ingest_batch(quarvel_cli):
    path = sample("langsmith/langsmith-js-wrap-openai-post-patch-object.json")
    done = quarvel_cli("analyze", path)
    assert done.returncode == 1
    assert done.stdout == ""
    assert done.stderr == f"Failed to analyze file: {UNRECOGNIZED}\n"


# parse_eval_data on each file's text, with its format given: the trial count and the fields of
# the first trial.
PARSED = [
    ("promptfoo/promptfoo-v3-riddles-gpt5-vs-gpt5-mini.json", "promptfoo", 4,
     dict(trial_id="b7df157c-b0cd-4852-a41a-72523ea294e7", task_id="test-0", model="gpt-5-mini",
          provider="openai", prompt_version=RIDDLE, passed=False, cost_usd=0.00049925,
          duration_ms=5794, prompt_tokens=37, completion_tokens=245, reasoning_tokens=192)),
    ("promptfoo/promptfoo-v3-french-greeting-assert-set.json", "promptfoo", 1,
     dict(passed=False, cost_usd=0.0000081, prompt_tokens=14, completion_tokens=10,
          reasoning_tokens=0)),
    ("promptfoo/promptfoo-v3-simple-cli-cached.json", "promptfoo", 8,
     dict(config_id=REPHRASE, task_id="test-1", passed=True, cached_tokens=19, prompt_tokens=None)),
    ("deepeval/deepeval-latest-test-run-faithfulness.json", "deepeval", 1,
     dict(trial_id="test_case_0", task_id="test_case_0", passed=True, duration_ms=129055,
          model="deepeval-model", provider="custom")),
    ("deepeval/deepeval-temp-test-run-data-four-metrics.json", "deepeval", 1,
     dict(trial_id="test_case_0", passed=False, duration_ms=601536)),
    # Span rows without scores, detected by their metrics.
    ("braintrust/braintrust-sdk-anthropic-log-payloads.json", "braintrust", 13,
     dict(trial_id="braintrust-0", model="unknown-model", duration_ms=None)),
    # An ingest batch of wrappers: only the given format reads it; detected, it holds no trial.
    ("langsmith/langsmith-py-wrap-openai-post-patch-array.json", "langsmith", 2,
     dict(trial_id="langsmith-0", model="unknown-model", provider="unknown")),
]


@pytest.mark.parametrize("name, fmt, count, first", PARSED,
                         ids=[row[0].split("/")[1] for row in PARSED])
def test_parse_eval_data(name, fmt, count, first):
    text = sample(name).read_text(encoding="utf-8")
    forced = parse_eval_data(text, format=fmt)
    assert len(forced) == count
    for field, value in first.items():
        assert getattr(forced[0], field) == value, field
    if fmt == "langsmith":
        with pytest.raises(ValueError) as error:
            parse_eval_data(text)
        assert str(error.value) == NO_TRIAL + 'holds the key "post".'
    else:
        # Detected as their own format: the same trials.
        assert parse_eval_data(text) == forced


def test_braintrust_llm_spans_count_cached_prompt_tokens():
    text = sample("braintrust/braintrust-sdk-anthropic-log-payloads.json").read_text()
    trials = parse_eval_data(text, format="braintrust")
    llm = [t for t in trials if t.model == "claude-3-haiku-20240307"]
    assert [(t.prompt_tokens, t.completion_tokens, t.cached_tokens) for t in llm] == [
        (12, 5, 0), (1389, 29, 0), (24, 18, 0), (24, 18, 0), (454, 26, 0), (357, 55, 0)]
    assert all(t.cached_tokens is None for t in trials if t.model == "unknown-model")
    # The SDK's test harness set every span's start and end to 0: no time, so no duration.
    assert all(t.duration_ms is None for t in trials)


def test_parse_refuses_a_langsmith_ingest_batch():
    text = sample("langsmith/langsmith-js-wrap-openai-post-patch-object.json").read_text()
    with pytest.raises(ValueError, match=UNRECOGNIZED.replace(".", r"\.")):
        parse_eval_data(text)
    assert parse_eval_data(text, format="langsmith") == []
