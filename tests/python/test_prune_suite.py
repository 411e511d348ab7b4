"""prune_suite, shannon_entropy_bits and their result classes, with the command line's
`prune-suite` as the second opinion."""
import inspect
import json
import math
import random
import re
from decimal import ROUND_HALF_UP, Decimal
from fractions import Fraction

import pytest

import quarvel
from quarvel import (EvalTrial, PruneSuiteResult, TaskSignalMetrics, prune_suite,
                     shannon_entropy_bits)

SUMMARY_KEYS = ["originalTaskCount", "retainedTaskCount", "prunedTaskCount", "prunedTooEasyCount",
                "prunedTooHardCount", "prunedInsufficientTrialsCount", "originalTrialCount",
                "retainedTrialCount", "prunedTrialCount", "estimatedCostReductionPercent",
                "originalAvgEntropyBits", "retainedAvgEntropyBits"]
COUNTS = ["original_task_count", "retained_task_count", "pruned_task_count",
          "pruned_too_easy_count", "pruned_too_hard_count", "pruned_insufficient_trials_count",
          "original_trial_count", "retained_trial_count", "pruned_trial_count"]
FIGURES = ["estimated_cost_reduction_percent", "original_avg_entropy", "retained_avg_entropy"]


def trial(task, passed, cost, **extra):
    return {"taskId": task, "configId": "c", "configName": "C", "model": "m", "passed": passed,
            "costUsd": cost, **extra}


def tasks_of(result):
    return [(t.task_id, t.status) for t in result.tasks]


# a: 1 of 2 (1 bit), b: always passes (too easy), c: 2 of 3 (0.918 bits), d: never (too hard),
# e: one trial that passes.
SUITE = [
    trial("a", True, 1, durationMs=10, trialId="a1"),
    trial("a", False, 1.5, durationMs=20, trialId="a2"),
    trial("b", True, 2, trialId="b1"),
    trial("c", False, 0.5, trialId="c1"),
    trial("d", False, 4, trialId="d1"),
    trial("c", True, 0.5, trialId="c2"),
    trial("c", True, 0.5, trialId="c3"),
    trial("d", False, 4, trialId="d2"),
    trial("e", True, 0.25, trialId="e1"),
]


# ---- the surface ----

def test_function_and_class_surface():
    assert prune_suite.__text_signature__ == (
        "(trials, min_pass_rate=0.30, max_pass_rate=0.70, by_entropy=True, min_trials_per_task=1)")
    assert prune_suite.__doc__ == ("Prune low-signal tasks from evaluation suites and order "
                                   "remaining tasks by Shannon entropy.")
    assert str(inspect.signature(prune_suite)) == (
        "(trials, min_pass_rate=0.3, max_pass_rate=0.7, by_entropy=True, min_trials_per_task=1)")
    assert shannon_entropy_bits.__text_signature__ == "(p)"
    assert shannon_entropy_bits.__doc__ == ("Computes binary Shannon information entropy in bits "
                                            "for Bernoulli parameter p.")
    for function in [prune_suite, shannon_entropy_bits]:
        assert function.__module__ == "quarvel"
    assert PruneSuiteResult.to_dict.__text_signature__ == "($self)"
    for cls, names in [
        (TaskSignalMetrics, ["task_id", "status", "total_trials", "passed_trials", "pass_rate",
                             "shannon_entropy", "avg_cost_usd", "avg_duration_ms"]),
        (PruneSuiteResult, COUNTS + FIGURES + ["tasks", "retained_trials"]),
    ]:
        assert [name for name, value in vars(cls).items()
                if inspect.isgetsetdescriptor(value)] == names
    for cls in [TaskSignalMetrics, PruneSuiteResult]:
        assert cls.__doc__ is None
        assert repr(cls) == f"<class 'quarvel.{cls.__name__}'>"
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Sub", (cls,), {})
    assert len(quarvel.__all__) == 33


# ---- shannon_entropy_bits ----

@pytest.mark.parametrize("p, bits", [
    (0.5, 1.0), (0, 0.0), (1, 0.0), (-0.2, 0.0), (1.5, 0.0), (math.nan, 0.0), (math.inf, 0.0),
    (0.25, 0.8112781244591328), (0.75, 0.8112781244591328), (True, 0.0), (Fraction(1, 2), 1.0),
], ids=["half", "zero", "one", "below", "above", "nan", "inf", "quarter", "three-quarters",
        "bool", "float-convertible"])
def test_entropy(p, bits):
    # 0.25: -(0.25 * log2(0.25) + 0.75 * log2(0.75)), by Python's math.log2.
    result = shannon_entropy_bits(p)
    assert type(result) is float
    assert result == bits if bits in (0.0, 1.0) else result == pytest.approx(bits, rel=1e-15)


@pytest.mark.parametrize("p, text", [
    (None, "argument 'p': must be real number, not NoneType"),
    ("0.5", "argument 'p': must be real number, not str"),
], ids=["none", "str"])
def test_entropy_refuses_what_is_not_a_float(p, text):
    with pytest.raises(TypeError, match=f"^{re.escape(text)}$"):
        shannon_entropy_bits(p)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'p'"):
        shannon_entropy_bits()


# ---- prune_suite ----

def test_empty_suite():
    result = prune_suite([])
    assert [getattr(result, name) for name in COUNTS + FIGURES] == [0] * 9 + [0.0] * 3
    assert (result.tasks, result.retained_trials) == ([], [])
    assert repr(result) == ("PruneSuiteResult(retained_tasks=0/0, pruned_tasks=0, cost_saved=0.0%, "
                            "avg_entropy=0.000)")
    assert result.to_dict() == {"summary": dict.fromkeys(SUMMARY_KEYS[:9], 0)
                                | dict.fromkeys(SUMMARY_KEYS[9:], 0.0), "tasks": []}


def test_suite_with_every_status():
    result = prune_suite(SUITE, min_trials_per_task=2)
    assert tasks_of(result) == [("a", "retained"), ("b", "pruned_insufficient_trials"),
                                ("c", "retained"), ("d", "pruned_too_hard"),
                                ("e", "pruned_insufficient_trials")]
    assert [getattr(result, name) for name in COUNTS] == [5, 2, 3, 0, 1, 2, 9, 5, 4]
    # Cost: 14.25 in all, 4 kept (a: 2.5, c: 1.5).
    assert result.estimated_cost_reduction_percent == (14.25 - 4) / 14.25 * 100
    assert result.retained_avg_entropy == pytest.approx((1 + 0.9182958340544896) / 2, rel=1e-15)
    # Kept tasks by descending entropy (a before c), each task's trials in input order.
    assert [t.trial_id for t in result.retained_trials] == ["a1", "a2", "c1", "c2", "c3"]

    a, b, c, d, _ = result.tasks
    assert (a.total_trials, a.passed_trials, a.pass_rate, a.shannon_entropy) == (2, 1, 0.5, 1.0)
    assert (a.avg_cost_usd, a.avg_duration_ms) == (1.25, 15.0)
    assert (b.avg_duration_ms, c.pass_rate, d.shannon_entropy) == (None, 2 / 3, 0.0)
    assert repr(c) == ('TaskSignalMetrics(task_id="c", pass_rate=0.6667, entropy=0.918, '
                       'status="retained")')
    assert repr(result) == ("PruneSuiteResult(retained_tasks=2/5, pruned_tasks=3, "
                            "cost_saved=71.9%, avg_entropy=0.959)")


# (options, statuses of a to e, retained task order)
OPTIONS = [
    ({}, ["retained", "pruned_too_easy", "retained", "pruned_too_hard", "pruned_too_easy"],
     ["a", "c"]),
    ({"by_entropy": False, "max_pass_rate": 1.0},
     ["retained", "retained", "retained", "pruned_too_hard", "retained"], ["a", "b", "c", "e"]),
    ({"max_pass_rate": 1.0}, ["retained", "retained", "retained", "pruned_too_hard", "retained"],
     ["a", "c", "b", "e"]),
    # The bounds themselves are kept; crossed bounds are passed on as given.
    ({"min_pass_rate": 0.5, "max_pass_rate": 0.5},
     ["retained", "pruned_too_easy", "pruned_too_easy", "pruned_too_hard", "pruned_too_easy"],
     ["a"]),
    ({"min_pass_rate": 0.9, "max_pass_rate": 0.1},
     ["pruned_too_hard", "pruned_too_easy", "pruned_too_hard", "pruned_too_hard",
      "pruned_too_easy"], []),
    ({"min_trials_per_task": 0, "min_pass_rate": 0}, ["retained", "pruned_too_easy", "retained",
                                                      "retained", "pruned_too_easy"],
     ["a", "c", "d"]),
]


@pytest.mark.parametrize("options, statuses, order", OPTIONS,
                         ids=["defaults", "first-appearance-order", "entropy-then-task-id",
                              "equal-bounds", "crossed-bounds", "no-minimum"])
def test_options(options, statuses, order):
    result = prune_suite(SUITE, **options)
    assert [t.status for t in result.tasks] == statuses
    kept = []
    for t in result.retained_trials:
        if t.task_id not in kept:
            kept.append(t.task_id)
    assert kept == order


def test_defaults_equal_the_explicit_values():
    default = prune_suite(SUITE)
    explicit = prune_suite(SUITE, 0.30, 0.70, True, 1)
    assert default.to_dict() == explicit.to_dict()
    assert tasks_of(default) == tasks_of(explicit)


def test_task_keys_and_any_iterable():
    trials = (EvalTrial("c", "C", "m", 1.0, passed, trial_id=trial_id, task_id=task_id)
              for passed, trial_id, task_id in [(True, None, "t"), (False, "x", None),
                                                (True, None, None), (False, "", None)])
    assert [t.task_id for t in prune_suite(trials).tasks] == ["t", "x", "task_2", ""]


def test_to_dict_holds_the_summary_rounded_half_away_from_zero():
    """Sixteen tasks, one kept of 1 pass in 2: every figure lands on an exact binary tie."""
    trials = [trial(f"easy-{k:02}", True, 1 if k == 1 else 0) for k in range(1, 16)]
    trials += [trial("h", True, 7.5), trial("h", False, 7.5)]
    result = prune_suite(trials)
    assert (result.estimated_cost_reduction_percent, result.original_avg_entropy) == (6.25, 0.0625)
    as_dict = result.to_dict()
    assert list(as_dict) == ["summary", "tasks"] and as_dict["tasks"] == []
    summary = as_dict["summary"]
    assert list(summary) == SUMMARY_KEYS
    assert (summary["estimatedCostReductionPercent"], summary["originalAvgEntropyBits"],
            summary["retainedAvgEntropyBits"]) == (6.3, 0.063, 1.0)
    assert all(type(summary[key]) is int for key in SUMMARY_KEYS[:9])
    assert all(type(summary[key]) is float for key in SUMMARY_KEYS[9:])
    # The repr rounds the same ties to even; the tasks attribute lists every task.
    assert repr(result) == ("PruneSuiteResult(retained_tasks=1/16, pruned_tasks=15, "
                            "cost_saved=6.2%, avg_entropy=1.000)")
    assert len(result.tasks) == 16
    assert as_dict is not result.to_dict()


def test_task_repr_rounds_ties_to_even_and_quotes_the_id():
    # 1 pass in 32: a pass rate of exactly 0.03125.
    trials = [trial('say "hi"\t', k == 0, 1) for k in range(32)]
    [task] = prune_suite(trials).tasks
    assert repr(task) == ('TaskSignalMetrics(task_id="say \\"hi\\"\\t", pass_rate=0.0312, '
                          'entropy=0.201, status="pruned_too_hard")')


def test_reads_are_new_objects():
    result = prune_suite([trial("a", True, 1, metadata={"k": [1, 2]}, promptTokens=12.9),
                          trial("a", False, 2)])
    first, second = result.retained_trials, result.retained_trials
    assert first is not second and first[0] is not second[0] and first == second
    first[0].cost_usd = 99.0
    first[0].metadata = None
    assert result.retained_trials[0].cost_usd == 1.0
    assert result.retained_trials[0].metadata == {"k": [1, 2]}
    assert result.retained_trials[0].prompt_tokens == 12
    assert result.tasks[0] is not result.tasks[0]
    with pytest.raises(AttributeError):
        result.tasks = []
    with pytest.raises(AttributeError):
        result.tasks[0].status = "retained"


@pytest.mark.parametrize("arguments, error, text", [
    ({"trials": [], "min_pass_rate": None}, TypeError,
     "argument 'min_pass_rate': must be real number, not NoneType"),
    ({"trials": [], "max_pass_rate": "0.5"}, TypeError,
     "argument 'max_pass_rate': must be real number, not str"),
    ({"trials": [], "by_entropy": None}, TypeError,
     "argument 'by_entropy': 'NoneType' object cannot be converted to 'bool'"),
    ({"trials": [], "by_entropy": 1}, TypeError,
     "argument 'by_entropy': 'int' object cannot be converted to 'bool'"),
    ({"trials": [], "min_trials_per_task": None}, TypeError, "argument 'min_trials_per_task': "),
    ({"trials": [], "min_trials_per_task": 2.5}, TypeError,
     "argument 'min_trials_per_task': 'float' object cannot be interpreted as an integer"),
    ({"trials": [], "min_trials_per_task": -1}, OverflowError, ""),
    ({"trials": [], "min_trials_per_task": 2**64}, OverflowError, ""),
    ({}, TypeError, "prune_suite() missing 1 required positional argument: 'trials'"),
    ({"trials": [], "min_pass": 0.1}, TypeError,
     "prune_suite() got an unexpected keyword argument 'min_pass'"),
    ({"trials": 5}, TypeError, "'int' object is not iterable"),
    ({"trials": [trial("a", True, 1), 5]}, ValueError, "Expected EvalTrial instance or trial dict"),
    ({"trials": [{"taskId": "a", "costUsd": 1}]}, ValueError, "Invalid trial dict: no trial ("),
    # The options are read before the trials.
    ({"trials": 5, "by_entropy": 0}, TypeError, "argument 'by_entropy': "),
], ids=["min-none", "max-str", "by-entropy-none", "by-entropy-int", "min-trials-none",
        "min-trials-float", "min-trials-negative", "min-trials-past-64-bits", "no-trials",
        "unknown-keyword", "not-iterable", "not-a-trial", "no-trial-dict", "options-first"])
def test_argument_errors(arguments, error, text):
    with pytest.raises(error) as raised:
        prune_suite(**arguments)
    assert str(raised.value).startswith(text)
    if error is OverflowError:
        assert not str(raised.value).startswith("argument")


def test_numpy_bool_is_a_bool():
    numpy = pytest.importorskip("numpy")
    plain = prune_suite(SUITE, by_entropy=False, max_pass_rate=1.0)
    result = prune_suite(SUITE, by_entropy=numpy.bool_(False), max_pass_rate=1.0)
    assert result.retained_trials == plain.retained_trials


# ---- against the command line ----

def half_away(value, places):
    """round(value * 10^places) / 10^places, halves away from zero, as the JSON form rounds."""
    scaled = Decimal(value * 10 ** places).quantize(Decimal(1), rounding=ROUND_HALF_UP)
    return float(scaled) / 10 ** places


def random_suite(seed):
    """Tasks of varied difficulty, repeated, with and without durations and task ids."""
    rng = random.Random(seed)
    trials = []
    for k in range(400):
        task = f"task-{rng.randrange(60):02}"
        difficulty = int(task[-2:]) / 60
        entry = {"configId": rng.choice(["x", "y"]), "model": "m", "trialId": f"r{k}",
                 "passed": rng.random() > difficulty, "costUsd": rng.randrange(1, 400) / 64}
        if rng.random() < 0.9:
            entry["taskId"] = task
        if rng.random() < 0.5:
            entry["durationMs"] = rng.randrange(10, 5000)
        trials.append(entry)
    return trials


@pytest.mark.parametrize("seed, options, flags", [
    (1, {}, []),
    (2, {"min_trials_per_task": 3}, ["--min-trials", "3"]),
    (3, {"min_pass_rate": 0.1, "max_pass_rate": 0.95, "by_entropy": False},
     ["--min-pass", "0.1", "--max-pass", "0.95", "--by-entropy", "false"]),
], ids=["defaults", "min-trials", "bounds-and-input-order"])
def test_agrees_with_the_command_line(quarvel_cli, tmp_path, seed, options, flags):
    trials = random_suite(seed)
    source = tmp_path / "results.json"
    source.write_text(json.dumps(trials))
    out = tmp_path / "pruned.json"
    done = quarvel_cli("prune-suite", source, "--json", "--out", out, *flags)
    assert (done.returncode, done.stderr) == (0, "")
    printed = json.loads(done.stdout)

    result = prune_suite(trials, **options)
    assert result.to_dict()["summary"] == printed["summary"]
    assert 0 < result.retained_task_count < result.original_task_count
    assert len(result.tasks) == len(printed["tasks"])
    for task, row in zip(result.tasks, printed["tasks"]):
        assert (task.task_id, task.status, task.total_trials, task.passed_trials) == (
            row["taskId"], row["status"], row["totalTrials"], row["passedTrials"])
        assert half_away(task.pass_rate, 4) == row["passRate"]
        assert half_away(task.shannon_entropy, 3) == row["shannonEntropyBits"]
        assert (task.avg_cost_usd, task.avg_duration_ms) == (row["avgCostUsd"],
                                                             row["avgDurationMs"])
    written = json.loads(out.read_text())
    assert [(t.trial_id, t.task_id, t.config_id, t.cost_usd, t.passed, t.duration_ms)
            for t in result.retained_trials] == [
        (t["trialId"], t.get("taskId"), t["configId"], t["costUsd"], t["passed"],
         t.get("durationMs")) for t in written]
