// The JSON forms of one configuration's metrics and of a recommendation, the low-sample
// warning, and a configuration's cost as the reports show it.
//
//   JsonValue object = serialize_model_metrics(metrics);   // camelCase keys, fixed order
//   std::optional<std::string> warning = low_sample_warning_text(metrics);
//   std::string cell = config_cost_text(metrics, metrics.cost_per_successful_task_usd);
#pragma once

#include <optional>
#include <string>

#include "analysis/frontier.h"
#include "common/json_value.h"

namespace quarvel {

// Absent optional values leave their key out; non-finite doubles are written as null.
JsonValue serialize_model_metrics(const ModelMetrics& metrics);

// Absent optional values leave their key out; non-finite doubles are written as null.
JsonValue serialize_recommendation(const Recommendation& recommendation);

// The warning text (unstyled) for a configuration of fewer than 10 trials, else nothing.
std::optional<std::string> low_sample_warning_text(const ModelMetrics& metrics);

// One of the configuration's costs (its average or its cost per success) as the text and
// Markdown reports show it: "$" and 4 decimals, or "no cost" when the configuration has none
// (has_no_cost), where JSON has null.
std::string config_cost_text(const ModelMetrics& metrics, double usd);

}  // namespace quarvel
