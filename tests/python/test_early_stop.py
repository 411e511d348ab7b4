"""EarlyStopMonitor and EarlyStopDecision: options, worked examples, latching, add_all, to_dict,
reprs and argument errors."""
import collections
import inspect
import json
import math
import re
import threading
import time

import pytest

import quarvel
from quarvel import EarlyStopDecision, EarlyStopMonitor, EvalTrial

NEEDS_REFERENCE = ("Early stopping needs reference results with taskIds (e.g. the last baseline "
                   "run) and/or a threshold (min success rate, max cost per success, max spend).")
CONTINUE_MESSAGE = "No significant difference yet; keep evaluating."
DECISION_ATTRIBUTES = [
    "action", "should_stop", "message", "reference", "paired_tasks", "candidate_tasks",
    "candidate_trials", "candidate_success_rate", "candidate_cost_per_success_usd",
    "candidate_avg_cost_per_task_usd", "candidate_spend_usd", "estimated_savings_usd", "raw_json"]
DECISION_KEYS = ["candidateTrials", "candidateSuccessRate", "candidateCostPerSuccessUsd",
                 "thresholds", "pairedTasks", "candidateTasks", "candidateSpendUsd",
                 "candidateAvgCostPerTaskUsd", "comparisons", "action", "message"]


def run(config, outcomes, cost):
    """Trials of `config` on tasks t0, t1, ...; outcomes a text of 1 and 0."""
    return [EvalTrial(config, config, "m", cost, outcome == "1", task_id=f"t{i}")
            for i, outcome in enumerate(outcomes)]


def worse_factor(against):
    """The evidence that the candidate is worse when every paired task went against it:
    2^(A+1) times the integral of p^A over (1/2, 1), that is (2^(A+1) - 1) / (A + 1)."""
    return (2 ** (against + 1) - 1) / (against + 1)


def first_stop(monitor, trials):
    """The 1-based position of the first stop decision and that decision."""
    for position, trial in enumerate(trials, 1):
        decision = monitor.add(trial)
        if decision.should_stop:
            return position, decision
    return None, monitor.decision()


# ---- the surface ----

def test_class_surface():
    assert EarlyStopMonitor.__doc__ == ("Watches candidate results arrive and determines if eval "
                                        "can stop early.")
    assert EarlyStopDecision.__doc__ == ("Decision returned by EarlyStopMonitor after each trial "
                                         "or batch.")
    assert list(inspect.signature(EarlyStopMonitor).parameters) == [
        "reference_trials", "baseline_config_id", "candidate_config_id", "alpha",
        "min_paired_tasks", "stop_when_better", "total_tasks", "min_success_rate",
        "max_cost_per_success_usd", "max_spend_usd"]
    assert inspect.signature(EarlyStopMonitor).parameters["stop_when_better"].default is False
    for method, signature in [(EarlyStopMonitor.add, "($self, trial)"),
                              (EarlyStopMonitor.add_all, "($self, trials)"),
                              (EarlyStopMonitor.decision, "($self)"),
                              (EarlyStopDecision.to_dict, "($self)")]:
        assert method.__text_signature__ == signature
    for cls in [EarlyStopMonitor, EarlyStopDecision]:
        assert cls.__module__ == "quarvel" and repr(cls) == f"<class 'quarvel.{cls.__name__}'>"
        with pytest.raises(TypeError, match="not an acceptable base type"):
            type("Sub", (cls,), {})
    attributes = [name for name, value in vars(EarlyStopDecision).items()
                  if inspect.isgetsetdescriptor(value)]
    assert attributes == DECISION_ATTRIBUTES
    assert not any(inspect.isgetsetdescriptor(value) for value in vars(EarlyStopMonitor).values())
    with pytest.raises(TypeError, match="^No constructor defined for EarlyStopDecision$"):
        EarlyStopDecision()
    assert quarvel.__all__.index("EarlyStopDecision") + 1 == quarvel.__all__.index(
        "EarlyStopMonitor")


def test_monitor_has_no_attributes_and_the_default_repr():
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    assert re.fullmatch(r"<quarvel\.EarlyStopMonitor object at 0x[0-9a-f]+>", repr(monitor))
    assert not hasattr(monitor, "__dict__")
    with pytest.raises(AttributeError):
        monitor.alpha = 0.1


def test_decision_attributes_are_read_only_and_compare_by_identity():
    decision = EarlyStopMonitor(max_spend_usd=1.0).decision()
    with pytest.raises(AttributeError, match="action"):
        decision.action = "STOP_BUDGET_EXCEEDED"
    with pytest.raises(AttributeError):
        del decision.raw_json
    assert decision.action == "CONTINUE"
    again = EarlyStopMonitor(max_spend_usd=1.0).decision()
    assert decision != again and decision.raw_json == again.raw_json


# ---- worked examples ----

def test_budget_stop_on_the_third_trial_is_latched():
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    decisions = [monitor.add(trial) for trial in run("c", "11111", 0.4)]
    assert [d.action for d in decisions] == ["CONTINUE"] * 2 + ["STOP_BUDGET_EXCEEDED"] * 3
    assert [d.should_stop for d in decisions] == [False, False, True, True, True]
    assert [d.candidate_trials for d in decisions] == [1, 2, 3, 3, 3]
    stop = decisions[2]
    assert stop.message == "Eval spend reached the $1.00 budget after 3 trials ($1.2000)."
    assert (stop.reference, stop.estimated_savings_usd, stop.paired_tasks) == (None, None, 0)
    assert (stop.candidate_tasks, stop.candidate_success_rate) == (3, 1.0)
    assert stop.candidate_spend_usd == 0.4 + 0.4 + 0.4
    assert stop.candidate_avg_cost_per_task_usd == stop.candidate_cost_per_success_usd == (
        (0.4 + 0.4 + 0.4) / 3)
    # Every later call gives the same decision; a new object each time.
    for later in decisions[3:] + [monitor.decision(), monitor.add_all(run("c", "00", 9))]:
        assert later is not stop and later.raw_json == stop.raw_json


def test_budget_reached_exactly_stops_on_that_trial():
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    assert [monitor.add(t).action for t in run("c", "111", 0.5)] == [
        "CONTINUE", "STOP_BUDGET_EXCEEDED", "STOP_BUDGET_EXCEEDED"]


def test_a_spend_that_is_not_a_number_is_over_the_budget():
    # A missing cost (NaN in a data frame) could be any amount: the budget stops the run.
    trials = run("c", "111", 0.1)
    trials[1] = EvalTrial("c", "c", "m", math.nan, True, task_id="t1")
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    decisions = [monitor.add(trial) for trial in trials]
    assert [d.action for d in decisions] == ["CONTINUE"] + ["STOP_BUDGET_EXCEEDED"] * 2
    stop = decisions[1]
    assert stop.message == "Eval spend is not a number after 2 trials, so it is over the $1.00 budget."
    assert math.isnan(stop.candidate_spend_usd)
    assert stop.to_dict()["candidateSpendUsd"] is None


def test_minimum_accuracy_stops_on_the_twentieth_failure():
    monitor = EarlyStopMonitor(min_success_rate=0.9)
    decisions = [monitor.add(trial) for trial in run("c", "0" * 21, 0.01)]
    assert [d.action for d in decisions[:19]] == ["CONTINUE"] * 19
    assert decisions[19].action == "STOP_BELOW_MIN_ACCURACY"
    assert decisions[19].message == ("Success rate is significantly below the 90.0% minimum "
                                     "(0.0% over 20 trials).")
    assert decisions[20].candidate_trials == 20
    # The Bayes factors after one and two failures, against the threshold k / alpha = 1 / 0.05.
    tests = [d.to_dict()["thresholds"] for d in decisions[:2]]
    assert [t[0]["bayesFactor"] for t in tests] == [pytest.approx(5.5, rel=1e-9),
                                                   pytest.approx(37.0, rel=1e-9)]
    assert tests[0] == [{"kind": "MIN_ACCURACY", "limit": 0.9, "testedSuccessRate": 0.9,
                         "bayesFactor": tests[0][0]["bayesFactor"], "threshold": 20.0}]


@pytest.mark.parametrize("against", range(1, 13))
def test_comparison_factors_follow_the_closed_form(against):
    """Every paired task against the candidate: the worse factor is (2^(A+1) - 1) / (A + 1) and
    the better factor 1 / (A + 1); the stop positions below rest on these."""
    monitor = EarlyStopMonitor(run("base", "1" * against, 1.0))
    [comparison] = monitor.add_all(run("c", "0" * against, 1.0)).to_dict()["comparisons"]
    assert comparison["bayesFactorWorse"] == pytest.approx(worse_factor(against), rel=1e-9)
    assert comparison["bayesFactorBetter"] == pytest.approx(1 / (against + 1), rel=1e-9)


def test_ten_discordant_tasks_against_the_candidate():
    monitor = EarlyStopMonitor(run("base", "1" * 10, 0.25))
    decision = monitor.add_all(run("cand", "0" * 10, 0.01))
    assert (decision.action, decision.paired_tasks) == ("CONTINUE", 10)  # fewer than 20 paired
    [comparison] = decision.to_dict()["comparisons"]
    assert comparison == {
        "reference": "base", "pairedTasks": 10, "candidateSuccessRate": 0.0,
        "referenceSuccessRate": 1.0, "referenceAvgCostPerTaskUsd": 0.25,
        "discordantAgainst": 10, "discordantFavor": 0,
        "bayesFactorWorse": pytest.approx(2047 / 11, rel=1e-9),
        "bayesFactorBetter": pytest.approx(1 / 11, rel=1e-9), "threshold": 20.0}


# ---- every option reaches the monitor ----

# (constructor keywords, reference trials, candidate trials, the stop position (None: no stop),
# action, reference, message). Positions of comparison stops come from worse_factor: with one
# reference the threshold is 20 (7 tasks give 31.9, 6 give 18.1), with two it is 40 (8 tasks give
# 56.8, 7 give 31.9).
SCENARIOS = [
    ({"min_paired_tasks": 5}, run("base", "1" * 30, 0.01), run("c", "0" * 30, 0.01),
     7, "STOP_WORSE_THAN_BASELINE", "base",
     'Candidate is significantly less accurate than baseline "base" (0.0% vs 100.0% on 7 shared '
     'tasks).'),
    ({"min_paired_tasks": 5}, run("base", "0" * 30, 0.01), run("c", "1" * 30, 0.01),
     None, "CONTINUE", None, CONTINUE_MESSAGE),
    ({"min_paired_tasks": 5, "stop_when_better": True}, run("base", "0" * 30, 0.01),
     run("c", "1" * 30, 0.01), 7, "STOP_BETTER_THAN_BASELINE", "base",
     'Candidate is significantly more accurate than baseline "base" (100.0% vs 0.0%).'),
    # Two references and no baseline: only a reference that also costs less stops the run.
    ({"min_paired_tasks": 5}, run("pricey", "1" * 30, 1.0) + run("cheap", "1" * 30, 0.01),
     run("c", "0" * 30, 0.5), 8, "STOP_DOMINATED_BY_CHEAPER", "cheap",
     'Candidate is significantly less accurate than "cheap" (0.0% vs 100.0%), which also costs '
     'less per task ($0.0100 vs $0.5000).'),
    ({"min_paired_tasks": 5, "baseline_config_id": "pricey"},
     run("pricey", "1" * 30, 1.0) + run("cheap", "1" * 30, 0.01), run("c", "0" * 30, 0.5),
     8, "STOP_WORSE_THAN_BASELINE", "pricey",
     'Candidate is significantly less accurate than baseline "pricey" (0.0% vs 100.0% on 8 shared '
     'tasks).'),
    # The default minimum of 20 paired tasks.
    ({}, run("base", "1" * 30, 0.01), run("c", "0" * 30, 0.01), 20, "STOP_WORSE_THAN_BASELINE",
     "base", 'Candidate is significantly less accurate than baseline "base" (0.0% vs 100.0% on '
     '20 shared tasks).'),
    # alpha 0.2: the threshold is 5, which one failure passes (5.5); at 20 it takes two (37.0).
    ({"min_success_rate": 0.9, "min_paired_tasks": 1, "alpha": 0.2}, None,
     run("c", "0" * 5, 0.01), 1, "STOP_BELOW_MIN_ACCURACY", None,
     "Success rate is significantly below the 90.0% minimum (0.0% over 1 trials)."),
    ({"min_success_rate": 0.9, "min_paired_tasks": 1}, None, run("c", "0" * 5, 0.01),
     2, "STOP_BELOW_MIN_ACCURACY", None,
     "Success rate is significantly below the 90.0% minimum (0.0% over 2 trials)."),
    # A cost per trial of 1 against a limit of 0.1 per success: one failure is enough evidence.
    ({"max_cost_per_success_usd": 0.1, "min_paired_tasks": 2}, None, run("c", "1011", 1.0),
     2, "STOP_ABOVE_MAX_COST_PER_SUCCESS", None,
     "Cost per successful task is significantly above the $0.1000 limit ($2.0000 over 2 "
     "trials)."),
    ({"max_cost_per_success_usd": 0.1, "min_paired_tasks": 2}, None, run("c", "00", 1.0),
     2, "STOP_ABOVE_MAX_COST_PER_SUCCESS", None,
     "Cost per successful task is significantly above the $0.1000 limit ($Infinity over 2 "
     "trials)."),
]


@pytest.mark.parametrize(
    "options, references, trials, position, action, reference, message", SCENARIOS,
    ids=["worse", "better-not-asked", "better", "dominated-by-cheaper", "chosen-baseline",
         "default-minimum", "alpha", "default-alpha", "cost", "cost-without-passes"])
def test_stop_rules(options, references, trials, position, action, reference, message):
    monitor = EarlyStopMonitor(references, **options)
    stopped_at, decision = first_stop(monitor, trials)
    assert stopped_at == position
    assert (decision.action, decision.reference, decision.message) == (action, reference, message)
    assert decision.should_stop == (action != "CONTINUE")


def test_total_tasks_gives_the_savings_of_a_stop_only():
    monitor = EarlyStopMonitor(max_spend_usd=1.0, total_tasks=10)
    first, second, stop = [monitor.add(t) for t in run("c", "111", 0.4)]
    assert first.estimated_savings_usd is None and second.estimated_savings_usd is None
    # (10 tasks - 3 run) times the spend per trial.
    assert stop.estimated_savings_usd == 7 * ((0.4 + 0.4 + 0.4) / 3)
    assert stop.to_dict()["estimatedSavingsUsd"] == stop.estimated_savings_usd


def test_candidate_configuration():
    # Given: other configurations change no count.
    monitor = EarlyStopMonitor(max_spend_usd=1.0, candidate_config_id="c")
    decision = monitor.add(EvalTrial("other", "O", "m", 5.0, True, task_id="t1"))
    assert (decision.action, decision.candidate_trials, decision.candidate_spend_usd) == (
        "CONTINUE", 0, 0.0)
    assert monitor.add(EvalTrial("c", "C", "m", 0.5, True)).candidate_trials == 1
    # Not given: the first trial's configuration is the candidate.
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    monitor.add(EvalTrial("first", "F", "m", 0.5, True))
    assert monitor.add(EvalTrial("c", "C", "m", 5.0, True)).candidate_trials == 1


def test_trial_dicts_and_any_iterable_of_references():
    references = ({"configId": "base", "taskId": f"t{i}", "passed": True, "costUsd": 0.01}
                  for i in range(10))
    monitor = EarlyStopMonitor(references, max_spend_usd=100.0)
    decision = monitor.add({"config_id": "c", "task_id": "t0", "passed": False, "cost_usd": 1})
    assert (decision.paired_tasks, decision.candidate_spend_usd) == (1, 1.0)
    decision = monitor.add_all((EvalTrial("c", "C", "m", 1.0, False, task_id=f"t{i}")
                                for i in range(1, 4)))
    assert (decision.paired_tasks, decision.candidate_trials) == (4, 4)


# A dict holds a trial as a record of a file does: it names its configuration or its outcome.
# One that does not (a log line, a frame of other column names) is no trial of configuration ""
# costing nothing: it is refused, in the constructor, add and add_all alike.
NO_TRIAL = ("Invalid trial dict: no trial (a trial names configId, config_id, configName, "
            "config_name or passed); the dict ")


@pytest.mark.parametrize("dicts, shown", [
    ([{"level": "info", "msg": "eval started"}] + [{"configId": "a", "passed": True, "costUsd": 3}] * 3,
     'holds the keys "level", "msg".'),
    ([{"config": "a", "success": True, "cost": 3}] * 3, 'holds the keys "config", "success", "cost".'),
    ([{"costUsd": 3, "model": "m", "taskId": "t", "provider": "p", "durationMs": 1, "x": 0}],
     'holds the keys "costUsd", "model", "taskId", "provider", "durationMs" and 1 more.'),
    ([{}], "is {}."),
], ids=["log-line-first", "other-keys", "many-keys", "empty"])
def test_dicts_that_hold_no_trial_are_refused(dicts, shown):
    monitor = EarlyStopMonitor(max_spend_usd=5)
    for feed in (monitor.add_all, lambda given: monitor.add(given[0]),
                 lambda given: EarlyStopMonitor(given, max_spend_usd=5)):
        with pytest.raises(ValueError) as raised:
            feed(dicts)
        assert str(raised.value) == NO_TRIAL + shown
    assert monitor.decision().candidate_trials == 0
    # What holds a trial is fed as ever: $9 in three trials goes past $5.
    trials = [d for d in dicts if "configId" in d]
    if trials:
        stop = monitor.add_all(trials)
        assert (stop.action, stop.candidate_trials, stop.candidate_spend_usd) == (
            "STOP_BUDGET_EXCEEDED", 2, 6.0)


# A data frame's row with a missing cost (NaN) is taken as an EvalTrial with that cost is: its
# spend could be any amount, so the budget stops the run. NumPy's floats, which data frames hold,
# are floats.
def test_a_dict_with_a_nan_cost_trips_the_budget_as_an_eval_trial_does():
    numpy = pytest.importorskip("numpy")
    rows = [{"configId": "c", "configName": "c", "model": "m", "taskId": f"t{i}", "passed": True,
             "costUsd": cost} for i, cost in enumerate([0.1, math.nan, 0.1])]
    as_trials = [EvalTrial("c", "c", "m", row["costUsd"], True, task_id=row["taskId"])
                 for row in rows]
    numpy_rows = [{**row, "costUsd": numpy.float64(row["costUsd"])} for row in rows]
    expected = [d.raw_json for d in map(EarlyStopMonitor(max_spend_usd=1.0).add, as_trials)]
    for given in (rows, numpy_rows):
        monitor = EarlyStopMonitor(max_spend_usd=1.0)
        decisions = [monitor.add(row) for row in given]
        assert [d.raw_json for d in decisions] == expected
        assert decisions[1].message == ("Eval spend is not a number after 2 trials, so it is over "
                                        "the $1.00 budget.")
    # An infinite cost is over the budget as it stands.
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    stop = monitor.add_all([{"configId": "c", "passed": True, "costUsd": math.inf}])
    assert (stop.action, stop.candidate_spend_usd) == ("STOP_BUDGET_EXCEEDED", math.inf)


# A value that the json module cannot write (NumPy's integers and booleans, which a row taken
# from a data frame may hold, or a circular reference) is named by its key and value, its
# exception's type kept; in every function that takes trial dicts.
def test_a_dict_value_that_cannot_be_written_is_named_by_its_key():
    numpy = pytest.importorskip("numpy")
    row = {"configId": "c", "passed": True, "taskId": "t1", "costUsd": numpy.int64(3)}
    circular = {"configId": "c", "passed": True}
    circular["parent"] = circular
    for given, error, text in [
            (row, TypeError, f"Invalid trial dict: the entry 'costUsd': {numpy.int64(3)!r} cannot "
                             "be taken (Object of type int64 is not JSON serializable)"),
            ({**row, "costUsd": 3, "passed": numpy.bool_(True)}, TypeError,
             f"Invalid trial dict: the entry 'passed': {numpy.bool_(True)!r} cannot be taken "
             "(Object of type bool is not JSON serializable)"),
            (circular, ValueError, "Invalid trial dict: the entry 'parent': {'configId': 'c', "
                                   "'passed': True, 'parent': {...}} cannot be taken (Circular "
                                   "reference detected)")]:
        for call in (EarlyStopMonitor(max_spend_usd=5).add,
                     lambda t: EarlyStopMonitor(max_spend_usd=5).add_all([t]),
                     lambda t: EarlyStopMonitor(reference_trials=[t]),
                     lambda t: quarvel.compare_paired([t], [t]),
                     lambda t: quarvel.prune_suite([t])):
            with pytest.raises(error) as raised:
                call(given)
            assert str(raised.value) == text


def test_nan_evidence_never_stops_a_run():
    """A NaN Bayes factor is not evidence: free trials against a $0 limit."""
    monitor = EarlyStopMonitor(max_cost_per_success_usd=0.0, min_paired_tasks=2)
    decision = monitor.add_all(run("c", "10" * 15, 0.0))
    assert (decision.action, decision.candidate_trials) == ("CONTINUE", 30)
    assert decision.message == CONTINUE_MESSAGE
    [test] = decision.to_dict()["thresholds"]
    assert test["bayesFactor"] is None


@pytest.mark.parametrize("name", ["alpha", "min_success_rate", "max_cost_per_success_usd",
                                  "max_spend_usd"])
def test_a_nan_limit_is_refused(name):
    # A NaN limit (or alpha) passes no test: the run would never stop (0.60 spent where 0.05
    # stops).
    with pytest.raises(ValueError) as raised:
        EarlyStopMonitor(**{"max_spend_usd": 0.045, name: math.nan})
    assert str(raised.value) == f"{name} must not be NaN"
    if name == "alpha":
        return  # an infinite alpha is outside (0, 1), refused below
    # Infinite limits are limits that are never reached, and are taken.
    monitor = EarlyStopMonitor(**{"max_spend_usd": 0.045, name: math.inf})
    assert monitor.add_all(run("c", "1" * 10, 0.01)).candidate_trials == (
        5 if name != "max_spend_usd" else 10)


# An alpha of 0 or less, or of 1 or more, gives thresholds that the slightest evidence passes: a
# candidate passing every task at half the baseline's cost was stopped as "significantly less
# accurate". Near its ends it is taken.
@pytest.mark.parametrize("alpha", [0.0, -0.0, -0.05, 1.0, 1e308, math.inf, -math.inf])
def test_an_alpha_outside_0_and_1_is_refused(alpha):
    with pytest.raises(ValueError) as raised:
        EarlyStopMonitor(alpha=alpha)
    assert str(raised.value) == "alpha must be greater than 0 and less than 1"


@pytest.mark.parametrize("alpha", [1e-9, 0.999])
def test_an_alpha_near_its_ends_is_taken(alpha):
    monitor = EarlyStopMonitor(run("base", "10" * 10, 0.02), alpha=alpha, min_paired_tasks=5)
    decision = monitor.add_all(run("cand", "1" * 20, 0.01))
    assert (decision.action, decision.candidate_trials) == ("CONTINUE", 20)


# ---- add_all ----

def test_add_all_stops_feeding_at_the_first_stop():
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    decision = monitor.add_all(run("c", "1111", 0.6))
    assert (decision.action, decision.candidate_trials, decision.candidate_spend_usd) == (
        "STOP_BUDGET_EXCEEDED", 2, 1.2)
    assert monitor.decision().candidate_trials == 2


@pytest.mark.parametrize("fed", [[], run("c", "10", 0.1), run("c", "1111", 0.3)],
                         ids=["fresh", "continuing", "stopped"])
def test_add_all_of_nothing_is_the_current_decision(fed):
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    monitor.add_all(fed)
    assert monitor.add_all([]).raw_json == monitor.decision().raw_json
    assert monitor.decision().candidate_trials == min(len(fed), 4)


@pytest.mark.parametrize("trials, error, text", [
    (run("c", "11", 0.1) + [5], ValueError, "Expected EvalTrial instance or trial dict"),
    (run("c", "11", 0.1) + [{"costUsd": 0.1}], ValueError, NO_TRIAL),
    (run("c", "11", 0.1) + [{"costUsd": {1, 2}}], TypeError, "not JSON serializable"),
    (7, TypeError, "'int' object is not iterable"),
    ("ab", ValueError, "Expected EvalTrial instance or trial dict"),
], ids=["not-a-trial", "no-trial-dict", "unserialisable-dict", "not-iterable", "str"])
def test_failed_add_all_leaves_the_monitor_unchanged(trials, error, text):
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    monitor.add(EvalTrial("c", "C", "m", 0.1, True))
    with pytest.raises(error, match=re.escape(text)) as raised:
        monitor.add_all(trials)
    assert not str(raised.value).startswith("argument")
    assert monitor.decision().candidate_trials == 1


@pytest.mark.parametrize("trial, error, text", [
    (5, ValueError, "Expected EvalTrial instance or trial dict"),
    ([EvalTrial("c", "C", "m", 0.1, True)], ValueError,
     "Expected EvalTrial instance or trial dict"),
    ({"costUsd": math.inf}, ValueError, NO_TRIAL),
    ({"passed": True, "metadata": {"score": math.nan}}, ValueError,
     "Invalid trial dict: the entry 'metadata': {'score': nan} cannot be taken (metadata cannot "
     "hold NaN or infinity)"),
    ({"metadata": object()}, TypeError, "not JSON serializable"),
], ids=["int", "list", "no-trial", "nan-metadata", "unserialisable"])
def test_failed_add_leaves_the_monitor_unchanged(trial, error, text):
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    with pytest.raises(error, match=re.escape(text)):
        monitor.add(trial)
    assert monitor.decision().candidate_trials == 0
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'trial'"):
        monitor.add()


# Python code that a conversion runs (an iterator, the items of a dict json.dumps writes) runs
# before the monitor is held: it may read the monitor or feed it, and is fed first.
def test_python_code_run_while_trials_convert_finds_the_monitor_free():
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    seen = []

    def trials():
        yield EvalTrial("c", "C", "m", 0.1, True)
        seen.append(monitor.decision().candidate_trials)
        seen.append(monitor.add(EvalTrial("c", "C", "m", 0.1, True)).candidate_trials)
        yield EvalTrial("c", "C", "m", 0.1, True)

    assert monitor.add_all(trials()).candidate_trials == 3
    assert seen == [0, 1]

    class Feeding(dict):
        def items(self):
            seen.append(monitor.add(EvalTrial("c", "C", "m", 0.1, True)).candidate_trials)
            return super().items()

    as_dict = {"configId": "c", "costUsd": 0.1, "passed": True, "metadata": Feeding(k=1)}
    assert monitor.add(as_dict).candidate_trials == 5
    assert monitor.add_all([as_dict]).candidate_trials == 7
    assert seen == [0, 1, 4, 6]


def test_a_collection_while_a_decision_is_made_finds_the_monitor_free(collecting_often):
    # Making the decision's object may run a collection, whose callbacks are Python code.
    monitor = EarlyStopMonitor(max_spend_usd=100.0)
    refused = []

    def reading():
        try:
            monitor.decision()
        except RuntimeError as error:
            refused.append(str(error))

    with collecting_often(reading):
        for _ in range(20):
            monitor.add(EvalTrial("c", "C", "m", 0.1, True))
            monitor.add_all([EvalTrial("c", "C", "m", 0.1, True)])
    assert refused == []
    assert monitor.decision().candidate_trials == 40


def test_threads_adding_to_one_monitor_never_meet_a_hold():
    # json.dumps of a trial dict lets another thread run; it used to find the monitor held.
    monitor = EarlyStopMonitor(candidate_config_id="a", min_success_rate=0.01)
    as_trial = EvalTrial("a", "A", "m", 0.01, True, task_id="q1")
    as_dict = {"taskId": "q2", "configId": "a", "model": "m", "costUsd": 0.01, "passed": True}
    errors = collections.Counter()
    added = collections.Counter()
    stop = time.monotonic() + 0.5

    def adder(trial, kind):
        while time.monotonic() < stop:
            try:
                monitor.add(trial)
                added[kind] += 1
            except Exception as error:
                errors[f"{type(error).__name__}: {error}"] += 1

    threads = [threading.Thread(target=adder, args=(trial, kind))
               for trial, kind in ((as_dict, "dict"), (as_trial, "trial"))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert dict(errors) == {}
    assert added["dict"] > 0 and added["trial"] > 0


# ---- to_dict, raw_json and the repr ----

def test_raw_json_and_to_dict():
    monitor = EarlyStopMonitor(run("base", "11", 1.0), min_success_rate=0.5,
                               max_cost_per_success_usd=2.0)
    decision = monitor.add_all(run("c", "00", 1.0))
    raw = decision.raw_json
    assert " " not in raw.replace(CONTINUE_MESSAGE, "")
    # Counts are integers; every other figure a double that keeps its ".0"; infinity is null.
    assert raw.startswith('{"candidateTrials":2,"candidateSuccessRate":0.0,'
                          '"candidateCostPerSuccessUsd":null,"thresholds":[{"kind":"MIN_ACCURACY",'
                          '"limit":0.5,"testedSuccessRate":0.5,"bayesFactor":')
    assert '"pairedTasks":2,"candidateTasks":2,"candidateSpendUsd":2.0,' in raw
    assert '"discordantAgainst":2,"discordantFavor":0,' in raw
    assert raw.endswith('"action":"CONTINUE","message":"' + CONTINUE_MESSAGE + '"}')

    as_dict = decision.to_dict()
    assert list(as_dict) == DECISION_KEYS
    assert as_dict == json.loads(raw)
    assert decision.candidate_cost_per_success_usd == math.inf
    assert as_dict["candidateCostPerSuccessUsd"] is None
    assert [t["kind"] for t in as_dict["thresholds"]] == ["MIN_ACCURACY", "MAX_COST_PER_SUCCESS"]
    assert isinstance(as_dict["candidateTrials"], int)
    assert isinstance(as_dict["candidateSpendUsd"], float)
    # Each call parses again.
    as_dict["thresholds"].clear()
    assert len(decision.to_dict()["thresholds"]) == 2


def test_raw_json_of_a_comparison_stop():
    monitor = EarlyStopMonitor(run("base", "1" * 10, 0.02), min_paired_tasks=7, total_tasks=10)
    raw = monitor.add_all(run("c", "0" * 10, 2**-20)).raw_json
    # Figures below 1e-5 in exponent form; the optional keys in their places.
    assert '"candidateSpendUsd":6.67572021484375e-6,' in raw
    assert ('"action":"STOP_WORSE_THAN_BASELINE","reference":"base",'
            '"estimatedSavingsUsd":2.86102294921875e-6,"message":') in raw


def test_first_trial_shows_only_the_accuracy_test():
    monitor = EarlyStopMonitor(min_success_rate=0.5, max_cost_per_success_usd=2.0)
    kinds = [[t["kind"] for t in monitor.add(trial).to_dict()["thresholds"]]
             for trial in run("c", "11", 1.0)]
    assert kinds == [["MIN_ACCURACY"], ["MIN_ACCURACY", "MAX_COST_PER_SUCCESS"]]


def test_repr():
    monitor = EarlyStopMonitor(max_spend_usd=1.0)
    assert repr(monitor.decision()) == (
        'EarlyStopDecision(action="CONTINUE", should_stop=false, '
        'message="No significant difference yet; keep evaluating.")')
    # An id with a quote and a line feed, shown escaped inside the quoted message.
    monitor = EarlyStopMonitor(run('a"b\n', "1" * 8, 0.01), min_paired_tasks=7)
    decision = monitor.add_all(run("c", "0" * 8, 0.01))
    assert repr(decision) == (
        'EarlyStopDecision(action="STOP_WORSE_THAN_BASELINE", should_stop=true, '
        'message="Candidate is significantly less accurate than baseline \\"a\\"b\\n\\" '
        '(0.0% vs 100.0% on 7 shared tasks).")')


# ---- construction errors ----

@pytest.mark.parametrize("arguments, error, text", [
    ({}, ValueError, NEEDS_REFERENCE),
    ({"reference_trials": []}, ValueError, NEEDS_REFERENCE),
    # Reference trials without task ids are not a reference.
    ({"reference_trials": [EvalTrial("base", "B", "m", 0.1, True)]}, ValueError,
     NEEDS_REFERENCE),
    ({"reference_trials": run("base", "1", 0.1), "baseline_config_id": "nope"}, ValueError,
     'Baseline config "nope" not found in reference results.'),
    ({"reference_trials": 5}, TypeError, "'int' object is not iterable"),
    ({"reference_trials": [5]}, ValueError, "Expected EvalTrial instance or trial dict"),
    ({"alpha": "0.1", "max_spend_usd": 1.0}, TypeError, "argument 'alpha': "),
    ({"baseline_config_id": 3, "max_spend_usd": 1.0}, TypeError,
     "argument 'baseline_config_id': 'int' object cannot be converted to 'str'"),
    ({"stop_when_better": None, "max_spend_usd": 1.0}, TypeError,
     "argument 'stop_when_better': 'NoneType' object cannot be converted to 'bool'"),
    ({"stop_when_better": 1, "max_spend_usd": 1.0}, TypeError,
     "argument 'stop_when_better': 'int' object cannot be converted to 'bool'"),
    ({"min_paired_tasks": 2.5, "max_spend_usd": 1.0}, TypeError,
     "argument 'min_paired_tasks': "),
    ({"max_spend_usd": "1"}, TypeError, "argument 'max_spend_usd': "),
    ({"unknown": 1}, TypeError, "unexpected keyword argument 'unknown'"),
    # Arguments are read in signature order, before the reference trials are converted.
    ({"reference_trials": [5], "candidate_config_id": 1, "alpha": "x"}, TypeError,
     "argument 'candidate_config_id': "),
], ids=["nothing", "empty-reference", "reference-without-task-ids", "unknown-baseline",
        "reference-not-iterable", "reference-not-a-trial", "alpha-str", "baseline-int",
        "stop-when-better-none", "stop-when-better-int", "count-float", "budget-str",
        "unknown-keyword", "first-bad-argument"])
def test_construction_errors(arguments, error, text):
    with pytest.raises(error) as raised:
        EarlyStopMonitor(**arguments)
    assert str(raised.value).startswith(text) or text in str(raised.value), str(raised.value)


@pytest.mark.parametrize("name", ["min_paired_tasks", "total_tasks"])
@pytest.mark.parametrize("value", [-1, 2**64], ids=["negative", "past-64-bits"])
def test_counts_out_of_range_overflow(name, value):
    with pytest.raises(OverflowError) as raised:
        EarlyStopMonitor(max_spend_usd=1.0, **{name: value})
    assert not str(raised.value).startswith("argument")


def test_positional_arguments_and_nones():
    by_position = EarlyStopMonitor(None, None, None, None, None, False, None, None, None, 1.0)
    assert by_position.add(EvalTrial("c", "C", "m", 1.0, True)).should_stop
    largest = EarlyStopMonitor(max_spend_usd=1.0, min_paired_tasks=2**64 - 1, total_tasks=True)
    assert largest.add(EvalTrial("c", "C", "m", 1.0, True)).estimated_savings_usd == 0.0
