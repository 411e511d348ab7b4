# Type information for the quarvel extension module, installed as the stub-only package
# quarvel-stubs beside quarvel.abi3.so. `python -m mypy.stubtest quarvel` checks it against the
# built module; tests/python/test_type_stubs.py checks attribute types and settability against
# real objects.
#
# Conventions:
# - Parameters take what the module converts: a float parameter takes anything with __float__
#   or __index__, an integer one anything with __index__, a text only a str, a flag only a bool.
#   A list parameter takes any sequence; a trials parameter any iterable of EvalTrial objects
#   or trial dicts (the native trial JSON as a dict).
# - Settable attributes read back as the plain type; where assignment takes more than that type
#   (a float attribute takes an int, a list attribute any sequence), the attribute is a property
#   with a wider setter. Read-only attributes are properties without a setter.
# - Classes cannot be subclassed (@final). Result classes have no constructor: calling one raises
#   TypeError, written here as a __new__ that never returns.
# - Every read returns a new object; changing it changes nothing else.

from collections.abc import Iterable, Sequence
from os import PathLike
from typing import (
    Any, ClassVar, Literal, Never, Self, SupportsFloat, SupportsIndex, TypeAlias, final,
)

__all__ = [
    "ParetoOptimizer",
    "EvalTrial",
    "TrialStep",
    "ModelMetrics",
    "Recommendation",
    "ParetoAnalysisOptions",
    "ParetoResult",
    "StepModelMetrics",
    "StepFrontierAnalysis",
    "CompoundRoutingRecommendation",
    "StepAnalysisResult",
    "TokenUsage",
    "ModelPricingDefinition",
    "ModelRate",
    "Interval",
    "ArmSummary",
    "PairedComparisonResult",
    "EarlyStopDecision",
    "EarlyStopMonitor",
    "TaskSignalMetrics",
    "PruneSuiteResult",
    "compare_paired",
    "compute_step_analysis",
    "calculate_inference_cost_usd",
    "load_pricing_catalog",
    "reprice_trials",
    "shannon_entropy_bits",
    "prune_suite",
    "parse_eval_data",
    "load_trials",
    "run_cli",
    "main",
    "__version__",
]

__version__: str

_Float: TypeAlias = SupportsFloat | SupportsIndex
_DominanceStatus: TypeAlias = Literal["OPTIMAL", "DOMINATED", "TIE"]
_Verdict: TypeAlias = Literal["BETTER", "NON_INFERIOR", "WORSE", "INCONCLUSIVE"]
_EarlyStopAction: TypeAlias = Literal[
    "CONTINUE",
    "STOP_BUDGET_EXCEEDED",
    "STOP_BELOW_MIN_ACCURACY",
    "STOP_ABOVE_MAX_COST_PER_SUCCESS",
    "STOP_WORSE_THAN_BASELINE",
    "STOP_DOMINATED_BY_CHEAPER",
    "STOP_BETTER_THAN_BASELINE",
]
_TaskSignalStatus: TypeAlias = Literal[
    "retained", "pruned_too_easy", "pruned_too_hard", "pruned_insufficient_trials"
]

# Trials

@final
class EvalTrial:
    """One evaluation of one configuration on one task."""

    config_id: str
    config_name: str
    model: str
    @property
    def cost_usd(self) -> float: ...
    @cost_usd.setter
    def cost_usd(self, value: _Float, /) -> None: ...
    passed: bool
    provider: str
    prompt_version: str | None
    trial_id: str | None
    error_category: str | None
    error_message: str | None
    @property
    def duration_ms(self) -> float | None: ...
    @duration_ms.setter
    def duration_ms(self, value: _Float | None, /) -> None: ...
    @property
    def prompt_tokens(self) -> int | None: ...
    @prompt_tokens.setter
    def prompt_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def completion_tokens(self) -> int | None: ...
    @completion_tokens.setter
    def completion_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def cached_tokens(self) -> int | None: ...
    @cached_tokens.setter
    def cached_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def cache_write_tokens(self) -> int | None: ...
    @cache_write_tokens.setter
    def cache_write_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def reasoning_tokens(self) -> int | None: ...
    @reasoning_tokens.setter
    def reasoning_tokens(self, value: SupportsIndex | None, /) -> None: ...
    # Kept as the text json.dumps gives; every read is a new json.loads of it.
    @property
    def metadata(self) -> Any: ...
    @metadata.setter
    def metadata(self, value: object, /) -> None: ...
    task_id: str | None
    @property
    def steps(self) -> list[TrialStep] | None: ...
    @steps.setter
    def steps(self, value: Sequence[TrialStep] | None, /) -> None: ...
    # The completion count already holds the reasoning tokens (as promptfoo, LangSmith and
    # Braintrust count them), so repricing charges them once; a trial dict says so with
    # "reasoningInCompletion": True.
    reasoning_in_completion: bool
    # provider=... stands for "custom".
    def __new__(
        cls,
        config_id: str,
        config_name: str,
        model: str,
        cost_usd: _Float,
        passed: bool,
        provider: str = ...,
        prompt_version: str | None = None,
        trial_id: str | None = None,
        error_category: str | None = None,
        error_message: str | None = None,
        duration_ms: _Float | None = None,
        prompt_tokens: SupportsIndex | None = None,
        completion_tokens: SupportsIndex | None = None,
        cached_tokens: SupportsIndex | None = None,
        cache_write_tokens: SupportsIndex | None = None,
        reasoning_tokens: SupportsIndex | None = None,
        metadata: object = None,
        task_id: str | None = None,
        steps: Sequence[TrialStep] | None = None,
        reasoning_in_completion: bool = False,
    ) -> Self: ...
    # Compared field by field; unhashable and unordered.
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

@final
class TrialStep:
    """One step / LLM call within a multi-step or agentic evaluation trial."""

    step: str
    model: str
    @property
    def cost_usd(self) -> float: ...
    @cost_usd.setter
    def cost_usd(self, value: _Float, /) -> None: ...
    provider: str | None
    @property
    def duration_ms(self) -> float | None: ...
    @duration_ms.setter
    def duration_ms(self, value: _Float | None, /) -> None: ...
    @property
    def prompt_tokens(self) -> int | None: ...
    @prompt_tokens.setter
    def prompt_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def completion_tokens(self) -> int | None: ...
    @completion_tokens.setter
    def completion_tokens(self, value: SupportsIndex | None, /) -> None: ...
    passed: bool | None
    def __new__(
        cls,
        step: str,
        model: str,
        cost_usd: _Float,
        provider: str | None = None,
        duration_ms: _Float | None = None,
        prompt_tokens: SupportsIndex | None = None,
        completion_tokens: SupportsIndex | None = None,
        passed: bool | None = None,
    ) -> Self: ...
    def __eq__(self, value: object, /) -> bool: ...
    def __ne__(self, value: object, /) -> bool: ...
    __hash__: ClassVar[None]  # type: ignore[assignment]

# A trial given to a function: an EvalTrial, or a dict in the native trial JSON form, which may
# add "reasoningInCompletion" (EvalTrial.reasoning_in_completion). A dict that names none of
# configId, config_id, configName, config_name and passed holds no trial: ValueError. Its NaN and
# infinite floats are taken as EvalTrial takes them (a NaN cost stays NaN); in its metadata they
# are a ValueError, as in EvalTrial's. A value json.dumps cannot write (numpy.int64) raises its
# TypeError or ValueError naming the entry.
_TrialInput: TypeAlias = EvalTrial | dict[str, Any]

# The frontier

@final
class ParetoAnalysisOptions:
    """Options for `ParetoOptimizer.compute`."""

    @property
    def min_success_rate(self) -> float: ...
    @min_success_rate.setter
    def min_success_rate(self, value: _Float, /) -> None: ...
    @property
    def max_cost_per_task_usd(self) -> float | None: ...
    @max_cost_per_task_usd.setter
    def max_cost_per_task_usd(self, value: _Float | None, /) -> None: ...
    @property
    def max_p95_duration_ms(self) -> float | None: ...
    @max_p95_duration_ms.setter
    def max_p95_duration_ms(self, value: _Float | None, /) -> None: ...
    enable_3d_optimization: bool
    use_statistical_confidence: bool
    @property
    def min_sample_size(self) -> int | None: ...
    @min_sample_size.setter
    def min_sample_size(self, value: SupportsIndex | None, /) -> None: ...
    def __new__(
        cls,
        min_success_rate: _Float = 0.8,
        max_cost_per_task_usd: _Float | None = None,
        max_p95_duration_ms: _Float | None = None,
        enable_3d_optimization: bool = False,
        use_statistical_confidence: bool = False,
        min_sample_size: SupportsIndex | None = None,
    ) -> Self: ...

@final
class ParetoOptimizer:
    """Computes the Pareto frontier of cost per successful task against success rate."""

    @property
    def trials(self) -> list[EvalTrial]: ...
    def __new__(cls, trials: Sequence[EvalTrial] | None = None) -> Self: ...
    def add_trial(self, trial: EvalTrial) -> Self: ...
    def add_trials(self, trials: Sequence[EvalTrial]) -> Self: ...
    def clear(self) -> None: ...
    # A min_success_rate given with options is also stored in those options.
    def compute(
        self, options: ParetoAnalysisOptions | None = None, min_success_rate: _Float | None = None
    ) -> ParetoResult:
        """Computes the frontier."""
    def analyze_steps(self, options: ParetoAnalysisOptions | None = None) -> StepAnalysisResult:
        """Computes multi-model step-level Pareto frontiers, failure attribution, and compound routing."""

@final
class ModelMetrics:
    """Aggregated metrics for one configuration."""

    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    config_id: str
    config_name: str
    model: str
    provider: str
    prompt_version: str | None
    @property
    def total_trials(self) -> int: ...
    @total_trials.setter
    def total_trials(self, value: SupportsIndex, /) -> None: ...
    @property
    def passed_trials(self) -> int: ...
    @passed_trials.setter
    def passed_trials(self, value: SupportsIndex, /) -> None: ...
    @property
    def success_rate(self) -> float: ...
    @success_rate.setter
    def success_rate(self, value: _Float, /) -> None: ...
    @property
    def success_rate_wilson_lower(self) -> float: ...
    @success_rate_wilson_lower.setter
    def success_rate_wilson_lower(self, value: _Float, /) -> None: ...
    # "ROBUST", "SUFFICIENT" or "PRELIMINARY_LOW_SAMPLE" as computed; any text may be assigned.
    sample_size_adequacy: str
    @property
    def total_cost_usd(self) -> float: ...
    @total_cost_usd.setter
    def total_cost_usd(self, value: _Float, /) -> None: ...
    @property
    def avg_cost_per_task_usd(self) -> float: ...
    @avg_cost_per_task_usd.setter
    def avg_cost_per_task_usd(self, value: _Float, /) -> None: ...
    @property
    def cost_per_successful_task_usd(self) -> float: ...
    @cost_per_successful_task_usd.setter
    def cost_per_successful_task_usd(self, value: _Float, /) -> None: ...
    @property
    def p50_duration_ms(self) -> float | None: ...
    @p50_duration_ms.setter
    def p50_duration_ms(self, value: _Float | None, /) -> None: ...
    @property
    def p95_duration_ms(self) -> float | None: ...
    @p95_duration_ms.setter
    def p95_duration_ms(self, value: _Float | None, /) -> None: ...
    @property
    def total_prompt_tokens(self) -> int | None: ...
    @total_prompt_tokens.setter
    def total_prompt_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def total_completion_tokens(self) -> int | None: ...
    @total_completion_tokens.setter
    def total_completion_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def total_cached_tokens(self) -> int | None: ...
    @total_cached_tokens.setter
    def total_cached_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def total_reasoning_tokens(self) -> int | None: ...
    @total_reasoning_tokens.setter
    def total_reasoning_tokens(self, value: SupportsIndex | None, /) -> None: ...
    is_pareto_optimal: bool
    # "OPTIMAL", "DOMINATED" or "TIE" as computed; any text may be assigned.
    dominance_status: str
    @property
    def dominated_by(self) -> list[str]: ...
    @dominated_by.setter
    def dominated_by(self, value: Sequence[str], /) -> None: ...
    # Failure category to count, read back in key order.
    error_breakdown: dict[str, int] | None
    @property
    def marginal_cost_per_accuracy_gain(self) -> float | None: ...
    @marginal_cost_per_accuracy_gain.setter
    def marginal_cost_per_accuracy_gain(self, value: _Float | None, /) -> None: ...

@final
class Recommendation:
    """An optimization recommendation (SWEET_SPOT, ELIMINATE, DOWNGRADE, UPGRADE, SAMPLE_SIZE_WARNING)."""

    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    # "UPGRADE", "DOWNGRADE", "ELIMINATE", "SWEET_SPOT", "KNEE_POINT" or "SAMPLE_SIZE_WARNING" as
    # computed; any text may be assigned.
    type: str
    title: str
    description: str
    suggested_config_id: str
    current_config_id: str | None
    @property
    def estimated_cost_savings_percent(self) -> int | None: ...
    @estimated_cost_savings_percent.setter
    def estimated_cost_savings_percent(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def estimated_success_rate_delta_percent(self) -> float | None: ...
    @estimated_success_rate_delta_percent.setter
    def estimated_success_rate_delta_percent(self, value: _Float | None, /) -> None: ...

@final
class ParetoResult:
    """The result of `ParetoOptimizer.compute`."""

    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def frontier(self) -> list[ModelMetrics]: ...
    @property
    def all_configurations(self) -> list[ModelMetrics]: ...
    @property
    def sweet_spot(self) -> ModelMetrics | None: ...
    @property
    def knee_point(self) -> ModelMetrics | None: ...
    @property
    def recommendations(self) -> list[Recommendation]: ...
    @property
    def total_evaluated(self) -> int: ...
    @property
    def optimal_count(self) -> int: ...
    @property
    def dominated_count(self) -> int: ...
    # Empty without configurations, else "highest_accuracy_config", "lowest_cost_config" and
    # "maximum_yield_config"; the two cost ones are None when no configuration has a cost.
    @property
    def summary(self) -> dict[str, ModelMetrics | None]: ...

# Steps

@final
class StepModelMetrics:
    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def step(self) -> str: ...
    @property
    def model(self) -> str: ...
    @property
    def provider(self) -> str | None: ...
    @property
    def total_calls(self) -> int: ...
    @property
    def passed_calls(self) -> int: ...
    @property
    def has_accuracy(self) -> bool: ...
    @property
    def success_rate(self) -> float: ...
    @property
    def success_rate_wilson_lower(self) -> float: ...
    @property
    def total_cost_usd(self) -> float: ...
    @property
    def avg_cost_per_call_usd(self) -> float: ...
    @property
    def cost_per_successful_call_usd(self) -> float: ...
    @property
    def avg_duration_ms(self) -> float | None: ...
    @property
    def p95_duration_ms(self) -> float | None: ...
    @property
    def total_prompt_tokens(self) -> float: ...
    @property
    def total_completion_tokens(self) -> float: ...
    @property
    def is_step_pareto_optimal(self) -> bool: ...
    @property
    def dominance_status(self) -> _DominanceStatus: ...
    @property
    def dominated_by(self) -> list[str] | None: ...

@final
class StepFrontierAnalysis:
    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def step(self) -> str: ...
    @property
    def models(self) -> list[StepModelMetrics]: ...
    # Positions in models.
    @property
    def frontier(self) -> list[int]: ...
    @property
    def sweet_spot(self) -> int | None: ...
    @property
    def step_failure_count(self) -> int: ...

@final
class CompoundRoutingRecommendation:
    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    # Step name to model; the order of the keys is not defined.
    @property
    def step_assignments(self) -> dict[str, str]: ...
    @property
    def estimated_cost_per_task_usd(self) -> float: ...
    @property
    def monolithic_baseline_model(self) -> str | None: ...
    @property
    def monolithic_baseline_cost_usd(self) -> float | None: ...
    @property
    def estimated_cost_savings_percent(self) -> float | None: ...
    @property
    def bottleneck_step(self) -> str | None: ...

@final
class StepAnalysisResult:
    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def step_frontiers(self) -> list[StepFrontierAnalysis]: ...
    @property
    def compound_routing(self) -> CompoundRoutingRecommendation | None: ...

# Pricing

@final
class TokenUsage:
    @property
    def prompt_tokens(self) -> int: ...
    @prompt_tokens.setter
    def prompt_tokens(self, value: SupportsIndex, /) -> None: ...
    @property
    def completion_tokens(self) -> int: ...
    @completion_tokens.setter
    def completion_tokens(self, value: SupportsIndex, /) -> None: ...
    @property
    def cached_prompt_tokens(self) -> int | None: ...
    @cached_prompt_tokens.setter
    def cached_prompt_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def cache_write_prompt_tokens(self) -> int | None: ...
    @cache_write_prompt_tokens.setter
    def cache_write_prompt_tokens(self, value: SupportsIndex | None, /) -> None: ...
    @property
    def reasoning_tokens(self) -> int | None: ...
    @reasoning_tokens.setter
    def reasoning_tokens(self, value: SupportsIndex | None, /) -> None: ...
    def __new__(
        cls,
        prompt_tokens: SupportsIndex = 0,
        completion_tokens: SupportsIndex = 0,
        cached_prompt_tokens: SupportsIndex | None = None,
        cache_write_prompt_tokens: SupportsIndex | None = None,
        reasoning_tokens: SupportsIndex | None = None,
    ) -> Self: ...

@final
class ModelPricingDefinition:
    provider: str
    model: str
    @property
    def prompt_usd_per_million(self) -> float: ...
    @prompt_usd_per_million.setter
    def prompt_usd_per_million(self, value: _Float, /) -> None: ...
    @property
    def completion_usd_per_million(self) -> float: ...
    @completion_usd_per_million.setter
    def completion_usd_per_million(self, value: _Float, /) -> None: ...
    @property
    def cached_prompt_usd_per_million(self) -> float | None: ...
    @cached_prompt_usd_per_million.setter
    def cached_prompt_usd_per_million(self, value: _Float | None, /) -> None: ...
    @property
    def cache_write_prompt_usd_per_million(self) -> float | None: ...
    @cache_write_prompt_usd_per_million.setter
    def cache_write_prompt_usd_per_million(self, value: _Float | None, /) -> None: ...
    @property
    def reasoning_usd_per_million(self) -> float | None: ...
    @reasoning_usd_per_million.setter
    def reasoning_usd_per_million(self, value: _Float | None, /) -> None: ...
    @property
    def batch_discount_multiplier(self) -> float | None: ...
    @batch_discount_multiplier.setter
    def batch_discount_multiplier(self, value: _Float | None, /) -> None: ...
    def __new__(
        cls,
        provider: str,
        model: str,
        prompt_usd_per_million: _Float,
        completion_usd_per_million: _Float,
        cached_prompt_usd_per_million: _Float | None = None,
        cache_write_prompt_usd_per_million: _Float | None = None,
        reasoning_usd_per_million: _Float | None = None,
        batch_discount_multiplier: _Float | None = None,
    ) -> Self: ...

@final
class ModelRate:
    provider: str
    model: str
    @property
    def aliases(self) -> list[str]: ...
    @aliases.setter
    def aliases(self, value: Sequence[str], /) -> None: ...
    @property
    def prompt_usd_per_million(self) -> float: ...
    @prompt_usd_per_million.setter
    def prompt_usd_per_million(self, value: _Float, /) -> None: ...
    @property
    def completion_usd_per_million(self) -> float: ...
    @completion_usd_per_million.setter
    def completion_usd_per_million(self, value: _Float, /) -> None: ...
    @property
    def cached_prompt_usd_per_million(self) -> float | None: ...
    @cached_prompt_usd_per_million.setter
    def cached_prompt_usd_per_million(self, value: _Float | None, /) -> None: ...
    @property
    def cache_write_prompt_usd_per_million(self) -> float | None: ...
    @cache_write_prompt_usd_per_million.setter
    def cache_write_prompt_usd_per_million(self, value: _Float | None, /) -> None: ...
    @property
    def reasoning_usd_per_million(self) -> float | None: ...
    @reasoning_usd_per_million.setter
    def reasoning_usd_per_million(self, value: _Float | None, /) -> None: ...
    @property
    def batch_discount_multiplier(self) -> float | None: ...
    @batch_discount_multiplier.setter
    def batch_discount_multiplier(self, value: _Float | None, /) -> None: ...
    @property
    def context_window_tokens(self) -> float: ...
    @context_window_tokens.setter
    def context_window_tokens(self, value: _Float, /) -> None: ...
    # Dates are "YYYY-MM-DD" texts.
    last_updated: str
    effective_from: str | None
    effective_until: str | None
    # last_updated=... stands for "2026-09-30".
    def __new__(
        cls,
        provider: str,
        model: str,
        prompt_usd_per_million: _Float,
        completion_usd_per_million: _Float,
        cached_prompt_usd_per_million: _Float | None = None,
        cache_write_prompt_usd_per_million: _Float | None = None,
        reasoning_usd_per_million: _Float | None = None,
        batch_discount_multiplier: _Float | None = None,
        context_window_tokens: _Float = 128000.0,
        aliases: Sequence[str] | None = None,
        last_updated: str = ...,
        effective_from: str | None = None,
        effective_until: str | None = None,
    ) -> Self: ...
    # The camelCase catalog form; unset optional rates and dates are left out.
    def to_dict(self) -> dict[str, Any]: ...

# Paired comparison

@final
class Interval:
    """An uncertainty interval (estimate, lower, upper) from bootstrapping."""

    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def estimate(self) -> float: ...
    @property
    def lower(self) -> float: ...
    @property
    def upper(self) -> float: ...

@final
class ArmSummary:
    """Success rate and cost summary for one evaluation arm on paired tasks."""

    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def success_rate(self) -> float: ...
    @property
    def cost_per_success_usd(self) -> float: ...
    @property
    def avg_cost_per_task_usd(self) -> float: ...

@final
class PairedComparisonResult:
    """Result of a paired candidate-vs-baseline comparison."""

    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def paired_tasks(self) -> int: ...
    @property
    def unpaired_candidate_tasks(self) -> int: ...
    @property
    def unpaired_baseline_tasks(self) -> int: ...
    @property
    def trials_without_task_id(self) -> int: ...
    @property
    def candidate(self) -> ArmSummary: ...
    @property
    def baseline(self) -> ArmSummary: ...
    @property
    def accuracy_delta(self) -> Interval: ...
    @property
    def cost_per_success_ratio(self) -> Interval: ...
    @property
    def accuracy_verdict(self) -> _Verdict: ...
    @property
    def cost_verdict(self) -> _Verdict: ...
    @property
    def verdict(self) -> _Verdict: ...
    @property
    def reasons(self) -> list[str]: ...

# Early stopping

@final
class EarlyStopDecision:
    """Decision returned by EarlyStopMonitor after each trial or batch."""

    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def action(self) -> _EarlyStopAction: ...
    @property
    def should_stop(self) -> bool: ...
    @property
    def message(self) -> str: ...
    @property
    def reference(self) -> str | None: ...
    @property
    def paired_tasks(self) -> int: ...
    @property
    def candidate_tasks(self) -> int: ...
    @property
    def candidate_trials(self) -> int: ...
    @property
    def candidate_success_rate(self) -> float: ...
    @property
    def candidate_cost_per_success_usd(self) -> float: ...
    @property
    def candidate_avg_cost_per_task_usd(self) -> float: ...
    @property
    def candidate_spend_usd(self) -> float: ...
    @property
    def estimated_savings_usd(self) -> float | None: ...
    # The decision's JSON form as compact text; to_dict parses it.
    @property
    def raw_json(self) -> str: ...
    def to_dict(self) -> dict[str, Any]: ...

@final
class EarlyStopMonitor:
    """Watches candidate results arrive and determines if eval can stop early."""

    # None leaves an option to the monitor's own default.
    def __new__(
        cls,
        reference_trials: Iterable[_TrialInput] | None = None,
        baseline_config_id: str | None = None,
        candidate_config_id: str | None = None,
        alpha: _Float | None = None,
        min_paired_tasks: SupportsIndex | None = None,
        stop_when_better: bool = False,
        total_tasks: SupportsIndex | None = None,
        min_success_rate: _Float | None = None,
        max_cost_per_success_usd: _Float | None = None,
        max_spend_usd: _Float | None = None,
    ) -> Self: ...
    def add(self, trial: _TrialInput) -> EarlyStopDecision: ...
    def add_all(self, trials: Iterable[_TrialInput]) -> EarlyStopDecision: ...
    def decision(self) -> EarlyStopDecision: ...

# Suite pruning

@final
class TaskSignalMetrics:
    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def task_id(self) -> str: ...
    @property
    def status(self) -> _TaskSignalStatus: ...
    @property
    def total_trials(self) -> int: ...
    @property
    def passed_trials(self) -> int: ...
    @property
    def pass_rate(self) -> float: ...
    @property
    def shannon_entropy(self) -> float: ...
    @property
    def avg_cost_usd(self) -> float: ...
    @property
    def avg_duration_ms(self) -> float | None: ...

@final
class PruneSuiteResult:
    def __new__(cls, *args: object, **kwargs: object) -> Never: ...
    @property
    def original_task_count(self) -> int: ...
    @property
    def retained_task_count(self) -> int: ...
    @property
    def pruned_task_count(self) -> int: ...
    @property
    def pruned_too_easy_count(self) -> int: ...
    @property
    def pruned_too_hard_count(self) -> int: ...
    @property
    def pruned_insufficient_trials_count(self) -> int: ...
    @property
    def original_trial_count(self) -> int: ...
    @property
    def retained_trial_count(self) -> int: ...
    @property
    def pruned_trial_count(self) -> int: ...
    @property
    def estimated_cost_reduction_percent(self) -> float: ...
    @property
    def original_avg_entropy(self) -> float: ...
    @property
    def retained_avg_entropy(self) -> float: ...
    @property
    def tasks(self) -> list[TaskSignalMetrics]: ...
    @property
    def retained_trials(self) -> list[EvalTrial]: ...
    # {"summary": {...counts and figures...}, "tasks": []}
    def to_dict(self) -> dict[str, Any]: ...

# Functions

def compare_paired(
    candidate_trials: Iterable[_TrialInput],
    baseline_trials: Iterable[_TrialInput],
    accuracy_margin: _Float | None = None,
    cost_margin: _Float | None = None,
    min_paired_tasks: SupportsIndex | None = None,
    confidence: _Float | None = None,
    bootstrap_samples: SupportsIndex | None = None,
    seed: SupportsIndex | None = None,
) -> PairedComparisonResult:
    """Compares a candidate configuration against a baseline on paired tasks."""

def compute_step_analysis(
    trials: Iterable[_TrialInput], options: ParetoAnalysisOptions | None = None
) -> StepAnalysisResult:
    """Computes multi-model step-level Pareto frontiers, failure attribution, and compound routing."""

def calculate_inference_cost_usd(
    usage: TokenUsage,
    pricing: ModelPricingDefinition,
    is_batch: bool = False,
    deduplicate_reasoning_tokens: bool = False,
) -> float:
    """Inference cost in USD with prompt-cache read/write rates, batch discounts and reasoning tokens."""

def load_pricing_catalog(path: str | None = None) -> list[ModelRate]:
    """Loads the effective pricing catalog, merging custom rates from a JSON file, $QUARVEL_PRICING_FILE,
or ./quarvel.pricing.json with the built-in catalog."""

def reprice_trials(
    trials: Iterable[_TrialInput],
    catalog: Sequence[ModelRate] | None = None,
    as_of: str | None = None,
) -> list[EvalTrial]:
    """Recomputes each trial's cost from its token counts using the pricing catalog (or ./quarvel.pricing.json)."""

def shannon_entropy_bits(p: _Float) -> float:
    """Computes binary Shannon information entropy in bits for Bernoulli parameter p."""

def prune_suite(
    trials: Iterable[_TrialInput],
    min_pass_rate: _Float = 0.3,
    max_pass_rate: _Float = 0.7,
    by_entropy: bool = True,
    min_trials_per_task: SupportsIndex = 1,
) -> PruneSuiteResult:
    """Prune low-signal tasks from evaluation suites and order remaining tasks by Shannon entropy."""

# Format names: "auto", "promptfoo", "langsmith", "braintrust", "deepeval", "csv", "quarvel",
# "opentelemetry" (or "otel").
def parse_eval_data(content: str, format: str = "auto") -> list[EvalTrial]:
    """Parses an evaluation export (Promptfoo, LangSmith, Braintrust, DeepEval, CSV or native JSON)."""

# Paths are files, directories or wildcard patterns.
def load_trials(
    paths: str | PathLike[str] | Iterable[str | PathLike[str]], format: str = "auto"
) -> list[EvalTrial]:
    """Reads and parses evaluation results from one or more files, directories, or wildcard patterns."""

def run_cli(argv: Sequence[str] | None = None) -> int:
    """Runs the `quarvel` command line with `argv` (defaults to sys.argv) and returns its exit code."""

def main() -> int:
    """Console-script entry point (`quarvel` installed by the wheel)."""
