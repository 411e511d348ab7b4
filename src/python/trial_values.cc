// Python-side trial values and the core trial record.
#include "python/trial_values.h"

#include <cmath>
#include <limits>
#include <utility>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarvel::py {

double count_to_double(std::int64_t count) { return static_cast<double>(count); }

std::int64_t count_from_double(double count) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(count)) return 0;
  if (count >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (count < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(count);  // truncates toward zero
}

std::optional<double> count_to_double(const std::optional<std::int64_t>& count) {
  if (!count) return std::nullopt;
  return count_to_double(*count);
}

std::optional<std::int64_t> count_from_double(const std::optional<double>& count) {
  if (!count) return std::nullopt;
  return count_from_double(*count);
}

TrialStep to_record(const StepValue& value) {
  TrialStep step;
  step.step = value.step;
  step.model = value.model;
  step.provider = value.provider;
  step.cost_usd = value.cost_usd;
  step.duration_ms = value.duration_ms;
  step.prompt_tokens = count_to_double(value.prompt_tokens);
  step.completion_tokens = count_to_double(value.completion_tokens);
  step.passed = value.passed;
  return step;
}

EvalTrial to_record(const TrialValue& value) {
  EvalTrial trial;
  trial.trial_id = value.trial_id;
  trial.task_id = value.task_id;
  trial.config_id = value.config_id;
  trial.config_name = value.config_name;
  trial.model = value.model;
  trial.provider = value.provider;
  trial.prompt_version = value.prompt_version;
  trial.cost_usd = value.cost_usd;
  trial.passed = value.passed;
  trial.error_category = value.error_category;
  trial.error_message = value.error_message;
  trial.duration_ms = value.duration_ms;
  trial.prompt_tokens = count_to_double(value.prompt_tokens);
  trial.completion_tokens = count_to_double(value.completion_tokens);
  trial.cached_tokens = count_to_double(value.cached_tokens);
  trial.cache_write_tokens = count_to_double(value.cache_write_tokens);
  trial.reasoning_tokens = count_to_double(value.reasoning_tokens);
  if (value.metadata) {
    // The json module writes NaN and Infinity, which are not JSON: such metadata is dropped.
    Result<JsonValue> parsed = parse_json(*value.metadata);
    if (parsed.ok()) trial.metadata = std::move(*parsed);
  }
  if (value.steps) {
    std::vector<TrialStep> steps;
    steps.reserve(value.steps->size());
    for (const StepValue& step : *value.steps) steps.push_back(to_record(step));
    trial.steps = std::move(steps);
  }
  return trial;
}

StepValue from_record(const TrialStep& record) {
  StepValue step;
  step.step = record.step;
  step.model = record.model;
  step.cost_usd = record.cost_usd;
  step.provider = record.provider;
  step.duration_ms = record.duration_ms;
  step.prompt_tokens = count_from_double(record.prompt_tokens);
  step.completion_tokens = count_from_double(record.completion_tokens);
  step.passed = record.passed;
  return step;
}

StepValue from_record(TrialStep&& record) {
  StepValue step;
  step.step = std::move(record.step);
  step.model = std::move(record.model);
  step.cost_usd = record.cost_usd;
  step.provider = std::move(record.provider);
  step.duration_ms = record.duration_ms;
  step.prompt_tokens = count_from_double(record.prompt_tokens);
  step.completion_tokens = count_from_double(record.completion_tokens);
  step.passed = record.passed;
  return step;
}

namespace {

// Every field but the steps.
TrialValue from_record_without_steps(const EvalTrial& record) {
  TrialValue value;
  value.config_id = record.config_id;
  value.config_name = record.config_name;
  value.model = record.model;
  value.cost_usd = record.cost_usd;
  value.passed = record.passed;
  value.provider = record.provider;
  value.prompt_version = record.prompt_version;
  value.trial_id = record.trial_id;
  value.error_category = record.error_category;
  value.error_message = record.error_message;
  value.duration_ms = record.duration_ms;
  value.prompt_tokens = count_from_double(record.prompt_tokens);
  value.completion_tokens = count_from_double(record.completion_tokens);
  value.cached_tokens = count_from_double(record.cached_tokens);
  value.cache_write_tokens = count_from_double(record.cache_write_tokens);
  value.reasoning_tokens = count_from_double(record.reasoning_tokens);
  if (record.metadata) {
    value.metadata = to_json_text(*record.metadata, /*pretty=*/false, JsonNumberForm::kRoundTrip);
  }
  value.task_id = record.task_id;
  return value;
}

}  // namespace

TrialValue from_record(const EvalTrial& record) {
  TrialValue value = from_record_without_steps(record);
  if (record.steps) {
    std::vector<StepValue> steps;
    steps.reserve(record.steps->size());
    for (const TrialStep& step : *record.steps) steps.push_back(from_record(step));
    value.steps = std::move(steps);
  }
  return value;
}

TrialValue from_record(EvalTrial&& record) {
  TrialValue value = from_record_without_steps(record);
  if (record.steps) {
    std::vector<StepValue> steps;
    steps.reserve(record.steps->size());
    for (TrialStep& step : *record.steps) steps.push_back(from_record(std::move(step)));
    value.steps = std::move(steps);
  }
  return value;
}

}  // namespace quarvel::py
