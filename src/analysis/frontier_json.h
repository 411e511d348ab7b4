// The JSON form of one configuration's metrics, and the low-sample warning.
//
//   JsonValue object = serialize_model_metrics(metrics);   // camelCase keys, fixed order
//   print_low_sample_warning(metrics);                     // yellow line on stderr, or nothing
#pragma once

#include <optional>
#include <string>

#include "analysis/frontier.h"
#include "common/json_value.h"

namespace quarvel {

// Absent optional values leave their key out; non-finite doubles are written as null.
JsonValue serialize_model_metrics(const ModelMetrics& metrics);

// The warning text (unstyled) for a configuration of fewer than 10 trials, else nothing.
std::optional<std::string> low_sample_warning_text(const ModelMetrics& metrics);

// Prints low_sample_warning_text in yellow on standard error, followed by a line feed.
void print_low_sample_warning(const ModelMetrics& metrics);

}  // namespace quarvel
