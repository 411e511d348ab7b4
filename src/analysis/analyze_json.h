// The document `quarvel analyze --json` prints: the frontier analysis and, with --by-step, the
// step decomposition and step analysis.
//
//   JsonValue doc = build_analyze_document(result, {&decompositions, &step_result});
//   write_json_text(text, doc, /*pretty=*/true);
#pragma once

#include <vector>

#include "analysis/frontier.h"
#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"
#include "common/json_value.h"

namespace quarvel {

// Both null without --by-step; then the document has no step keys.
struct AnalyzeStepResults {
  const std::vector<ConfigStepDecomposition>* decompositions = nullptr;
  const StepAnalysisResult* analysis = nullptr;
};

// Keys in this order: "frontier", "allConfigurations", "sweetSpot" and "kneePoint" (when set),
// "recommendations", "summary", then "stepDecomposition" and "stepAnalysis" (when given).
JsonValue build_analyze_document(const ParetoResult& result, AnalyzeStepResults steps);

}  // namespace quarvel
