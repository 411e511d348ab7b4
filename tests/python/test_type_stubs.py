"""The type information shipped in the wheel (the stub-only package quarvel-stubs).

`mypy.stubtest` (scripts/test.sh) checks names, signatures, defaults and @final against the
module, but not what an attribute holds or whether it can be assigned. Here the installed stub
is loaded and compared with real objects: every attribute's value has the declared type, an
attribute is settable in the stub exactly when it is at run time, functions and methods return
what they declare and docstrings match. Last, mypy type-checks user code against the installed
stubs: a realistic program passes (and runs), misuses are reported.
"""
import os
import re
import subprocess
import sys
import types
import typing

import pytest

import quarvel


def installed_stub_path():
    return os.path.join(os.path.dirname(quarvel.__file__), "quarvel-stubs", "__init__.pyi")


@pytest.fixture(scope="module")
def stub():
    """The installed stub, executed as Python so that its annotations can be read."""
    path = installed_stub_path()
    assert os.path.isfile(path), "the wheel does not install the type stubs"
    with open(path, encoding="utf-8") as handle:
        source = handle.read()
    module = types.ModuleType("quarvel_stub")
    # Annotations stay unevaluated until get_type_hints, so forward references resolve.
    exec(compile("from __future__ import annotations\n" + source, path, "exec"), vars(module))
    return module


def stub_classes(stub):
    return {name: getattr(stub, name) for name in stub.__all__
            if isinstance(getattr(stub, name, None), type)}


def stub_attributes(stub, cls):
    """{name: (read type, settable)} of a stub class's instance attributes."""
    attributes = {}
    for name, hint in typing.get_type_hints(cls, vars(stub)).items():
        if not name.startswith("__"):
            attributes[name] = (hint, True)
    for name, member in vars(cls).items():
        if isinstance(member, property):
            hint = typing.get_type_hints(member.fget, vars(stub))["return"]
            attributes[name] = (hint, member.fset is not None)
    return attributes


def conforms(value, hint):
    """Whether a run-time value has the stub's type, exactly (an int is no float here)."""
    if hint is typing.Any:
        return True
    if hint is None or hint is type(None):
        return value is None
    origin = typing.get_origin(hint)
    arguments = typing.get_args(hint)
    if origin in (typing.Union, types.UnionType):
        return any(conforms(value, arm) for arm in arguments)
    if origin is typing.Literal:
        return value in arguments
    if origin is list:
        return type(value) is list and all(conforms(item, arguments[0]) for item in value)
    if origin is dict:
        return type(value) is dict and all(
            conforms(key, arguments[0]) and conforms(item, arguments[1])
            for key, item in value.items())
    if hint in (str, bool, int, float):
        return type(value) is hint
    # A class of the stub stands for the module's class of the same name.
    return type(value) is getattr(quarvel, hint.__name__)


def suite():
    """Two configurations on twelve tasks, every optional field filled, two steps per trial."""
    def step(name, model, cost, passed):
        return quarvel.TrialStep(name, model, cost, provider="openai", duration_ms=50.0,
                                 prompt_tokens=40, completion_tokens=8, passed=passed)

    def trial(config, model, task, passed, cost):
        return quarvel.EvalTrial(
            config, config.title(), model, cost, passed, provider="openai", prompt_version="v1",
            trial_id=f"{config}-{task}", error_category=None if passed else "wrong_answer",
            error_message=None if passed else "mismatch", duration_ms=100.0 + task,
            prompt_tokens=100, completion_tokens=20, cached_tokens=10, cache_write_tokens=5,
            reasoning_tokens=3, metadata={"run": 1}, task_id=f"t{task}",
            steps=[step("plan", model, cost / 2, True), step("code", model, cost / 2, passed)])

    cheap = [trial("cheap", "mini", task, task % 3 != 0, 0.01) for task in range(12)]
    strong = [trial("strong", "large", task, True, 0.05) for task in range(12)]
    return cheap, strong


@pytest.fixture(scope="module")
def samples():
    """Objects of every class, as the module makes them: {class name: [objects]}."""
    cheap, strong = suite()
    trials = cheap + strong
    options = quarvel.ParetoAnalysisOptions(0.5, 1.0, 500.0, True, True, 3)
    optimizer = quarvel.ParetoOptimizer(trials)
    frontier = optimizer.compute(options)
    steps = quarvel.compute_step_analysis(trials)
    comparison = quarvel.compare_paired(cheap, strong, min_paired_tasks=5)
    monitor = quarvel.EarlyStopMonitor(strong, candidate_config_id="cheap", total_tasks=12,
                                       max_spend_usd=0.05)
    pruned = quarvel.prune_suite(trials, min_pass_rate=0.0, max_pass_rate=0.9)
    return {
        "EvalTrial": trials[:2] + [quarvel.EvalTrial("c", "C", "m", 0.0, False)],
        "TrialStep": trials[0].steps + [quarvel.TrialStep("s", "m", 0.0)],
        "ParetoOptimizer": [optimizer],
        "ParetoAnalysisOptions": [options, quarvel.ParetoAnalysisOptions()],
        "ParetoResult": [frontier, quarvel.ParetoOptimizer().compute()],
        "ModelMetrics": frontier.all_configurations,
        "Recommendation": frontier.recommendations,
        "StepAnalysisResult": [steps],
        "StepFrontierAnalysis": steps.step_frontiers,
        "StepModelMetrics": [model for step in steps.step_frontiers for model in step.models],
        "CompoundRoutingRecommendation": [steps.compound_routing],
        "TokenUsage": [quarvel.TokenUsage(), quarvel.TokenUsage(1, 2, 3, 4, 5)],
        "ModelPricingDefinition": [quarvel.ModelPricingDefinition("p", "m", 1, 2, 3, 4, 5, 0.5),
                                   quarvel.ModelPricingDefinition("p", "m", 1, 2)],
        "ModelRate": [quarvel.ModelRate("p", "m", 1, 2, 3, 4, 5, 0.5, 1e6, ["a"], "2026-01-01",
                                        "2026-01-01", "2026-12-31"),
                      quarvel.ModelRate("p", "m", 1, 2)],
        "Interval": [comparison.accuracy_delta, comparison.cost_per_success_ratio],
        "ArmSummary": [comparison.candidate, comparison.baseline],
        "PairedComparisonResult": [comparison],
        "EarlyStopDecision": [monitor.decision(), monitor.add_all(cheap)],
        "EarlyStopMonitor": [monitor],
        "TaskSignalMetrics": pruned.tasks,
        "PruneSuiteResult": [pruned, quarvel.prune_suite([])],
    }


def test_every_class_has_samples(stub, samples):
    assert sorted(samples) == sorted(stub_classes(stub))
    for name, objects in samples.items():
        assert objects and all(type(value) is getattr(quarvel, name) for value in objects), name


def test_attribute_values_have_the_declared_types(stub, samples):
    for name, cls in stub_classes(stub).items():
        for attribute, (hint, _) in stub_attributes(stub, cls).items():
            for value in samples[name]:
                read = getattr(value, attribute)
                assert conforms(read, hint), f"{name}.{attribute} = {read!r}, declared {hint}"


def test_settable_in_the_stub_exactly_when_settable_at_run_time(stub, samples):
    class Unconvertible:
        pass

    for name, cls in stub_classes(stub).items():
        for attribute, (_, settable) in stub_attributes(stub, cls).items():
            target = samples[name][0]
            before = repr(getattr(target, attribute))
            try:
                setattr(target, attribute, Unconvertible())
            except AttributeError as error:
                assert not settable, f"{name}.{attribute} is read-only: {error}"
            except TypeError:
                # The setter exists and refused the value, leaving the attribute as it was.
                assert settable, f"{name}.{attribute} can be assigned"
                assert repr(getattr(target, attribute)) == before
            else:
                pytest.fail(f"{name}.{attribute} took an unconvertible value")


def test_functions_and_methods_return_the_declared_types(stub, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    monkeypatch.delenv("QUARVEL_PRICING_FILE", raising=False)
    cheap, strong = suite()
    path = tmp_path / "trials.json"
    path.write_text('[{"configId": "c", "taskId": "t", "costUsd": 0.1, "passed": true}]')
    trial_dict = {"configId": "c", "taskId": "t1", "costUsd": 0.1, "passed": True}
    optimizer = quarvel.ParetoOptimizer()
    monitor = quarvel.EarlyStopMonitor(strong, max_spend_usd=1.0)
    rate = quarvel.ModelRate("p", "m", 1, 2)
    usage, pricing = quarvel.TokenUsage(10, 2), quarvel.ModelPricingDefinition("p", "m", 1, 2)
    monkeypatch.setattr(sys, "argv", ["quarvel", "--version"])
    calls = [
        (stub.compare_paired, lambda: quarvel.compare_paired(cheap, strong)),
        (stub.compute_step_analysis, lambda: quarvel.compute_step_analysis([trial_dict])),
        (stub.calculate_inference_cost_usd,
         lambda: quarvel.calculate_inference_cost_usd(usage, pricing)),
        (stub.load_pricing_catalog, quarvel.load_pricing_catalog),
        (stub.reprice_trials, lambda: quarvel.reprice_trials(cheap[:2], [rate])),
        (stub.shannon_entropy_bits, lambda: quarvel.shannon_entropy_bits(1)),
        (stub.prune_suite, lambda: quarvel.prune_suite([trial_dict])),
        (stub.parse_eval_data, lambda: quarvel.parse_eval_data(path.read_text())),
        (stub.load_trials, lambda: quarvel.load_trials([path])),
        (stub.run_cli, lambda: quarvel.run_cli(["quarvel", "--version"])),
        (stub.main, quarvel.main),
        (stub.ParetoOptimizer.clear, optimizer.clear),
        (stub.ParetoOptimizer.compute, optimizer.compute),
        (stub.ParetoOptimizer.analyze_steps, optimizer.analyze_steps),
        (stub.ModelRate.to_dict, rate.to_dict),
        (stub.EarlyStopMonitor.add, lambda: monitor.add(cheap[0])),
        (stub.EarlyStopMonitor.add_all, lambda: monitor.add_all((trial_dict,))),
        (stub.EarlyStopMonitor.decision, monitor.decision),
        (stub.EarlyStopDecision.to_dict, lambda: monitor.decision().to_dict()),
        (stub.PruneSuiteResult.to_dict, lambda: quarvel.prune_suite([]).to_dict()),
    ]
    for declared, call in calls:
        hint = typing.get_type_hints(declared, vars(stub))["return"]
        result = call()
        assert conforms(result, hint), f"{declared.__qualname__} returned {result!r}"
    # The chaining methods return the optimizer itself.
    assert optimizer.add_trial(cheap[0]) is optimizer
    assert optimizer.add_trials(cheap[1:3]) is optimizer
    for chaining in (stub.ParetoOptimizer.add_trial, stub.ParetoOptimizer.add_trials):
        assert typing.get_type_hints(chaining, vars(stub))["return"] is typing.Self


def test_docstrings_match_the_module(stub):
    for name in stub.__all__:
        if name == "__version__":
            continue
        stub_value, runtime_value = getattr(stub, name), getattr(quarvel, name)
        assert stub_value.__doc__ == runtime_value.__doc__, name
        if isinstance(runtime_value, type):
            for method, member in vars(runtime_value).items():
                if callable(member) and not method.startswith("__"):
                    assert getattr(stub_value, method).__doc__ == member.__doc__, (name, method)


# A user's program, type-checked with mypy --strict against the installed stubs and then run.
USER_PROGRAM = '''
from pathlib import Path
from typing import assert_type

import quarvel


def rows(result: quarvel.ParetoResult) -> list[dict[str, object]]:
    return [{"config": m.config_name, "success_rate": m.success_rate,
             "cost_per_success": m.cost_per_successful_task_usd, "optimal": m.is_pareto_optimal,
             "p95_ms": m.p95_duration_ms, "errors": m.error_breakdown or {}}
            for m in result.all_configurations]


path = Path(__file__).with_name("trials.json")
trials = quarvel.load_trials(path) + quarvel.load_trials([str(path)], format="quarvel")
trials += quarvel.parse_eval_data(path.read_text())
step = quarvel.TrialStep("plan", "gpt-4o", 0.004, passed=True)
trial = quarvel.EvalTrial("c2", "Config 2", "gpt-4o", 1, True, task_id="t1", prompt_tokens=120,
                          metadata={"tags": ["a"]}, steps=[step])
trial.cost_usd = 2
trial.steps = (step,)
trial.metadata = {"tags": ("b",)}
trial.provider = "openai"
assert trial != trials[0]
optimizer = quarvel.ParetoOptimizer(trials).add_trial(trial)
options = quarvel.ParetoAnalysisOptions(min_success_rate=0.5, min_sample_size=1)
options.max_cost_per_task_usd = 1
result = optimizer.compute(options)
table = rows(result)
spot = result.sweet_spot
name = spot.config_id if spot is not None else None
assert_type(result.summary, dict[str, quarvel.ModelMetrics | None])
for recommendation in result.recommendations:
    recommendation.title = recommendation.title.upper()

steps = optimizer.analyze_steps()
for frontier in steps.step_frontiers:
    best = frontier.models[frontier.sweet_spot] if frontier.sweet_spot is not None else None
routing = steps.compound_routing
plan = dict(routing.step_assignments) if routing is not None else {}

baseline = [{"configId": "c0", "taskId": "t1", "costUsd": 0.02, "passed": True}]
comparison = quarvel.compare_paired([trial], baseline, min_paired_tasks=1, seed=7)
if comparison.verdict == "BETTER" and comparison.accuracy_delta.lower > 0:
    print("better")

monitor = quarvel.EarlyStopMonitor(max_spend_usd=5.0, total_tasks=100)
decision = monitor.add(trial)
if not decision.should_stop:
    decision = monitor.add_all(trials)
details = decision.to_dict()

pruned = quarvel.prune_suite(trials + [trial], min_pass_rate=0.2, min_trials_per_task=1)
kept: list[quarvel.EvalTrial] = pruned.retained_trials
statuses = {task.task_id: task.status for task in pruned.tasks}

usage = quarvel.TokenUsage(prompt_tokens=1000, completion_tokens=200, cached_prompt_tokens=100)
pricing = quarvel.ModelPricingDefinition("openai", "gpt-4o", 2.5, 10)
cost: float = quarvel.calculate_inference_cost_usd(usage, pricing, is_batch=True)
rates = quarvel.load_pricing_catalog()
rates[0].aliases = ("alias-a", "alias-b")
catalog = {rate.model: rate.to_dict() for rate in rates}
repriced = quarvel.reprice_trials(trials, catalog=rates, as_of="2026-01-01")
bits: float = quarvel.shannon_entropy_bits(0.25)
code: int = quarvel.run_cli(["quarvel", "--version"])
version: str = quarvel.__version__
'''

# Misuses mypy must report, each with its error code at the line marked "# error".
PRELUDE = '''
import quarvel

trial = quarvel.EvalTrial("c1", "Config 1", "gpt-4o", 0.01, True, task_id="t1")
result = quarvel.ParetoOptimizer([trial]).compute()
comparison = quarvel.compare_paired([trial], [trial])
'''
MISUSES = {
    "read_only_attribute": ("result.total_evaluated = 3  # error", "misc"),
    "text_for_a_float": ('quarvel.EvalTrial("c", "C", "m", "0.1", True)  # error', "arg-type"),
    "int_for_a_bool": ('quarvel.EvalTrial("c", "C", "m", 0.1, 1)  # error', "arg-type"),
    "unknown_keyword": ("quarvel.prune_suite([trial], min_pass=0.2)  # error", "call-arg"),
    "none_for_provider": ("trial.provider = None  # error", "assignment"),
    "optional_result": ("print(result.sweet_spot.config_id)  # error", "union-attr"),
    "ordering": ("print(trial < trial)  # error", "operator"),
    "subclass": ("class Mine(quarvel.ModelRate): ...  # error", "misc"),
    "no_constructor": ("quarvel.ParetoResult()\nprint(1)  # error", "unreachable"),
    "unknown_verdict": ('print(comparison.verdict == "BETTR")  # error', "comparison-overlap"),
    "arguments_to_main": ('quarvel.main(["quarvel"])  # error', "call-arg"),
    "dict_for_the_optimizer": ('quarvel.ParetoOptimizer().add_trial({"configId": "c"})  # error',
                               "arg-type"),
}


def test_mypy_checks_user_code_against_the_installed_stubs(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "trials.json").write_text(
        '[{"configId": "c1", "configName": "Config 1", "model": "gpt-4o", "taskId": "t1",'
        ' "costUsd": 0.01, "passed": true, "durationMs": 120}]')
    (tmp_path / "user_program.py").write_text(USER_PROGRAM)
    expected = set()
    for name, (snippet, code) in MISUSES.items():
        source = PRELUDE + snippet + "\n"
        line = next(number for number, text in enumerate(source.splitlines(), 1)
                    if text.endswith("# error"))
        (tmp_path / f"misuse_{name}.py").write_text(source)
        expected.add((f"misuse_{name}.py", line, code))

    done = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--warn-unreachable", "--no-incremental",
         "--config-file=", "--cache-dir", str(tmp_path / ".mypy_cache"), "--no-error-summary",
         "--hide-error-context", *sorted(path.name for path in tmp_path.glob("*.py"))],
        cwd=tmp_path, capture_output=True, text=True, timeout=300)
    errors = {(match[1], int(match[2]), match[3])
              for match in re.finditer(r"^(\S+\.py):(\d+): error: .*\[([a-z-]+)\]$",
                                       done.stdout, re.MULTILINE)}
    assert errors == expected, done.stdout + done.stderr

    run = subprocess.run([sys.executable, "user_program.py"], cwd=tmp_path, capture_output=True,
                         text=True, timeout=120, env={**os.environ, "NO_COLOR": "1"})
    assert run.returncode == 0, run.stderr
    assert quarvel.__version__ in run.stdout
