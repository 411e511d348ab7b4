// What a Python EvalTrial and TrialStep hold: the core trial record's fields, except that token
// counts are signed 64-bit integers, metadata is the JSON text the json module wrote, and there
// is no source object. Plain C++; the conversions to and from the core record live here too.
//
//   EvalTrial record = to_record(value);        // metadata parsed; unparsable text is dropped
//   TrialValue back = from_record(record);      // metadata as compact JSON text
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/shared_text.h"
#include "trials/trial.h"

namespace quarvel::py {

struct StepValue {
  std::string step;
  std::string model;
  double cost_usd = 0;
  std::optional<std::string> provider;
  std::optional<double> duration_ms;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  std::optional<bool> passed;

  // Field by field; doubles by IEEE equality (NaN equals nothing, 0.0 equals -0.0).
  friend bool operator==(const StepValue&, const StepValue&) = default;
};

// Texts are the records' SharedText: trials loaded together share their configuration texts.
struct TrialValue {
  SharedText config_id;
  SharedText config_name;
  SharedText model;
  double cost_usd = 0;
  bool passed = false;
  SharedText provider = "custom";
  std::optional<SharedText> prompt_version;
  std::optional<SharedText> trial_id;
  std::optional<SharedText> error_category;
  std::optional<SharedText> error_message;
  std::optional<double> duration_ms;
  std::optional<std::int64_t> prompt_tokens;
  std::optional<std::int64_t> completion_tokens;
  std::optional<std::int64_t> cached_tokens;
  std::optional<std::int64_t> cache_write_tokens;
  std::optional<std::int64_t> reasoning_tokens;
  std::optional<std::string> metadata;  // JSON text; equality compares the texts
  std::optional<SharedText> task_id;
  std::optional<std::vector<StepValue>> steps;
  // The record's reasoning_in_completion: the completion count holds the reasoning tokens, so
  // that repricing charges them once.
  bool reasoning_in_completion = false;

  friend bool operator==(const TrialValue&, const TrialValue&) = default;
};

// Counts: the core holds doubles, Python signed 64-bit integers.
double count_to_double(std::int64_t count);    // nearest double, ties to even
std::int64_t count_from_double(double count);  // truncated toward zero, NaN 0, saturating
std::optional<double> count_to_double(const std::optional<std::int64_t>& count);
std::optional<std::int64_t> count_from_double(const std::optional<double>& count);

// A new core record without a source object. Metadata text that does not parse as one JSON
// document gives no metadata.
EvalTrial to_record(const TrialValue& value);
TrialStep to_record(const StepValue& value);

// The Python-side value of a core record: the source object is dropped, `provider` copied as
// it is (an empty text too), metadata written as compact JSON in the round-trip number form.
TrialValue from_record(const EvalTrial& record);
StepValue from_record(const TrialStep& record);
// The same, taking the steps' texts over.
TrialValue from_record(EvalTrial&& record);
StepValue from_record(TrialStep&& record);

}  // namespace quarvel::py
