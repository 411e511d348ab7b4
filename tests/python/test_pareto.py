"""ParetoOptimizer, ParetoAnalysisOptions and the frontier result classes."""
import inspect
import json
import math
import os
import subprocess
import sys

import pytest

from quarvel import (EvalTrial, ModelMetrics, ModelPricingDefinition, ModelRate,
                     ParetoAnalysisOptions, ParetoOptimizer, ParetoResult, Recommendation,
                     TokenUsage, TrialStep, compare_paired, compute_step_analysis, load_trials)

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "eval-results.json")


def trial(config, passed, cost, **extra):
    return EvalTrial(config_id=config, config_name=config.title(), model=f"m-{config}",
                     cost_usd=cost, passed=passed, provider="acme", **extra)


def run(config, outcomes, cost, **extra):
    """One configuration's trials: outcomes as a string of 1 (pass) and 0 (fail)."""
    return [trial(config, c == "1", cost, task_id=f"t{i}", duration_ms=100.0 * (i + 1), **extra)
            for i, c in enumerate(outcomes)]


# cheap: 60% at 0.001, mid: 90% at 0.004, pro: 100% at 0.02, bad: 50% at 0.03 (dominated),
# broke: never passes at a positive cost.
MIXED = (run("cheap", "1101101101", 0.001, prompt_tokens=100)
         + run("mid", "1111111110", 0.004, prompt_tokens=200, completion_tokens=50)
         + run("pro", "1111111111", 0.02)
         + run("bad", "1010101010", 0.03, error_category="timeout")
         + run("broke", "000", 0.01))


@pytest.fixture
def optimizer():
    return ParetoOptimizer(MIXED)


# ---- ParetoAnalysisOptions ----

def test_options_defaults_and_assignment():
    o = ParetoAnalysisOptions()
    assert (o.min_success_rate, o.max_cost_per_task_usd, o.max_p95_duration_ms,
            o.enable_3d_optimization, o.use_statistical_confidence, o.min_sample_size) == (
        0.8, None, None, False, False, None)
    o = ParetoAnalysisOptions(1, 2, 3, True, True, 2**64 - 1)
    assert type(o.min_success_rate) is float and o.min_success_rate == 1.0
    assert (o.max_cost_per_task_usd, o.max_p95_duration_ms, o.min_sample_size) == (
        2.0, 3.0, 2**64 - 1)
    o.max_cost_per_task_usd = None
    o.min_sample_size = None
    o.min_success_rate = -math.inf  # no range is tested
    assert (o.max_cost_per_task_usd, o.min_sample_size, o.min_success_rate) == (
        None, None, -math.inf)


@pytest.mark.parametrize("kwargs, error, text", [
    (dict(min_success_rate=None), TypeError,
     "argument 'min_success_rate': must be real number, not NoneType"),
    (dict(enable_3d_optimization=1), TypeError,
     "argument 'enable_3d_optimization': 'int' object cannot be converted to 'bool'"),
    (dict(use_statistical_confidence=None), TypeError,
     "argument 'use_statistical_confidence': 'NoneType' object cannot be converted to 'bool'"),
    (dict(max_cost_per_task_usd="1"), TypeError,
     "argument 'max_cost_per_task_usd': must be real number, not str"),
    (dict(min_sample_size=1.5), TypeError,
     "argument 'min_sample_size': 'float' object cannot be interpreted as an integer"),
    (dict(min_sample_size=-1), OverflowError, None),
    (dict(min_sample_size=2**64), OverflowError, None),
    (dict(min_rate=0.5), TypeError,
     "ParetoAnalysisOptions.__new__() got an unexpected keyword argument 'min_rate'"),
], ids=["rate-none", "3d-int", "confidence-none", "cost-str", "sample-float", "sample-negative",
        "sample-too-big", "unknown-keyword"])
def test_options_constructor_errors(kwargs, error, text):
    with pytest.raises(error) as raised:
        ParetoAnalysisOptions(**kwargs)
    if text is not None:
        assert str(raised.value) == text
    else:
        assert not str(raised.value).startswith("argument")


def test_options_refused_assignment_and_delete_leave_the_value():
    o = ParetoAnalysisOptions(min_sample_size=5)
    with pytest.raises(OverflowError):
        o.min_sample_size = -1
    with pytest.raises(TypeError, match="^argument 'enable_3d_optimization': "):
        o.enable_3d_optimization = 0
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del o.min_success_rate
    assert (o.min_sample_size, o.enable_3d_optimization, o.min_success_rate) == (5, False, 0.8)


# A NaN rate or ceiling passes no comparison: a NaN cost ceiling let a configuration far over it
# stay OPTIMAL, and a NaN minimum rate made the dearest configuration the sweet spot. Refused in
# the constructor, on assignment and in compute, the options object left as it was.
@pytest.mark.parametrize("name", ["min_success_rate", "max_cost_per_task_usd",
                                  "max_p95_duration_ms"])
def test_options_refuse_nan(optimizer, name):
    text = f"{name} must not be NaN"
    with pytest.raises(ValueError) as raised:
        ParetoAnalysisOptions(**{name: math.nan})
    assert str(raised.value) == text
    options = ParetoAnalysisOptions(min_success_rate=0.7, max_cost_per_task_usd=1.0,
                                    max_p95_duration_ms=500.0)
    with pytest.raises(ValueError) as raised:
        setattr(options, name, math.nan)
    assert str(raised.value) == text
    assert (options.min_success_rate, options.max_cost_per_task_usd,
            options.max_p95_duration_ms) == (0.7, 1.0, 500.0)
    if name == "min_success_rate":
        for given in (None, options):
            with pytest.raises(ValueError) as raised:
                optimizer.compute(given, math.nan)
            assert str(raised.value) == text
        assert options.min_success_rate == 0.7


# ---- ParetoOptimizer: storing trials ----

def test_add_trial_chains_and_copies():
    t = trial("a", True, 1.0)
    opt = ParetoOptimizer()
    assert opt.add_trial(t).add_trial(trial("b", False, 2.0)) is opt
    t.cost_usd = 50.0
    stored = opt.trials
    assert [s.config_id for s in stored] == ["a", "b"] and stored[0].cost_usd == 1.0
    assert stored[0] == trial("a", True, 1.0) and stored[0] is not opt.trials[0]
    stored[0].cost_usd = 7.0
    assert opt.trials[0].cost_usd == 1.0
    assert opt.compute().all_configurations[0].total_cost_usd == 1.0


def test_add_trials_takes_sequences_in_order():
    opt = ParetoOptimizer()
    assert opt.add_trials((trial("a", True, 1), trial("b", True, 2))) is opt
    opt.add_trials([trial("c", True, 3)])
    assert [t.config_id for t in opt.trials] == ["a", "b", "c"]
    assert opt.clear() is None and opt.trials == []


@pytest.mark.parametrize("trials, text", [
    ("abc", "argument 'trials': a str cannot be taken as a list"),
    ({"a": 1}, "argument 'trials': 'dict' object cannot be converted to 'Sequence'"),
    ({1, 2}, "argument 'trials': 'set' object cannot be converted to 'Sequence'"),
    ((t for t in []), "argument 'trials': 'generator' object cannot be converted to 'Sequence'"),
    ([trial("a", True, 1), 5], "argument 'trials': 'int' object cannot be converted to "
                               "'EvalTrial'"),
    ([{"configId": "a", "costUsd": 1, "passed": True}],
     "argument 'trials': 'dict' object cannot be converted to 'EvalTrial'"),
], ids=["str", "dict", "set", "generator", "int-item", "trial-dict"])
def test_refused_trial_sequences_store_nothing(trials, text):
    opt = ParetoOptimizer([trial("kept", True, 1)])
    with pytest.raises(TypeError) as error:
        opt.add_trials(trials)
    assert str(error.value) == text
    with pytest.raises(TypeError) as error:
        ParetoOptimizer(trials)
    assert str(error.value) == text
    assert [t.config_id for t in opt.trials] == ["kept"]


def test_add_trial_refuses_a_dict():
    with pytest.raises(TypeError) as error:
        ParetoOptimizer().add_trial({"configId": "a", "costUsd": 1, "passed": True})
    assert str(error.value) == "argument 'trial': 'dict' object cannot be converted to 'EvalTrial'"


@pytest.mark.parametrize("call, text", [
    (lambda o: o.add_trial(), "ParetoOptimizer.add_trial() missing 1 required positional "
                              "argument: 'trial'"),
    (lambda o: o.compute(None, None, None), "ParetoOptimizer.compute() takes from 0 to 2 "
                                            "positional arguments but 3 were given"),
    (lambda o: o.analyze_steps(opts=None), "ParetoOptimizer.analyze_steps() got an unexpected "
                                           "keyword argument 'opts'"),
    (lambda o: o.compute(options={}), "argument 'options': 'dict' object cannot be converted "
                                      "to 'ParetoAnalysisOptions'"),
    (lambda o: o.analyze_steps(5), "argument 'options': 'int' object cannot be converted to "
                                   "'ParetoAnalysisOptions'"),
    (lambda o: o.compute(min_success_rate="high"), "argument 'min_success_rate': must be real "
                                                   "number, not str"),
    (lambda o: o.compute({}, "high"), "argument 'options': 'dict' object cannot be converted "
                                      "to 'ParetoAnalysisOptions'"),
], ids=["missing", "too-many", "unknown-keyword", "dict-options", "int-options", "str-rate",
        "options-before-rate"])
def test_method_argument_errors(optimizer, call, text):
    with pytest.raises(TypeError) as error:
        call(optimizer)
    assert str(error.value) == text


def test_trials_attribute_is_read_only(optimizer):
    with pytest.raises(AttributeError):
        optimizer.trials = []
    assert len(optimizer.trials) == len(MIXED)


# ---- compute: options and the minimum success rate ----

def sweet_spot_of(result):
    return result.sweet_spot.config_id if result.sweet_spot else None


@pytest.mark.parametrize("options, rate, analysed_with, stored", [
    (None, None, 0.8, None),
    (None, 0.5, 0.5, None),
    (ParetoAnalysisOptions(), 0.5, 0.5, 0.5),
    (ParetoAnalysisOptions(min_success_rate=0.95), None, 0.95, 0.95),
    (ParetoAnalysisOptions(min_success_rate=0.5), None, 0.5, 0.5),
], ids=["defaults", "rate-alone", "rate-stored-in-options", "options-alone",
        "options-low"])
def test_minimum_success_rate_of_a_call(optimizer, options, rate, analysed_with, stored):
    result = optimizer.compute(options, rate)
    expected = ParetoOptimizer(MIXED).compute(ParetoAnalysisOptions(analysed_with))
    assert sweet_spot_of(result) == sweet_spot_of(expected)
    assert [r.title for r in result.recommendations] == [
        r.title for r in expected.recommendations]
    if options is not None:
        assert options.min_success_rate == stored


def test_sla_changes_the_sweet_spot(optimizer):
    # The rates in the table above have to matter for it to test anything.
    assert sweet_spot_of(optimizer.compute(min_success_rate=0.5)) == "cheap"
    assert sweet_spot_of(optimizer.compute()) == "mid"
    assert sweet_spot_of(optimizer.compute(min_success_rate=0.95)) == "pro"


def test_a_refused_rate_leaves_the_options_object(optimizer):
    options = ParetoAnalysisOptions(min_success_rate=0.7, max_cost_per_task_usd=1.0)
    with pytest.raises(TypeError, match="^argument 'min_success_rate': "):
        optimizer.compute(options, "0.5")
    assert (options.min_success_rate, options.max_cost_per_task_usd) == (0.7, 1.0)
    optimizer.compute(options, None)
    assert options.min_success_rate == 0.7


# The rate is converted before compute holds anything: Python code it runs (here its
# __float__) may read or change the optimizer and the options object, and compute then analyses
# what they hold.
@pytest.mark.parametrize("touch, total", [
    (lambda opt, o: setattr(o, "min_success_rate", 0.1), 5),
    (lambda opt, o: opt.analyze_steps(o), 5),
    (lambda opt, o: opt.add_trial(trial("x", True, 1)), 6),
    (lambda opt, o: opt.add_trials([]), 5),
    (lambda opt, o: opt.clear(), 0),
    (lambda opt, o: len(opt.trials), 5),
    (lambda opt, o: opt.compute(o).total_evaluated, 5),
    (lambda opt, o: opt.analyze_steps(), 5),
], ids=["assign-options", "options-elsewhere", "add-trial", "add-trials", "clear",
        "read-trials", "nested-compute", "nested-steps"])
def test_python_code_run_by_compute_finds_its_objects_free(optimizer, touch, total):
    options = ParetoAnalysisOptions()
    seen = []

    class Rate:
        def __float__(self):
            seen.append(options.min_success_rate)
            touch(optimizer, options)
            return 0.5

    assert optimizer.compute(options, Rate()).total_evaluated == total
    assert seen == [0.8]
    # The explicit rate reached the options object after the touch, and nothing stays held.
    assert options.min_success_rate == 0.5
    assert optimizer.add_trial(trial("after", True, 1)).trials[-1].config_id == "after"


def test_add_trials_reads_its_sequence_before_it_holds_the_optimizer(optimizer):
    seen = []

    class Peeking(list):
        def __iter__(self):
            seen.append(len(optimizer.trials))
            optimizer.add_trial(trial("during", True, 1))
            return super().__iter__()

    assert optimizer.add_trials(Peeking([trial("x", True, 1)])) is optimizer
    assert seen == [len(MIXED)]
    assert [t.config_id for t in optimizer.trials[len(MIXED):]] == ["during", "x"]


# compute's checks in order: the arguments are bound, then converted in signature order, and
# only then are the objects held. Run while add_trials reads its sequence, which holds nothing.
@pytest.mark.parametrize("call, error, text", [
    (lambda o: o.compute(None, None, None), TypeError,
     "ParetoOptimizer.compute() takes from 0 to 2 positional arguments but 3 were given"),
    (lambda o: o.compute({}, "high"), TypeError,
     "argument 'options': 'dict' object cannot be converted to 'ParetoAnalysisOptions'"),
    (lambda o: o.compute(None, "high"), TypeError,
     "argument 'min_success_rate': must be real number, not str"),
    (lambda o: o.analyze_steps({}), TypeError,
     "argument 'options': 'dict' object cannot be converted to 'ParetoAnalysisOptions'"),
], ids=["binding-first", "options-before-rate", "rate", "steps-options"])
def test_compute_check_order_while_add_trials_reads(optimizer, call, error, text):
    seen = []

    class Calling(list):
        def __iter__(self):
            try:
                call(optimizer)
            except Exception as raised:
                seen.append((type(raised), str(raised)))
            return super().__iter__()

    optimizer.add_trials(Calling([trial("x", True, 1)]))
    assert seen == [(error, text)]
    assert optimizer.trials[-1].config_id == "x"


# ---- ParetoResult, ModelMetrics, Recommendation ----

def test_empty_optimizer_gives_the_empty_result():
    result = ParetoOptimizer().compute()
    assert (result.total_evaluated, result.optimal_count, result.dominated_count) == (0, 0, 0)
    assert (result.frontier, result.all_configurations, result.recommendations) == ([], [], [])
    assert (result.sweet_spot, result.knee_point, result.summary) == (None, None, {})
    assert repr(result) == "ParetoResult(total_evaluated=0, optimal_count=0, sweet_spot=None)"
    assert ParetoOptimizer().analyze_steps().step_frontiers == []


def test_result_shape(optimizer):
    result = optimizer.compute()
    ids = [m.config_id for m in result.all_configurations]
    assert ids == ["cheap", "mid", "pro", "bad", "broke"]
    assert result.total_evaluated == 5
    assert result.optimal_count == len(result.frontier)
    assert result.dominated_count == 5 - result.optimal_count
    assert list(result.summary) == ["highest_accuracy_config", "lowest_cost_config",
                                    "maximum_yield_config"]
    assert all(type(m) is ModelMetrics for m in result.summary.values())
    assert result.summary["highest_accuracy_config"].config_id == "pro"
    assert repr(result) == 'ParetoResult(total_evaluated=5, optimal_count=3, sweet_spot="mid")'
    assert all(type(r) is Recommendation for r in result.recommendations)


def test_metrics_values(optimizer):
    by_id = {m.config_id: m for m in optimizer.compute().all_configurations}
    cheap, bad, broke = by_id["cheap"], by_id["bad"], by_id["broke"]
    assert (cheap.total_trials, cheap.passed_trials, cheap.success_rate) == (10, 7, 0.7)
    assert cheap.total_prompt_tokens == 1000 and type(cheap.total_prompt_tokens) is int
    assert cheap.total_completion_tokens is None
    assert cheap.sample_size_adequacy in ("ROBUST", "SUFFICIENT", "PRELIMINARY_LOW_SAMPLE")
    assert bad.dominance_status == "DOMINATED" and not bad.is_pareto_optimal
    assert bad.dominated_by and all(isinstance(n, str) for n in bad.dominated_by)
    assert bad.error_breakdown == {"timeout": 5}
    assert cheap.dominated_by == []
    assert broke.success_rate == 0 and broke.cost_per_successful_task_usd == math.inf
    assert repr(broke) == ('ModelMetrics(config_id="broke", success_rate=0, '
                           'cost_per_successful_task_usd=inf, dominance_status="DOMINATED")')
    assert repr(by_id["pro"]).startswith('ModelMetrics(config_id="pro", success_rate=1, ')


NO_COST_CASES = [
    # trials, the lowest-cost and the maximum-yield configuration
    (run("none", "1111111110", math.nan) + run("paid", "1100000000", 0.01), "paid", "paid"),
    (run("paid", "1100000000", 0.01) + run("none", "1111111110", math.nan), "paid", "paid"),
    (run("none", "0000000000", math.nan) + run("paid", "0000000000", 0.01), "paid", "paid"),
    (run("none", "1111111111", math.nan), None, None),
]


@pytest.mark.parametrize("trials, lowest, maximum_yield", NO_COST_CASES,
                         ids=["listed-first", "listed-last", "nothing-passed", "alone"])
def test_a_configuration_without_a_cost_is_never_cheapest_nor_within_a_ceiling(
        trials, lowest, maximum_yield):
    result = ParetoOptimizer(trials).compute()
    summary = result.summary
    assert [None if summary[k] is None else summary[k].config_id
            for k in ("lowest_cost_config", "maximum_yield_config")] == [lowest, maximum_yield]
    by_id = {m.config_id: m for m in result.all_configurations}
    assert math.isnan(by_id["none"].cost_per_successful_task_usd)
    assert all("none" not in m.dominated_by for m in result.all_configurations)
    assert all(r.suggested_config_id != "none" for r in result.recommendations)

    capped = ParetoOptimizer(trials).compute(ParetoAnalysisOptions(max_cost_per_task_usd=1e9))
    none = next(m for m in capped.all_configurations if m.config_id == "none")
    assert (none.dominance_status, none.dominated_by) == ("DOMINATED", ["BUDGET_CEILING_EXCEEDED"])


def test_error_breakdown_keys_are_in_byte_order():
    trials = [trial("a", False, 1, error_category=c) for c in ["zeta", "b", "ab", "a", "é", "B"]]
    trials.append(trial("a", False, 1))
    breakdown = ParetoOptimizer(trials).compute().all_configurations[0].error_breakdown
    assert list(breakdown) == sorted(breakdown, key=lambda k: k.encode())
    assert breakdown["UNKNOWN"] == 1


def test_every_read_is_a_new_copy(optimizer):
    result = optimizer.compute()
    for read in [lambda r: r.frontier[0], lambda r: r.all_configurations[0],
                 lambda r: r.sweet_spot, lambda r: r.summary["lowest_cost_config"]]:
        first = read(result)
        first.config_id = "changed"
        first.dominated_by.append("x")  # the list read here is itself a copy
        assert read(result).config_id != "changed"
        assert read(result) is not read(result)
    recommendation = result.recommendations[0]
    recommendation.title = "changed"
    assert result.recommendations[0].title != "changed"
    frontier_copy = result.frontier[1]
    same = [m for m in result.all_configurations if m.config_id == frontier_copy.config_id][0]
    assert frontier_copy != same  # identity comparison, equal values
    assert frontier_copy.success_rate == same.success_rate


def test_two_computes_give_distinct_equal_results(optimizer):
    a, b = optimizer.compute(), optimizer.compute()
    assert a is not b and repr(a) == repr(b)
    assert [repr(m) for m in a.all_configurations] == [repr(m) for m in b.all_configurations]


def test_result_attributes_are_read_only(optimizer):
    result = optimizer.compute()
    for name in ["frontier", "summary", "total_evaluated", "sweet_spot"]:
        with pytest.raises(AttributeError):
            setattr(result, name, None)
        with pytest.raises(AttributeError):
            delattr(result, name)
    assert result.total_evaluated == 5


def any_metrics():
    return ParetoOptimizer([trial("a", True, 1)]).compute().all_configurations[0]


@pytest.mark.parametrize("name, value, error, read_back", [
    ("success_rate", 1, None, 1.0),
    ("success_rate", 7, None, 7.0),
    ("dominance_status", "MADE_UP", None, "MADE_UP"),
    ("dominated_by", ("x", "y"), None, ["x", "y"]),
    ("error_breakdown", {"b": 1, "a": 2}, None, {"a": 2, "b": 1}),
    ("error_breakdown", None, None, None),
    ("prompt_version", None, None, None),
    ("total_prompt_tokens", -5, None, -5),
    ("total_trials", -1, OverflowError, None),
    ("total_trials", 1.5, TypeError, None),
    ("total_prompt_tokens", 2**63, OverflowError, None),
    ("dominated_by", None, TypeError, None),
    ("dominated_by", "x", TypeError, None),
    ("error_breakdown", {1: 1}, TypeError, None),
    ("error_breakdown", {"a": -1}, OverflowError, None),
    ("error_breakdown", [("a", 1)], TypeError, None),
    ("is_pareto_optimal", 1, TypeError, None),
    ("config_id", None, TypeError, None),
], ids=["rate-int", "rate-out-of-range", "status-any-text", "dominated-tuple",
        "breakdown-sorted", "breakdown-none", "version-none", "tokens-negative",
        "count-negative", "count-float", "tokens-too-big", "dominated-none", "dominated-str",
        "breakdown-int-key", "breakdown-negative", "breakdown-list", "flag-int", "id-none"])
def test_metrics_assignment(name, value, error, read_back):
    m = any_metrics()
    before = getattr(m, name)
    if error is None:
        setattr(m, name, value)
        got = getattr(m, name)
        assert got == read_back and type(got) is type(read_back)
        if isinstance(read_back, dict):
            assert list(got) == sorted(got)
    else:
        with pytest.raises(error) as raised:
            setattr(m, name, value)
        if error is TypeError:
            assert str(raised.value).startswith(f"argument '{name}': ")
        assert getattr(m, name) == before


def test_breakdown_with_one_bad_entry_is_left_unchanged():
    m = any_metrics()
    m.error_breakdown = {"kept": 1}
    with pytest.raises(OverflowError):
        m.error_breakdown = {"a": 1, "b": -2}
    assert m.error_breakdown == {"kept": 1}
    m.error_breakdown["kept"] = 5
    assert m.error_breakdown == {"kept": 1}


def test_recommendation_type_is_the_kind():
    result = ParetoOptimizer(MIXED).compute()
    r = result.recommendations[0]
    assert r.type == "SWEET_SPOT"
    with pytest.raises(TypeError) as error:
        r.type = 3
    assert str(error.value) == "argument 'kind': 'int' object cannot be converted to 'str'"
    r.type = "ANYTHING"
    r.title = 'say "hi"'
    assert repr(r) == 'Recommendation(type="ANYTHING", title="say \\"hi\\"")'
    r.estimated_cost_savings_percent = None
    with pytest.raises(OverflowError):
        r.estimated_cost_savings_percent = 2**63
    with pytest.raises(AttributeError, match="^can't delete attribute$"):
        del r.description
    assert [name for name in ["type", "title", "description", "suggested_config_id",
                              "current_config_id", "estimated_cost_savings_percent",
                              "estimated_success_rate_delta_percent"] if hasattr(r, name)] == [
        "type", "title", "description", "suggested_config_id", "current_config_id",
        "estimated_cost_savings_percent", "estimated_success_rate_delta_percent"]


def one_step_analysis():
    steps = [TrialStep("plan", "m", 0.5, passed=True)]
    return compute_step_analysis([EvalTrial("c", "C", "m", 0.5, True, task_id="t",
                                            steps=steps)])


def one_comparison():
    tasks = [EvalTrial("c", "C", "m", 0.5, i % 2 == 0, task_id=f"t{i}") for i in range(4)]
    return compare_paired(tasks, tasks)


# Every class of these families: its attributes in order, and whether they can be assigned
# (a read-only one refuses even its own value).
ATTRIBUTES = [
    (lambda: ParetoOptimizer(MIXED).compute().all_configurations[0], True, [
        "config_id", "config_name", "model", "provider", "prompt_version", "total_trials",
        "passed_trials", "success_rate", "success_rate_wilson_lower", "sample_size_adequacy",
        "total_cost_usd", "avg_cost_per_task_usd", "cost_per_successful_task_usd",
        "p50_duration_ms", "p95_duration_ms", "total_prompt_tokens", "total_completion_tokens",
        "total_cached_tokens", "total_reasoning_tokens", "is_pareto_optimal",
        "dominance_status", "dominated_by", "error_breakdown",
        "marginal_cost_per_accuracy_gain"]),
    (lambda: ParetoOptimizer(MIXED).compute().recommendations[0], True, [
        "type", "title", "description", "suggested_config_id", "current_config_id",
        "estimated_cost_savings_percent", "estimated_success_rate_delta_percent"]),
    (lambda: ParetoOptimizer(MIXED).compute(), False, [
        "frontier", "all_configurations", "sweet_spot", "knee_point", "recommendations",
        "total_evaluated", "optimal_count", "dominated_count", "summary"]),
    (ParetoAnalysisOptions, True, [
        "min_success_rate", "max_cost_per_task_usd", "max_p95_duration_ms",
        "enable_3d_optimization", "use_statistical_confidence", "min_sample_size"]),
    (lambda: ParetoOptimizer(MIXED), False, ["trials"]),
    (one_step_analysis, False, ["step_frontiers", "compound_routing"]),
    (lambda: one_step_analysis().step_frontiers[0], False, [
        "step", "models", "frontier", "sweet_spot", "step_failure_count"]),
    (lambda: one_step_analysis().step_frontiers[0].models[0], False, [
        "step", "model", "provider", "total_calls", "passed_calls", "has_accuracy",
        "success_rate", "success_rate_wilson_lower", "total_cost_usd", "avg_cost_per_call_usd",
        "cost_per_successful_call_usd", "avg_duration_ms", "p95_duration_ms",
        "total_prompt_tokens", "total_completion_tokens", "is_step_pareto_optimal",
        "dominance_status", "dominated_by"]),
    (lambda: one_step_analysis().compound_routing, False, [
        "step_assignments", "estimated_cost_per_task_usd", "monolithic_baseline_model",
        "monolithic_baseline_cost_usd", "estimated_cost_savings_percent", "bottleneck_step"]),
    (one_comparison, False, [
        "paired_tasks", "unpaired_candidate_tasks", "unpaired_baseline_tasks",
        "trials_without_task_id", "candidate", "baseline", "accuracy_delta",
        "cost_per_success_ratio", "accuracy_verdict", "cost_verdict", "verdict", "reasons"]),
    (lambda: one_comparison().candidate, False, [
        "success_rate", "cost_per_success_usd", "avg_cost_per_task_usd"]),
    (lambda: one_comparison().accuracy_delta, False, ["estimate", "lower", "upper"]),
    (TokenUsage, True, ["prompt_tokens", "completion_tokens", "cached_prompt_tokens",
                        "cache_write_prompt_tokens", "reasoning_tokens"]),
    (lambda: ModelPricingDefinition("p", "m", 1, 2), True, [
        "provider", "model", "prompt_usd_per_million", "completion_usd_per_million",
        "cached_prompt_usd_per_million", "cache_write_prompt_usd_per_million",
        "reasoning_usd_per_million", "batch_discount_multiplier"]),
    (lambda: ModelRate("p", "m", 1, 2), True, [
        "provider", "model", "aliases", "prompt_usd_per_million", "completion_usd_per_million",
        "cached_prompt_usd_per_million", "cache_write_prompt_usd_per_million",
        "reasoning_usd_per_million", "batch_discount_multiplier", "context_window_tokens",
        "last_updated", "effective_from", "effective_until"]),
]


@pytest.mark.parametrize("make, settable, names", ATTRIBUTES, ids=[
    "ModelMetrics", "Recommendation", "ParetoResult", "ParetoAnalysisOptions", "ParetoOptimizer",
    "StepAnalysisResult", "StepFrontierAnalysis", "StepModelMetrics",
    "CompoundRoutingRecommendation", "PairedComparisonResult", "ArmSummary", "Interval",
    "TokenUsage", "ModelPricingDefinition", "ModelRate"])
def test_attribute_names_order_and_writability(make, settable, names):
    obj = make()
    assert [name for name, value in vars(type(obj)).items()
            if type(value).__name__ == "getset_descriptor" and not name.startswith("_")] == names
    for name in names:
        if settable:
            setattr(obj, name, getattr(obj, name))  # every value reads back assignable
        else:
            with pytest.raises(AttributeError, match="not writable"):
                setattr(obj, name, getattr(obj, name))


def test_methods():
    def methods(cls):
        return {name for name, value in vars(cls).items()
                if type(value).__name__ == "method_descriptor"}

    assert methods(ParetoOptimizer) == {"add_trial", "add_trials", "clear", "compute",
                                        "analyze_steps"}
    assert methods(ModelRate) == {"to_dict"}
    assert all(not methods(type(make())) for make, _, _ in ATTRIBUTES
               if type(make()) not in (ParetoOptimizer, ModelRate))


def test_classes_without_constructor_and_not_subclassable():
    for cls in (ParetoResult, ModelMetrics, Recommendation):
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()
    for cls in (ParetoOptimizer, ParetoAnalysisOptions, ModelMetrics):
        with pytest.raises(TypeError):
            type("Sub", (cls,), {})


def test_signatures_and_docs():
    assert str(inspect.signature(ParetoOptimizer)) == "(trials=None)"
    assert str(inspect.signature(ParetoAnalysisOptions)) == (
        "(min_success_rate=0.8, max_cost_per_task_usd=None, max_p95_duration_ms=None, "
        "enable_3d_optimization=False, use_statistical_confidence=False, min_sample_size=None)")
    assert str(inspect.signature(ParetoOptimizer.compute)) == (
        "(self, /, options=None, min_success_rate=None)")
    assert ParetoOptimizer.compute.__doc__ == "Computes the frontier."
    assert ParetoOptimizer.add_trial.__doc__ is None
    assert ParetoResult.__doc__ == "The result of `ParetoOptimizer.compute`."
    assert ModelMetrics.__doc__ == "Aggregated metrics for one configuration."


# ---- the same analysis as the command line ----

METRIC_KEYS = {
    "config_id": "configId", "config_name": "configName", "model": "model",
    "provider": "provider", "prompt_version": "promptVersion", "total_trials": "totalTrials",
    "passed_trials": "passedTrials", "success_rate": "successRate",
    "success_rate_wilson_lower": "successRateWilsonLower",
    "sample_size_adequacy": "sampleSizeAdequacy", "total_cost_usd": "totalCostUsd",
    "avg_cost_per_task_usd": "avgCostPerTaskUsd",
    "cost_per_successful_task_usd": "costPerSuccessfulTaskUsd",
    "p50_duration_ms": "p50DurationMs", "p95_duration_ms": "p95DurationMs",
    "total_prompt_tokens": "totalPromptTokens",
    "total_completion_tokens": "totalCompletionTokens",
    "total_cached_tokens": "totalCachedTokens", "total_reasoning_tokens": "totalReasoningTokens",
    "is_pareto_optimal": "isParetoOptimal", "dominance_status": "dominanceStatus",
    "dominated_by": "dominatedBy", "error_breakdown": "errorBreakdown",
    "marginal_cost_per_accuracy_gain": "marginalCostPerAccuracyGain",
}
RECOMMENDATION_KEYS = {
    "type": "type", "title": "title", "description": "description",
    "suggested_config_id": "suggestedConfigId", "current_config_id": "currentConfigId",
    "estimated_cost_savings_percent": "estimatedCostSavingsPercent",
    "estimated_success_rate_delta_percent": "estimatedSuccessRateDeltaPercent",
}


def as_json(obj, keys):
    """An object in the command line's JSON form: absent values left out, non-finite null."""
    if obj is None:
        return None
    out = {}
    for attr, key in keys.items():
        value = getattr(obj, attr)
        if value is None or value == []:
            continue
        if isinstance(value, float) and not math.isfinite(value):
            value = None
        out[key] = value
    return out


def normalised(document):
    """The command line's document, with empty dominatedBy lists left out like Python's."""
    def metrics(m):
        if m is None:
            return None
        return {k: v for k, v in m.items() if not (k == "dominatedBy" and v == [])}

    summary = document["summary"]
    return {
        "frontier": [metrics(m) for m in document["frontier"]],
        "allConfigurations": [metrics(m) for m in document["allConfigurations"]],
        "sweetSpot": metrics(document.get("sweetSpot")),
        "kneePoint": metrics(document.get("kneePoint")),
        "recommendations": document["recommendations"],
        "counts": [summary["totalConfigurationsEvaluated"],
                   summary["optimalConfigurationsCount"],
                   summary["dominatedConfigurationsCount"]],
        "summary": [metrics(summary.get(k)) for k in ("highestAccuracyConfig",
                                                       "lowestCostConfig",
                                                       "maximumYieldConfig")],
    }


def from_python(result):
    return {
        "frontier": [as_json(m, METRIC_KEYS) for m in result.frontier],
        "allConfigurations": [as_json(m, METRIC_KEYS) for m in result.all_configurations],
        "sweetSpot": as_json(result.sweet_spot, METRIC_KEYS),
        "kneePoint": as_json(result.knee_point, METRIC_KEYS),
        "recommendations": [as_json(r, RECOMMENDATION_KEYS) for r in result.recommendations],
        "counts": [result.total_evaluated, result.optimal_count, result.dominated_count],
        "summary": [as_json(result.summary.get(k), METRIC_KEYS)
                    for k in ("highest_accuracy_config", "lowest_cost_config",
                              "maximum_yield_config")],
    }


def command_line_json(path, arguments):
    script = os.path.join(os.path.dirname(sys.executable), "quarvel")
    done = subprocess.run([script, "analyze", "--json", str(path), *arguments],
                          capture_output=True, text=True, env={**os.environ, "NO_COLOR": "1"})
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def mixed_file(tmp_path):
    path = tmp_path / "mixed.json"
    records = []
    for t in MIXED:
        record = {"configId": t.config_id, "configName": t.config_name, "model": t.model,
                  "provider": t.provider, "costUsd": t.cost_usd, "passed": t.passed,
                  "taskId": t.task_id, "durationMs": t.duration_ms}
        for attr, key in [("prompt_tokens", "promptTokens"),
                          ("completion_tokens", "completionTokens"),
                          ("error_category", "errorCategory")]:
            if getattr(t, attr) is not None:
                record[key] = getattr(t, attr)
        records.append(record)
    path.write_text(json.dumps(records))
    return path


# (command-line options, the same as ParetoAnalysisOptions keywords)
OPTION_CASES = [
    ([], {}),
    (["--min-acc", "0.95"], dict(min_success_rate=0.95)),
    (["--min-acc", "0.5", "--max-cost", "0.005"], dict(min_success_rate=0.5,
                                                      max_cost_per_task_usd=0.005)),
    (["--3d"], dict(enable_3d_optimization=True)),
    (["--confidence"], dict(use_statistical_confidence=True)),
    (["--min-sample", "31"], dict(min_sample_size=31)),
    (["--min-acc", "0.6", "--3d", "--confidence", "--min-sample", "5"],
     dict(min_success_rate=0.6, enable_3d_optimization=True, use_statistical_confidence=True,
          min_sample_size=5)),
]


@pytest.mark.parametrize("source", ["example", "mixed"])
@pytest.mark.parametrize("arguments, options", OPTION_CASES,
                         ids=["defaults", "min-acc", "max-cost", "3d", "confidence",
                              "min-sample", "combined"])
def test_compute_matches_analyze_json(tmp_path, source, arguments, options):
    path = EXAMPLE if source == "example" else mixed_file(tmp_path)
    expected = normalised(command_line_json(path, arguments))
    result = ParetoOptimizer(load_trials(path)).compute(ParetoAnalysisOptions(**options))
    assert from_python(result) == expected
