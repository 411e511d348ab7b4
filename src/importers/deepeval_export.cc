// The DeepEval importer: one trial per test result, passed from its own verdict or from all of
// its metrics. Results come as an evaluation's "test_results" or as the test cases of the
// test-run file that DeepEval writes into its working folder (".deepeval/.latest_test_run.json",
// camelCase: "testCases", "metricsData", "runDuration").
#include <optional>
#include <string>
#include <utility>

#include "importers/internal/export_readers.h"
#include "importers/internal/import_helpers.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

// The keys a result is read by: snake_case in an evaluation's results, camelCase in a test run.
struct ResultKeys {
  std::string_view model_name;
  std::string_view metrics_data;
  std::string_view run_duration;
  std::string_view duration_ms;
};
constexpr ResultKeys kResultKeys = {"model_name", "metrics_data", "run_duration", "duration_ms"};
constexpr ResultKeys kTestCaseKeys = {"modelName", "metricsData", "runDuration", "durationMs"};
// Every member of an evaluation's result that read_result_trial reads.
constexpr std::string_view kResultMembers[] = {
    "model", kResultKeys.model_name, "provider", kResultKeys.metrics_data, "success",
    kResultKeys.run_duration, kResultKeys.duration_ms, "cost", "name"};

// Every metric an object whose "success" is the boolean true; an empty list passes.
bool all_metrics_succeeded(const JsonValue& metrics) {
  for (const JsonValue& metric : metrics.elements()) {
    const JsonValue* success = member(&metric, "success");
    if (success == nullptr || !success->is_bool() || !success->as_bool()) return false;
  }
  return true;
}

// Fills `trial`, a default-constructed record.
void read_result_trial(JsonValue& result, std::size_t index, const ResultKeys& keys,
                       EvalTrial& trial) {
  JsonValue* object = result.is_object() ? &result : nullptr;
  auto get = [object](std::string_view key) -> const JsonValue* { return member(object, key); };

  trial.model = detail::first_truthy_text({get("model"), get(keys.model_name)})
                    .value_or("deepeval-model");
  std::optional<SharedText> provider = detail::first_truthy_text({get("provider")});
  trial.provider = provider ? std::move(*provider)
                            : SharedText(infer_provider(trial.model, false, false, "custom"));
  trial.config_id = trial.model;
  trial.config_name = trial.model;

  const JsonValue* metrics = get(keys.metrics_data);
  if (const JsonValue* success = get("success"); success != nullptr && success->is_bool()) {
    trial.passed = success->as_bool();
  } else {
    trial.passed = metrics != nullptr && metrics->is_array() && all_metrics_succeeded(*metrics);
  }

  if (std::optional<double> seconds = json_number(get(keys.run_duration))) {
    trial.duration_ms = seconds_to_ms(*seconds);
  } else {
    trial.duration_ms = json_number(get(keys.duration_ms));
  }
  trial.cost_usd = json_number(get("cost")).value_or(0.0);

  if (const JsonValue* name = get("name"); is_truthy(name)) {
    trial.task_id = value_to_shared_text(name);
    trial.trial_id = trial.task_id;
  } else {
    trial.trial_id = detail::numbered_id("deepeval-", index);
  }

  // Last: the metadata takes its value out of the document.
  JsonValue metadata = JsonValue::object();
  if (JsonValue* metrics_data = member(object, keys.metrics_data)) {
    metadata.set("metricsData", std::move(*metrics_data));
  }
  trial.metadata = std::move(metadata);
}

// A test run's "testCases", when it is a non-empty array whose first element is an object with
// "metricsData".
bool holds_test_cases(const JsonValue* run) {
  const JsonValue* cases = member(run, "testCases");
  return cases != nullptr && cases->is_array() && !cases->empty() &&
         member(&(*cases)[0], "metricsData") != nullptr;
}

}  // namespace

std::span<const std::string_view> detail::deepeval_result_keys() { return kResultMembers; }

bool detail::is_deepeval_test_run(const JsonValue& document) {
  return holds_test_cases(&document) || holds_test_cases(member(&document, "testRunData"));
}

Result<std::vector<EvalTrial>> parse_deepeval_export(JsonValue&& document) {
  JsonValue* results = detail::top_level_list(document, {"test_results", "results"});
  const ResultKeys* keys = &kResultKeys;
  if (results == nullptr) {
    JsonValue* run = holds_test_cases(&document) ? &document : member(&document, "testRunData");
    if (!holds_test_cases(run)) return std::vector<EvalTrial>{};
    results = member(run, "testCases");
    keys = &kTestCaseKeys;
  }
  return detail::read_record_trials(
      results->elements(), [keys](JsonValue& result, std::size_t i, EvalTrial& trial) {
        read_result_trial(result, i, *keys, trial);
      });
}

}  // namespace quarvel
