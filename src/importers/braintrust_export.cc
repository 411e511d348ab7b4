// The Braintrust importer: one trial per experiment record (or span row its SDK logs), passed
// decided from its scores.
#include <optional>
#include <string>
#include <utility>

#include "importers/internal/export_readers.h"
#include "importers/internal/import_helpers.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

// The first rule that applies: a boolean "passed", a numeric "accuracy", a numeric "score",
// else the mean of every numeric score. NaN never passes.
bool scores_pass(const JsonValue& scores) {
  if (const JsonValue* passed = scores.find("passed"); passed != nullptr && passed->is_bool()) {
    return passed->as_bool();
  }
  for (std::string_view key : {"accuracy", "score"}) {
    if (std::optional<double> value = json_number(scores.find(key))) return score_passes(value);
  }
  double sum = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i < scores.size(); ++i) {
    const JsonValue& value = scores.value_at(i);
    if (!value.is_number()) continue;
    sum += value.as_double();
    ++count;
  }
  return count > 0 && score_passes(sum / static_cast<double>(count));
}

// The members read, each object's found in one pass.
enum RecordKey { kMetadata, kMetrics, kScores, kModel, kProvider, kCost, kId, kDatasetRecordId,
                 kExperimentId, kRecordKeyCount };
constexpr std::string_view kRecordKeys[kRecordKeyCount] = {
    "metadata", "metrics", "scores", "model", "provider", "cost", "id", "dataset_record_id",
    "experiment_id"};
enum MetadataKey { kMetaModel, kMetaModelName, kMetaProvider, kMetaPromptVersion, kMetaPromptSlug,
                   kMetadataKeyCount };
constexpr std::string_view kMetadataKeys[kMetadataKeyCount] = {
    "model", "model_name", "provider", "prompt_version", "prompt_slug"};
enum MetricKey { kMetricCost, kDuration, kLatency, kPromptTokens, kCompletionTokens, kCachedTokens,
                 kReasoningTokens, kStart, kEnd, kPromptCachedTokens, kMetricKeyCount };
constexpr std::string_view kMetricKeys[kMetricKeyCount] = {
    "cost", "duration", "latency", "prompt_tokens", "completion_tokens", "cached_tokens",
    "reasoning_tokens", "start", "end", "prompt_cached_tokens"};

std::optional<double> record_duration_ms(const JsonValue* const (&metrics)[kMetricKeyCount]) {
  std::optional<double> value = json_number(metrics[kDuration]);
  if (!value) value = json_number(metrics[kLatency]);
  if (value) return seconds_or_ms(*value);
  // Logged spans carry their start and end instead, in epoch seconds; 0 stands for no time.
  std::optional<double> start = json_number(metrics[kStart]);
  std::optional<double> end = json_number(metrics[kEnd]);
  if (!start || !end || *start == 0 || *end == 0 || *end < *start) return std::nullopt;
  return seconds_to_ms(*end - *start);
}

// Fills `trial`, a default-constructed record.
void read_record_trial(JsonValue& record, std::size_t index, TextInterner& texts,
                       EvalTrial& trial) {
  const JsonValue* got[kRecordKeyCount];
  detail::pick_members(&record, kRecordKeys, got);
  // A falsy metadata, metrics or scores member counts as an empty object.
  auto truthy_or_null = [](const JsonValue* value) { return is_truthy(value) ? value : nullptr; };
  const JsonValue* meta[kMetadataKeyCount];
  detail::pick_members(truthy_or_null(got[kMetadata]), kMetadataKeys, meta);
  const JsonValue* metrics[kMetricKeyCount];
  detail::pick_members(truthy_or_null(got[kMetrics]), kMetricKeys, metrics);
  const JsonValue* scores = truthy_or_null(got[kScores]);

  trial.model = detail::first_truthy_text({meta[kMetaModel], meta[kMetaModelName], got[kModel]})
                    .value_or("unknown-model");
  std::optional<SharedText> provider =
      detail::first_truthy_text({meta[kMetaProvider], got[kProvider]});
  trial.provider = provider ? std::move(*provider)
                            : texts.get(infer_provider(trial.model, false, false, "custom"));
  trial.prompt_version =
      detail::first_truthy_text({meta[kMetaPromptVersion], meta[kMetaPromptSlug]});
  detail::set_config_names(trial, trial.model, trial.prompt_version, texts);

  trial.passed = scores != nullptr && scores->is_object() && scores_pass(*scores);
  if (std::optional<double> cost = json_number(metrics[kMetricCost])) {
    trial.cost_usd = *cost;
  } else {
    trial.cost_usd = json_number(got[kCost]).value_or(0.0);
  }
  trial.duration_ms = record_duration_ms(metrics);
  trial.prompt_tokens = value_to_count(metrics[kPromptTokens]);
  trial.completion_tokens = value_to_count(metrics[kCompletionTokens]);
  trial.cached_tokens = value_to_count(metrics[kCachedTokens]);
  if (!trial.cached_tokens) trial.cached_tokens = value_to_count(metrics[kPromptCachedTokens]);
  trial.reasoning_tokens = value_to_count(metrics[kReasoningTokens]);
  // Braintrust keeps the provider's completion count, reasoning tokens included.
  trial.reasoning_in_completion = true;

  trial.trial_id = detail::text_or_numbered_id(got[kId], "braintrust-", index);
  if (is_truthy(got[kDatasetRecordId])) trial.task_id = value_to_shared_text(got[kDatasetRecordId]);

  // Last: the metadata takes its values out of the document, which is ours to take apart.
  // They are found again through the writable lookup, which makes the record's block its own:
  // the pointers above may point into a block shared with a copy of the document.
  JsonValue ids = JsonValue::object();
  if (got[kExperimentId] != nullptr || got[kDatasetRecordId] != nullptr) ids.reserve(2);
  if (got[kExperimentId] != nullptr) {
    ids.set("experimentId", std::move(*member(&record, "experiment_id")));
  }
  if (got[kDatasetRecordId] != nullptr) {
    ids.set("datasetRecordId", std::move(*member(&record, "dataset_record_id")));
  }
  trial.metadata = std::move(ids);
}

}  // namespace

std::span<const std::string_view> detail::braintrust_record_keys() { return kRecordKeys; }

Result<std::vector<EvalTrial>> parse_braintrust_export(JsonValue&& document) {
  JsonValue* records = detail::top_level_list(document, {"records", "rows"});
  if (records == nullptr) return std::vector<EvalTrial>{};
  TextInterner texts;
  return detail::read_record_trials(
      records->elements(), [&texts](JsonValue& record, std::size_t i, EvalTrial& trial) {
        read_record_trial(record, i, texts, trial);
      });
}

}  // namespace quarvel
