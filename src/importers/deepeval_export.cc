// The DeepEval importer: one trial per test result, passed from its own verdict or from all of
// its metrics.
#include <optional>
#include <string>
#include <utility>

#include "importers/internal/export_readers.h"
#include "importers/internal/import_helpers.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

// Every metric an object whose "success" is the boolean true; an empty list passes.
bool all_metrics_succeeded(const JsonValue& metrics) {
  for (const JsonValue& metric : metrics.elements()) {
    const JsonValue* success = member(&metric, "success");
    if (success == nullptr || !success->is_bool() || !success->as_bool()) return false;
  }
  return true;
}

EvalTrial result_trial(JsonValue& result, std::size_t index) {
  JsonValue* object = result.is_object() ? &result : nullptr;
  auto get = [object](std::string_view key) -> const JsonValue* { return member(object, key); };

  EvalTrial trial;
  trial.model = detail::first_truthy_text({get("model"), get("model_name")})
                    .value_or("deepeval-model");
  std::optional<std::string> provider = detail::first_truthy_text({get("provider")});
  trial.provider = provider ? std::move(*provider) : infer_provider(trial.model, false, false, "custom");
  trial.config_id = trial.model;
  trial.config_name = trial.model;

  const JsonValue* metrics = get("metrics_data");
  if (const JsonValue* success = get("success"); success != nullptr && success->is_bool()) {
    trial.passed = success->as_bool();
  } else {
    trial.passed = metrics != nullptr && metrics->is_array() && all_metrics_succeeded(*metrics);
  }

  if (std::optional<double> seconds = json_number(get("run_duration"))) {
    trial.duration_ms = seconds_to_ms(*seconds);
  } else {
    trial.duration_ms = json_number(get("duration_ms"));
  }
  trial.cost_usd = json_number(get("cost")).value_or(0.0);

  if (const JsonValue* name = get("name"); is_truthy(name)) {
    trial.task_id = value_to_text(name);
    trial.trial_id = trial.task_id;
  } else {
    trial.trial_id = detail::numbered_id("deepeval-", index);
  }

  // Last: the metadata takes its value out of the document.
  JsonValue metadata = JsonValue::object();
  if (JsonValue* metrics_data = member(object, "metrics_data")) {
    metadata.set("metricsData", std::move(*metrics_data));
  }
  trial.metadata = std::move(metadata);
  return trial;
}

}  // namespace

Result<std::vector<EvalTrial>> parse_deepeval_export(JsonValue&& document) {
  std::vector<EvalTrial> trials;
  JsonValue* results = detail::top_level_list(document, {"test_results", "results"});
  if (results == nullptr) return trials;
  std::span<JsonValue> elements = results->elements();
  trials.reserve(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) trials.push_back(result_trial(elements[i], i));
  return trials;
}

}  // namespace quarvel
