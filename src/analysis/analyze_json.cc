/*
 * Streams the `quarvel analyze --json` document through JsonStreamWriter into `out`. The order is:
 * frontier configurations, all configurations, the optional sweet spot and knee point,
 * recommendations, a summary of counts and three named configurations, then the step keys whose
 * pointers are set. Each configuration is serialized and handed to the writer as it is reached,
 * rather than the whole document being built first. The loops check out.failed() and return early,
 * leaving the document unfinished.
 */
#include "analysis/analyze_json.h"

#include <cstddef>
#include <optional>
#include <string_view>

#include "analysis/frontier_json.h"
#include "analysis/step_json.h"
#include "common/json_writer.h"

namespace quarvel {
namespace {

// Serializes the configuration at `index` under its name from `analysis`; callers keep `index`
// within all_configurations.
void write_metrics(JsonStreamWriter& json, const FrontierAnalysis& analysis, std::size_t index) {
  json.value(serialize_model_metrics(named_configuration(analysis, index)));
}

// The metrics of the configuration at `index` under `key`, when there is one.
void write_metrics_at(JsonStreamWriter& json, std::string_view key,
                      const FrontierAnalysis& analysis, const std::optional<std::size_t>& index) {
  // An unset or out-of-range index writes neither the key nor a value, so the key is left out
  // instead of being written as null.
  if (!index || *index >= analysis.result.all_configurations.size()) return;
  json.key(key);
  write_metrics(json, analysis, *index);
}

}  // namespace

void write_analyze_document(TextStream& out, const FrontierAnalysis& analysis,
                            AnalyzeStepResults steps) {
  const ParetoResult& result = analysis.result;
  const std::size_t count = result.all_configurations.size();
  JsonStreamWriter json(out);
  json.begin_object();
  json.key("frontier");
  json.begin_array();
  for (std::size_t index : result.frontier) {
    if (out.failed()) return;
    // Frontier indexes past the end of the configuration list are skipped without a message.
    if (index < count) write_metrics(json, analysis, index);
  }
  json.end_array();
  json.key("allConfigurations");
  json.begin_array();
  for (std::size_t index = 0; index < count; ++index) {
    if (out.failed()) return;
    write_metrics(json, analysis, index);
  }
  json.end_array();
  write_metrics_at(json, "sweetSpot", analysis, result.sweet_spot);
  write_metrics_at(json, "kneePoint", analysis, result.knee_point);
  json.key("recommendations");
  json.begin_array();
  for (std::size_t k = 0; k < result.recommendations.size(); ++k) {
    if (out.failed()) return;
    json.value(serialize_recommendation(named_recommendation(analysis, k)));
  }
  json.end_array();
  json.key("summary");
  json.begin_object();
  json.key("totalConfigurationsEvaluated");
  json.value(JsonValue::unsigned_integer(result.total_evaluated));
  json.key("optimalConfigurationsCount");
  json.value(JsonValue::unsigned_integer(result.optimal_count));
  json.key("dominatedConfigurationsCount");
  json.value(JsonValue::unsigned_integer(result.dominated_count));
  write_metrics_at(json, "highestAccuracyConfig", analysis, result.summary.highest_accuracy_config);
  write_metrics_at(json, "lowestCostConfig", analysis, result.summary.lowest_cost_config);
  write_metrics_at(json, "maximumYieldConfig", analysis, result.summary.maximum_yield_config);
  json.end_object();
  // A null pointer leaves its key out, so a document without --by-step has no step keys.
  if (steps.decompositions != nullptr) {
    json.key("stepDecomposition");
    json.value(serialize_step_decomposition(*steps.decompositions));
  }
  if (steps.analysis != nullptr) {
    json.key("stepAnalysis");
    json.value(serialize_step_analysis(*steps.analysis));
  }
  json.end_object();
}

}  // namespace quarvel
