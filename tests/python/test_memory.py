"""Reference counting: creating, converting and dropping objects must not grow the process."""
import gc
import os
import sys
import tracemalloc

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


def test_creation_and_conversion_loop_does_not_grow_memory():
    metadata = {"suite": "smoke", "tags": ["a", "b"], "score": 0.75}
    provider = "provider-" + "x" * 50
    steps_given = [TrialStep("s", "m", 1.0)]
    for _ in range(10_000):  # warm up caches and allocator pools
        exercise(metadata, steps_given, provider)
    gc.collect()
    references = (sys.getrefcount(metadata), sys.getrefcount(provider),
                  sys.getrefcount(steps_given), sys.getrefcount(steps_given[0]))

    # The C++ heap shows only in the resident size: a leaked record per iteration would be
    # tens of megabytes here.
    rss_before = current_rss_bytes()
    for _ in range(100_000):
        exercise(metadata, steps_given, provider)
    gc.collect()
    rss_after = current_rss_bytes()
    assert rss_after - rss_before < 16 * 1024 * 1024

    # Python objects are traced exactly (and slowly): one leaked float per iteration would be
    # 240 kB over this shorter loop.
    tracemalloc.start()
    traced_before, _ = tracemalloc.get_traced_memory()
    for _ in range(10_000):
        exercise(metadata, steps_given, provider)
    gc.collect()
    traced_after, _ = tracemalloc.get_traced_memory()
    tracemalloc.stop()
    assert traced_after - traced_before < 100_000

    assert (sys.getrefcount(metadata), sys.getrefcount(provider), sys.getrefcount(steps_given),
            sys.getrefcount(steps_given[0])) == references
