// Python-side trial values and the core trial record.
#include "python/trial_values.h"

#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/json_reader.h"
#include "common/json_writer.h"

namespace quarvel::py {

// The cast rounds to the nearest double, so counts beyond 2^53 in magnitude can lose their low
// bits: 9007199254740993 becomes 9007199254740992.
double count_to_double(std::int64_t count) { return static_cast<double>(count); }

std::int64_t count_from_double(double count) {
  // This is 2^63, the first double above the int64 maximum. The range checks below run before the
  // cast because casting an out-of-range double to an integer is undefined.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(count)) return 0;
  if (count >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
  if (count < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
  // Only finite values inside the range reach this cast. For example, 2.9 gives 2, -2.9 gives -2,
  // 1e19 was clamped to the maximum, and -2^63 itself converts exactly.
  return static_cast<std::int64_t>(count);  // truncates toward zero
}

// An absent count stays absent in both directions, so a missing field never turns into 0.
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

// A field-by-field copy that sets no source object. Token counts widen to doubles, and steps and
// metadata are rebuilt from the Python-side forms.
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
  trial.reasoning_in_completion = value.reasoning_in_completion;
  if (value.metadata) {
    // A text that does not read is dropped; the module stores none, as metadata that the json
    // module writes with NaN or Infinity is refused where the trial is made.
    Result<JsonValue> parsed = parse_json(*value.metadata);
    // A parse failure leaves trial.metadata empty rather than reporting an error.
    if (parsed.ok()) trial.metadata = std::move(*parsed);
  }
  // An empty step list stays present and empty, so an absent list and an empty list remain
  // different after the round trip.
  if (value.steps) {
    std::vector<TrialStep> steps;
    steps.reserve(value.steps->size());
    for (const StepValue& step : *value.steps) steps.push_back(to_record(step));
    trial.steps = std::move(steps);
  }
  return trial;
}

namespace {

// Every field but the steps.
TrialValue from_record_without_steps(const EvalTrial& record) {
  // Every member of the result is read from a const record, so the texts are copied even when
  // from_record was given an rvalue.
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
  value.reasoning_in_completion = record.reasoning_in_completion;
  if (record.metadata) {
    // Compact text in round-trip form lets to_record parse back numbers that compare equal to the
    // ones written here.
    value.metadata = to_json_text(*record.metadata, /*pretty=*/false, JsonNumberForm::kRoundTrip);
  }
  value.task_id = record.task_id;
  return value;
}

// The value of a step or trial record: `Record` is a const reference (the texts are copied) or
// a record (taken over: each member is forwarded once).
template <class Record>
StepValue step_value(Record&& record) {
  // Each std::forward moves out a different member, so forwarding `record` several times never
  // reads a member that was already moved. Doubles and optionals of numbers are read plainly.
  StepValue step;
  step.step = std::forward<Record>(record).step;
  step.model = std::forward<Record>(record).model;
  step.cost_usd = record.cost_usd;
  step.provider = std::forward<Record>(record).provider;
  step.duration_ms = record.duration_ms;
  step.prompt_tokens = count_from_double(record.prompt_tokens);
  step.completion_tokens = count_from_double(record.completion_tokens);
  step.passed = record.passed;
  return step;
}

template <class Record>
TrialValue trial_value(Record&& record) {
  // Only the steps' texts can be taken over. The top-level fields always come through the copying
  // path above.
  TrialValue value = from_record_without_steps(record);
  if (record.steps) {
    std::vector<StepValue> steps;
    steps.reserve(record.steps->size());
    using Step = std::conditional_t<std::is_lvalue_reference_v<Record>, const TrialStep&,
                                    TrialStep&&>;
    // For an lvalue record, `Step` is a const reference and step_value copies. For an rvalue
    // record, it is an rvalue reference and step_value moves the step's strings out.
    for (auto& step : *record.steps) steps.push_back(step_value(static_cast<Step>(step)));
    value.steps = std::move(steps);
  }
  return value;
}

}  // namespace

StepValue from_record(const TrialStep& record) { return step_value(record); }
StepValue from_record(TrialStep&& record) { return step_value(std::move(record)); }
TrialValue from_record(const EvalTrial& record) { return trial_value(record); }
TrialValue from_record(EvalTrial&& record) { return trial_value(std::move(record)); }

}  // namespace quarvel::py
