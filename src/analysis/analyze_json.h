// The document `quarvel analyze --json` prints: the frontier analysis and, with --by-step, the
// step decomposition and step analysis. Written as it is produced: the dominator lists in it
// grow with the square of the configuration count, so each is named only as it is written.
//
//   TextStream out([](std::string_view block) { return write_out(block); });
//   write_analyze_document(out, analyze_frontier(trials, options), {&decompositions, &step_result});
#pragma once

#include <vector>

#include "analysis/frontier.h"
#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"
#include "common/text_stream.h"

namespace quarvel {

// Both null without --by-step; then the document has no step keys.
struct AnalyzeStepResults {
  const std::vector<ConfigStepDecomposition>* decompositions = nullptr;
  const StepAnalysisResult* analysis = nullptr;
};

// The pretty document, without a final line feed. Keys in this order: "frontier",
// "allConfigurations", "sweetSpot" and "kneePoint" (when set), "recommendations", "summary",
// then "stepDecomposition" and "stepAnalysis" (when given). Stops early once `out` has failed.
void write_analyze_document(TextStream& out, const FrontierAnalysis& analysis,
                            AnalyzeStepResults steps);

}  // namespace quarvel
