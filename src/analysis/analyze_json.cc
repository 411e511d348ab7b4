#include "analysis/analyze_json.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "analysis/frontier_json.h"
#include "analysis/step_json.h"

namespace quarvel {
namespace {

void set_metrics_at(JsonValue& object, std::string_view key, const ParetoResult& result,
                    const std::optional<std::size_t>& index) {
  if (index && *index < result.all_configurations.size()) {
    object.set(key, serialize_model_metrics(result.all_configurations[*index]));
  }
}

}  // namespace

JsonValue build_analyze_document(const ParetoResult& result, AnalyzeStepResults steps) {
  JsonValue doc = JsonValue::object();
  JsonValue frontier = JsonValue::array();
  frontier.reserve(result.frontier.size());
  for (std::size_t index : result.frontier) {
    if (index < result.all_configurations.size()) {
      frontier.push_back(serialize_model_metrics(result.all_configurations[index]));
    }
  }
  doc.set("frontier", std::move(frontier));
  JsonValue all = JsonValue::array();
  all.reserve(result.all_configurations.size());
  for (const ModelMetrics& metrics : result.all_configurations) {
    all.push_back(serialize_model_metrics(metrics));
  }
  doc.set("allConfigurations", std::move(all));
  set_metrics_at(doc, "sweetSpot", result, result.sweet_spot);
  set_metrics_at(doc, "kneePoint", result, result.knee_point);
  JsonValue recommendations = JsonValue::array();
  for (const Recommendation& r : result.recommendations) {
    recommendations.push_back(serialize_recommendation(r));
  }
  doc.set("recommendations", std::move(recommendations));
  JsonValue summary = JsonValue::object();
  summary.set("totalConfigurationsEvaluated", JsonValue::unsigned_integer(result.total_evaluated));
  summary.set("optimalConfigurationsCount", JsonValue::unsigned_integer(result.optimal_count));
  summary.set("dominatedConfigurationsCount", JsonValue::unsigned_integer(result.dominated_count));
  set_metrics_at(summary, "highestAccuracyConfig", result, result.summary.highest_accuracy_config);
  set_metrics_at(summary, "lowestCostConfig", result, result.summary.lowest_cost_config);
  set_metrics_at(summary, "maximumYieldConfig", result, result.summary.maximum_yield_config);
  doc.set("summary", std::move(summary));
  if (steps.decompositions != nullptr) {
    doc.set("stepDecomposition", serialize_step_decomposition(*steps.decompositions));
  }
  if (steps.analysis != nullptr) doc.set("stepAnalysis", serialize_step_analysis(*steps.analysis));
  return doc;
}

}  // namespace quarvel
