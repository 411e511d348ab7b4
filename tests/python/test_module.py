"""The module surface: version, __all__, class shapes, signatures, one initialisation."""
import importlib.metadata
import inspect
import subprocess
import sys
import textwrap
import weakref

import pytest

import quarvel

# The documented order of the public surface; the module lists those it defines.
PUBLIC_ORDER = [
    "ParetoOptimizer", "EvalTrial", "TrialStep", "ModelMetrics", "Recommendation",
    "ParetoAnalysisOptions", "ParetoResult", "StepModelMetrics", "StepFrontierAnalysis",
    "CompoundRoutingRecommendation", "StepAnalysisResult", "TokenUsage",
    "ModelPricingDefinition", "ModelRate", "Interval", "ArmSummary", "PairedComparisonResult",
    "EarlyStopDecision", "EarlyStopMonitor", "TaskSignalMetrics", "PruneSuiteResult",
    "compare_paired", "compute_step_analysis", "calculate_inference_cost_usd",
    "load_pricing_catalog", "reprice_trials", "shannon_entropy_bits", "prune_suite",
    "parse_eval_data", "load_trials", "run_cli", "main", "__version__",
]

CLASSES = [quarvel.EvalTrial, quarvel.TrialStep]

# The order in which the module body registers its classes and functions.
CLASS_REGISTRATION = [
    "EvalTrial", "TrialStep", "ModelMetrics", "Recommendation", "ParetoAnalysisOptions",
    "ParetoResult", "ParetoOptimizer", "StepModelMetrics", "StepFrontierAnalysis",
    "CompoundRoutingRecommendation", "StepAnalysisResult", "TokenUsage",
    "ModelPricingDefinition", "ModelRate", "Interval", "ArmSummary", "PairedComparisonResult",
    "EarlyStopDecision", "EarlyStopMonitor", "TaskSignalMetrics", "PruneSuiteResult",
]
FUNCTION_REGISTRATION = [
    "calculate_inference_cost_usd", "load_pricing_catalog", "reprice_trials", "parse_eval_data",
    "load_trials", "compare_paired", "compute_step_analysis", "shannon_entropy_bits",
    "prune_suite", "run_cli", "main",
]


def make_instance(cls):
    if cls is quarvel.EvalTrial:
        return quarvel.EvalTrial("c1", "Config 1", "gpt-4o", 0.01, True)
    return quarvel.TrialStep("plan", "gpt-4o", 0.5)


def test_version_doc_and_all():
    assert quarvel.__version__ == "1.2642.0"
    # The package and the module take their version from one line of CMakeLists.txt.
    assert importlib.metadata.version("quarvel") == quarvel.__version__
    assert quarvel.__doc__ == ""
    assert quarvel.__all__ == [name for name in PUBLIC_ORDER if hasattr(quarvel, name)]
    for name in ["EvalTrial", "TrialStep", "run_cli", "main", "__version__"]:
        assert name in quarvel.__all__
    assert quarvel.__all__[-1] == "__version__"
    # Nothing public is registered without being listed.
    public = [name for name in vars(quarvel) if not name.startswith("_")]
    assert sorted(public) == sorted(name for name in quarvel.__all__ if name != "__version__")


def test_registration_order():
    # The module's namespace keeps the order in which the body set its attributes.
    tracked = set(CLASS_REGISTRATION) | set(FUNCTION_REGISTRATION) | {"__version__", "__all__"}
    registered = [name for name in vars(quarvel) if name in tracked]
    expected = (["__version__"]
                + [name for name in CLASS_REGISTRATION if hasattr(quarvel, name)]
                + [name for name in FUNCTION_REGISTRATION if hasattr(quarvel, name)]
                + ["__all__"])
    assert registered == expected
    for name in CLASS_REGISTRATION:
        if hasattr(quarvel, name):
            assert isinstance(getattr(quarvel, name), type), name
    for name in FUNCTION_REGISTRATION:
        if hasattr(quarvel, name):
            assert type(getattr(quarvel, name)).__name__ == "builtin_function_or_method", name


def test_star_import_binds_exactly_all():
    namespace = {}
    exec("from quarvel import *", namespace)
    del namespace["__builtins__"]
    assert sorted(namespace) == sorted(quarvel.__all__)


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_class_shape(cls):
    name = cls.__name__
    assert cls.__module__ == "quarvel"
    assert cls.__qualname__ == name
    assert repr(cls) == f"<class 'quarvel.{name}'>"
    with pytest.raises(TypeError, match="not an acceptable base type"):
        type("Sub", (cls,), {})
    obj = make_instance(cls)
    with pytest.raises(AttributeError):
        obj.undefined_attribute = 1
    assert not hasattr(obj, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(obj)


@pytest.mark.parametrize(
    "cls, doc, parameters",
    [
        (quarvel.EvalTrial, "One evaluation of one configuration on one task.",
         ["config_id", "config_name", "model", "cost_usd", "passed", "provider",
          "prompt_version", "trial_id", "error_category", "error_message", "duration_ms",
          "prompt_tokens", "completion_tokens", "cached_tokens", "cache_write_tokens",
          "reasoning_tokens", "metadata", "task_id", "steps", "reasoning_in_completion"]),
        (quarvel.TrialStep, "One step / LLM call within a multi-step or agentic evaluation trial.",
         ["step", "model", "cost_usd", "provider", "duration_ms", "prompt_tokens",
          "completion_tokens", "passed"]),
    ],
    ids=["EvalTrial", "TrialStep"],
)
def test_class_doc_and_signature(cls, doc, parameters):
    assert cls.__doc__ == doc
    signature = inspect.signature(cls)
    assert list(signature.parameters) == parameters
    kinds = {p.kind for p in signature.parameters.values()}
    assert kinds == {inspect.Parameter.POSITIONAL_OR_KEYWORD}


def test_eval_trial_text_signature_keeps_the_ellipsis_default():
    assert quarvel.EvalTrial.__text_signature__.startswith(
        "(config_id, config_name, model, cost_usd, passed, provider=..., prompt_version=None,")
    assert inspect.signature(quarvel.EvalTrial).parameters["provider"].default is Ellipsis


@pytest.mark.parametrize(
    "function, signature, doc",
    [
        ("run_cli", "(argv=None)",
         "Runs the `quarvel` command line with `argv` (defaults to sys.argv) and returns its "
         "exit code."),
        ("main", "()", "Console-script entry point (`quarvel` installed by the wheel)."),
    ],
)
def test_function_surface(function, signature, doc):
    f = getattr(quarvel, function)
    assert f.__module__ == "quarvel"
    assert f.__name__ == function
    assert f.__text_signature__ == signature
    assert f.__doc__ == doc
    assert str(inspect.signature(f)) == signature


def run_python(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=60)


def test_second_initialisation_is_refused_and_the_first_module_stays_usable():
    result = run_python("""
        import sys
        import quarvel
        trial = quarvel.EvalTrial("c1", "Config 1", "gpt-4o", 0.01, True)
        first = quarvel
        del sys.modules["quarvel"]
        try:
            import quarvel
        except ImportError as error:
            print("ImportError:", error)
        else:
            print("imported again")
        print(repr(trial))
        print(first.EvalTrial("c2", "n", "m", 1, False).config_id)
        import importlib
        sys.modules["quarvel"] = first
        importlib.reload(first)  # no second initialisation: the module object stays as it is
        print(first.run_cli(["q", "bogus"]), repr(first.EvalTrial("c3", "n", "m", 1, True))[:24])
    """)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0].startswith("ImportError: ")
    assert "once per interpreter process" in lines[0]
    assert lines[1].startswith('EvalTrial(config_id="c1"')
    assert lines[2] == "c2"
    assert lines[3] == '2 EvalTrial(config_id="c3"'


def test_second_interpreter_cannot_initialise_the_module():
    result = run_python("""
        import quarvel
        try:
            import _testcapi
        except ImportError:
            print("skip")
            raise SystemExit(0)
        print(_testcapi.run_in_subinterp("import quarvel"))
        print(quarvel.EvalTrial("c1", "n", "m", 1, True).model)
    """)
    if result.stdout.strip() == "skip":
        pytest.skip("_testcapi is not available")
    assert result.stdout.splitlines() == ["-1", "m"]
    assert "ImportError" in result.stderr
    assert "once per interpreter process" in result.stderr
