// The early-stop decision as a JSON object and as the report that `watch` prints.
//
//   JsonValue doc = serialize_early_stop_decision(decision);   // counts stay integers
//   std::string text = format_early_stop_decision(decision, /*json=*/false, decide_color());
#pragma once

#include <string>

#include "analysis/early_stop_monitor.h"
#include "common/json_value.h"

namespace quarvel {

// Keys "candidateTrials", "candidateSuccessRate", "candidateCostPerSuccessUsd", "thresholds",
// "pairedTasks", "candidateTasks", "candidateSpendUsd", "candidateAvgCostPerTaskUsd",
// "comparisons", "action", "reference" (when present), "estimatedSavingsUsd" (when present),
// "message". Counts are unsigned integers and every other figure a double, null when not finite,
// so a writer of the round-trip number form keeps them apart (20 and 20.0).
JsonValue serialize_early_stop_decision(const EarlyStopDecision& decision);

// With `json`: the pretty JSON text of serialize_early_stop_decision and a line feed. Otherwise
// the report: an empty line, the headline with the action name, the message, the trial figures,
// the spend avoided (stops with an estimate), then one grey line per threshold test and per
// comparison. Every line ends in a line feed; styles only when `color` is set.
std::string format_early_stop_decision(const EarlyStopDecision& decision, bool json, bool color);

}  // namespace quarvel
