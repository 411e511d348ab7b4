// The JSON forms of one configuration's metrics and of a recommendation, and the low-sample
// warning.
//
//   JsonValue object = serialize_model_metrics(metrics);   // camelCase keys, fixed order
//   std::optional<std::string> warning = low_sample_warning_text(metrics);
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

}  // namespace quarvel
