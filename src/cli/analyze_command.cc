#include "cli/analyze_command.h"

#include <string>
#include <utility>

#include "analysis/frontier_json.h"
#include "analysis/step_json.h"
#include "cli/analyze_report.h"
#include "cli/output.h"
#include "common/json_writer.h"
#include "common/style.h"
#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"
#include "pricing/reprice.h"

namespace quarvel {
namespace {

JsonValue serialize_recommendation(const Recommendation& r) {
  JsonValue out = JsonValue::object();
  out.set("type", to_string(r.kind));
  out.set("title", r.title);
  out.set("description", r.description);
  if (r.current_config_id) out.set("currentConfigId", *r.current_config_id);
  out.set("suggestedConfigId", r.suggested_config_id);
  if (r.estimated_cost_savings_percent) {
    out.set("estimatedCostSavingsPercent", json_number_or_null(*r.estimated_cost_savings_percent));
  }
  if (r.estimated_success_rate_delta_percent) {
    out.set("estimatedSuccessRateDeltaPercent",
            json_number_or_null(*r.estimated_success_rate_delta_percent));
  }
  return out;
}

void set_metrics_at(JsonValue& object, std::string_view key, const ParetoResult& result,
                    const std::optional<std::size_t>& index) {
  if (index && *index < result.all_configurations.size()) {
    object.set(key, serialize_model_metrics(result.all_configurations[*index]));
  }
}

}  // namespace

ParetoAnalysisOptions analysis_options_of(const AnalyzeArgs& args) {
  ParetoAnalysisOptions options;
  options.min_success_rate = args.min_acc;
  options.max_cost_per_task_usd = args.max_cost;
  options.max_p95_duration_ms = std::nullopt;
  options.min_sample_size = args.min_sample;
  options.enable_3d_optimization = args.three_d;
  options.use_statistical_confidence = args.confidence;
  return options;
}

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

int run_analyze_command(AnalyzeArgs args) {
  const TrialLoadOptions load_options{.format = args.format,
                                      .span_rates = embedded_catalog_snapshot().rates};
  Result<std::vector<EvalTrial>, TrialLoadError> loaded =
      load_trial_files(args.files, load_options);
  if (!loaded.ok()) {
    const TrialLoadError& failure = loaded.error();
    if (failure.stage == LoadStage::expand) {
      print_error(failure.message);
    } else {
      const char* noun = args.files.size() == 1 ? "file" : "files";
      print_err_line(paint_text(kRed, std::string("Failed to analyze ") + noun + ": " +
                                          failure.message));
    }
    return 1;
  }
  std::vector<EvalTrial> trials = std::move(loaded).value();
  if (trials.empty()) {
    print_error("Input file yielded 0 evaluation trials. Check file format or contents.");
    return 1;
  }

  if (args.reprice) {
    const LoadedPricing pricing = load_pricing_catalog(args.pricing_file);
    print_warnings(pricing.warnings);
    std::optional<std::string_view> as_of;
    if (args.as_of) as_of = *args.as_of;
    RepriceOutcome repriced = reprice_trials(std::move(trials), pricing.rates, as_of);
    print_out_line(paint_text(
        kGrey, "Re-priced " + std::to_string(repriced.repriced_count) + "/" +
                   std::to_string(repriced.repriced_count + repriced.unpriced_count) +
                   " trials using catalog rates."));
    trials = std::move(repriced.trials);
  }

  const ParetoAnalysisOptions options = analysis_options_of(args);
  std::vector<ConfigStepDecomposition> decompositions;
  StepAnalysisResult step_result;
  if (args.by_step) {
    const std::vector<ConfigStepCosts> costs = collect_config_step_costs(trials);
    std::span<const ConfigStepCosts> remaining = costs;
    while (std::optional<ConfigStepDecomposition> row = next_step_cost_row(remaining)) {
      decompositions.push_back(std::move(*row));
    }
    step_result = compute_step_analysis(trials, options);
  }
  const ParetoResult result = compute_frontier_analysis(trials, options);

  if (args.json) {
    AnalyzeStepResults steps;
    if (args.by_step) steps = {&decompositions, &step_result};
    std::string text;
    write_json_text(text, build_analyze_document(result, steps), /*pretty=*/true);
    print_out_line(text);
    return 0;
  }
  print_analysis_report(result, decompositions, step_result, args.by_step);
  return 0;
}

}  // namespace quarvel
