// JSON forms of the step results, camelCase keys in a fixed order.
//
//   doc.set("stepDecomposition", serialize_step_decomposition(decompositions));
//   doc.set("stepAnalysis", serialize_step_analysis(result));
//
// Non-finite doubles are written as null. The step analysis leaves absent values out; the
// decomposition writes every key, an absent provider as null.
#pragma once

#include <vector>

#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"
#include "common/json_value.h"

namespace quarvel {

JsonValue serialize_step_analysis(const StepAnalysisResult& result);

JsonValue serialize_step_decomposition(const std::vector<ConfigStepDecomposition>& decompositions);

}  // namespace quarvel
