"""Reference counting: creating, converting and dropping objects must not grow the process."""
import gc
import json
import math
import os
import sys
import tracemalloc

import pytest

import quarvel
from quarvel import EvalTrial, TrialStep


def current_rss_bytes():
    with open("/proc/self/statm") as statm:
        pages = int(statm.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE")


def exercise(metadata, steps_given, provider):
    step = TrialStep("plan", "gpt-4o", 0.25, provider=provider, prompt_tokens=3, passed=True)
    trial = EvalTrial("c1", "Config 1", "gpt-4o", 0.5, True, provider=provider,
                      prompt_tokens=10, metadata=metadata, task_id="t", steps=steps_given)
    trial.steps = [step, step]
    trial.metadata = metadata
    trial.model = provider
    read = (trial.steps, trial.metadata, trial.model, trial.prompt_tokens, trial.cost_usd,
            repr(trial), repr(step), trial == trial, step != step)
    for failing in (lambda: setattr(trial, "passed", 1),
                    lambda: setattr(trial, "steps", [metadata]),
                    lambda: EvalTrial("c1", "n", "m", 0.5, True, bogus=1),
                    lambda: setattr(trial, "metadata", {1, 2})):
        try:
            failing()
        except TypeError:
            pass
    return read


def assert_loop_keeps_memory(step, watched):
    """Runs `step` 10^5 times; neither the process nor the references of `watched` may grow."""
    for _ in range(10_000):  # warm up caches and allocator pools
        step()
    gc.collect()
    references = [sys.getrefcount(obj) for obj in watched]

    # The C++ heap shows only in the resident size: a leaked record per iteration would be
    # tens of megabytes here.
    rss_before = current_rss_bytes()
    for _ in range(100_000):
        step()
    gc.collect()
    rss_after = current_rss_bytes()
    assert rss_after - rss_before < 16 * 1024 * 1024

    # Python objects are traced exactly (and slowly): one leaked float per iteration would be
    # 240 kB over this shorter loop.
    tracemalloc.start()
    traced_before, _ = tracemalloc.get_traced_memory()
    for _ in range(10_000):
        step()
    gc.collect()
    traced_after, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert traced_after - traced_before < 100_000

    assert [sys.getrefcount(obj) for obj in watched] == references


def test_creation_and_conversion_loop_does_not_grow_memory():
    metadata = {"suite": "smoke", "tags": ["a", "b"], "score": 0.75}
    provider = "provider-" + "x" * 50
    steps_given = [TrialStep("s", "m", 1.0)]
    assert_loop_keeps_memory(lambda: exercise(metadata, steps_given, provider),
                             [metadata, provider, steps_given, steps_given[0]])


def test_trial_conversions_do_not_grow_memory():
    # Trial objects and dicts into core records, and core records into new trial objects.
    if not (hasattr(quarvel, "parse_eval_data") and hasattr(quarvel, "compute_step_analysis")):
        pytest.skip("no module function converts trials yet")
    trial = EvalTrial("c1", "Config 1", "gpt-4o", 0.5, True, prompt_tokens=10, task_id="t",
                      metadata={"a": [1, 2]}, steps=[TrialStep("s", "m", 1.0)])
    record = {"configId": "c2", "configName": "n", "model": "gpt-4o", "costUsd": 0.2,
              "passed": False, "taskId": "t", "metadata": {"x": 1.5},
              "steps": [{"step": "s", "model": "m", "costUsd": 1}]}
    text = json.dumps([record, record])
    inputs = [trial, record]

    def step():
        parsed = quarvel.parse_eval_data(text)
        assert parsed[1].metadata == {"x": 1.5}
        quarvel.compute_step_analysis(inputs)
        quarvel.compute_step_analysis(parsed)
        try:
            quarvel.compute_step_analysis([trial, {"configId": math.nan}])
        except ValueError:
            pass

    assert_loop_keeps_memory(step, [trial, record, text, inputs])


def test_monitor_and_pruning_do_not_grow_memory():
    record = {"configId": "c", "taskId": "t1", "passed": False, "costUsd": 0.25,
              "metadata": {"k": [1]}}
    trials = [EvalTrial("c", "C", "m", 0.5, True, task_id="t0"), record]

    def step():
        # A budget alone: Bayes factors against a reference would only make the loop slow.
        monitor = quarvel.EarlyStopMonitor(max_spend_usd=0.7, total_tasks=5)
        first, stop = monitor.add(trials[0]), monitor.add_all(trials)
        assert stop.should_stop and stop.to_dict()["action"] == monitor.decision().action
        (repr(first), stop.raw_json, stop.estimated_savings_usd)
        result = quarvel.prune_suite(trials, max_pass_rate=1.0)
        (repr(result), result.to_dict(), repr(result.tasks[0]), result.retained_trials)

    assert_loop_keeps_memory(step, [record, trials, trials[0]])
