// The JSON forms of ModelMetrics and Recommendation, the low-sample warning and cost texts.

#include "analysis/frontier_json.h"

#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/text_fill.h"

namespace quarvel {

// Keys are written in a fixed order, each optional member adds its key only when present, and the
// cost and rate doubles go through json_number_or_null so a non-finite value becomes null rather
// than an invalid JSON number.
JsonValue serialize_model_metrics(const ModelMetrics& m) {
  JsonValue o = JsonValue::object();
  o.set("configId", m.config_id);
  o.set("configName", m.config_name);
  o.set("model", m.model);
  o.set("provider", m.provider);
  if (m.prompt_version) o.set("promptVersion", *m.prompt_version);
  o.set("totalTrials", JsonValue::unsigned_integer(m.total_trials));
  o.set("passedTrials", JsonValue::unsigned_integer(m.passed_trials));
  o.set("successRate", json_number_or_null(m.success_rate));
  o.set("successRateWilsonLower", json_number_or_null(m.success_rate_wilson_lower));
  o.set("sampleSizeAdequacy", to_string(m.sample_size_adequacy));
  o.set("totalCostUsd", json_number_or_null(m.total_cost_usd));
  o.set("avgCostPerTaskUsd", json_number_or_null(m.avg_cost_per_task_usd));
  o.set("costPerSuccessfulTaskUsd", json_number_or_null(m.cost_per_successful_task_usd));
  set_optional_json_number(o, "p50DurationMs", m.p50_duration_ms);
  set_optional_json_number(o, "p95DurationMs", m.p95_duration_ms);
  set_optional_json_number(o, "totalPromptTokens", m.total_prompt_tokens);
  set_optional_json_number(o, "totalCompletionTokens", m.total_completion_tokens);
  set_optional_json_number(o, "totalCachedTokens", m.total_cached_tokens);
  set_optional_json_number(o, "totalReasoningTokens", m.total_reasoning_tokens);
  o.set("isParetoOptimal", JsonValue::boolean(m.is_pareto_optimal));
  o.set("dominanceStatus", to_string(m.dominance_status));
  // The error map becomes one nested object of category to count, in the map's own iteration
  // order; when the map is absent the key is left out, which differs from writing an empty object.
  if (m.error_breakdown) {
    JsonValue errors = JsonValue::object();
    for (const auto& [category, count] : *m.error_breakdown) {
      errors.set(category, JsonValue::unsigned_integer(count));
    }
    o.set("errorBreakdown", std::move(errors));
  }
  // Names keep their stored order; an absent list omits the key, while a present but empty one
  // writes [].
  if (m.dominated_by) {
    JsonValue names = JsonValue::array();
    for (const std::string& n : *m.dominated_by) names.push_back(n);
    o.set("dominatedBy", std::move(names));
  }
  set_optional_json_number(o, "marginalCostPerAccuracyGain", m.marginal_cost_per_accuracy_gain);
  return o;
}

// Only currentConfigId and the two estimates are optional; suggestedConfigId is always written,
// even for a sample-size warning, where it equals the current configuration.
JsonValue serialize_recommendation(const Recommendation& r) {
  JsonValue out = JsonValue::object();
  out.set("type", to_string(r.kind));
  out.set("title", r.title);
  out.set("description", r.description);
  if (r.current_config_id) out.set("currentConfigId", *r.current_config_id);
  out.set("suggestedConfigId", r.suggested_config_id);
  if (r.estimated_cost_savings_percent) {
    out.set("estimatedCostSavingsPercent", json_number_or_null(*r.estimated_cost_savings_percent));
  }
  if (r.estimated_success_rate_delta_percent) {
    out.set("estimatedSuccessRateDeltaPercent",
            json_number_or_null(*r.estimated_success_rate_delta_percent));
  }
  return out;
}

// Any other adequacy returns nothing. The lower bound becomes a whole percent: a Wilson lower
// bound of 0.2345 gives 23.45, rounded half up to 23 and shown as "23%".
std::optional<std::string> low_sample_warning_text(const ModelMetrics& m) {
  if (m.sample_size_adequacy != SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE) return std::nullopt;
  return fill_text(
      "⚠️ Only {} trial(s) for {}: the 95% lower bound on its success rate is {}%. Treat this "
      "result as preliminary; run at least 30 trials per config for a robust gate.",
      {std::to_string(m.total_trials), m.config_name,
       format_js_number(round_half_up(m.success_rate_wilson_lower * 100))});
}

std::string config_cost_text(const ModelMetrics& metrics, double usd) {
  // When the configuration has no cost, `usd` is not read at all; otherwise 0.012345 is shown as
  // "$0.0123".
  if (has_no_cost(metrics)) return "no cost";
  return "$" + format_fixed(usd, 4);
}

}  // namespace quarvel
