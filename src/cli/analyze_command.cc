#include "cli/analyze_command.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/analyze_json.h"
#include "analysis/analyze_report.h"
#include "analysis/step_analysis.h"
#include "analysis/step_costs.h"
#include "analysis/step_report.h"
#include "cli/load_inputs.h"
#include "cli/output.h"
#include "common/style.h"
#include "common/text_stream.h"
#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"
#include "pricing/reprice.h"

namespace quarvel {
namespace {

// Large results are written to standard output as they are produced.
TextStream standard_output_stream() {
  return TextStream([](std::string_view block) { return write_out(block); });
}

// The terminal report, then with --by-step the step boxes, or (without any step cost row) a
// yellow warning on standard error.
void print_analysis_report(const FrontierAnalysis& analysis,
                           const std::vector<ConfigStepDecomposition>& decompositions,
                           const StepAnalysisResult& step_result, bool by_step) {
  TextStream out = standard_output_stream();
  write_analysis_report(out, analysis);
  if (by_step && !decompositions.empty()) {
    out.append(format_step_cost_report(decompositions));
    out.append(format_step_frontiers_report(step_result));
  }
  out.finish();
  if (by_step && decompositions.empty()) {
    print_err_line(paint_text(
        kYellow, "\n⚠️ No step decomposition data found (trials carry no 'steps' array)."));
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

int run_analyze_command(AnalyzeArgs args) {
  std::optional<std::vector<EvalTrial>> loaded = load_command_trials(
      args.files, args.format,
      args.files.size() == 1 ? "Failed to analyze file" : "Failed to analyze files");
  if (!loaded) return 1;
  std::vector<EvalTrial> trials = std::move(*loaded);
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
  const FrontierAnalysis analysis = analyze_frontier(trials, options);
  std::vector<EvalTrial>().swap(trials);  // the results hold all they need

  // A write that fails is noted by the output layer and fails the run.
  if (args.json) {
    AnalyzeStepResults steps;
    if (args.by_step) steps = {&decompositions, &step_result};
    TextStream out = standard_output_stream();
    write_analyze_document(out, analysis, steps);
    out.append("\n");
    out.finish();
    return 0;
  }
  print_analysis_report(analysis, decompositions, step_result, args.by_step);
  return 0;
}

}  // namespace quarvel
