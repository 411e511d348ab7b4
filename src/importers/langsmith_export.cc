// The LangSmith importer: every top-level run is a trial, and the runs beneath it (its
// "child_runs", else the runs whose "parent_run_id" names it) are its steps.
#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "common/number_text.h"
#include "common/time_text.h"
#include "common/unicode_text.h"
#include "importers/internal/export_readers.h"
#include "importers/internal/import_helpers.h"

namespace quarvel {
namespace {

using detail::json_number;
using detail::member;

// Child runs grouped by the text of their "parent_run_id", each group in input order. An open
// addressing table over the groups; the texts point into the document, or into `made_keys_`
// for ids that are not texts.
class ChildGroups {
 public:
  // `runs` in input order; `parents[i]` is the truthy "parent_run_id" of runs[i], or nullptr.
  ChildGroups(std::span<const JsonValue> runs, std::span<const JsonValue* const> parents) {
    std::size_t children = 0;
    for (const JsonValue* parent : parents) children += parent != nullptr ? 1 : 0;
    std::size_t slots = 16;
    while (slots < 2 * children) slots *= 2;
    slots_.assign(slots, 0);
    std::vector<std::uint32_t> group_of(runs.size());
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (parents[i] == nullptr) continue;
      const std::string_view key = key_of(*parents[i]);
      const std::size_t hash = std::hash<std::string_view>{}(key);
      std::uint32_t& slot = slots_[probe(key, hash)];
      if (slot == 0) {
        groups_.push_back(Group{.hash = hash, .key = key, .begin = 0, .count = 0});
        slot = static_cast<std::uint32_t>(groups_.size());
      }
      group_of[i] = slot - 1;
      ++groups_[slot - 1].count;
    }
    std::uint32_t begin = 0;
    for (Group& group : groups_) {
      group.begin = begin;
      begin += group.count;
      group.count = 0;
    }
    members_.resize(children);
    for (std::size_t i = 0; i < runs.size(); ++i) {
      if (parents[i] == nullptr) continue;
      Group& group = groups_[group_of[i]];
      members_[group.begin + group.count++] = &runs[i];
    }
  }

  // The child runs naming `key` as their parent, in input order.
  std::span<const JsonValue* const> children_of(std::string_view key) const {
    if (groups_.empty()) return {};
    const std::uint32_t slot = slots_[probe(key, std::hash<std::string_view>{}(key))];
    if (slot == 0) return {};
    const Group& group = groups_[slot - 1];
    return std::span<const JsonValue* const>(members_).subspan(group.begin, group.count);
  }

  bool empty() const { return groups_.empty(); }

 private:
  struct Group {
    std::size_t hash;
    std::string_view key;
    std::uint32_t begin;
    std::uint32_t count;
  };

  // The slot holding `key`, or the empty slot where it belongs.
  std::size_t probe(std::string_view key, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    while (slots_[at] != 0) {
      const Group& group = groups_[slots_[at] - 1];
      if (group.hash == hash && group.key == key) break;
      at = (at + 1) & mask;
    }
    return at;
  }

  // The text of a truthy id, pointing into the document when it is a text.
  std::string_view key_of(const JsonValue& id) {
    if (id.is_string()) return id.as_string();
    return made_keys_.emplace_back(*value_to_text(&id));
  }

  std::vector<std::uint32_t> slots_;  // group index + 1; 0 for an empty slot
  std::vector<Group> groups_;
  std::vector<const JsonValue*> members_;
  std::deque<std::string> made_keys_;
};

// The members a run is read for, and those of its metadata, each found in one pass.
enum RunKey {
  kId, kName, kRunType, kTraceId, kTags, kStatus, kError, kFeedbackStats, kFeedback, kExtra,
  kMetadata, kReferenceExampleId, kTotalCost, kLatency, kStartTime, kEndTime, kPromptTokens,
  kCompletionTokens, kCachedTokens, kReasoningTokens, kChildRuns, kRunKeyCount,
};
constexpr std::string_view kRunKeys[kRunKeyCount] = {
    "id", "name", "run_type", "trace_id", "tags", "status", "error", "feedback_stats",
    "feedback", "extra", "metadata", "reference_example_id", "total_cost", "latency",
    "start_time", "end_time", "prompt_tokens", "completion_tokens", "cached_tokens",
    "reasoning_tokens", "child_runs",
};
// The token counts in the same order in both lists, from kPromptTokens and kMetaPromptTokens.
enum MetadataKey {
  kLsModelName, kModel, kModelName, kLsProvider, kProvider, kPromptVersion, kPromptId, kStep,
  kRole, kMetaTotalCost, kMetaPromptTokens, kMetaCompletionTokens, kMetaCachedTokens,
  kMetaReasoningTokens, kMetadataKeyCount,
};
constexpr std::string_view kMetadataKeys[kMetadataKeyCount] = {
    "ls_model_name", "model", "model_name", "ls_provider", "provider", "prompt_version",
    "prompt_id", "step", "role", "total_cost", "prompt_tokens", "completion_tokens",
    "cached_tokens", "reasoning_tokens",
};

// One run's members and its metadata's. The metadata is the first truthy of
// "extra"."metadata" and "metadata"; a run or metadata that is not an object has no members.
struct RunView {
  explicit RunView(const JsonValue& run) {
    detail::pick_members(&run, kRunKeys, at);
    const JsonValue* metadata = member(at[kExtra], "metadata");
    if (!is_truthy(metadata)) metadata = is_truthy(at[kMetadata]) ? at[kMetadata] : nullptr;
    detail::pick_members(metadata, kMetadataKeys, meta);
  }

  const JsonValue* at[kRunKeyCount];
  const JsonValue* meta[kMetadataKeyCount];
};

SharedText run_model(const RunView& run) {
  return detail::first_truthy_text({run.meta[kLsModelName], run.meta[kModel],
                                    run.meta[kModelName], run.at[kName]})
      .value_or("unknown-model");
}

std::optional<SharedText> run_provider(const RunView& run) {
  return detail::first_truthy_text({run.meta[kLsProvider], run.meta[kProvider]});
}

// The run's own cost, else the metadata's; numbers only.
double run_cost(const RunView& run) {
  if (std::optional<double> cost = json_number(run.at[kTotalCost])) return *cost;
  return json_number(run.meta[kMetaTotalCost]).value_or(0.0);
}

// `offset` from kPromptTokens: the run's own member unless missing or null, else the
// metadata's; numbers, booleans and numeric texts count.
std::optional<double> token_count(const RunView& run, int offset) {
  const JsonValue* value = run.at[kPromptTokens + offset];
  if (value == nullptr || value->is_null()) value = run.meta[kMetaPromptTokens + offset];
  return value_to_count(value);
}
constexpr int kPrompt = 0;
constexpr int kCompletion = 1;
constexpr int kCached = 2;
constexpr int kReasoning = 3;

// A time as epoch milliseconds: a text in one of the accepted forms, or a number as it is.
std::optional<double> epoch_ms(const JsonValue* value) {
  if (value->is_string()) return parse_timestamp(value->as_string());
  return json_number(value);
}

std::optional<double> run_duration_ms(const RunView& run) {
  if (std::optional<double> latency = json_number(run.at[kLatency])) {
    return seconds_or_ms(*latency);
  }
  const JsonValue* start_value = run.at[kStartTime];
  const JsonValue* end_value = run.at[kEndTime];
  if (!is_truthy(start_value) || !is_truthy(end_value)) return std::nullopt;
  std::optional<double> start = epoch_ms(start_value);
  std::optional<double> end = epoch_ms(end_value);
  if (!start || !end || *end < *start) return std::nullopt;
  return *end - *start;
}

// A "success" status (any case) passes unless "error" is truthy; another status fails. Without
// a status, a present "error" passes only when null. Otherwise nothing is known.
std::optional<bool> status_outcome(const RunView& run) {
  if (const JsonValue* status = run.at[kStatus]; status != nullptr && status->is_string()) {
    return to_lower_unicode(status->as_string()) == "success" && !is_truthy(run.at[kError]);
  }
  if (const JsonValue* error = run.at[kError]) return error->is_null();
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

bool run_passed(const RunView& run) {
  if (std::optional<bool> outcome = status_outcome(run)) return *outcome;
  if (const JsonValue* stats = run.at[kFeedbackStats]; stats != nullptr && stats->is_array()) {
    const JsonValue* entry = accuracy_entry(*stats);
    return entry != nullptr && score_passes(json_number(entry->find("avg")));
  }
  if (const JsonValue* feedback = run.at[kFeedback]; feedback != nullptr && feedback->is_array()) {
    const JsonValue* entry = accuracy_entry(*feedback);
    if (entry == nullptr) return false;
    std::optional<double> score = json_number(entry->find("score"));
    if (!score) score = json_number(entry->find("value"));
    return score_passes(score);
  }
  return false;
}

TrialStep child_step(const JsonValue& child) {
  const RunView run(child);
  TrialStep step;
  step.step = detail::first_truthy_text({run.meta[kStep], run.meta[kRole], run.at[kName]})
                  .value_or("step");
  step.model = run_model(run);
  if (std::optional<SharedText> provider = run_provider(run)) step.provider = *provider;
  step.cost_usd = run_cost(run);
  step.duration_ms = run_duration_ms(run);
  step.prompt_tokens = token_count(run, kPrompt);
  step.completion_tokens = token_count(run, kCompletion);
  step.passed = status_outcome(run);
  return step;
}

// The steps of a run: its "child_runs" array when it has one, else the runs naming it as parent.
std::vector<TrialStep> run_steps(const RunView& run, const ChildGroups& groups) {
  std::vector<TrialStep> steps;
  if (const JsonValue* children = run.at[kChildRuns]; children != nullptr && children->is_array()) {
    steps.reserve(children->size());
    for (const JsonValue& child : children->elements()) steps.push_back(child_step(child));
    return steps;
  }
  if (const JsonValue* id = run.at[kId]; is_truthy(id) && !groups.empty()) {
    std::span<const JsonValue* const> children =
        id->is_string() ? groups.children_of(id->as_string()) : groups.children_of(*value_to_text(id));
    steps.reserve(children.size());
    for (const JsonValue* child : children) steps.push_back(child_step(*child));
  }
  return steps;
}

// Fills `trial`, a default-constructed record.
void read_run_trial(JsonValue& run_value, std::size_t position, const ChildGroups& groups,
                    TextInterner& texts, EvalTrial& trial) {
  const RunView run(run_value);

  trial.model = run_model(run);
  std::optional<SharedText> provider = run_provider(run);
  trial.provider = provider ? std::move(*provider)
                            : texts.get(infer_provider(trial.model, true, true, "unknown"));
  trial.prompt_version =
      detail::first_truthy_text({run.meta[kPromptVersion], run.meta[kPromptId]});
  detail::set_config_names(trial, trial.model, trial.prompt_version, texts);

  trial.trial_id = detail::text_or_numbered_id(run.at[kId], "langsmith-", position);
  if (is_truthy(run.at[kReferenceExampleId])) {
    trial.task_id = value_to_shared_text(run.at[kReferenceExampleId]);
  }
  trial.passed = run_passed(run);
  trial.duration_ms = run_duration_ms(run);
  trial.prompt_tokens = token_count(run, kPrompt);
  trial.completion_tokens = token_count(run, kCompletion);
  trial.cached_tokens = token_count(run, kCached);
  trial.reasoning_tokens = token_count(run, kReasoning);
  // A LangSmith completion count is the sum of every kind of output token, reasoning included.
  trial.reasoning_in_completion = true;

  std::vector<TrialStep> steps = run_steps(run, groups);
  trial.cost_usd = run_cost(run);
  if (trial.cost_usd == 0 && !steps.empty()) {
    double sum = 0;
    for (const TrialStep& step : steps) sum += step.cost_usd;
    trial.cost_usd = sum;
  }
  if (!steps.empty()) trial.steps = std::move(steps);

  // Last: the metadata takes its values out of the document, which is ours to take apart. The
  // steps were read before, so nothing reads this run again. The values are found again through
  // the writable lookup, which makes the run's block its own: `run` may point into a block
  // shared with a copy of the document.
  JsonValue kept = JsonValue::object();
  if (run.at[kRunType] != nullptr || run.at[kTraceId] != nullptr || run.at[kTags] != nullptr) {
    kept.reserve(3);
  }
  for (auto [key, name] : {std::pair{kRunType, "runType"}, std::pair{kTraceId, "traceId"},
                           std::pair{kTags, "tags"}}) {
    if (run.at[key] != nullptr) kept.set(name, std::move(*member(&run_value, kRunKeys[key])));
  }
  trial.metadata = std::move(kept);
}

}  // namespace

std::span<const std::string_view> detail::langsmith_run_keys() { return kRunKeys; }

Result<std::vector<EvalTrial>> parse_langsmith_export(JsonValue&& document) {
  std::vector<EvalTrial> trials;
  JsonValue* runs = detail::top_level_list(document, {"runs"});
  if (runs == nullptr) return trials;

  // A run with a truthy "parent_run_id" is a child run, never a trial.
  std::span<JsonValue> elements = runs->elements();
  std::vector<const JsonValue*> parents(elements.size());
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const JsonValue* parent = member(&elements[i], "parent_run_id");
    parents[i] = is_truthy(parent) ? parent : nullptr;
  }
  const ChildGroups groups(elements, parents);
  std::vector<std::size_t> roots;  // the runs that become trials
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (parents[i] == nullptr) roots.push_back(i);
  }
  // Child runs are read in place (through `groups`, only read) while their parents become
  // trials; the parents' metadata moves out of the document, but never a child's.
  const bool built = detail::append_built_trials(
      trials, roots.size(), [] { return TextInterner(); },
      [&](std::size_t position, TextInterner& texts, EvalTrial& trial) {
        read_run_trial(elements[roots[position]], position, groups, texts, trial);
      });
  if (!built) return interrupted_error();
  return trials;
}

}  // namespace quarvel
