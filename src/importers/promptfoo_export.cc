// The promptfoo importer: an evaluation's results list (one trial per result), or its table
// (one trial per output cell of each row), at the top of the document or inside the output file
// that `promptfoo eval -o out.json` writes.
#include <optional>
#include <string>
#include <utility>

#include "common/number_text.h"
#include "importers/internal/export_readers.h"
#include "importers/internal/import_helpers.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

// A JSON number of at least 0.7; NaN never passes.
bool passing_score(const JsonValue* score) { return score_passes(json_number(score)); }

std::optional<bool> json_bool(const JsonValue* value) {
  if (value == nullptr || !value->is_bool()) return std::nullopt;
  return value->as_bool();
}

// A provider id gives the provider and the model: "openai:gpt-4o" is openai's gpt-4o.
void set_provider_and_model(EvalTrial& trial, const SharedText& provider_id, TextInterner& texts) {
  auto [provider, model] = split_provider_model(provider_id);
  trial.provider = provider.empty() ? SharedText("unknown") : texts.get(provider);
  trial.model = model.empty() ? provider_id : texts.get(model);
}

SharedText result_provider_id(const JsonValue* provider) {
  if (provider != nullptr && provider->is_string()) return SharedText::of_json_string(*provider);
  if (provider != nullptr && provider->is_object()) {
    if (auto text = detail::first_truthy_text({provider->find("id"), provider->find("label")})) {
      return std::move(*text);
    }
  }
  return "promptfoo-provider";
}

// The first key when it is truthy, else the second; then read as a count.
std::optional<double> usage_count(const JsonValue* usage, std::string_view key,
                                  std::string_view fallback_key) {
  const JsonValue* value = member(usage, key);
  if (!is_truthy(value)) value = member(usage, fallback_key);
  return value_to_count(value);
}

// The members of a result that a trial reads, found in one pass.
enum ResultKey : std::size_t {
  kMetrics, kProvider, kPrompt, kSuccess, kGradingResult, kScore, kCost, kLatencyMs, kTokenUsage,
  kResponse, kTestIdx, kTestCase, kId, kResultKeyCount,
};
constexpr std::string_view kResultKeys[kResultKeyCount] = {
    "metrics", "provider", "prompt", "success", "gradingResult", "score", "cost", "latencyMs",
    "tokenUsage", "response", "testIdx", "testCase", "id",
};

// Fills `trial`, a default-constructed record.
void read_result_trial(JsonValue& result, std::size_t index, TextInterner& texts,
                       EvalTrial& trial) {
  JsonValue* object = result.is_object() ? &result : nullptr;
  const JsonValue* found[kResultKeyCount];
  detail::pick_members(object, kResultKeys, found);
  auto get = [&found](ResultKey key) { return found[key]; };
  const JsonValue* metrics = get(kMetrics);

  const SharedText provider_id = result_provider_id(get(kProvider));
  set_provider_and_model(trial, provider_id, texts);
  if (const JsonValue* prompt = get(kPrompt); prompt != nullptr && prompt->is_object()) {
    trial.prompt_version = detail::first_truthy_text({prompt->find("label"), prompt->find("id")});
  }
  detail::set_config_names(trial, provider_id, trial.prompt_version, texts);

  if (std::optional<bool> success = json_bool(get(kSuccess))) {
    trial.passed = *success;
  } else if (std::optional<bool> pass = json_bool(member(get(kGradingResult), "pass"))) {
    trial.passed = *pass;
  } else {
    trial.passed = passing_score(get(kScore));
  }

  trial.cost_usd = json_number(get(kCost)).value_or(
      json_number(member(metrics, "cost")).value_or(0.0));
  trial.duration_ms = json_number(get(kLatencyMs));
  if (!trial.duration_ms) trial.duration_ms = json_number(member(metrics, "latencyMs"));

  const JsonValue* usage = get(kTokenUsage);
  if (!is_truthy(usage)) usage = member(metrics, "tokenUsage");
  // The output file keeps the usage with the provider's response, and the reasoning tokens
  // among its completion details.
  const bool response_usage = usage == nullptr || !usage->is_object();
  if (response_usage) usage = member(get(kResponse), "tokenUsage");
  if (usage != nullptr && usage->is_object()) {
    trial.prompt_tokens = usage_count(usage, "prompt", "promptTokens");
    trial.completion_tokens = usage_count(usage, "completion", "completionTokens");
    trial.cached_tokens = usage_count(usage, "cached", "cachedTokens");
    trial.reasoning_tokens = usage_count(usage, "reasoning", "reasoningTokens");
    if (response_usage && !trial.reasoning_tokens) {
      const JsonValue* details = usage->find("completionDetails");
      trial.reasoning_tokens = value_to_count(member(details, "reasoning"));
    }
    // promptfoo's completion count is the provider's, reasoning tokens included.
    trial.reasoning_in_completion = true;
  }

  if (std::optional<double> test_index = json_number(get(kTestIdx))) {
    std::string task_id = "test-";
    append_js_number(task_id, *test_index);
    trial.task_id = task_id;
  } else if (const JsonValue* description = member(get(kTestCase), "description");
             is_truthy(description)) {
    trial.task_id = value_to_shared_text(description);
  }
  trial.trial_id = detail::text_or_numbered_id(get(kId), "promptfoo-", index);

  // Last: the metadata takes its values out of the document.
  JsonValue metadata = JsonValue::object();
  JsonValue* score = member(object, "score");
  if (score != nullptr) metadata.reserve(2);
  if (score != nullptr) metadata.set("score", std::move(*score));
  if (JsonValue* test_case = member(object, "testCase")) {
    metadata.set("testCase", std::move(*test_case));
  }
  trial.metadata = std::move(metadata);
}

EvalTrial table_cell_trial(const JsonValue& cell, std::size_t row, std::size_t cell_index,
                           TextInterner& texts) {
  const JsonValue* object = cell.is_object() ? &cell : nullptr;
  auto get = [object](std::string_view key) { return member(object, key); };

  EvalTrial trial;
  const SharedText provider_id = text_or_default(get("provider"), "promptfoo-provider");
  set_provider_and_model(trial, provider_id, texts);
  trial.config_id = provider_id;
  trial.config_name = provider_id;
  if (std::optional<bool> pass = json_bool(get("pass"))) {
    trial.passed = *pass;
  } else {
    trial.passed = passing_score(get("score"));
  }
  trial.cost_usd = json_number(get("cost")).value_or(0.0);
  trial.duration_ms = value_to_count(get("latencyMs"));
  if (const JsonValue* usage = get("tokenUsage"); usage != nullptr && usage->is_object()) {
    trial.prompt_tokens = value_to_count(usage->find("prompt"));
    trial.completion_tokens = value_to_count(usage->find("completion"));
    trial.cached_tokens = value_to_count(usage->find("cached"));
  }
  trial.task_id = detail::numbered_id("test-", row);
  trial.trial_id = detail::numbered_id("promptfoo-row-", cell_index);
  return trial;
}

// The trials of a table form, or of a results form: interrupted_error() once the command is
// interrupted.
Result<std::vector<EvalTrial>> table_trials(const JsonValue& body) {
  std::vector<EvalTrial> trials;
  TextInterner texts;
  InterruptPoll poll;
  std::size_t cell_index = 0;
  std::span<const JsonValue> rows = body.elements();
  for (std::size_t row = 0; row < rows.size(); ++row) {
    if (poll.interrupted()) return interrupted_error();
    const JsonValue* outputs = member(&rows[row], "outputs");
    if (outputs == nullptr || !outputs->is_array()) continue;
    for (const JsonValue& cell : outputs->elements()) {
      trials.push_back(table_cell_trial(cell, row, cell_index++, texts));
    }
  }
  return trials;
}

Result<std::vector<EvalTrial>> results_trials(JsonValue& results) {
  TextInterner texts;
  return detail::read_record_trials(
      results.elements(), [&texts](JsonValue& result, std::size_t i, EvalTrial& trial) {
        read_result_trial(result, i, texts, trial);
      });
}

// The results form when `holder` has a "results" array (even an empty one), else the table form
// when its "table" has a non-empty "body"; nothing otherwise.
std::optional<Result<std::vector<EvalTrial>>> holder_trials(JsonValue& holder) {
  if (JsonValue* results = member(&holder, "results"); results != nullptr && results->is_array()) {
    return results_trials(*results);
  }
  const JsonValue* body = member(member(&std::as_const(holder), "table"), "body");
  if (body != nullptr && body->is_array() && !body->empty()) return table_trials(*body);
  return std::nullopt;
}

}  // namespace

Result<std::vector<EvalTrial>> parse_promptfoo_export(JsonValue&& document) {
  if (document.is_array()) return results_trials(document);
  if (std::optional<Result<std::vector<EvalTrial>>> trials = holder_trials(document)) {
    return *std::move(trials);
  }
  // The output file holds the same forms one level down.
  if (detail::is_promptfoo_output_file(document)) {
    JsonValue& inner = *member(&document, "results");
    if (std::optional<Result<std::vector<EvalTrial>>> trials = holder_trials(inner)) {
      return *std::move(trials);
    }
  }
  return std::vector<EvalTrial>{};
}

std::span<const std::string_view> detail::promptfoo_result_keys() { return kResultKeys; }

bool detail::is_promptfoo_output_file(const JsonValue& document) {
  const JsonValue* inner = member(&document, "results");
  if (inner == nullptr || !inner->is_object() || !json_number(inner->find("version"))) return false;
  const JsonValue* results = inner->find("results");
  const JsonValue* body = member(inner->find("table"), "body");
  return (results != nullptr && results->is_array()) || (body != nullptr && body->is_array());
}

}  // namespace quarvel
