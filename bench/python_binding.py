"""The binding layer's own cost: attribute reads, reprs, construction, assignment and the
reference-counting loops of tests/python/test_memory.py (which needs pytest importable).

    PYTHONPATH=build/<dir>/src/python python3 bench/python_binding.py --runs 7
    python3 bench/python_binding.py --runs 1 --scale 0.01      # smoke run

Each figure is nanoseconds per operation: the best and the median of --runs timings of a
timeit loop. The loop figures are milliseconds per 10^4 iterations. Every operation runs once
before any is timed, so a broken binding prints no figures.
"""
import argparse
import importlib.util
import json
import pathlib
import statistics
import sys
import timeit

import quarvel
from quarvel import EvalTrial, TrialStep


def agent_trials():
    trials = []
    for i in range(6):
        for config, plan, act, passed in (("a", "big", "small", i % 3 != 0),
                                          ("b", "small", "big", True)):
            steps = [TrialStep("plan", plan, 0.01, passed=True, duration_ms=100.0 + i),
                     TrialStep("act", act, 0.002, passed=passed)]
            trials.append(EvalTrial(config, config.upper(), "mixed", 0.012 + i * 0.001, passed,
                                    task_id=f"t{i}", steps=steps, prompt_tokens=10 + i))
    return trials


def subjects():
    trials = agent_trials()
    trial = EvalTrial("c1", "Config 1", "gpt-4o", 0.5, True, provider="acme", prompt_tokens=10,
                      metadata={"suite": "smoke", "score": 0.75}, task_id="t",
                      steps=[TrialStep("s", "m", 1.0)])
    step = TrialStep("plan", "gpt-4o", 0.25, provider="acme", prompt_tokens=3, passed=True)
    pareto = quarvel.ParetoOptimizer(trials).compute()
    steps = quarvel.compute_step_analysis(trials)
    paired = quarvel.compare_paired([t for t in trials if t.config_id == "a"],
                                    [t for t in trials if t.config_id == "b"],
                                    min_paired_tasks=1, bootstrap_samples=10, seed=1)
    rate = quarvel.ModelRate("acme", "m", 1.0, 2.0, aliases=["x"])
    return {
        "trial": trial, "step": step, "metrics": pareto.all_configurations[0],
        "result": pareto, "step_metrics": steps.step_frontiers[0].models[0],
        "frontier": steps.step_frontiers[0], "routing": steps.compound_routing,
        "paired": paired, "interval": paired.accuracy_delta, "rate": rate,
        "options": quarvel.ParetoAnalysisOptions(), "EvalTrial": EvalTrial,
        "TrialStep": TrialStep, "ModelRate": quarvel.ModelRate,
    }


# name, statement (with the subjects in scope)
OPERATIONS = [
    ("read EvalTrial.cost_usd", "trial.cost_usd"),
    ("read EvalTrial.config_id", "trial.config_id"),
    ("read EvalTrial.task_id", "trial.task_id"),
    ("read EvalTrial.steps", "trial.steps"),
    ("read EvalTrial.metadata", "trial.metadata"),
    ("read TrialStep.passed", "step.passed"),
    ("read ModelMetrics.success_rate", "metrics.success_rate"),
    ("read ModelMetrics.dominated_by", "metrics.dominated_by"),
    ("read ParetoResult.frontier", "result.frontier"),
    ("read ParetoResult.summary", "result.summary"),
    ("read StepModelMetrics.model", "step_metrics.model"),
    ("read Interval.estimate", "interval.estimate"),
    ("read PairedComparisonResult.candidate", "paired.candidate"),
    ("read ParetoAnalysisOptions.min_sample_size", "options.min_sample_size"),
    ("repr EvalTrial", "repr(trial)"),
    ("repr TrialStep", "repr(step)"),
    ("repr ModelMetrics", "repr(metrics)"),
    ("repr ParetoResult", "repr(result)"),
    ("repr StepModelMetrics", "repr(step_metrics)"),
    ("repr StepFrontierAnalysis", "repr(frontier)"),
    ("repr CompoundRoutingRecommendation", "repr(routing)"),
    ("repr PairedComparisonResult", "repr(paired)"),
    ("repr Interval", "repr(interval)"),
    ("repr ModelRate", "repr(rate)"),
    ("assign EvalTrial.cost_usd", "trial.cost_usd = 0.5"),
    ("assign EvalTrial.task_id", "trial.task_id = 't'"),
    ("assign TrialStep.passed", "step.passed = True"),
    ("EvalTrial(5 arguments)", "EvalTrial('c1', 'Config 1', 'gpt-4o', 0.01, True)"),
    ("EvalTrial(9 arguments)", "EvalTrial('c1', 'n', 'm', 0.01, True, provider='p', "
                               "prompt_tokens=3, task_id='t', duration_ms=1.5)"),
    ("TrialStep(4 arguments)", "TrialStep('plan', 'gpt-4o', 0.5, passed=True)"),
    ("ModelRate(5 arguments)", "ModelRate('acme', 'm', 1.0, 2.0, aliases=['x'])"),
    ("EvalTrial == EvalTrial", "trial == trial"),
]


def memory_test_module():
    """tests/python/test_memory.py, whose creation loop is timed as it stands there; None
    without pytest."""
    path = pathlib.Path(__file__).resolve().parent.parent / "tests" / "python" / "test_memory.py"
    spec = importlib.util.spec_from_file_location("quarvel_test_memory", path)
    module = importlib.util.module_from_spec(spec)
    try:
        spec.loader.exec_module(module)
    except ImportError as error:
        print(f"test_memory creation loop left out: {error}")
        return None
    return module


def conversion_loop():
    """The body of test_memory.py's trial conversion loop."""
    trial = EvalTrial("c1", "Config 1", "gpt-4o", 0.5, True, prompt_tokens=10, task_id="t",
                      metadata={"a": [1, 2]}, steps=[TrialStep("s", "m", 1.0)])
    record = {"configId": "c2", "configName": "n", "model": "gpt-4o", "costUsd": 0.2,
              "passed": False, "taskId": "t", "metadata": {"x": 1.5},
              "steps": [{"step": "s", "model": "m", "costUsd": 1}]}
    text = json.dumps([record, record])
    inputs = [trial, record]

    def step():
        parsed = quarvel.parse_eval_data(text)
        quarvel.compute_step_analysis(inputs)
        quarvel.compute_step_analysis(parsed)
        try:
            quarvel.compute_step_analysis([trial, {"configId": float("nan")}])
        except ValueError:
            pass
    return step


def best_and_median(timer, number, runs):
    totals = [timer.timeit(number) for _ in range(runs)]
    per_op = [total / number for total in totals]
    return min(per_op), statistics.median(per_op)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--scale", type=float, default=1.0, help="multiplies the loop counts")
    parser.add_argument("--only", help="only operations whose name contains this text")
    args = parser.parse_args()

    names = subjects()
    for _, statement in OPERATIONS:  # every statement runs before any is timed
        exec(statement, dict(names))
    assert repr(names["step"]) == 'TrialStep(step="plan", model="gpt-4o", cost_usd=0.25, ' \
                                  'passed=Some(true))'

    print(f"quarvel {quarvel.__version__} from {quarvel.__file__}")
    print(f"Python {sys.version.split()[0]}; best and median of {args.runs} runs")
    print(f"{'operation':44} {'best ns':>9} {'median ns':>10}")
    number = max(1, int(200_000 * args.scale))
    for name, statement in OPERATIONS:
        if args.only and args.only not in name:
            continue
        timer = timeit.Timer(statement, globals=dict(names))
        best, median = best_and_median(timer, number, args.runs)
        print(f"{name:44} {best * 1e9:9.1f} {median * 1e9:10.1f}")

    metadata = {"suite": "smoke", "tags": ["a", "b"], "score": 0.75}
    provider = "provider-" + "x" * 50
    steps_given = [TrialStep("s", "m", 1.0)]
    loops = [("test_memory conversion loop", conversion_loop())]
    memory_tests = memory_test_module()
    if memory_tests is not None:
        exercise = memory_tests.exercise
        loops.insert(0, ("test_memory creation loop",
                         lambda: exercise(metadata, steps_given, provider)))
    print(f"{'loop (10^4 iterations)':44} {'best ms':>9} {'median ms':>10}")
    iterations = max(1, int(10_000 * args.scale))
    for name, body in loops:
        if args.only and args.only not in name:
            continue
        best, median = best_and_median(timeit.Timer(body), iterations, args.runs)
        print(f"{name:44} {best * 1e7:9.1f} {median * 1e7:10.1f}")


if __name__ == "__main__":
    main()
