// The LangSmith importer: every top-level run is a trial, and the runs beneath it (its
// "child_runs", else the runs whose "parent_run_id" names it) are its steps.
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "common/time_text.h"
#include "common/unicode_text.h"
#include "trials/import_helpers.h"
#include "trials/importers.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

constexpr double kPassingScore = 0.7;
// Latencies up to this many are seconds, larger ones milliseconds.
constexpr double kLargestSecondsLatency = 100;

// Child runs by the text of their "parent_run_id"; the keys point into the document, or into
// `made_keys` for ids that are not texts.
struct ChildGroups {
  std::unordered_map<std::string_view, std::vector<const JsonValue*>> by_parent;
  std::deque<std::string> made_keys;

  // The text of a truthy id, pointing into the document when it is a text.
  std::string_view key_of(const JsonValue& id) {
    if (id.is_string()) return id.as_string();
    return made_keys.emplace_back(*value_to_text(&id));
  }
};

// The metadata of a run: the first truthy of "extra"."metadata" and "metadata"; lookups in a
// missing or non-object metadata find nothing.
const JsonValue* run_metadata(const JsonValue* run) {
  if (const JsonValue* nested = member(member(run, "extra"), "metadata"); is_truthy(nested)) {
    return nested;
  }
  const JsonValue* own = member(run, "metadata");
  return is_truthy(own) ? own : nullptr;
}

std::string run_model(const JsonValue* run, const JsonValue* metadata) {
  return detail::first_truthy_text({member(metadata, "ls_model_name"), member(metadata, "model"),
                                    member(metadata, "model_name"), member(run, "name")})
      .value_or("unknown-model");
}

std::optional<std::string> run_provider(const JsonValue* metadata) {
  return detail::first_truthy_text({member(metadata, "ls_provider"), member(metadata, "provider")});
}

// The run's own cost, else the metadata's; numbers only.
double run_cost(const JsonValue* run, const JsonValue* metadata) {
  if (std::optional<double> cost = json_number(member(run, "total_cost"))) return *cost;
  return json_number(member(metadata, "total_cost")).value_or(0.0);
}

// The run's own member unless missing or null, else the metadata's; numbers, booleans and
// numeric texts count.
std::optional<double> token_count(const JsonValue* run, const JsonValue* metadata,
                                  std::string_view key) {
  const JsonValue* value = member(run, key);
  if (value == nullptr || value->is_null()) value = member(metadata, key);
  if (value == nullptr) return std::nullopt;
  switch (value->type()) {
    case JsonType::kUnsigned:
    case JsonType::kSigned:
    case JsonType::kDouble:
      return value->as_double();
    case JsonType::kBool:
      return value->as_bool() ? 1.0 : 0.0;
    case JsonType::kString:
      return parse_decimal(trim_white_space(value->as_string()));
    default:
      return std::nullopt;
  }
}

// A time as epoch milliseconds: a text in one of the accepted forms, or a number as it is.
std::optional<double> epoch_ms(const JsonValue* value) {
  if (value->is_string()) return parse_timestamp(value->as_string());
  return json_number(value);
}

std::optional<double> run_duration_ms(const JsonValue* run) {
  if (std::optional<double> latency = json_number(member(run, "latency"))) {
    return *latency > kLargestSecondsLatency ? *latency : seconds_to_ms(*latency);
  }
  const JsonValue* start_value = member(run, "start_time");
  const JsonValue* end_value = member(run, "end_time");
  if (!is_truthy(start_value) || !is_truthy(end_value)) return std::nullopt;
  std::optional<double> start = epoch_ms(start_value);
  std::optional<double> end = epoch_ms(end_value);
  if (!start || !end || *end < *start) return std::nullopt;
  return *end - *start;
}

// A "success" status (any case) passes unless "error" is truthy; another status fails. Without
// a status, a present "error" passes only when null. Otherwise nothing is known.
std::optional<bool> status_outcome(const JsonValue* run) {
  if (const JsonValue* status = member(run, "status"); status != nullptr && status->is_string()) {
    return to_lower_unicode(status->as_string()) == "success" && !is_truthy(member(run, "error"));
  }
  if (const JsonValue* error = member(run, "error")) return error->is_null();
  return std::nullopt;
}

// The first object element whose "key" is the text "accuracy" or "correctness".
const JsonValue* accuracy_entry(const JsonValue& entries) {
  for (const JsonValue& entry : entries.elements()) {
    const JsonValue* key = member(&entry, "key");
    if (key != nullptr && key->is_string() &&
        (key->as_string() == "accuracy" || key->as_string() == "correctness")) {
      return &entry;
    }
  }
  return nullptr;
}

bool passing(std::optional<double> score) { return score && *score >= kPassingScore; }

bool run_passed(const JsonValue* run) {
  if (std::optional<bool> outcome = status_outcome(run)) return *outcome;
  if (const JsonValue* stats = member(run, "feedback_stats"); stats != nullptr && stats->is_array()) {
    const JsonValue* entry = accuracy_entry(*stats);
    return entry != nullptr && passing(json_number(entry->find("avg")));
  }
  if (const JsonValue* feedback = member(run, "feedback"); feedback != nullptr && feedback->is_array()) {
    const JsonValue* entry = accuracy_entry(*feedback);
    if (entry == nullptr) return false;
    std::optional<double> score = json_number(entry->find("score"));
    if (!score) score = json_number(entry->find("value"));
    return passing(score);
  }
  return false;
}

TrialStep child_step(const JsonValue& child) {
  const JsonValue* run = &child;
  const JsonValue* metadata = run_metadata(run);
  TrialStep step;
  step.step = detail::first_truthy_text({member(metadata, "step"), member(metadata, "role"),
                                         member(run, "name")})
                  .value_or("step");
  step.model = run_model(run, metadata);
  step.provider = run_provider(metadata);
  step.cost_usd = run_cost(run, metadata);
  step.duration_ms = run_duration_ms(run);
  step.prompt_tokens = token_count(run, metadata, "prompt_tokens");
  step.completion_tokens = token_count(run, metadata, "completion_tokens");
  step.passed = status_outcome(run);
  return step;
}

// The steps of a run: its "child_runs" array when it has one, else the runs naming it as parent.
std::vector<TrialStep> run_steps(const JsonValue* run, const ChildGroups& groups) {
  std::vector<TrialStep> steps;
  if (const JsonValue* children = member(run, "child_runs"); children != nullptr && children->is_array()) {
    steps.reserve(children->size());
    for (const JsonValue& child : children->elements()) steps.push_back(child_step(child));
    return steps;
  }
  if (const JsonValue* id = member(run, "id"); is_truthy(id) && !groups.by_parent.empty()) {
    auto found = id->is_string() ? groups.by_parent.find(id->as_string())
                                 : groups.by_parent.find(*value_to_text(id));
    if (found == groups.by_parent.end()) return steps;
    steps.reserve(found->second.size());
    for (const JsonValue* child : found->second) steps.push_back(child_step(*child));
  }
  return steps;
}

EvalTrial run_trial(JsonValue& run_value, std::size_t position, const ChildGroups& groups) {
  JsonValue* object = run_value.is_object() ? &run_value : nullptr;
  const JsonValue* run = object;
  const JsonValue* metadata = run_metadata(run);

  EvalTrial trial;
  trial.model = run_model(run, metadata);
  std::optional<std::string> provider = run_provider(metadata);
  trial.provider = provider ? std::move(*provider) : infer_provider(trial.model, true, true, "unknown");
  trial.prompt_version = detail::first_truthy_text(
      {member(metadata, "prompt_version"), member(metadata, "prompt_id")});
  detail::set_config_names(trial, trial.model, trial.prompt_version);

  const JsonValue* id = member(run, "id");
  trial.trial_id = is_truthy(id) ? *value_to_text(id) : detail::numbered_id("langsmith-", position);
  if (const JsonValue* example = member(run, "reference_example_id"); is_truthy(example)) {
    trial.task_id = value_to_text(example);
  }
  trial.passed = run_passed(run);
  trial.duration_ms = run_duration_ms(run);
  trial.prompt_tokens = token_count(run, metadata, "prompt_tokens");
  trial.completion_tokens = token_count(run, metadata, "completion_tokens");
  trial.cached_tokens = token_count(run, metadata, "cached_tokens");
  trial.reasoning_tokens = token_count(run, metadata, "reasoning_tokens");

  std::vector<TrialStep> steps = run_steps(run, groups);
  trial.cost_usd = run_cost(run, metadata);
  if (trial.cost_usd == 0 && !steps.empty()) {
    double sum = 0;
    for (const TrialStep& step : steps) sum += step.cost_usd;
    trial.cost_usd = sum;
  }
  if (!steps.empty()) trial.steps = std::move(steps);

  // Last: the metadata takes its values out of the document. The steps were read before, so
  // nothing reads this run again.
  JsonValue kept = JsonValue::object();
  for (auto [from, to] : {std::pair{"run_type", "runType"}, std::pair{"trace_id", "traceId"},
                          std::pair{"tags", "tags"}}) {
    if (JsonValue* value = member(object, from)) kept.set(to, std::move(*value));
  }
  trial.metadata = std::move(kept);
  return trial;
}

bool has_parent(const JsonValue& run) { return is_truthy(member(&run, "parent_run_id")); }

}  // namespace

Result<std::vector<EvalTrial>> parse_langsmith_export(JsonValue&& document) {
  std::vector<EvalTrial> trials;
  JsonValue* runs = detail::top_level_list(document, {"runs"});
  if (runs == nullptr) return trials;

  ChildGroups groups;
  for (const JsonValue& run : runs->elements()) {
    if (has_parent(run)) {
      groups.by_parent[groups.key_of(*run.find("parent_run_id"))].push_back(&run);
    }
  }
  // Child runs are read in place (through `groups`) while their parents become trials; the
  // parents' metadata moves out of the document, but never a child's, since a child is not
  // a top-level run.
  for (JsonValue& run : runs->elements()) {
    if (has_parent(run)) continue;
    trials.push_back(run_trial(run, trials.size(), groups));
  }
  return trials;
}

}  // namespace quarvel
