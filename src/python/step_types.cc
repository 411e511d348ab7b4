// The step analysis classes and compute_step_analysis. Roughly, in Python:
//
//   @final
//   class StepAnalysisResult:            # step_frontiers, compound_routing
//   @final
//   class StepFrontierAnalysis:          # step, models, frontier, sweet_spot, step_failure_count
//   @final
//   class StepModelMetrics:              # one model in one step, 18 values
//   @final
//   class CompoundRoutingRecommendation: # step_assignments and the cost comparison
//
//   def compute_step_analysis(trials, options=None) -> StepAnalysisResult
//
// All four classes are read-only, without constructor or equality, and hold the core records;
// every read builds new objects from the stored values. The step assignments read as a dict in
// the core's order, which callers are told is unspecified, so it may change without breaking
// anyone.
#include "python/step_types.h"

#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "python/callable_def.h"
#include "python/class_def.h"
#include "python/pareto_types.h"
#include "python/trial_convert.h"

namespace quarvel::py {
namespace {

// ---- StepModelMetrics ----

constexpr FieldDef<StepModelMetrics> kStepModelFields[] = {
    read_only<&StepModelMetrics::step>("step"),
    read_only<&StepModelMetrics::model>("model"),
    read_only<&StepModelMetrics::provider>("provider"),
    read_only<&StepModelMetrics::total_calls>("total_calls"),
    read_only<&StepModelMetrics::passed_calls>("passed_calls"),
    read_only<&StepModelMetrics::has_accuracy>("has_accuracy"),
    read_only<&StepModelMetrics::success_rate>("success_rate"),
    read_only<&StepModelMetrics::success_rate_wilson_lower>("success_rate_wilson_lower"),
    read_only<&StepModelMetrics::total_cost_usd>("total_cost_usd"),
    read_only<&StepModelMetrics::avg_cost_per_call_usd>("avg_cost_per_call_usd"),
    read_only<&StepModelMetrics::cost_per_successful_call_usd>("cost_per_successful_call_usd"),
    read_only<&StepModelMetrics::avg_duration_ms>("avg_duration_ms"),
    read_only<&StepModelMetrics::p95_duration_ms>("p95_duration_ms"),
    read_only<&StepModelMetrics::total_prompt_tokens>("total_prompt_tokens"),
    read_only<&StepModelMetrics::total_completion_tokens>("total_completion_tokens"),
    read_only<&StepModelMetrics::is_step_pareto_optimal>("is_step_pareto_optimal"),
    read_only<&StepModelMetrics::dominance_status>("dominance_status"),
    read_only<&StepModelMetrics::dominated_by>("dominated_by"),
};

// The repr prints five of the eighteen values, and its labels are not all attribute names:
// "avg_cost_usd" shows avg_cost_per_call_usd and "status" shows dominance_status. The success rate
// and the cost go through fixed with 4 and 6; the others print as they are.
constexpr ClassDef<StepModelMetrics> kStepModelClass{
    .name = "quarvel.StepModelMetrics",
    .fields = kStepModelFields,
    .repr = repr<"StepModelMetrics(step={}, model={}, success_rate={}, avg_cost_usd={}, "
                 "status={})",
                 &StepModelMetrics::step, &StepModelMetrics::model,
                 fixed<&StepModelMetrics::success_rate, 4>,
                 fixed<&StepModelMetrics::avg_cost_per_call_usd, 6>,
                 &StepModelMetrics::dominance_status>,
};

// ---- StepFrontierAnalysis ----

constexpr FieldDef<StepFrontierAnalysis> kStepFrontierFields[] = {
    read_only<&StepFrontierAnalysis::step>("step"),
    read_only<&StepFrontierAnalysis::models>("models"),
    read_only<&StepFrontierAnalysis::frontier>("frontier"),
    read_only<&StepFrontierAnalysis::sweet_spot>("sweet_spot"),
    read_only<&StepFrontierAnalysis::step_failure_count>("step_failure_count"),
};

// The repr shows counts, not lists: length gives the sizes of models and frontier, so
// models_evaluated and frontier_count are worked out on each repr call and are not attributes.
constexpr ClassDef<StepFrontierAnalysis> kStepFrontierClass{
    .name = "quarvel.StepFrontierAnalysis",
    .fields = kStepFrontierFields,
    .repr = repr<"StepFrontierAnalysis(step={}, models_evaluated={}, frontier_count={}, "
                 "sweet_spot={})",
                 &StepFrontierAnalysis::step, length<&StepFrontierAnalysis::models>,
                 length<&StepFrontierAnalysis::frontier>, &StepFrontierAnalysis::sweet_spot>,
};

// ---- CompoundRoutingRecommendation ----

constexpr FieldDef<CompoundRoutingRecommendation> kRoutingFields[] = {
    read_only<&CompoundRoutingRecommendation::step_assignments>("step_assignments"),
    read_only<&CompoundRoutingRecommendation::estimated_cost_per_task_usd>("estimated_cost_per_task_usd"),
    read_only<&CompoundRoutingRecommendation::monolithic_baseline_model>("monolithic_baseline_model"),
    read_only<&CompoundRoutingRecommendation::monolithic_baseline_cost_usd>("monolithic_baseline_cost_usd"),
    read_only<&CompoundRoutingRecommendation::estimated_cost_savings_percent>("estimated_cost_savings_percent"),
    read_only<&CompoundRoutingRecommendation::bottleneck_step>("bottleneck_step"),
};

// Only the estimated cost goes through fixed, with 6; the savings percent and the whole
// step_assignments mapping print as they are, so a long routing gives a long repr.
constexpr ClassDef<CompoundRoutingRecommendation> kRoutingClass{
    .name = "quarvel.CompoundRoutingRecommendation",
    .fields = kRoutingFields,
    .repr = repr<"CompoundRoutingRecommendation(estimated_cost={}, assignments={}, "
                 "savings_pct={}, bottleneck={})",
                 fixed<&CompoundRoutingRecommendation::estimated_cost_per_task_usd, 6>,
                 &CompoundRoutingRecommendation::step_assignments, &CompoundRoutingRecommendation::estimated_cost_savings_percent,
                 &CompoundRoutingRecommendation::bottleneck_step>,
};

// ---- StepAnalysisResult ----

constexpr FieldDef<StepAnalysisResult> kStepResultFields[] = {
    read_only<&StepAnalysisResult::step_frontiers>("step_frontiers"),
    read_only<&StepAnalysisResult::compound_routing>("compound_routing"),
};

// The repr gives only the number of step frontiers; compound_routing is left out of it.
constexpr ClassDef<StepAnalysisResult> kStepResultClass{
    .name = "quarvel.StepAnalysisResult",
    .fields = kStepResultFields,
    .repr = repr<"StepAnalysisResult(steps_count={})", length<&StepAnalysisResult::step_frontiers>>,
};

}  // namespace

// The ClassOf specializations in the header point at these four functions, so each
// StepModelMetrics held in a frontier's models converts through this type.
PyTypeObject* step_model_metrics_type() { return class_type<kStepModelClass>(); }

PyTypeObject* step_frontier_analysis_type() { return class_type<kStepFrontierClass>(); }

PyTypeObject* compound_routing_recommendation_type() { return class_type<kRoutingClass>(); }

PyTypeObject* step_analysis_result_type() { return class_type<kStepResultClass>(); }

// The result is taken by value and moved into the new instance, so a caller that passes an rvalue
// keeps no copy of the record.
PyObject* step_analysis_to_python(StepAnalysisResult result) {
  return make_instance(step_analysis_result_type(), std::move(result));
}

namespace {

// The arguments come in signature order, trials first and then options; the first parameter, the
// module, is not used.
PyObject* compute_step_analysis_body(PyObject*, std::span<PyObject* const> arguments) {
  std::optional<ParetoAnalysisOptions> options;
  // Options are checked before the trials are iterated, so a bad options argument raises without
  // any trial being converted. An options argument left empty becomes a default-constructed
  // ParetoAnalysisOptions through value_or below.
  if (!copy_analysis_options(arguments[1], options)) return nullptr;
  std::optional<std::vector<EvalTrial>> trials = extract_trials(arguments[0]);
  // extract_trials has already set the exception, whether from iteration or from the first trial
  // it refused, so nullptr simply passes it on.
  if (!trials) return nullptr;
  // compute_step_analysis works on the converted records; any failure while building the Python
  // objects comes back as nullptr with the error set.
  return step_analysis_to_python(
      compute_step_analysis(*trials, options.value_or(ParetoAnalysisOptions{})));
}

// One definition holds the function's Python name, the signature text shown to callers, its
// docstring and the body that receives the positional arguments as a span.
constexpr CallableDef kComputeStepAnalysis{
    .name = "compute_step_analysis",
    .signature = "(trials, options=None)",
    .doc = "Computes multi-model step-level Pareto frontiers, failure attribution, and compound "
           "routing.",
    .body = &compute_step_analysis_body,
};

}  // namespace

// The span covers the method table that function_table builds from this single definition; the
// module adds its entries as its compute_step_analysis function.
std::span<PyMethodDef> step_functions() { return function_table<kComputeStepAnalysis>(); }

}  // namespace quarvel::py
