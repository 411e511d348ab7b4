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

namespace {

// What a thread makes of a batch of trials: the batch is repriced when asked and tallied; only
// the trials with steps are kept, for --by-step (the step analyses read no others).
struct AnalyzePiece {
  ConfigTallies tallies;
  TrialRepricer::Counts repriced;
  std::vector<EvalTrial> with_steps;
};

void print_reprice_summary(const LoadedPricing& pricing, const TrialRepricer::Counts& counts) {
  print_warnings(pricing.warnings);
  print_out_line(paint_text(
      kGrey, "Re-priced " + std::to_string(counts.repriced) + "/" +
                 std::to_string(counts.repriced + counts.unpriced) +
                 " trials using catalog rates."));
}

}  // namespace

int run_analyze_command(AnalyzeArgs args) {
  const std::string_view failure_title =
      args.files.size() == 1 ? "Failed to analyze file" : "Failed to analyze files";
  // The analysis never writes a trial back; only repricing reads metadata.
  TrialLoadOptions load_options = command_load_options(args.format);
  load_options.keep_sources = false;
  load_options.keep_metadata = args.reprice;
  // The pricing is read before the trials so that the loading threads can reprice; what it
  // says is printed only once the trials have loaded, as when the trials were read first.
  std::optional<LoadedPricing> pricing;
  std::optional<TrialRepricer> repricer;
  if (args.reprice) {
    pricing = load_pricing_catalog(args.pricing_file);
    std::optional<std::string_view> as_of;
    if (args.as_of) as_of = *args.as_of;
    repricer.emplace(pricing->rates, as_of);
  }
  const TrialRepricer* reprice = repricer ? &*repricer : nullptr;
  const bool by_step = args.by_step;
  ConfigTallies tallies;
  TrialRepricer::Counts counts;
  std::vector<EvalTrial> with_steps;
  const bool loaded = load_command_pieces<AnalyzePiece>(
      args.files, load_options, failure_title,
      [reprice, by_step](std::vector<EvalTrial>&& batch) {
        AnalyzePiece piece;
        if (reprice != nullptr) piece.repriced = reprice->reprice(batch);
        piece.tallies.add(batch);
        if (by_step) {
          for (EvalTrial& trial : batch) {
            if (trial.steps) piece.with_steps.push_back(std::move(trial));
          }
        }
        return piece;
      },
      [&](AnalyzePiece&& piece) {
        tallies.append(std::move(piece.tallies));
        counts.repriced += piece.repriced.repriced;
        counts.unpriced += piece.repriced.unpriced;
        with_steps.insert(with_steps.end(), std::make_move_iterator(piece.with_steps.begin()),
                          std::make_move_iterator(piece.with_steps.end()));
        return true;
      });
  if (!loaded) return 1;
  if (tallies.trial_count() == 0) {
    print_error("Input file yielded 0 evaluation trials. Check file format or contents.");
    return 1;
  }
  if (pricing) print_reprice_summary(*pricing, counts);

  const ParetoAnalysisOptions options = analysis_options_of(args);
  std::vector<ConfigStepDecomposition> decompositions;
  StepAnalysisResult step_result;
  if (by_step) {
    const std::vector<ConfigStepCosts> costs = collect_config_step_costs(with_steps);
    std::span<const ConfigStepCosts> remaining = costs;
    while (std::optional<ConfigStepDecomposition> row = next_step_cost_row(remaining)) {
      decompositions.push_back(std::move(*row));
    }
    step_result = compute_step_analysis(with_steps, options);
    std::vector<EvalTrial>().swap(with_steps);  // the results hold all they need
  }
  const FrontierAnalysis analysis = analyze_frontier_from_tallies(std::move(tallies), options);

  // A write that fails is noted by the output layer and fails the run.
  if (args.json) {
    AnalyzeStepResults steps;
    if (by_step) steps = {&decompositions, &step_result};
    TextStream out = standard_output_stream();
    write_analyze_document(out, analysis, steps);
    out.append("\n");
    out.finish();
    return 0;
  }
  print_analysis_report(analysis, decompositions, step_result, by_step);
  return 0;
}

}  // namespace quarvel
