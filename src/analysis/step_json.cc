/*
 * Turns the step analysis and step decomposition results into JsonValue trees. The two public
 * functions walk their containers and hand each element to a private serializer for its type,
 * nesting arrays and objects with keys in the order they are set. Every double goes through
 * json_number_or_null, so NaN and infinities, such as an infinite cost per successful call, become
 * null; counts and positions go out as unsigned integers.
 */
#include "analysis/step_json.h"

#include <cstddef>
#include <cstdint>

#include "common/json_writer.h"

namespace quarvel {
namespace {

// Counts and positions are written as unsigned integers, not as doubles.
JsonValue count(std::uint64_t value) { return JsonValue::unsigned_integer(value); }

JsonValue texts(const std::vector<std::string>& values) {
  JsonValue array = JsonValue::array();
  array.reserve(values.size());
  for (const std::string& value : values) array.push_back(value);
  return array;
}

JsonValue serialize_step_model(const StepModelMetrics& m) {
  JsonValue out = JsonValue::object();
  out.set("step", m.step);
  out.set("model", m.model);
  // An absent provider leaves the key out, unlike the decomposition rows, which write null.
  if (m.provider) out.set("provider", *m.provider);
  out.set("totalCalls", count(m.total_calls));
  out.set("passedCalls", count(m.passed_calls));
  out.set("hasAccuracy", JsonValue::boolean(m.has_accuracy));
  out.set("successRate", json_number_or_null(m.success_rate));
  out.set("successRateWilsonLower", json_number_or_null(m.success_rate_wilson_lower));
  out.set("totalCostUsd", json_number_or_null(m.total_cost_usd));
  out.set("avgCostPerCallUsd", json_number_or_null(m.avg_cost_per_call_usd));
  out.set("costPerSuccessfulCallUsd", json_number_or_null(m.cost_per_successful_call_usd));
  // These keys are written only when the duration is present.
  set_optional_json_number(out, "avgDurationMs", m.avg_duration_ms);
  set_optional_json_number(out, "p95DurationMs", m.p95_duration_ms);
  out.set("totalPromptTokens", json_number_or_null(m.total_prompt_tokens));
  out.set("totalCompletionTokens", json_number_or_null(m.total_completion_tokens));
  out.set("isStepParetoOptimal", JsonValue::boolean(m.is_step_pareto_optimal));
  out.set("dominanceStatus", to_string(m.dominance_status));
  // dominatedBy appears only when the list exists; an existing empty list still writes an empty
  // array.
  if (m.dominated_by) out.set("dominatedBy", texts(*m.dominated_by));
  return out;
}

JsonValue serialize_step_frontier(const StepFrontierAnalysis& step) {
  JsonValue out = JsonValue::object();
  out.set("step", step.step);
  JsonValue models = JsonValue::array();
  models.reserve(step.models.size());
  for (const StepModelMetrics& m : step.models) models.push_back(serialize_step_model(m));
  out.set("models", std::move(models));
  JsonValue frontier = JsonValue::array();
  frontier.reserve(step.frontier.size());
  // Frontier entries and sweetSpot are positions into the models array written just above, so a
  // reader resolves them by index into it.
  for (std::size_t at : step.frontier) frontier.push_back(count(at));
  out.set("frontier", std::move(frontier));
  if (step.sweet_spot) out.set("sweetSpot", count(*step.sweet_spot));
  out.set("stepFailureCount", count(step.step_failure_count));
  return out;
}

JsonValue serialize_routing(const CompoundRoutingRecommendation& routing) {
  JsonValue out = JsonValue::object();
  JsonValue assignments = JsonValue::object();
  // Assignments become one object keyed by step name with the model as its value, not an array of
  // pairs.
  for (const auto& [step, model] : routing.step_assignments) assignments.set(step, model);
  out.set("stepAssignments", std::move(assignments));
  out.set("estimatedCostPerTaskUsd", json_number_or_null(routing.estimated_cost_per_task_usd));
  if (routing.monolithic_baseline_model) {
    out.set("monolithicBaselineModel", *routing.monolithic_baseline_model);
  }
  // A present baseline cost that is not a number is still written, as null, so the key follows the
  // optional rather than the value.
  if (routing.monolithic_baseline_cost_usd) {
    out.set("monolithicBaselineCostUsd", json_number_or_null(*routing.monolithic_baseline_cost_usd));
  }
  if (routing.estimated_cost_savings_percent) {
    out.set("estimatedCostSavingsPercent",
            json_number_or_null(*routing.estimated_cost_savings_percent));
  }
  if (routing.bottleneck_step) out.set("bottleneckStep", *routing.bottleneck_step);
  return out;
}

JsonValue serialize_step_cost_row(const StepCostRow& row) {
  JsonValue out = JsonValue::object();
  out.set("step", row.step);
  out.set("model", row.model);
  // Unlike the analysis models, every decomposition row has the provider key; an absent provider
  // is a default JsonValue, written as null.
  out.set("provider", row.provider ? JsonValue(*row.provider) : JsonValue());
  out.set("callCount", count(row.call_count));
  out.set("totalCostUsd", json_number_or_null(row.total_cost_usd));
  out.set("totalPromptTokens", json_number_or_null(row.total_prompt_tokens));
  out.set("totalCompletionTokens", json_number_or_null(row.total_completion_tokens));
  // costShare is NaN when the configuration's own cost was NaN, and is then written as null.
  out.set("costShare", json_number_or_null(row.cost_share));
  out.set("avgCostPerTaskUsd", json_number_or_null(row.avg_cost_per_task_usd));
  return out;
}

}  // namespace

JsonValue serialize_step_analysis(const StepAnalysisResult& result) {
  JsonValue out = JsonValue::object();
  JsonValue steps = JsonValue::array();
  steps.reserve(result.step_frontiers.size());
  for (const StepFrontierAnalysis& step : result.step_frontiers) {
    steps.push_back(serialize_step_frontier(step));
  }
  out.set("stepFrontiers", std::move(steps));
  if (result.compound_routing) {
    out.set("compoundRouting", serialize_routing(*result.compound_routing));
  }
  return out;
}

// Rows keep the order next_step_cost_row gave them, highest cost first; steps is the last key of
// each configuration object.
JsonValue serialize_step_decomposition(const std::vector<ConfigStepDecomposition>& decompositions) {
  JsonValue out = JsonValue::array();
  out.reserve(decompositions.size());
  for (const ConfigStepDecomposition& config : decompositions) {
    JsonValue object = JsonValue::object();
    object.set("configId", config.config_id);
    object.set("configName", config.config_name);
    object.set("totalConfigCostUsd", json_number_or_null(config.total_config_cost_usd));
    object.set("trialCount", count(config.trial_count));
    JsonValue rows = JsonValue::array();
    rows.reserve(config.steps.size());
    for (const StepCostRow& row : config.steps) rows.push_back(serialize_step_cost_row(row));
    object.set("steps", std::move(rows));
    out.push_back(std::move(object));
  }
  return out;
}

}  // namespace quarvel
