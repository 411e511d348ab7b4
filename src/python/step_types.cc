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
// All four classes are read-only, without constructor or equality; every read builds new
// objects from the stored values.
#include "python/step_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "python/callable_def.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/pareto_types.h"
#include "python/py_ref.h"
#include "python/repr_text.h"
#include "python/trial_convert.h"

namespace quarvel::py {

namespace {

// The overloads below join these rather than hide them.
using py::convert;
using py::to_python;

struct StepModelValue {
  std::string step;
  std::string model;
  std::optional<std::string> provider;
  std::uint64_t total_calls = 0;
  std::uint64_t passed_calls = 0;
  bool has_accuracy = false;
  double success_rate = 0;
  double success_rate_wilson_lower = 0;
  double total_cost_usd = 0;
  double avg_cost_per_call_usd = 0;
  double cost_per_successful_call_usd = 0;
  std::optional<double> avg_duration_ms;
  std::optional<double> p95_duration_ms;
  double total_prompt_tokens = 0;
  double total_completion_tokens = 0;
  bool is_step_pareto_optimal = false;
  std::string dominance_status;
  std::optional<std::vector<std::string>> dominated_by;
};

struct StepFrontierValue {
  std::string step;
  std::vector<StepModelValue> models;
  std::vector<std::uint64_t> frontier;
  std::optional<std::uint64_t> sweet_spot;
  std::uint64_t step_failure_count = 0;
};

// Step name to model. The core's order is kept; callers are told the order is unspecified,
// so it may change without breaking anyone.
struct StepAssignments {
  std::vector<std::pair<std::string, std::string>> entries;
};

struct RoutingValue {
  StepAssignments step_assignments;
  double estimated_cost_per_task_usd = 0;
  std::optional<std::string> monolithic_baseline_model;
  std::optional<double> monolithic_baseline_cost_usd;
  std::optional<double> estimated_cost_savings_percent;
  std::optional<std::string> bottleneck_step;
};

struct StepResultValue {
  std::vector<StepFrontierValue> step_frontiers;
  std::optional<RoutingValue> compound_routing;
};

// The value kinds of these records, found by the conversions of convert.h through ADL (the
// records and these overloads share the unnamed namespace).
PyObject* to_python(StepModelValue value);
PyObject* to_python(StepFrontierValue value);
PyObject* to_python(RoutingValue value);
PyObject* to_python(const StepAssignments& value);


// ---- From the core record ----

StepModelValue step_model_value(const StepModelMetrics& m) {
  StepModelValue v;
  v.step = m.step;
  v.model = m.model;
  v.provider = m.provider;
  v.total_calls = m.total_calls;
  v.passed_calls = m.passed_calls;
  v.has_accuracy = m.has_accuracy;
  v.success_rate = m.success_rate;
  v.success_rate_wilson_lower = m.success_rate_wilson_lower;
  v.total_cost_usd = m.total_cost_usd;
  v.avg_cost_per_call_usd = m.avg_cost_per_call_usd;
  v.cost_per_successful_call_usd = m.cost_per_successful_call_usd;
  v.avg_duration_ms = m.avg_duration_ms;
  v.p95_duration_ms = m.p95_duration_ms;
  v.total_prompt_tokens = m.total_prompt_tokens;
  v.total_completion_tokens = m.total_completion_tokens;
  v.is_step_pareto_optimal = m.is_step_pareto_optimal;
  v.dominance_status = std::string(to_string(m.dominance_status));
  v.dominated_by = m.dominated_by;
  return v;
}

StepFrontierValue step_frontier_value(const StepFrontierAnalysis& s) {
  StepFrontierValue v;
  v.step = s.step;
  v.models.reserve(s.models.size());
  for (const StepModelMetrics& model : s.models) v.models.push_back(step_model_value(model));
  v.frontier.assign(s.frontier.begin(), s.frontier.end());
  if (s.sweet_spot) v.sweet_spot = *s.sweet_spot;
  v.step_failure_count = s.step_failure_count;
  return v;
}

RoutingValue routing_value(const CompoundRoutingRecommendation& r) {
  RoutingValue v;
  v.step_assignments.entries = r.step_assignments;
  v.estimated_cost_per_task_usd = r.estimated_cost_per_task_usd;
  v.monolithic_baseline_model = r.monolithic_baseline_model;
  v.monolithic_baseline_cost_usd = r.monolithic_baseline_cost_usd;
  v.estimated_cost_savings_percent = r.estimated_cost_savings_percent;
  v.bottleneck_step = r.bottleneck_step;
  return v;
}

StepResultValue result_value(const StepAnalysisResult& result) {
  StepResultValue v;
  v.step_frontiers.reserve(result.step_frontiers.size());
  for (const StepFrontierAnalysis& step : result.step_frontiers) {
    v.step_frontiers.push_back(step_frontier_value(step));
  }
  if (result.compound_routing) v.compound_routing = routing_value(*result.compound_routing);
  return v;
}

// ---- StepModelMetrics ----

constexpr FieldDef<StepModelValue> kStepModelFields[] = {
    read_only<&StepModelValue::step>("step"),
    read_only<&StepModelValue::model>("model"),
    read_only<&StepModelValue::provider>("provider"),
    read_only<&StepModelValue::total_calls>("total_calls"),
    read_only<&StepModelValue::passed_calls>("passed_calls"),
    read_only<&StepModelValue::has_accuracy>("has_accuracy"),
    read_only<&StepModelValue::success_rate>("success_rate"),
    read_only<&StepModelValue::success_rate_wilson_lower>("success_rate_wilson_lower"),
    read_only<&StepModelValue::total_cost_usd>("total_cost_usd"),
    read_only<&StepModelValue::avg_cost_per_call_usd>("avg_cost_per_call_usd"),
    read_only<&StepModelValue::cost_per_successful_call_usd>("cost_per_successful_call_usd"),
    read_only<&StepModelValue::avg_duration_ms>("avg_duration_ms"),
    read_only<&StepModelValue::p95_duration_ms>("p95_duration_ms"),
    read_only<&StepModelValue::total_prompt_tokens>("total_prompt_tokens"),
    read_only<&StepModelValue::total_completion_tokens>("total_completion_tokens"),
    read_only<&StepModelValue::is_step_pareto_optimal>("is_step_pareto_optimal"),
    read_only<&StepModelValue::dominance_status>("dominance_status"),
    read_only<&StepModelValue::dominated_by>("dominated_by"),
};

constexpr ClassDef<StepModelValue> kStepModelClass{
    .name = "quarvel.StepModelMetrics",
    .fields = kStepModelFields,
    .repr = repr<"StepModelMetrics(step={}, model={}, success_rate={}, avg_cost_usd={}, "
                 "status={})",
                 &StepModelValue::step, &StepModelValue::model,
                 fixed<&StepModelValue::success_rate, 4>,
                 fixed<&StepModelValue::avg_cost_per_call_usd, 6>,
                 &StepModelValue::dominance_status>,
};

// ---- StepFrontierAnalysis ----

constexpr FieldDef<StepFrontierValue> kStepFrontierFields[] = {
    read_only<&StepFrontierValue::step>("step"),
    read_only<&StepFrontierValue::models>("models"),
    read_only<&StepFrontierValue::frontier>("frontier"),
    read_only<&StepFrontierValue::sweet_spot>("sweet_spot"),
    read_only<&StepFrontierValue::step_failure_count>("step_failure_count"),
};

constexpr ClassDef<StepFrontierValue> kStepFrontierClass{
    .name = "quarvel.StepFrontierAnalysis",
    .fields = kStepFrontierFields,
    .repr = repr<"StepFrontierAnalysis(step={}, models_evaluated={}, frontier_count={}, "
                 "sweet_spot={})",
                 &StepFrontierValue::step, length<&StepFrontierValue::models>,
                 length<&StepFrontierValue::frontier>, &StepFrontierValue::sweet_spot>,
};

// ---- CompoundRoutingRecommendation ----

void append_value(std::string& out, const StepAssignments& assignments) {
  append_text_map(out, assignments.entries);
}

constexpr FieldDef<RoutingValue> kRoutingFields[] = {
    read_only<&RoutingValue::step_assignments>("step_assignments"),
    read_only<&RoutingValue::estimated_cost_per_task_usd>("estimated_cost_per_task_usd"),
    read_only<&RoutingValue::monolithic_baseline_model>("monolithic_baseline_model"),
    read_only<&RoutingValue::monolithic_baseline_cost_usd>("monolithic_baseline_cost_usd"),
    read_only<&RoutingValue::estimated_cost_savings_percent>("estimated_cost_savings_percent"),
    read_only<&RoutingValue::bottleneck_step>("bottleneck_step"),
};

constexpr ClassDef<RoutingValue> kRoutingClass{
    .name = "quarvel.CompoundRoutingRecommendation",
    .fields = kRoutingFields,
    .repr = repr<"CompoundRoutingRecommendation(estimated_cost={}, assignments={}, "
                 "savings_pct={}, bottleneck={})",
                 fixed<&RoutingValue::estimated_cost_per_task_usd, 6>,
                 &RoutingValue::step_assignments, &RoutingValue::estimated_cost_savings_percent,
                 &RoutingValue::bottleneck_step>,
};

// ---- StepAnalysisResult ----

constexpr FieldDef<StepResultValue> kStepResultFields[] = {
    read_only<&StepResultValue::step_frontiers>("step_frontiers"),
    read_only<&StepResultValue::compound_routing>("compound_routing"),
};

constexpr ClassDef<StepResultValue> kStepResultClass{
    .name = "quarvel.StepAnalysisResult",
    .fields = kStepResultFields,
    .repr = repr<"StepAnalysisResult(steps_count={})", length<&StepResultValue::step_frontiers>>,
};

PyObject* to_python(StepModelValue value) {
  return make_instance(step_model_metrics_type(), std::move(value));
}

PyObject* to_python(StepFrontierValue value) {
  return make_instance(step_frontier_analysis_type(), std::move(value));
}

PyObject* to_python(RoutingValue value) {
  return make_instance(compound_routing_recommendation_type(), std::move(value));
}

PyObject* to_python(const StepAssignments& value) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [step, model] : value.entries) {
    PyRef key(to_python(step));
    PyRef item(to_python(model));
    if (!key || !item || PyDict_SetItem(dict.get(), key.get(), item.get()) < 0) return nullptr;
  }
  return dict.release();
}

}  // namespace

PyTypeObject* step_model_metrics_type() { return class_type<kStepModelClass>(); }

PyTypeObject* step_frontier_analysis_type() { return class_type<kStepFrontierClass>(); }

PyTypeObject* compound_routing_recommendation_type() { return class_type<kRoutingClass>(); }

PyTypeObject* step_analysis_result_type() { return class_type<kStepResultClass>(); }

PyObject* step_analysis_to_python(const StepAnalysisResult& result) {
  return make_instance(step_analysis_result_type(), result_value(result));
}

namespace {

PyObject* compute_step_analysis_body(PyObject*, std::span<PyObject* const> arguments) {
  std::optional<ParetoAnalysisOptions> options;
  if (!copy_analysis_options(arguments[1], options)) return nullptr;
  std::optional<std::vector<EvalTrial>> trials = extract_trials(arguments[0]);
  if (!trials) return nullptr;
  StepAnalysisResult result =
      compute_step_analysis(*trials, options.value_or(ParetoAnalysisOptions{}));
  return step_analysis_to_python(result);
}

constexpr CallableDef kComputeStepAnalysis{
    .name = "compute_step_analysis",
    .signature = "(trials, options=None)",
    .doc = "Computes multi-model step-level Pareto frontiers, failure attribution, and compound "
           "routing.",
    .body = &compute_step_analysis_body,
};

}  // namespace

std::span<PyMethodDef> step_functions() { return function_table<kComputeStepAnalysis>(); }

}  // namespace quarvel::py
