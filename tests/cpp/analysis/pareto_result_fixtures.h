// Hand-built frontier results for the tests of the analyze report and document.
#pragma once

#include <functional>
#include <limits>
#include <string>
#include <utility>

#include "analysis/frontier.h"
#include "common/text_stream.h"
#include "trial_builders.h"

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

// Configurations dominated by several others; "tiny" is excluded by its sample size under
// kDominanceOptions and still dominates; "cheap" is named "Cheap, Config".
inline std::vector<EvalTrial> dominance_trials() {
  std::vector<EvalTrial> trials;
  add_config(trials, "slow", 5, 10, 10);
  add_config(trials, "cheap", 5, 10, 5);
  add_config(trials, "better", 6, 10, 12);
  add_config(trials, "tiny", 3, 3, 3);
  trials[10].config_name = "Cheap, Config";
  return trials;
}
inline const ParetoAnalysisOptions kDominanceOptions{.min_sample_size = 5};

// `count` configurations of one passing and one failing trial, each dearer than the last.
inline std::vector<EvalTrial> many_config_trials(int count) {
  std::vector<EvalTrial> trials;
  for (int k = 0; k < count; ++k) add_config(trials, numbered("c", k), 1, 2, k + 1);
  return trials;
}

// The whole text a writer streams, handed on in small blocks.
inline std::string streamed_text(const std::function<void(TextStream&)>& write) {
  std::string text;
  TextStream out(
      [&text](std::string_view block) {
        text += block;
        return true;
      },
      64);
  write(out);
  out.finish();
  return text;
}

// A hand-built result as an analysis whose lists are all named already.
inline FrontierAnalysis named_analysis(ParetoResult result) {
  FrontierAnalysis analysis;
  analysis.result = std::move(result);
  return analysis;
}

// A writer of an analysis: the document or the report.
using AnalysisWriter = std::function<void(TextStream&, const FrontierAnalysis&)>;

// What `write` gives for dominance_trials(): from the dominator positions, and from the named
// result.
struct WrittenBothWays {
  std::string from_positions;
  std::string from_names;
};
inline WrittenBothWays written_both_ways(const AnalysisWriter& write) {
  const std::vector<EvalTrial> trials = dominance_trials();
  const FrontierAnalysis analysis = analyze_frontier(trials, kDominanceOptions);
  const FrontierAnalysis named = named_analysis(compute_frontier_analysis(trials, kDominanceOptions));
  return {streamed_text([&](TextStream& out) { write(out, analysis); }),
          streamed_text([&](TextStream& out) { write(out, named); })};
}

// How many blocks `write` offers, for 200 configurations, to a sink that refuses the first.
inline int blocks_offered_to_a_failing_sink(const AnalysisWriter& write) {
  const FrontierAnalysis analysis = analyze_frontier(many_config_trials(200), {});
  int offered = 0;
  TextStream out(
      [&offered](std::string_view) {
        ++offered;
        return false;
      },
      256);
  write(out, analysis);
  out.finish();
  return offered;
}

}  // namespace quarvel::testing
