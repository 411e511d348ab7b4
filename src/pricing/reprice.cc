#include "pricing/reprice.h"

#include <string>

#include "common/number_text.h"
#include "common/time_text.h"
#include "common/utf8.h"
#include "pricing/cost.h"
#include "pricing/rate_choice.h"

namespace quarvel {
namespace {

constexpr std::string_view kBatchKeys[] = {"is_batch", "isBatch", "batch"};
constexpr std::string_view kDateKeys[] = {"createdAt", "timestamp", "date"};
constexpr std::size_t kDateLength = 10;  // "YYYY-MM-DD"

// The first of `keys` present in the metadata object decides, whatever its value.
const JsonValue* first_present(const EvalTrial& trial, std::span<const std::string_view> keys) {
  if (!trial.metadata || !trial.metadata->is_object()) return nullptr;
  for (std::string_view key : keys) {
    if (const JsonValue* value = trial.metadata->find(key)) return value;
  }
  return nullptr;
}

bool is_batch_trial(const EvalTrial& trial) {
  const JsonValue* flag = first_present(trial, kBatchKeys);
  return flag != nullptr && flag->is_bool() && flag->as_bool();
}

std::optional<std::string_view> metadata_date(const EvalTrial& trial) {
  const JsonValue* date = first_present(trial, kDateKeys);
  if (date == nullptr || !date->is_string()) return std::nullopt;
  return utf8_prefix(date->as_string(), kDateLength);
}

// The catalog's rows as the index finds them, each with its pricing made once for the run.
struct RunRates {
  const RateIndex& index;
  std::span<const ModelRate> rows;
  std::span<const ModelPricingDefinition> pricing;  // of rows[i] at i

  const ModelPricingDefinition* find(std::string_view model,
                                     std::optional<std::string_view> provider,
                                     std::optional<std::string_view> date) const {
    const ModelRate* rate = index.find(model, provider, date);
    if (rate == nullptr) return nullptr;
    return &pricing[static_cast<std::size_t>(rate - rows.data())];
  }
};

// Steps with both counts priced at their own model's rate; the trial costs the rounded sum of
// all its steps. False (and `trial` untouched) when no step could be priced.
bool reprice_steps(EvalTrial& trial, const RunRates& rates,
                   std::optional<std::string_view> date, bool is_batch) {
  if (!trial.steps) return false;
  std::vector<TrialStep>& steps = *trial.steps;
  std::vector<std::optional<double>> new_costs(steps.size());
  bool any_priced = false;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const TrialStep& step = steps[i];
    if (!step.prompt_tokens || !step.completion_tokens) continue;
    std::optional<std::string_view> provider;
    if (step.provider) provider = *step.provider;
    const ModelPricingDefinition* pricing = rates.find(step.model, provider, date);
    if (pricing == nullptr) continue;
    TokenUsage usage;
    usage.prompt_tokens = *step.prompt_tokens;
    usage.completion_tokens = *step.completion_tokens;
    new_costs[i] = calculate_inference_cost_usd(usage, *pricing, is_batch,
                                                /*deduplicate_reasoning_tokens=*/false);
    any_priced = true;
  }
  if (!any_priced) return false;

  double total = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    if (new_costs[i]) steps[i].cost_usd = *new_costs[i];
    total += steps[i].cost_usd;
  }
  trial.cost_usd = round_cost_usd(total);
  return true;
}

bool reprice_whole(EvalTrial& trial, const RunRates& rates,
                   std::optional<std::string_view> as_of,
                   std::optional<std::string_view> as_of_or_today, bool is_batch) {
  if (!trial.prompt_tokens || !trial.completion_tokens) return false;
  std::optional<std::string_view> date = as_of ? as_of : metadata_date(trial);
  if (!date) date = as_of_or_today;
  std::optional<std::string_view> provider;
  if (!trim_white_space(trial.provider).empty()) provider = trial.provider;
  const ModelPricingDefinition* pricing = rates.find(trial.model, provider, date);
  if (pricing == nullptr) return false;
  // Reasoning tokens that the completion count already holds are charged once, at the
  // reasoning rate; a completion count that is no number of tokens is charged as it stands (a
  // NaN one costs NaN), as it would be were the reasoning tokens counted apart.
  const TokenUsage usage{.prompt_tokens = *trial.prompt_tokens,
                         .completion_tokens = *completion_apart_from_reasoning(trial),
                         .cached_prompt_tokens = trial.cached_tokens,
                         .cache_write_prompt_tokens = trial.cache_write_tokens,
                         .reasoning_tokens = trial.reasoning_tokens};
  trial.cost_usd = calculate_inference_cost_usd(usage, *pricing, is_batch,
                                                /*deduplicate_reasoning_tokens=*/false);
  return true;
}

bool has_step_counts(const EvalTrial& trial) {
  if (!trial.steps) return false;
  for (const TrialStep& step : *trial.steps) {
    if (step.prompt_tokens && step.completion_tokens) return true;
  }
  return false;
}

}  // namespace

TrialRepricer::TrialRepricer(std::span<const ModelRate> catalog,
                             std::optional<std::string_view> as_of)
    : index_(catalog), catalog_(catalog) {
  pricing_.reserve(catalog.size());
  for (const ModelRate& rate : catalog) pricing_.push_back(pricing_definition_from(rate));
  // Without an as-of date the rate choice falls back to today; the clock is read once, so that
  // one run never straddles two dates.
  if (as_of) {
    as_of_.emplace(*as_of);
    as_of_or_today_ = *as_of;
  } else {
    as_of_or_today_ = format_today_date();
  }
}

TrialRepricer::Counts TrialRepricer::reprice(std::span<EvalTrial> trials) const {
  Counts counts;
  std::optional<std::string_view> as_of;
  if (as_of_) as_of = *as_of_;
  const std::optional<std::string_view> as_of_or_today = as_of_or_today_;
  const RunRates rates{.index = index_, .rows = catalog_, .pricing = pricing_};
  for (EvalTrial& trial : trials) {
    const bool is_batch = is_batch_trial(trial);
    const bool repriced =
        (has_step_counts(trial) && reprice_steps(trial, rates, as_of_or_today, is_batch)) ||
        reprice_whole(trial, rates, as_of, as_of_or_today, is_batch);
    if (repriced) {
      ++counts.repriced;
    } else {
      ++counts.unpriced;
    }
  }
  return counts;
}

RepriceOutcome reprice_trials(std::vector<EvalTrial>&& trials, std::span<const ModelRate> catalog,
                              std::optional<std::string_view> as_of) {
  RepriceOutcome outcome;
  outcome.trials = std::move(trials);
  const TrialRepricer::Counts counts = TrialRepricer(catalog, as_of).reprice(outcome.trials);
  outcome.repriced_count = counts.repriced;
  outcome.unpriced_count = counts.unpriced;
  return outcome;
}

}  // namespace quarvel
