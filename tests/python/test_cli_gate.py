"""`quarvel gate` through the installed console script: its texts, their streams and exit codes."""
import json

import pytest

# Variables that would change the mode or the output under a CI runner of our own.
CLEAN = {"QUARVEL_GATING_MODE": None, "GITHUB_ACTIONS": None}


@pytest.fixture
def runs(tmp_path, write_run):
    """good: 27 of 30 tasks at $0.01 (90.0%, $0.0111 per success); bad: 15 of 30; few: 8 of 8."""
    return {
        "good": write_run(tmp_path / "good.json", lambda k: k % 10 != 0),
        "bad": write_run(tmp_path / "bad.json", lambda k: k % 2 == 0),
        "few": write_run(tmp_path / "few.json", lambda k: True, tasks=8),
        "none-passed": write_run(tmp_path / "none.json", lambda k: False, tasks=10),
        "dir": tmp_path,
    }


def gate(quarvel_cli, runs, *options, env=None):
    return quarvel_cli("gate", *options, cwd=runs["dir"], env={**CLEAN, **(env or {})})


REPORT_GOOD = (
    "\n"
    "Evaluating CI Gate for Config: Candidate\n"
    "- Success Rate: 90.0% (Threshold: {threshold}%)\n"
    "- Cost per Success: $0.0111\n"
    "- Status: PARETO OPTIMAL\n"
)
PASSED = "\n✅ CI Gate PASSED. Configuration meets economic & accuracy requirements.\n"
INFORMATIONAL = ("\n⚠️ [INFORMATIONAL] CI Gate requirements NOT met, but exiting 0 because gating "
                 "mode is informational.\n")
GATING_OFF = ("\n⚠️ WARNING: Gating is OFF: threshold and regression checks are skipped and this "
              "step can no longer fail the build. Remove --gating-mode off / "
              "QUARVEL_GATING_MODE=off to re-enable it.\n")
BELOW_95 = "\n❌ FAILED: Success rate 90.0% is below 95.0% threshold.\n"


@pytest.mark.parametrize("options, out, err, code", [
    # a success rate equal to the threshold passes; the configuration is found by id or name
    (["--config", "c", "--min-acc", "0.9"], REPORT_GOOD.format(threshold="90.0") + PASSED, "", 0),
    (["--config", "Candidate"], REPORT_GOOD.format(threshold="90.0") + PASSED, "", 0),
    (["--config", "c", "--min-acc", "0.95"], REPORT_GOOD.format(threshold="95.0"), BELOW_95, 1),
    # the flag wins over the option
    (["--config", "c", "--min-acc", "0.95", "--informational", "--gating-mode", "hard"],
     REPORT_GOOD.format(threshold="95.0") + INFORMATIONAL, BELOW_95, 0),
    # both checks run: a failed accuracy check does not skip the cost check
    (["--config", "c", "--min-acc", "0.95", "--max-cost-per-success", "0.01"],
     REPORT_GOOD.format(threshold="95.0"),
     BELOW_95 + "\n❌ FAILED: Cost per successful task $0.0111 exceeds $0.0100 limit.\n", 1),
    (["--config", "nope"], "", 'Configuration "nope" not found in evaluation dataset.\n', 1),
], ids=["at-threshold", "by-name", "below-threshold", "informational", "both-checks",
        "config-not-found"])
def test_thresholds(quarvel_cli, runs, options, out, err, code):
    done = gate(quarvel_cli, runs, runs["good"], *options)
    assert (done.stdout, done.stderr, done.returncode) == (out, err, code)


@pytest.mark.parametrize("ceiling, err, code", [
    ("5", "\n❌ FAILED: Cost per successful task $Infinity exceeds $5.0000 limit.\n", 1),
    ("0", "", 0),  # 0 switches the cost check off
], ids=["infinite-cost-fails", "zero-ceiling-disables"])
def test_no_passing_trial_has_an_infinite_cost_per_success(quarvel_cli, runs, ceiling, err, code):
    done = gate(quarvel_cli, runs, runs["none-passed"], "--config", "c", "--min-acc", "0",
                "--max-cost-per-success", ceiling)
    assert "- Cost per Success: $Infinity\n" in done.stdout
    assert (done.stderr.split("⚠️ Only")[0], done.returncode) == (err, code)


@pytest.mark.parametrize("ceiling, err, code", [
    ("0.01", "\n❌ FAILED: Candidate has no cost per successful task (its cost is not a number), "
     "so it cannot meet the $0.0100 limit.\n", 1),
    ("0", "", 0),  # 0 switches the cost check off
], ids=["fails-the-limit", "zero-ceiling-disables"])
def test_a_cost_that_is_not_a_number_never_meets_the_limit(quarvel_cli, runs, write_run, ceiling,
                                                           err, code):
    # A rate written as text reads as no rate, and the repriced costs are NaN.
    tokens = write_run(runs["dir"] / "tokens.json", lambda k: k % 10 != 0, promptTokens=1000,
                       completionTokens=100)
    rates = runs["dir"] / "text-rate.json"
    rates.write_text(json.dumps([{"provider": "p", "model": "m", "promptUsdPerMillion": "2.5",
                                  "completionUsdPerMillion": 10}]))
    done = gate(quarvel_cli, runs, tokens, "--config", "c", "--max-cost-per-success", ceiling,
                "--reprice", "--pricing-file", rates)
    assert "- Cost per Success: no cost\n" in done.stdout
    assert (done.stderr, done.returncode) == (err, code)


def test_a_completion_count_that_is_not_a_number_reprices_to_no_cost(quarvel_cli, runs):
    # promptfoo counts the reasoning tokens inside the completion count; taking them from a count
    # of "NaN" must not leave a count of 0 that charges the prompt alone.
    usage = {"prompt": 1000, "completion": "NaN", "reasoning": 300}
    export = runs["dir"] / "promptfoo.json"
    export.write_text(json.dumps({"results": [
        {"provider": {"id": "p:m"}, "prompt": {"raw": "q"}, "success": True, "testIdx": k,
         "response": {"tokenUsage": usage}} for k in range(10)]}))
    rates = runs["dir"] / "rates.json"
    rates.write_text(json.dumps([{"provider": "p", "model": "m", "promptUsdPerMillion": 1,
                                  "completionUsdPerMillion": 10}]))
    done = gate(quarvel_cli, runs, export, "--config", "p:m", "--max-cost-per-success", "0.01",
                "--reprice", "--pricing-file", rates)
    assert "- Cost per Success: no cost\n" in done.stdout
    assert (done.stderr, done.returncode) == (
        "\n❌ FAILED: p:m has no cost per successful task (its cost is not a number), so it "
        "cannot meet the $0.0100 limit.\n", 1)


NO_COST_CANDIDATE = ("Candidate has no cost per successful task (its cost is not a number), so it "
                     "cannot be shown to cost no more than the baseline.")


@pytest.mark.parametrize("candidate_model, baseline_model, cost_line, reason, err, code", [
    ("m", "m2", "- Cost/Success: $0.0022 → no cost (×NaN, 95% CI ×NaN–×NaN) WORSE",
     NO_COST_CANDIDATE.replace("Candidate", "The candidate"),
     "\n❌ FAILED: Regression vs baseline: " + NO_COST_CANDIDATE + "\n", 1),
    ("m2", "m", "- Cost/Success: no cost → $0.0022 (×NaN, 95% CI ×NaN–×NaN) INCONCLUSIVE",
     "The baseline has no cost per successful task (its cost is not a number), so the change in "
     "cost cannot be judged.",
     "\n⚠️ Not blocking: no significant regression vs baseline, but not enough data to rule out a "
     "small one (use --strict to require proof).\n", 0),
], ids=["candidate-without-cost-fails", "baseline-without-cost-is-inconclusive"])
def test_a_cost_that_is_not_a_number_against_a_baseline(quarvel_cli, runs, write_run,
                                                         candidate_model, baseline_model,
                                                         cost_line, reason, err, code):
    # A rate written as text reads as no rate: trials on "m" reprice to NaN, those on "m2" to
    # $0.002 each. The candidate without a cost fails the comparison and is named; against a
    # baseline without a cost the change in cost is undecided, never better.
    tokens = {"promptTokens": 1000, "completionTokens": 100}
    candidate = write_run(runs["dir"] / "candidate.json", lambda k: k % 10 != 0,
                          model=candidate_model, **tokens)
    baseline = write_run(runs["dir"] / "baseline.json", lambda k: k % 10 != 0,
                         model=baseline_model, **tokens)
    rates = runs["dir"] / "text-rate.json"
    rates.write_text(json.dumps([
        {"provider": "p", "model": "m", "promptUsdPerMillion": "2.5", "completionUsdPerMillion": 10},
        {"provider": "p", "model": "m2", "promptUsdPerMillion": 1, "completionUsdPerMillion": 10}]))
    done = gate(quarvel_cli, runs, candidate, "--config", "c", "--baseline", baseline, "--reprice",
                "--pricing-file", rates)
    assert f"\n{cost_line}\n  • {reason}\n" in done.stdout
    assert "∞" not in done.stdout
    assert (done.stderr, done.returncode) == (err, code)


@pytest.mark.parametrize("env, options", [
    ({}, ["--gating-mode", "off"]),
    ({"QUARVEL_GATING_MODE": "off"}, []),
], ids=["option", "environment"])
def test_gating_off_loads_nothing(quarvel_cli, runs, env, options):
    done = gate(quarvel_cli, runs, "missing.json", "--config", "c", *options, env=env)
    assert (done.stdout, done.stderr, done.returncode) == ("", GATING_OFF, 0)


def test_load_failures(quarvel_cli, runs):
    missing = gate(quarvel_cli, runs, "missing.json", "--config", "c")
    assert (missing.stdout, missing.stderr, missing.returncode) == (
        "", "Error: File not found: missing.json\n", 1)
    (runs["dir"] / "broken.json").write_text("{")
    broken = gate(quarvel_cli, runs, "broken.json", "--config", "c")
    assert (broken.stdout, broken.returncode) == ("", 1)
    assert broken.stderr.startswith("Failed to evaluate gate: ")


# A reference that does not read is named, as `ci` names its baseline file; a missing one is the
# loader's own "File not found" line.
@pytest.mark.parametrize("option", ["--baseline", "--anchor"])
def test_a_reference_that_does_not_read_is_named(quarvel_cli, runs, option):
    (runs["dir"] / "broken.json").write_text('{"trials": [\n')
    done = gate(quarvel_cli, runs, runs["good"], "--config", "c", option, "broken.json")
    assert done.stdout == REPORT_GOOD.format(threshold="90.0")
    assert (done.stderr, done.returncode) == (
        f"Failed to evaluate gate: Could not read {option[2:]} broken.json: "
        "Invalid JSON: EOF while parsing a list at line 2 column 1\n", 1)
    missing = gate(quarvel_cli, runs, runs["good"], "--config", "c", option, "missing.json")
    assert (missing.stderr, missing.returncode) == ("Error: File not found: missing.json\n", 1)


def test_low_sample_and_dominance_notes_do_not_fail(quarvel_cli, runs, tmp_path):
    # "cheap" reaches the same 100% as "dear" for less: "dear" is dominated but meets the bars
    trials = json.loads(runs["few"].read_text())
    trials += [dict(t, configId="dear", configName="Dear", costUsd=0.02) for t in trials]
    mixed = tmp_path / "mixed.json"
    mixed.write_text(json.dumps(trials))
    done = gate(quarvel_cli, runs, mixed, "--config", "dear")
    assert done.stdout.endswith("- Status: DOMINATED\n" + PASSED)
    assert done.stderr == (
        "⚠️ Only 8 trial(s) for Dear: the 95% lower bound on its success rate is 68%. Treat "
        "this result as preliminary; run at least 30 trials per config for a robust gate.\n"
        "\n⚠️ WARNING: This configuration is mathematically dominated by [Candidate].\n")
    assert done.returncode == 0


COMPARISON_BAD = (
    "\nPaired comparison vs baseline Candidate [{label}] (30 shared tasks):\n"
    "- Accuracy: 90.0% → 50.0% (-40.0pp, 95% CI -63.3pp to -16.7pp) WORSE\n"
    "- Cost/Success: $0.0111 → $0.0200 (×1.80, 95% CI ×1.25–×2.90) WORSE\n"
    "  • Accuracy is significantly lower: -40.0pp (CI -63.3pp to -16.7pp), beyond the {points} "
    "margin.\n"
    "  • Cost per successful task is significantly higher: ×1.80 (CI ×1.25–×2.90), beyond the "
    "{share} margin.\n"
)


def test_regression_against_baseline_and_anchor(quarvel_cli, runs):
    done = gate(quarvel_cli, runs, runs["bad"], "--config", "c", "--min-acc", "0",
                "--baseline", runs["good"], "--anchor", runs["good"])
    # a regression against the baseline still runs the anchor comparison
    assert done.stdout == (REPORT_GOOD.replace("90.0% (", "50.0% (").format(threshold="0.0")
                           .replace("$0.0111", "$0.0200") + COMPARISON_BAD.format(label="baseline", points="2.0pp", share="+10%")
                           + COMPARISON_BAD.format(label="anchor", points="3.0pp", share="+15%"))
    assert done.stderr == ("\n❌ FAILED: Regression vs baseline.\n"
                           "\n❌ FAILED: Regression vs anchor.\n")
    assert done.returncode == 1


@pytest.mark.parametrize("strict, err, code", [
    (False, "\n⚠️ Not blocking: no significant regression vs baseline, but not enough data to rule "
            "out a small one (use --strict to require proof).\n", 0),
    (True, "\n❌ FAILED (--strict): Not enough evidence of no regression vs baseline.\n", 1),
], ids=["lenient", "strict"])
def test_too_few_paired_tasks_is_inconclusive(quarvel_cli, runs, strict, err, code):
    # fewer than 20 shared tasks: the verdict is INCONCLUSIVE
    done = gate(quarvel_cli, runs, runs["good"], "--config", "c", "--baseline", runs["few"],
                *(["--strict"] if strict else []))
    assert "(8 shared tasks)" in done.stdout
    assert (done.stderr, done.returncode) == (err, code)


def test_reference_failures_end_the_run_in_every_mode(quarvel_cli, runs, tmp_path):
    allowed = gate(quarvel_cli, runs, runs["good"], "--config", "c", "--baseline", "gone.json",
                   "--allow-missing-baseline")
    assert allowed.stderr == "\n⚠️ No baseline at gone.json; skipping comparison (first run?).\n"
    assert (allowed.stdout.endswith(PASSED), allowed.returncode) == (True, 0)

    missing = gate(quarvel_cli, runs, runs["good"], "--config", "c", "--baseline", "gone.json",
                   "--informational")
    assert (missing.stderr, missing.returncode) == ("Error: File not found: gone.json\n", 1)

    two = json.loads(runs["good"].read_text())
    two = [dict(t, configId="a") for t in two] + [dict(t, configId="b") for t in two]
    (tmp_path / "two.json").write_text(json.dumps(two))
    ambiguous = gate(quarvel_cli, runs, runs["good"], "--config", "c", "--anchor", "two.json",
                     "--informational")
    assert (ambiguous.stderr, ambiguous.returncode) == (
        "anchor: specify a config (found 2: a, b).\n", 1)

    chosen = gate(quarvel_cli, runs, runs["good"], "--config", "c", "--anchor", "two.json",
                  "--baseline-config", "b")
    assert ("[anchor] (30 shared tasks)" in chosen.stdout, chosen.returncode) == (True, 0)

    # a reference whose one configuration has another id is compared without --baseline-config
    (tmp_path / "other.json").write_text(json.dumps([dict(t, configId="z") for t in two[:30]]))
    other = gate(quarvel_cli, runs, runs["good"], "--config", "c", "--baseline", "other.json")
    assert ("[baseline] (30 shared tasks)" in other.stdout, other.returncode) == (True, 0)


def test_reprice_keeps_a_price_change_from_reading_as_a_regression(quarvel_cli, runs,
                                                                  price_change):
    before, after, rates = price_change
    plain = gate(quarvel_cli, runs, after, "--config", "c", "--baseline", before)
    assert (plain.stderr, plain.returncode) == ("\n❌ FAILED: Regression vs baseline.\n", 1)

    repriced = gate(quarvel_cli, runs, after, "--config", "c", "--baseline", before, "--reprice",
                    "--pricing-file", rates)
    assert repriced.stdout.startswith("Re-priced 30/30 trials in the candidate run.\n\n"
                                      "Evaluating CI Gate for Config: Candidate\n")
    assert "- Cost/Success: $0.0111 → $0.0111 (×1.00" in repriced.stdout
    assert "Re-priced 30/30 trials in the baseline.\n" in repriced.stdout
    assert (repriced.stderr, repriced.returncode) == ("", 0)


# A margin below 0 made a candidate identical to its baseline a regression ("beyond the -2.0pp
# margin"), and an alpha outside (0, 1) stopped a candidate better than its baseline as worse:
# usage errors, read before any file is.
NEGATIVE = "must be a non-negative number"
NOT_FINITE = "is not a finite number"
OUTSIDE_0_1 = "must be greater than 0 and less than 1"


@pytest.mark.parametrize("arguments, option, value, refusal", [
    (["gate", "r.json", "--config", "c"], "--accuracy-margin", "-0.02", NEGATIVE),
    (["gate", "r.json", "--config", "c"], "--cost-margin", "-0.1", NEGATIVE),
    (["gate", "r.json", "--config", "c"], "--anchor-accuracy-margin", "-Infinity", NOT_FINITE),
    (["gate", "r.json", "--config", "c"], "--anchor-cost-margin", "Infinity", NOT_FINITE),
    (["ci", "r.json"], "--accuracy-margin", "-1", NEGATIVE),
    (["ci", "r.json"], "--cost-margin", "1e309", NOT_FINITE),
    (["baseline", "diff", "a", "b"], "--accuracy-margin", "-0.02", NEGATIVE),
    (["baseline", "diff", "a", "b"], "--cost-margin", "-0.1", NEGATIVE),
    (["watch", "r.jsonl"], "--alpha", "-1", OUTSIDE_0_1),
    (["watch", "r.jsonl"], "--alpha", "0", OUTSIDE_0_1),
    (["watch", "r.jsonl"], "--alpha", "1", OUTSIDE_0_1),
    (["watch", "r.jsonl"], "--alpha", "1e308", OUTSIDE_0_1),
], ids=["gate-accuracy", "gate-cost", "gate-anchor-accuracy", "gate-anchor-cost", "ci-accuracy",
        "ci-cost", "diff-accuracy", "diff-cost", "alpha-negative", "alpha-0", "alpha-1",
        "alpha-huge"])
def test_margins_and_alpha_outside_their_range_are_usage_errors(quarvel_cli, tmp_path, arguments,
                                                                option, value, refusal):
    done = quarvel_cli(*arguments, f"{option}={value}", cwd=tmp_path)
    assert (done.returncode, done.stdout) == (2, ""), done.stderr
    assert done.stderr.startswith(
        f"error: invalid value '{value}' for '{option} <number>': \"{value}\" {refusal}\n")
    assert list(tmp_path.iterdir()) == []
