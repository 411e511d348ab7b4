"""compute_step_analysis, ParetoOptimizer.analyze_steps and the step analysis classes."""
import inspect
import json
import math
import os
import subprocess
import sys

import pytest

from quarvel import (CompoundRoutingRecommendation, EvalTrial, ParetoAnalysisOptions,
                     ParetoOptimizer, StepAnalysisResult, StepFrontierAnalysis,
                     StepModelMetrics, TrialStep, compute_step_analysis, load_trials)


def agent_trial(i, plan_model, plan_cost, act_model, act_cost, act_passed, **step_extra):
    steps = [TrialStep("plan", plan_model, plan_cost, passed=True, duration_ms=100.0 + i,
                       **step_extra),
             TrialStep("act", act_model, act_cost, passed=act_passed)]
    return EvalTrial("agent", "Agent", "mixed", plan_cost + act_cost, act_passed,
                     task_id=f"t{i}", steps=steps)


# Two routings over six tasks: big planner with small actor (which fails every third task),
# and small planner with big actor.
AGENT = ([agent_trial(i, "big", 0.01, "small", 0.001, i % 3 != 0, provider="acme",
                      prompt_tokens=10) for i in range(6)]
         + [agent_trial(i, "small", 0.002, "big", 0.02, True) for i in range(6)])


def test_result_structure():
    result = compute_step_analysis(AGENT)
    assert repr(result) == "StepAnalysisResult(steps_count=2)"
    plan, act = result.step_frontiers
    assert (plan.step, act.step) == ("plan", "act")
    assert [m.model for m in plan.models] == ["big", "small"]
    assert act.step_failure_count == 2 and plan.step_failure_count == 0
    for step in result.step_frontiers:
        assert all(step.models[i].is_step_pareto_optimal for i in step.frontier)
        assert step.sweet_spot is None or 0 <= step.sweet_spot < len(step.models)
    big_plan = plan.models[0]
    assert (big_plan.total_calls, big_plan.passed_calls, big_plan.has_accuracy) == (6, 6, True)
    assert big_plan.provider == "acme" and plan.models[1].provider is None
    assert big_plan.total_prompt_tokens == 60.0 and type(big_plan.total_prompt_tokens) is float
    assert big_plan.avg_duration_ms == pytest.approx(102.5)
    assert big_plan.dominance_status in ("OPTIMAL", "DOMINATED")
    routing = result.compound_routing
    assert type(routing) is CompoundRoutingRecommendation
    assert routing.step_assignments.keys() == {"plan", "act"}


def test_reprs():
    result = compute_step_analysis(AGENT)
    plan, act = result.step_frontiers
    assert repr(plan) == (f'StepFrontierAnalysis(step="plan", models_evaluated=2, '
                          f"frontier_count={len(plan.frontier)}, sweet_spot=Some({plan.sweet_spot})"
                          ")")
    assert repr(act.models[0]) == ('StepModelMetrics(step="act", model="small", '
                                   'success_rate=0.6667, avg_cost_usd=0.001000, status="OPTIMAL")')
    routing = result.compound_routing
    text = repr(routing)
    assert text.startswith("CompoundRoutingRecommendation(estimated_cost=0.022000, assignments={")
    assert text.endswith('}, savings_pct=Some(27.0), bottleneck=Some("act"))')
    assert routing.estimated_cost_savings_percent == 27.0
    assert routing.monolithic_baseline_model == "big"
    for step, model in routing.step_assignments.items():
        assert f'"{step}": "{model}"' in text


def test_routing_without_bottleneck_and_without_steps():
    # A trial carrying an empty step list gives a routing with nothing to assign.
    routing = compute_step_analysis([EvalTrial("c", "C", "m", 1.0, True, steps=[])]).compound_routing
    assert repr(routing) == ("CompoundRoutingRecommendation(estimated_cost=0.000000, "
                             "assignments={}, savings_pct=None, bottleneck=None)")
    assert routing.step_assignments == {} and routing.bottleneck_step is None
    # Trials without step lists take no part.
    nothing = compute_step_analysis([EvalTrial("c", "C", "m", 1.0, True)])
    assert nothing.step_frontiers == [] and nothing.compound_routing is None


def test_empty_inputs():
    for result in [compute_step_analysis([]), compute_step_analysis(iter(())),
                   ParetoOptimizer().analyze_steps(ParetoAnalysisOptions())]:
        assert result.step_frontiers == [] and result.compound_routing is None
        assert repr(result) == "StepAnalysisResult(steps_count=0)"


def test_trial_dicts_and_objects_give_the_same_analysis():
    as_dicts = [{"configId": "agent", "costUsd": t.cost_usd, "passed": t.passed,
                 "taskId": t.task_id,
                 "steps": [{"step": s.step, "model": s.model, "costUsd": s.cost_usd,
                            "passed": s.passed} for s in t.steps]} for t in AGENT]
    a = compute_step_analysis(as_dicts)
    b = compute_step_analysis(tuple(AGENT))
    assert [repr(m) for s in a.step_frontiers for m in s.models] == [
        repr(m) for s in b.step_frontiers for m in s.models]


@pytest.mark.parametrize("options", [None, ParetoAnalysisOptions(),
                                     ParetoAnalysisOptions(min_success_rate=0.99,
                                                           use_statistical_confidence=True)],
                         ids=["none", "defaults", "strict"])
def test_optimizer_and_function_agree(options):
    direct = compute_step_analysis(AGENT, options)
    through = ParetoOptimizer(AGENT).analyze_steps(options)
    assert [repr(s) for s in direct.step_frontiers] == [repr(s) for s in through.step_frontiers]
    assert repr(direct.compound_routing) == repr(through.compound_routing)


def test_options_change_the_sweet_spot_and_stay_unchanged():
    options = ParetoAnalysisOptions(min_success_rate=0.5, max_cost_per_task_usd=9.0,
                                    min_sample_size=3)
    loose = compute_step_analysis(AGENT, options).step_frontiers[1]
    strict = compute_step_analysis(AGENT, ParetoAnalysisOptions(0.99)).step_frontiers[1]
    assert loose.models[loose.sweet_spot].model == "small"
    assert strict.models[strict.sweet_spot].model == "big"
    ParetoOptimizer(AGENT).analyze_steps(options)
    assert (options.min_success_rate, options.max_cost_per_task_usd, options.min_sample_size,
            options.enable_3d_optimization) == (0.5, 9.0, 3, False)


@pytest.mark.parametrize("call, error, text", [
    (lambda: compute_step_analysis(AGENT, {}), TypeError,
     "argument 'options': 'dict' object cannot be converted to 'ParetoAnalysisOptions'"),
    (lambda: compute_step_analysis(5, {}), TypeError,
     "argument 'options': 'dict' object cannot be converted to 'ParetoAnalysisOptions'"),
    (lambda: compute_step_analysis(5), TypeError, "'int' object is not iterable"),
    (lambda: compute_step_analysis([5]), ValueError, "Expected EvalTrial instance or trial dict"),
    (lambda: compute_step_analysis([{"costUsd": math.nan}]), ValueError,
     "Invalid trial dict: "),
    (lambda: compute_step_analysis(), TypeError,
     "compute_step_analysis() missing 1 required positional argument: 'trials'"),
    (lambda: compute_step_analysis([], option=None), TypeError,
     "compute_step_analysis() got an unexpected keyword argument 'option'"),
], ids=["dict-options", "options-before-trials", "int-trials", "int-trial", "nan-dict",
        "missing", "unknown-keyword"])
def test_argument_errors(call, error, text):
    with pytest.raises(error) as raised:
        call()
    assert str(raised.value).startswith(text)


def test_reads_are_copies_and_attributes_read_only():
    result = compute_step_analysis(AGENT)
    first, second = result.step_frontiers, result.step_frontiers
    assert first is not second and first[0] is not second[0]
    assert repr(first[0]) == repr(second[0])
    first[0].models.clear()
    first[0].frontier.append(99)
    assert len(result.step_frontiers[0].models) == 2
    assert 99 not in result.step_frontiers[0].frontier
    routing = result.compound_routing
    routing.step_assignments["plan"] = "other"
    assert result.compound_routing.step_assignments["plan"] != "other"
    for obj, name in [(result, "compound_routing"), (first[0], "step"),
                      (first[0].models[0], "success_rate"), (routing, "bottleneck_step")]:
        with pytest.raises(AttributeError):
            setattr(obj, name, None)
        with pytest.raises(AttributeError):
            delattr(obj, name)


def test_classes_have_no_constructor_and_no_docstring():
    for cls in (StepAnalysisResult, StepFrontierAnalysis, StepModelMetrics,
                CompoundRoutingRecommendation):
        assert cls.__doc__ is None and cls.__module__ == "quarvel"
        with pytest.raises(TypeError, match=f"^No constructor defined for {cls.__name__}$"):
            cls()
    assert str(inspect.signature(compute_step_analysis)) == "(trials, options=None)"
    assert compute_step_analysis.__doc__ == ParetoOptimizer.analyze_steps.__doc__ == (
        "Computes multi-model step-level Pareto frontiers, failure attribution, and compound "
        "routing.")


# ---- the same analysis as the command line ----

def camel(name):
    head, *rest = name.split("_")
    return head + "".join(part.title() for part in rest)


def as_json(value):
    """A result object in the command line's JSON form: camelCase keys, absent values left out,
    non-finite numbers null."""
    if isinstance(value, list):
        return [as_json(v) for v in value]
    if isinstance(value, dict):
        return {k: as_json(v) for k, v in value.items()}
    if isinstance(value, float) and not math.isfinite(value):
        return None
    if type(value).__module__ != "quarvel":
        return value
    names = [n for n in dir(value) if not n.startswith("_")]
    return {camel(n): as_json(getattr(value, n)) for n in names if getattr(value, n) is not None}


def keyed(document):
    """Key order does not matter for the comparison; the list orders do."""
    return json.loads(json.dumps(document, sort_keys=True))


@pytest.mark.parametrize("arguments, options", [
    ([], None),
    (["--min-acc", "0.99"], ParetoAnalysisOptions(0.99)),
    (["--min-acc", "0.5", "--confidence"], ParetoAnalysisOptions(0.5,
                                                                 use_statistical_confidence=True)),
], ids=["defaults", "strict", "confidence"])
def test_matches_analyze_by_step_json(tmp_path, arguments, options):
    path = tmp_path / "agent.json"
    path.write_text(json.dumps([
        {"configId": t.config_id, "model": t.model, "costUsd": t.cost_usd, "passed": t.passed,
         "taskId": t.task_id,
         "steps": [{k: v for k, v in {"step": s.step, "model": s.model, "provider": s.provider,
                                      "costUsd": s.cost_usd, "durationMs": s.duration_ms,
                                      "promptTokens": s.prompt_tokens,
                                      "passed": s.passed}.items() if v is not None}
                   for s in t.steps]} for t in AGENT]))
    script = os.path.join(os.path.dirname(sys.executable), "quarvel")
    done = subprocess.run([script, "analyze", "--by-step", "--json", str(path), *arguments],
                          capture_output=True, text=True, env={**os.environ, "NO_COLOR": "1"})
    assert done.returncode == 0, done.stderr
    expected = json.loads(done.stdout)["stepAnalysis"]
    result = compute_step_analysis(load_trials(path), options)
    assert keyed(as_json(result)) == keyed(expected)
