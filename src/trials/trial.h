// The trial record: one attempt of one configuration on one task, and its steps.
//
//   EvalTrial trial = parse_trial(json);        // never fails; wrong kinds give defaults
//   JsonValue back = serialize_trial(trial);    // written over the object it was read from
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/json_value.h"

namespace quarvel {

struct TrialStep {
  std::string step;
  std::string model;
  std::optional<std::string> provider;
  double cost_usd = 0;
  std::optional<double> duration_ms;
  std::optional<double> prompt_tokens;
  std::optional<double> completion_tokens;
  std::optional<bool> passed;

  friend bool operator==(const TrialStep&, const TrialStep&) = default;
};

struct EvalTrial {
  std::optional<std::string> trial_id;
  std::optional<std::string> task_id;
  std::string config_id;
  std::string config_name;
  std::string model;
  std::string provider;
  std::optional<std::string> prompt_version;
  double cost_usd = 0;
  bool passed = false;
  std::optional<std::string> error_category;
  std::optional<std::string> error_message;
  std::optional<double> duration_ms;
  std::optional<double> prompt_tokens;
  std::optional<double> completion_tokens;
  std::optional<double> cached_tokens;
  std::optional<double> cache_write_tokens;
  std::optional<double> reasoning_tokens;
  std::optional<JsonValue> metadata;  // a given null stays a present null
  std::optional<std::vector<TrialStep>> steps;  // a present empty list differs from absent
  // The object the trial was read from; set by parse_trial only. Decides how
  // serialize_trial writes the trial back; takes no part in any analysis.
  std::optional<JsonValue> source_object;
};

// Lenient reading (camelCase keys, some also snake_case). Never fails. The rvalue overload
// moves the object into `source_object` instead of copying it.
EvalTrial parse_trial(const JsonValue& value);
EvalTrial parse_trial(JsonValue&& value);
// parse_trial(std::move(value)) into `trial`, a default-constructed record, in place: long
// lists are built without moving each record once more.
void parse_trial_into(JsonValue&& value, EvalTrial& trial);
std::optional<TrialStep> parse_step(const JsonValue& value);

// ECMAScript String() of a JSON value; nothing for a missing value (nullptr) or null.
std::optional<std::string> value_to_text(const JsonValue* value);
// ECMAScript truthiness; false for a missing value (nullptr).
bool is_truthy(const JsonValue* value);

JsonValue serialize_trial(const EvalTrial& trial);
JsonValue serialize_step(const TrialStep& step);

// A fully independent deep copy.
EvalTrial clone_trial(const EvalTrial& trial);

}  // namespace quarvel
