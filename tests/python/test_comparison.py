"""compare_paired and its result classes: PairedComparisonResult, ArmSummary, Interval."""
import inspect
import math
import subprocess
import sys
import textwrap

import pytest

from quarvel import (ArmSummary, EvalTrial, Interval, PairedComparisonResult, compare_paired)

NO_TASK_ID = ("Paired comparison needs a taskId on each trial (test case / dataset example ID). "
              "Supported adapters fill it automatically; for custom JSON/CSV add a \"taskId\" / "
              "\"task_id\" field.")


def arm(config, outcomes, cost, tasks=30):
    """A run over `tasks` tasks; outcomes repeat as a pattern of 1 (pass) and 0 (fail)."""
    return [EvalTrial(config, config, "m", cost, outcomes[i % len(outcomes)] == "1",
                      task_id=f"t{i}") for i in range(tasks)]


BASELINE = arm("base", "1110", 0.01)


# (candidate, verdict, accuracy verdict, cost verdict, repr): figures from the comparison of
# these runs, checked by hand against the pass rates and costs of each side.
VERDICTS = [
    (arm("same", "1110", 0.01), "NON_INFERIOR", "NON_INFERIOR", "NON_INFERIOR",
     'PairedComparisonResult(paired_tasks=30, verdict="NON_INFERIOR", accuracy_delta=0.0000, '
     "cost_ratio=1.00)"),
    (arm("better", "1111", 0.005), "BETTER", "BETTER", "BETTER",
     'PairedComparisonResult(paired_tasks=30, verdict="BETTER", accuracy_delta=0.2333, '
     "cost_ratio=0.38)"),
    (arm("worse", "1000", 0.02), "WORSE", "WORSE", "WORSE",
     'PairedComparisonResult(paired_tasks=30, verdict="WORSE", accuracy_delta=-0.5000, '
     "cost_ratio=5.75)"),
    (arm("broke", "0", 0.01), "WORSE", "WORSE", "WORSE",
     'PairedComparisonResult(paired_tasks=30, verdict="WORSE", accuracy_delta=-0.7667, '
     "cost_ratio=inf)"),
    (arm("few", "1", 1.0, tasks=5), "INCONCLUSIVE", "INCONCLUSIVE", "INCONCLUSIVE",
     'PairedComparisonResult(paired_tasks=5, verdict="INCONCLUSIVE", accuracy_delta=0.2000, '
     "cost_ratio=80.00)"),
]


@pytest.mark.parametrize("candidate, verdict, accuracy, cost, text", VERDICTS,
                         ids=["same", "better", "worse", "never-passes", "too-few"])
def test_verdicts_and_repr(candidate, verdict, accuracy, cost, text):
    result = compare_paired(candidate, BASELINE)
    assert (result.verdict, result.accuracy_verdict, result.cost_verdict) == (
        verdict, accuracy, cost)
    assert repr(result) == text
    assert all(isinstance(reason, str) for reason in result.reasons)


def test_counts_arms_and_intervals():
    candidate = arm("c", "1111", 0.005, tasks=32) + [EvalTrial("c", "c", "m", 1, True)]
    result = compare_paired(candidate, BASELINE + [EvalTrial("b", "b", "m", 1, True)])
    assert (result.paired_tasks, result.unpaired_candidate_tasks,
            result.unpaired_baseline_tasks, result.trials_without_task_id) == (30, 2, 0, 2)
    assert type(result.candidate) is ArmSummary and type(result.accuracy_delta) is Interval
    assert repr(result.candidate) == ("ArmSummary(success_rate=1.0000, cost_per_success_usd=0.0050, "
                                      "avg_cost_per_task_usd=0.0050)")
    assert result.baseline.success_rate == pytest.approx(23 / 30)
    delta = result.accuracy_delta
    assert delta.lower <= delta.estimate <= delta.upper
    assert repr(delta).startswith("Interval(estimate=0.2333, lower=")


def test_infinite_cost_per_success_prints_inf():
    result = compare_paired(arm("broke", "0", 0.01), BASELINE)
    assert result.candidate.cost_per_success_usd == math.inf
    assert repr(result.candidate) == ("ArmSummary(success_rate=0.0000, cost_per_success_usd=inf, "
                                      "avg_cost_per_task_usd=0.0100)")
    assert repr(result.cost_per_success_ratio) == "Interval(estimate=inf, lower=inf, upper=inf)"


def test_defaults_equal_the_explicit_values_and_runs_repeat():
    candidate = arm("c", "1101", 0.012)
    default = compare_paired(candidate, BASELINE)
    explicit = compare_paired(candidate, BASELINE, 0.02, 0.1, 20, 0.95, 2000, 1337)
    nones = compare_paired(candidate, BASELINE, None, None, None, None, None, None)
    assert len({repr(r) for r in [default, explicit, nones]}) == 1
    for name in ["accuracy_delta", "cost_per_success_ratio"]:
        values = [(getattr(r, name).lower, getattr(r, name).upper) for r in [default, explicit,
                                                                              nones]]
        assert len(set(values)) == 1
    assert default.reasons == explicit.reasons


def test_options_reach_the_comparison():
    better = arm("better", "1111", 0.005)
    assert compare_paired(better, BASELINE, min_paired_tasks=31).verdict == "INCONCLUSIVE"
    assert compare_paired(better, BASELINE, min_paired_tasks=30).verdict == "BETTER"
    # A margin wide enough turns "worse" on accuracy into "non-inferior".
    worse = arm("worse", "1000", 0.01)
    assert compare_paired(worse, BASELINE).accuracy_verdict == "WORSE"
    assert compare_paired(worse, BASELINE, accuracy_margin=0.9).accuracy_verdict == "NON_INFERIOR"
    candidate = arm("c", "1101", 0.012)
    narrow = compare_paired(candidate, BASELINE, confidence=0.5, bootstrap_samples=500, seed=7)
    wide = compare_paired(candidate, BASELINE, confidence=0.99, bootstrap_samples=500, seed=7)
    assert (wide.accuracy_delta.upper - wide.accuracy_delta.lower
            > narrow.accuracy_delta.upper - narrow.accuracy_delta.lower)


@pytest.mark.parametrize("seed", [0, 1, 4294967295, True], ids=["zero", "one", "max", "bool"])
def test_seeds_in_range(seed):
    assert compare_paired(arm("c", "1101", 0.012), BASELINE, seed=seed).paired_tasks == 30


@pytest.mark.parametrize("seed, text", [
    (4294967296, "number too large to fit in target type"),
    (2**64 - 1, "number too large to fit in target type"),
    (-1, None),
    (2**64, None),
], ids=["2^32", "max-64", "negative", "2^64"])
def test_seeds_out_of_range(seed, text):
    with pytest.raises(OverflowError) as error:
        compare_paired(BASELINE, BASELINE, seed=seed)
    if text is not None:
        assert str(error.value) == text
    assert not str(error.value).startswith("argument")


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(accuracy_margin="x"), TypeError, "argument 'accuracy_margin': must be real number, "
                                           "not str"),
    (dict(cost_margin=[]), TypeError, "argument 'cost_margin': must be real number, not list"),
    (dict(min_paired_tasks=2.5), TypeError, "argument 'min_paired_tasks': 'float' object cannot "
                                            "be interpreted as an integer"),
    (dict(min_paired_tasks=-1), OverflowError, None),
    (dict(confidence="high"), TypeError, "argument 'confidence': must be real number, not str"),
    (dict(bootstrap_samples=-5), OverflowError, None),
    (dict(seed=1.0), TypeError, "argument 'seed': 'float' object cannot be interpreted as an "
                                "integer"),
    # The options are read in order, before the trial lists.
    (dict(accuracy_margin="x", seed=-1, candidate_trials=5), TypeError,
     "argument 'accuracy_margin': must be real number, not str"),
    (dict(candidate_trials=5), TypeError, "'int' object is not iterable"),
    (dict(candidate_trials="ab"), ValueError, "Expected EvalTrial instance or trial dict"),
    (dict(baseline_trials=[BASELINE[0], 3]), ValueError,
     "Expected EvalTrial instance or trial dict"),
    (dict(candidate_trials=[], baseline_trials=5), TypeError, "'int' object is not iterable"),
    (dict(candidate_trials=[5], baseline_trials=5), ValueError,
     "Expected EvalTrial instance or trial dict"),
], ids=["accuracy-str", "cost-list", "tasks-float", "tasks-negative", "confidence-str",
        "samples-negative", "seed-float", "options-first", "candidate-int", "candidate-str",
        "baseline-element", "baseline-int", "candidate-before-baseline"])
def test_argument_errors(kwargs, error, text):
    arguments = dict(candidate_trials=BASELINE, baseline_trials=BASELINE)
    arguments.update(kwargs)
    with pytest.raises(error) as raised:
        compare_paired(**arguments)
    if text is not None:
        assert str(raised.value) == text


@pytest.mark.parametrize("kwargs, text", [
    (dict(accuracy_margin=math.nan), "accuracy_margin must not be NaN"),
    (dict(cost_margin=math.nan), "cost_margin must not be NaN"),
    # A negative margin called a candidate identical to its baseline WORSE; an infinite one
    # lets any regression pass.
    (dict(accuracy_margin=-0.02), "accuracy_margin must be finite and not below 0"),
    (dict(accuracy_margin=-math.inf), "accuracy_margin must be finite and not below 0"),
    (dict(accuracy_margin=math.inf), "accuracy_margin must be finite and not below 0"),
    (dict(cost_margin=-0.1), "cost_margin must be finite and not below 0"),
    (dict(cost_margin=-math.inf), "cost_margin must be finite and not below 0"),
    (dict(cost_margin=math.inf), "cost_margin must be finite and not below 0"),
    (dict(confidence=math.nan), "confidence must be greater than 0 and less than 1"),
    (dict(confidence=-0.5), "confidence must be greater than 0 and less than 1"),
    (dict(confidence=0), "confidence must be greater than 0 and less than 1"),
    (dict(confidence=1), "confidence must be greater than 0 and less than 1"),
    (dict(confidence=math.inf), "confidence must be greater than 0 and less than 1"),
    # Checked before the trial lists are read.
    (dict(confidence=2, candidate_trials=5), "confidence must be greater than 0 and less than 1"),
], ids=["accuracy-nan", "cost-nan", "accuracy-negative", "accuracy--inf", "accuracy-inf",
        "cost-negative", "cost--inf", "cost-inf", "confidence-nan", "confidence-negative", "confidence-0",
        "confidence-1", "confidence-inf", "before-the-trials"])
def test_options_no_verdict_can_be_read_from_are_refused(kwargs, text):
    # With them a better candidate was called WORSE on an interval of one point, a confidence
    # below 0 gave a lower bound above the upper, and a NaN margin called a clearly worse
    # candidate "within noise".
    arguments = dict(candidate_trials=arm("worse", "1000", 0.02), baseline_trials=BASELINE)
    arguments.update(kwargs)
    with pytest.raises(ValueError) as raised:
        compare_paired(**arguments)
    assert str(raised.value) == text


@pytest.mark.parametrize("kwargs", [dict(confidence=0.01), dict(confidence=0.999),
                                    dict(accuracy_margin=0.0, cost_margin=-0.0)],
                         ids=["confidence-low", "confidence-high", "zero-margins"])
def test_options_near_their_limits_are_taken(kwargs):
    result = compare_paired(arm("better", "1111", 0.005), BASELINE, **kwargs)
    assert result.accuracy_delta.lower <= result.accuracy_delta.upper


def test_binding_errors():
    with pytest.raises(TypeError) as error:
        compare_paired(BASELINE)
    assert str(error.value) == ("compare_paired() missing 1 required positional argument: "
                                "'baseline_trials'")
    with pytest.raises(TypeError, match="unexpected keyword argument 'margin'"):
        compare_paired(BASELINE, BASELINE, margin=0.1)


@pytest.mark.parametrize("candidate, baseline", [
    ([EvalTrial("c", "c", "m", 1, True)], BASELINE),
    (BASELINE, [EvalTrial("b", "b", "m", 1, True, task_id="")]),
    ([], BASELINE),
    ([{"configId": "c", "costUsd": 1, "passed": True}], BASELINE),
], ids=["candidate-without-ids", "baseline-empty-id", "candidate-empty", "dict-without-id"])
def test_trials_without_task_ids_are_refused(candidate, baseline):
    with pytest.raises(ValueError) as error:
        compare_paired(candidate, baseline)
    assert str(error.value) == NO_TASK_ID


def test_zero_bootstrap_samples():
    with pytest.raises(ValueError, match="^Paired comparison needs at least one bootstrap "
                                         "resample"):
        compare_paired(arm("c", "1", 0.01), BASELINE, bootstrap_samples=0)
    # Without paired tasks there is no interval to read, so nothing is refused.
    unpaired = [EvalTrial("c", "c", "m", 1, True, task_id="elsewhere")]
    result = compare_paired(unpaired, BASELINE, bootstrap_samples=0)
    assert (result.paired_tasks, result.verdict) == (0, "INCONCLUSIVE")


@pytest.mark.parametrize("samples", [2**62, 2**64 - 1], ids=["2^62", "max"])
def test_resample_counts_beyond_memory_are_a_memory_error(samples):
    with pytest.raises(MemoryError):
        compare_paired(arm("c", "1", 0.01), BASELINE, bootstrap_samples=samples)
    # Nothing is allocated when no task is paired.
    unpaired = [EvalTrial("c", "c", "m", 1, True, task_id="elsewhere")]
    assert compare_paired(unpaired, BASELINE, bootstrap_samples=samples).paired_tasks == 0


# A comparison whose bootstrap would run for minutes, and a thread that sends SIGINT soon after
# it starts: the thread runs meanwhile, and the bootstrap gives up at once.
INTERRUPTED_COMPARISON_PROGRAM = """
import os, signal, threading, time
import quarvel
from quarvel import EvalTrial

candidate = [EvalTrial("c", "c", "m", 0.01, k % 3 != 0, task_id=f"t{k}") for k in range(20000)]
baseline = [EvalTrial("b", "b", "m", 0.01, k % 2 != 0, task_id=f"t{k}") for k in range(20000)]
threading.Thread(target=lambda: (time.sleep(0.3), os.kill(os.getpid(), signal.SIGINT)),
                 daemon=True).start()
start = time.monotonic()
try:
    quarvel.compare_paired(candidate, baseline, bootstrap_samples=10**6)
    print("returned", flush=True)
except KeyboardInterrupt:
    print("KeyboardInterrupt", time.monotonic() - start < 20, flush=True)
"""


def test_ctrl_c_ends_a_long_bootstrap():
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(INTERRUPTED_COMPARISON_PROGRAM)],
                          capture_output=True, text=True, timeout=120)
    assert done.stdout == "KeyboardInterrupt True\n", done.stderr


def test_trial_inputs_of_every_iterable_kind():
    as_dicts = [{"configId": t.config_id, "costUsd": t.cost_usd, "passed": t.passed,
                 "taskId": t.task_id} for t in BASELINE]
    reference = repr(compare_paired(BASELINE, BASELINE))
    assert repr(compare_paired(iter(BASELINE), tuple(as_dicts))) == reference
    assert repr(compare_paired((t for t in as_dicts), BASELINE)) == reference


def test_reads_are_independent_copies_and_read_only():
    result = compare_paired(arm("c", "1101", 0.012), BASELINE)
    a, b = result.accuracy_delta, result.accuracy_delta
    assert a is not b and (a.estimate, a.lower, a.upper) == (b.estimate, b.lower, b.upper)
    reasons = result.reasons
    reasons.append("mine")
    assert "mine" not in result.reasons
    for obj, name in [(result, "verdict"), (result, "candidate"), (a, "lower"),
                      (result.baseline, "success_rate")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, 1)
        with pytest.raises(AttributeError):
            delattr(obj, name)
    assert result.candidate is not result.candidate
    assert result.candidate != result.candidate  # identity comparison


def test_classes_and_docs():
    docs = {
        PairedComparisonResult: "Result of a paired candidate-vs-baseline comparison.",
        ArmSummary: "Success rate and cost summary for one evaluation arm on paired tasks.",
        Interval: "An uncertainty interval (estimate, lower, upper) from bootstrapping.",
    }
    for cls, doc in docs.items():
        assert cls.__doc__ == doc
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()
    assert str(inspect.signature(compare_paired)) == (
        "(candidate_trials, baseline_trials, accuracy_margin=None, cost_margin=None, "
        "min_paired_tasks=None, confidence=None, bootstrap_samples=None, seed=None)")
    assert compare_paired.__doc__ == ("Compares a candidate configuration against a baseline on "
                                      "paired tasks.")
