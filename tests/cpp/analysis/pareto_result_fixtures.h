// Hand-built frontier results for the tests of the analyze report and document.
#pragma once

#include <limits>
#include <string>
#include <utility>

#include "analysis/frontier.h"

namespace quarvel::testing {

inline ModelMetrics metrics(std::string id, std::string name, double success, double wilson, double avg,
                     double per_success, bool optimal) {
  ModelMetrics m;
  m.config_id = std::move(id);
  m.config_name = std::move(name);
  m.success_rate = success;
  m.success_rate_wilson_lower = wilson;
  m.avg_cost_per_task_usd = avg;
  m.cost_per_successful_task_usd = per_success;
  m.is_pareto_optimal = optimal;
  m.dominance_status = optimal ? DominanceStatus::OPTIMAL : DominanceStatus::DOMINATED;
  return m;
}

inline Recommendation recommendation(RecommendationKind kind, std::string description) {
  Recommendation r;
  r.kind = kind;
  r.title = "Title of " + description;
  r.description = std::move(description);
  r.suggested_config_id = "a";
  return r;
}

// Four configurations with every section of the report and the document filled.
inline ParetoResult full_result() {
  ParetoResult r;
  const double inf = std::numeric_limits<double>::infinity();
  r.all_configurations = {
      metrics("a", "Alpha", 0.8, 0.6349, 0.0125, 0.015625, true),
      metrics("b-id", "", 0, 0, 0.02, inf, false),
      metrics("long", "A very long configuration name!", 1, 0.7225, 0.05, 0.05, true),
      metrics("emoji", "123456789012345678901\xF0\x9F\x98\x80x", 0.5, 0.1871, 0.001, 0.002, false),
  };
  r.all_configurations[0].error_breakdown = {{{"timeout", 1}, {"UNKNOWN", 1}}};
  r.all_configurations[1].error_breakdown = {{{"refusal", 3}}};
  r.frontier = {0, 2};
  r.sweet_spot = 0;
  r.knee_point = 2;
  r.total_evaluated = 4;
  r.optimal_count = 2;
  r.dominated_count = 2;
  r.recommendations = {
      recommendation(RecommendationKind::SWEET_SPOT, "desc sweet"),
      recommendation(RecommendationKind::ELIMINATE, "desc eliminate"),
      recommendation(RecommendationKind::SAMPLE_SIZE_WARNING, "desc sample"),
      recommendation(RecommendationKind::KNEE_POINT, "desc knee"),
      recommendation(RecommendationKind::UPGRADE, "desc upgrade"),
      recommendation(RecommendationKind::DOWNGRADE, "desc downgrade"),
  };
  return r;
}

}  // namespace quarvel::testing
