#include "cli/gate_command.h"

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/frontier.h"
#include "analysis/frontier_json.h"
#include "analysis/paired.h"
#include "analysis/paired_report.h"
#include "ci/gate_findings.h"
#include "cli/gate_common.h"
#include "cli/load_inputs.h"
#include "cli/output.h"
#include "common/style.h"
#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

constexpr std::string_view kFailedTitle = "Failed to evaluate gate";

// What the reference comparisons read of the run.
struct GateRun {
  const GateArgs& args;
  std::optional<std::vector<ModelRate>> rates{};  // with --reprice only
  std::vector<EvalTrial> trials{};                // the candidate run, repriced when asked
  std::string config_id{};                        // the gated configuration
  std::string config_name{};                      // and its name
  bool failed = false;
};

// The settings of one comparison: which reference, under which name, with which margins.
struct ReferenceSpec {
  const std::string& path;
  std::string_view label;  // "baseline" or "anchor"
  double accuracy_margin = 0;
  double cost_margin = 0;
};

bool path_has_metadata(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

void print_failure_line(std::string_view text) { print_err_line(paint_text(kRed, text)); }

// Prints "Failed to evaluate gate: {message}"; false, for the caller to return.
bool fail_evaluation(std::string_view message) {
  print_failure_line(std::string(kFailedTitle) + ": " + terminal_safe(message));
  return false;
}

// The first configuration, in configuration order, whose id or else name is `wanted`.
const ModelMetrics* find_gated_config(const ParetoResult& result, const std::string& wanted) {
  for (const ModelMetrics& metrics : result.all_configurations) {
    if (metrics.config_id == wanted || metrics.config_name == wanted) return &metrics;
  }
  return nullptr;
}

void print_config_report(const ModelMetrics& metrics, double min_acc) {
  print_out_line(paint_text(kBold, "\nEvaluating CI Gate for Config: " +
                                       paint_text(kCyan, step_line_text(metrics.config_name))));
  print_out_line("- Success Rate: " + percent_text(metrics.success_rate) + "% (Threshold: " +
                 percent_text(min_acc) + "%)");
  print_out_line("- Cost per Success: " +
                 config_cost_text(metrics, metrics.cost_per_successful_task_usd));
  print_out_line("- Status: " + (metrics.is_pareto_optimal ? paint_text(kGreen, "PARETO OPTIMAL")
                                                           : paint_text(kYellow, "DOMINATED")));
  if (std::optional<std::string> warning = low_sample_warning_text(metrics)) {
    print_err_line(paint_text(kYellow, step_line_text(*warning)));
  }
}

// The threshold checks and the dominance note; sets `failed` for each unmet threshold.
void check_thresholds(const ModelMetrics& metrics, const GateArgs& args, bool& failed) {
  if (args.min_acc > metrics.success_rate) {
    print_failure_line("\n❌ FAILED: Success rate " + percent_text(metrics.success_rate) +
                       "% is below " + percent_text(args.min_acc) + "% threshold.");
    failed = true;
  }
  if (args.max_cost_per_success && *args.max_cost_per_success != 0) {
    const double limit = *args.max_cost_per_success;
    if (has_no_cost(metrics)) {
      // A cost that is not a number compares with nothing: it must not pass as within the limit.
      print_failure_line("\n❌ FAILED: " +
                         no_cost_text(step_line_text(metrics.config_name), limit));
      failed = true;
    } else if (metrics.cost_per_successful_task_usd > limit) {
      print_failure_line("\n❌ FAILED: Cost per successful task " +
                         dollar_text(metrics.cost_per_successful_task_usd) + " exceeds " +
                         dollar_text(limit) + " limit.");
      failed = true;
    }
  }
  if (!metrics.is_pareto_optimal) {
    print_err_line(paint_text(kYellow, "\n⚠️ WARNING: This configuration is mathematically "
                                       "dominated by [" +
                                           step_line_text(dominated_by_text(metrics)) + "]."));
  }
}

// `config` names the gated configuration, for a candidate without a cost.
void print_verdict(const PairedComparisonResult& comparison, std::string_view label,
                   std::string_view config, bool strict, bool& failed) {
  const Verdict verdict = comparison.verdict;
  const std::string name(label);
  if (verdict == Verdict::WORSE && has_no_cost(comparison.candidate)) {
    // A cost that is not a number compares with nothing: it must not pass as no regression.
    print_failure_line("\n❌ FAILED: Regression vs " + name + ": " +
                       no_cost_comparison_text(config));
    failed = true;
  } else if (verdict == Verdict::WORSE) {
    print_failure_line("\n❌ FAILED: Regression vs " + name + ".");
    failed = true;
  } else if (verdict == Verdict::INCONCLUSIVE && strict) {
    print_failure_line("\n❌ FAILED (--strict): Not enough evidence of no regression vs " + name +
                       ".");
    failed = true;
  } else if (verdict == Verdict::INCONCLUSIVE) {
    print_err_line(paint_text(kYellow, "\n⚠️ Not blocking: no significant regression vs " + name +
                                           ", but not enough data to rule out a small one (use "
                                           "--strict to require proof)."));
  }
}

// One reference comparison: load, reprice as the candidate was, pick the reference
// configuration, compare on paired tasks, print, and judge the verdict. False when the run
// ends here with exit code 1, its failure printed.
bool compare_gate_baseline(GateRun& run, const ReferenceSpec& spec) {
  const GateArgs& args = run.args;
  if (args.allow_missing_baseline && !path_has_metadata(spec.path)) {
    print_err_line(paint_text(kYellow, "\n⚠️ No " + std::string(spec.label) + " at " +
                                           terminal_safe(spec.path) +
                                           "; skipping comparison (first run?)."));
    return true;
  }

  // Records that hold no trial are told as the candidate's are.
  const TrialLoadOptions load_options{.format = args.baseline_format,
                                      .span_rates = &embedded_catalog_rates};
  Result<std::vector<EvalTrial>, TrialLoadError> loaded =
      load_telling_skipped(load_options, [&](const TrialLoadOptions& counting) {
        return load_trial_file(spec.path, counting);
      });
  if (!loaded.ok()) {
    const TrialLoadError& failure = loaded.error();
    if (failure.stage == LoadStage::expand) {
      print_error(failure.message);
      return false;
    }
    // Named, as ci names its baseline file, so that it is not taken for the candidate's failure.
    return fail_evaluation("Could not read " + std::string(spec.label) + " " + spec.path + ": " +
                           failure.message);
  }
  std::vector<EvalTrial> reference = std::move(loaded).value();
  reprice_compared_run(reference, run.rates, args.as_of,
                       "the " + std::string(spec.label));

  std::optional<std::string> request = args.baseline_config;
  if (!request) {
    for (const EvalTrial& trial : reference) {
      if (trial.config_id == run.config_id) {
        request = run.config_id;
        break;
      }
    }
  }
  Result<std::vector<EvalTrial>> selected =
      select_config_trials(reference, request, spec.label);
  if (!selected.ok()) {
    // The ids come from the reference file: one line, whatever they hold.
    print_failure_line(step_line_text(selected.error().message));
    return false;
  }

  const std::vector<EvalTrial> candidate = config_trials(run.trials, run.config_id);
  const PairedComparisonOptions options{.accuracy_margin = spec.accuracy_margin,
                                        .cost_margin = spec.cost_margin};
  Result<PairedComparisonResult> compared = compare_paired(candidate, *selected, options);
  if (!compared.ok()) return fail_evaluation(compared.error().message);
  const std::string heading = step_line_text(selected->front().config_name) + " [" +
                              std::string(spec.label) + "]";
  write_out(paired_comparison_text(*compared, heading));
  print_verdict(*compared, spec.label, step_line_text(run.config_name), args.strict, run.failed);
  return true;
}

}  // namespace

int run_gate_command(GateArgs args) {
  const GatingMode mode = resolve_reported_gating_mode(args.gating_mode, args.informational);
  if (mode == GatingMode::off) {
    print_gating_off_warning();
    return 0;
  }

  std::optional<std::vector<EvalTrial>> loaded =
      load_command_trials(args.files, args.format, kFailedTitle);
  if (!loaded) return 1;
  GateRun run{.args = args, .trials = std::move(*loaded)};
  if (args.reprice) {
    run.rates = load_reported_pricing(args.pricing_file);
    reprice_compared_run(run.trials, run.rates, args.as_of, "the candidate run");
  }

  const ParetoAnalysisOptions options{.min_success_rate = args.min_acc};
  const ParetoResult result = compute_frontier_analysis(run.trials, options);
  const ModelMetrics* metrics = find_gated_config(result, args.config);
  if (metrics == nullptr) {
    print_failure_line("Configuration \"" + terminal_safe(args.config) +
                       "\" not found in evaluation dataset.");
    return 1;
  }
  run.config_id = metrics->config_id;
  run.config_name = metrics->config_name;

  print_config_report(*metrics, args.min_acc);
  check_thresholds(*metrics, args, run.failed);

  std::vector<ReferenceSpec> references;
  if (args.baseline) {
    references.push_back(
        {*args.baseline, "baseline", args.accuracy_margin, args.cost_margin});
  }
  if (args.anchor) {
    references.push_back(
        {*args.anchor, "anchor", args.anchor_accuracy_margin, args.anchor_cost_margin});
  }
  for (const ReferenceSpec& spec : references) {
    if (!compare_gate_baseline(run, spec)) return 1;
  }

  if (!run.failed) {
    print_out_line(paint_text(
        kGreen, "\n✅ CI Gate PASSED. Configuration meets economic & accuracy requirements."));
    return 0;
  }
  if (mode == GatingMode::informational) {
    print_out_line(paint_text(kYellow,
                              "\n⚠️ [INFORMATIONAL] CI Gate requirements NOT met, but exiting 0 "
                              "because gating mode is informational."));
    return 0;
  }
  return 1;
}

}  // namespace quarvel
