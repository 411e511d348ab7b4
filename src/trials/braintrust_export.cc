// The Braintrust importer: one trial per experiment record, passed decided from its scores.
#include <optional>
#include <string>
#include <utility>

#include "trials/import_helpers.h"
#include "trials/importers.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

// A score of exactly 0.7 passes and 0.69 fails.
constexpr double kPassingScore = 0.7;
// Durations up to this many are seconds, larger ones milliseconds.
constexpr double kLargestSecondsDuration = 100;

// The first rule that applies: a boolean "passed", a numeric "accuracy", a numeric "score",
// else the mean of every numeric score. NaN never passes.
bool scores_pass(const JsonValue& scores) {
  // A boolean "passed" decides outright. A non-boolean "passed" is ignored here, but a numeric one
  // still counts toward the mean below.
  if (const JsonValue* passed = scores.find("passed"); passed != nullptr && passed->is_bool()) {
    return passed->as_bool();
  }
  // The first numeric key decides even when it fails. For example, accuracy 0.5 with score 0.9
  // fails, and a text accuracy falls through to score.
  for (std::string_view key : {"accuracy", "score"}) {
    if (std::optional<double> value = json_number(scores.find(key))) return *value >= kPassingScore;
  }
  double sum = 0;
  std::size_t count = 0;
  // Only numeric members enter the mean. For example, {"a": 1, "b": 0.5, "c": "x"} gives (1 + 0.5)
  // / 2 = 0.75, which passes.
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const JsonValue& value = scores.value_at(i);
    if (!value.is_number()) continue;
    sum += value.as_double();
    ++count;
  }
  // With no numeric score the result is false, and no 0/0 is formed. A NaN mean fails the
  // comparison.
  return count > 0 && sum / static_cast<double>(count) >= kPassingScore;
}

std::optional<double> record_duration_ms(const JsonValue* metrics) {
  std::optional<double> value = json_number(member(metrics, "duration"));
  if (!value) value = json_number(member(metrics, "latency"));
  if (!value) return std::nullopt;
  // A value of exactly 100 counts as seconds and goes through seconds_to_ms. A value of 150 is
  // kept as 150 ms.
  return *value > kLargestSecondsDuration ? *value : seconds_to_ms(*value);
}

// For a non-object record, every lookup finds nothing, so the defaults apply: "unknown-model" and
// the id "braintrust-<index>".
EvalTrial record_trial(JsonValue& record, std::size_t index) {
  JsonValue* object = record.is_object() ? &record : nullptr;
  auto get = [object](std::string_view key) -> const JsonValue* { return member(object, key); };
  // A falsy metadata, metrics or scores member counts as an empty object.
  auto truthy_or_null = [](const JsonValue* value) { return is_truthy(value) ? value : nullptr; };
  const JsonValue* metadata = truthy_or_null(get("metadata"));
  const JsonValue* metrics = truthy_or_null(get("metrics"));
  const JsonValue* scores = truthy_or_null(get("scores"));

  EvalTrial trial;
  // The model comes from metadata "model", then metadata "model_name", then the record's own
  // "model". Only truthy texts count.
  trial.model = detail::first_truthy_text({member(metadata, "model"),
                                           member(metadata, "model_name"), get("model")})
                    .value_or("unknown-model");
  std::optional<std::string> provider =
      detail::first_truthy_text({member(metadata, "provider"), get("provider")});
  trial.provider = provider ? std::move(*provider) : infer_provider(trial.model, false, false, "custom");
  trial.prompt_version = detail::first_truthy_text(
      {member(metadata, "prompt_version"), member(metadata, "prompt_slug")});
  // This runs after the model and prompt version are final, so the configuration names are built
  // from the chosen values.
  detail::set_config_names(trial, trial.model, trial.prompt_version);

  // The scores must be an object. Scores given as an array or a number never pass.
  trial.passed = scores != nullptr && scores->is_object() && scores_pass(*scores);
  // value_or evaluates its argument eagerly, so the top-level "cost" is looked up even when
  // metrics supplies one. That lookup has no side effect.
  trial.cost_usd = json_number(member(metrics, "cost")).value_or(
      json_number(get("cost")).value_or(0.0));
  trial.duration_ms = record_duration_ms(metrics);
  trial.prompt_tokens = value_to_count(member(metrics, "prompt_tokens"));
  trial.completion_tokens = value_to_count(member(metrics, "completion_tokens"));
  trial.cached_tokens = value_to_count(member(metrics, "cached_tokens"));
  trial.reasoning_tokens = value_to_count(member(metrics, "reasoning_tokens"));

  // The fallback id numbers the record by its position in the list, for example "braintrust-" with
  // index 3.
  trial.trial_id = text_or_default(get("id"), detail::numbered_id("braintrust-", index));
  // "dataset_record_id" is read here, before the block below moves it out of the document.
  // Reversing the order would read a moved-from value.
  if (const JsonValue* dataset_record = get("dataset_record_id"); is_truthy(dataset_record)) {
    trial.task_id = value_to_text(dataset_record);
  }

  // Last: the metadata takes its values out of the document.
  JsonValue ids = JsonValue::object();
  // The member is moved into the metadata, so the document keeps only a moved-from value under
  // this key.
  if (JsonValue* experiment = member(object, "experiment_id")) {
    ids.set("experimentId", std::move(*experiment));
  }
  if (JsonValue* dataset_record = member(object, "dataset_record_id")) {
    ids.set("datasetRecordId", std::move(*dataset_record));
  }
  trial.metadata = std::move(ids);
  return trial;
}

}  // namespace

Result<std::vector<EvalTrial>> parse_braintrust_export(JsonValue&& document) {
  std::vector<EvalTrial> trials;
  // A document without a list under "records" or "rows" yields no trials and no error.
  JsonValue* records = detail::top_level_list(document, {"records", "rows"});
  if (records == nullptr) return trials;
  std::span<JsonValue> elements = records->elements();
  trials.reserve(elements.size());
  // The index passed is the position in the list, which gives each unnamed record a distinct
  // numbered id.
  for (std::size_t i = 0; i < elements.size(); ++i) trials.push_back(record_trial(elements[i], i));
  return trials;
}

}  // namespace quarvel
