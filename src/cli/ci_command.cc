/*
 * Runs the CI gate for one evaluation run. Unless the event is a fork pull request, it loads the
 * candidate trials and computes the frontier analysis. It then checks each selected configuration
 * against the thresholds and compares the run with a baseline file, or with the store's nearest
 * and pinned records. Finally it decides the gate status, can save the run as a baseline, and
 * publishes the report, the step outputs and a pull request comment before choosing the exit code.
 * A CiRun carries all state from step to step; a Step that returns an error ends the run with exit
 * 1 and no report. The order is fixed: findings must exist before decide_status reads them, and
 * saving needs the mode it sets.
 */
#include "cli/ci_command.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "analysis/frontier.h"
#include "analysis/paired.h"
#include "baselines/baseline_store.h"
#include "baselines/nearest_baselines.h"
#include "baselines/save_guards.h"
#include "baselines/store_commit.h"
#include "baselines/store_utils.h"
#include "ci/ci_event.h"
#include "ci/gate_findings.h"
#include "ci/gate_report.h"
#include "ci/pr_comment.h"
#include "ci/workflow_output.h"
#include "cli/annotations.h"
#include "cli/baseline_command.h"
#include "cli/gate_common.h"
#include "cli/load_inputs.h"
#include "cli/output.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "common/number_text.h"
#include "common/style.h"
#include "importers/trial_loading.h"
#include "pricing/pricing_catalog.h"

namespace quarvel {
namespace {

// Under GitHub Actions this text goes out as a workflow notice; elsewhere it is printed as a plain
// line.
constexpr std::string_view kForkNotice =
    "Quarvel gate skipped: this is a fork pull request, which GitHub runs without repository "
    "secrets (no baseline credentials). The change is still gated when it reaches the base "
    "branch.";

// The state one run builds up, step by step.
struct CiRun {
  // This is a reference to run_ci_gate's by-value parameter, which outlives the run.
  const CiArgs& args;
  JsonValue event{};                        // null when there is no readable event file
  // This points into `event`, so `event` must not be reassigned after it is set.
  const JsonValue* pull_request = nullptr;  // the event's "pull_request" object, if any
  // These rates are set only with --reprice. The candidate and every reference are repriced with
  // the same rates and as-of date, so their costs compare alike.
  std::optional<std::vector<ModelRate>> rates{};
  std::vector<EvalTrial> trials{};
  ParetoResult result{};
  // These are the ids of the configurations that were checked, in configuration order. Comparisons
  // use them, and compared_config_text names a candidate only when there is exactly one.
  std::vector<std::string> selected_ids{};
  std::vector<std::string> violations{};
  std::vector<std::string> warnings{};
  std::optional<BaselineComparison> baseline{};
  std::optional<BaselineComparison> anchor{};
  std::optional<std::string> baseline_sha{};
  GatingMode mode = GatingMode::hard;
  // This is set when a save is refused or fails. close_run then exits 1 even though the gate
  // itself passed.
  std::optional<std::string> save_failure{};
  // Why no saved baseline could be chosen although the suite has some: a violation in hard
  // mode, a warning in the others.
  std::optional<std::string> baseline_unchosen{};
};

// Whether the gate passed: no violations, or gating off.
bool gate_passed(const CiRun& run) {
  // Informational mode with violations does not count as passed, so save_baseline refuses to save
  // in that case.
  return run.mode == GatingMode::off || run.violations.empty();
}

// A step that fails the gate returns the message; the run then ends at once with exit code 1.
using Step = Result<void>;

// A null pointer or a non-object gives null. This lets path_value chain lookups: once one key is
// missing, every later lookup stays null.
const JsonValue* member(const JsonValue* object, std::string_view key) {
  return object != nullptr && object->is_object() ? object->find(key) : nullptr;
}

const JsonValue* path_value(const JsonValue* object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) object = member(object, key);
  return object;
}

// The event file's JSON, or null when it is not named, cannot be read or is not JSON.
JsonValue read_event() {
  // Every failure path yields a null JsonValue. With that, run_ci_gate finds no pull_request and
  // gates the run as a non-PR event.
  const char* path = std::getenv("GITHUB_EVENT_PATH");
  if (path == nullptr) return JsonValue();
  Result<std::string> text = read_file(path);
  if (!text.ok()) return JsonValue();
  Result<JsonValue> event = parse_json(*text);
  return event.ok() ? std::move(*event) : JsonValue();
}

// Sets gate-status to SKIPPED and writes the step summary. The caller then returns 0 without
// loading anything.
void skip_fork() {
  if (github_actions()) {
    print_out_line("::notice::" + escape_workflow_value(kForkNotice));
  } else {
    print_out_line(kForkNotice);
  }
  set_github_output("gate-status", to_string(GateStatus::SKIPPED));
  append_step_summary("## ⚠️ Quarvel Gate Skipped (fork pull request)\n\n" +
                      std::string(kForkNotice));
}

// An expand-stage failure means the files were not found. Its detailed message is printed first,
// then a shorter error fails the gate, naming the file only when exactly one was given. A load
// that yields zero trials also fails. Repricing happens only after a successful load.
Step load_candidate(CiRun& run) {
  const std::vector<std::string>& files = run.args.files;
  const bool single = files.size() == 1;
  // Records that hold no trial are told as gate and analyze tell them.
  const TrialLoadOptions options{.format = run.args.format,
                                 .span_rates = &embedded_catalog_rates};
  Result<std::vector<EvalTrial>, TrialLoadError> loaded = load_telling_skipped(
      options, [&](const TrialLoadOptions& counting) { return load_trial_files(files, counting); });
  if (!loaded.ok()) {
    const TrialLoadError& failure = loaded.error();
    if (failure.stage == LoadStage::expand) {
      print_error(failure.message);
      return Error{"Evaluation file not found: " + (single ? files.front() : "files")};
    }
    return Error{"Could not read " + (single ? files.front() : "evaluation files") + ": " +
                 failure.message};
  }
  run.trials = std::move(loaded).value();
  if (run.trials.empty()) {
    return Error{"Evaluation dataset" + (single ? " in " + files.front() : "") +
                 " yielded 0 trials."};
  }
  reprice_compared_run(run.trials, run.rates, run.args.as_of, "the candidate run");
  return Step::success();
}

void write_frontier_outputs(const ParetoResult& result) {
  // The sweet-spot name is empty when there is no sweet spot or its index is out of range. Savings
  // come from the first SWEET_SPOT recommendation and are 0 when there is none or it has no
  // estimate.
  set_github_output("frontier-count", std::to_string(result.optimal_count));
  set_github_output("dominated-count", std::to_string(result.dominated_count));
  std::string sweet_spot;
  if (result.sweet_spot && *result.sweet_spot < result.all_configurations.size()) {
    sweet_spot = result.all_configurations[*result.sweet_spot].config_name;
  }
  set_github_output("sweet-spot-config", sweet_spot);
  double savings = 0;
  for (const Recommendation& recommendation : result.recommendations) {
    if (recommendation.kind != RecommendationKind::SWEET_SPOT) continue;
    savings = recommendation.estimated_cost_savings_percent.value_or(0);
    break;
  }
  set_github_output("cost-savings-estimate", format_js_number(savings));
}

// The selected configurations in configuration order: all, or every one whose id or name is
// --config.
Result<std::vector<const ModelMetrics*>> select_configs(const CiRun& run) {
  // With --config, every configuration whose id or name matches is selected, so one name can
  // select several. The pointers refer into run.result.all_configurations and stay valid only
  // while that is unchanged.
  std::vector<const ModelMetrics*> selected;
  for (const ModelMetrics& metrics : run.result.all_configurations) {
    if (!run.args.config || metrics.config_id == *run.args.config ||
        metrics.config_name == *run.args.config) {
      selected.push_back(&metrics);
    }
  }
  if (run.args.config && selected.empty()) {
    return Error{"Target configuration \"" + *run.args.config +
                 "\" was not found in the evaluation dataset."};
  }
  return selected;
}

// A configuration as the findings name it: "**{name}**".
std::string config_finding_name(const ModelMetrics& metrics) {
  return "**" + metrics.config_name + "**";
}

void check_thresholds(CiRun& run, const ModelMetrics& metrics) {
  const CiArgs& args = run.args;
  const std::string name = config_finding_name(metrics);
  // Both values are fractions, and only a strictly lower success rate is a violation. For example,
  // min 0.8 with rate 0.8 passes.
  if (args.min_acc > metrics.success_rate) {
    run.violations.push_back(name + " success rate " + percent_text(metrics.success_rate) +
                             "% is below the " + percent_text(args.min_acc) + "% threshold.");
  }
  if (args.max_cost_per_success && has_no_cost(metrics)) {
    // A cost that is not a number compares with nothing: it must not pass as within the limit.
    run.violations.push_back(no_cost_text(name, *args.max_cost_per_success));
  } else if (args.max_cost_per_success &&
             metrics.cost_per_successful_task_usd > *args.max_cost_per_success) {
    run.violations.push_back(name + " cost per successful task (" +
                             dollar_text(metrics.cost_per_successful_task_usd) + ") exceeds the " +
                             dollar_text(*args.max_cost_per_success) + " limit.");
  }
  // Being dominated and having few trials are only warnings; they never fail the gate by
  // themselves.
  if (!metrics.is_pareto_optimal) {
    run.warnings.push_back(name + " is dominated by [" + dominated_by_text(metrics) + "].");
  }
  if (metrics.sample_size_adequacy == SampleSizeAdequacy::PRELIMINARY_LOW_SAMPLE) {
    run.warnings.push_back(name + " has only " + std::to_string(metrics.total_trials) +
                           " trial(s): treat its result as preliminary (run at least 30 per "
                           "config).");
  }
}

// Reprices the reference as the candidate was (printing the note) and compares with it.
Result<BaselineComparison> compare_with(const CiRun& run, std::string_view label,
                                        std::string_view reprice_label,
                                        std::vector<EvalTrial> reference,
                                        double accuracy_margin, double cost_margin) {
  // The reference is taken by value and repriced in place before the comparison, with the rates
  // and as-of date the candidate used.
  reprice_compared_run(reference, run.rates, run.args.as_of, reprice_label);
  return compare_against_reference(label, run.trials, run.selected_ids, reference,
                                   run.args.baseline_config, accuracy_margin, cost_margin);
}

Step compare_with_file(CiRun& run) {
  // Choosing the file source without a path fails the gate. The file is always loaded with format
  // auto-detection, whatever --format says.
  if (!run.args.baseline_file) return Error{"--baseline file needs --baseline-file."};
  const std::string& path = *run.args.baseline_file;
  // Records that hold no trial are told as the candidate's are.
  const TrialLoadOptions options{.format = InputFormat::auto_detect,
                                 .span_rates = &embedded_catalog_rates};
  Result<std::vector<EvalTrial>, TrialLoadError> loaded = load_telling_skipped(
      options, [&](const TrialLoadOptions& counting) { return load_trial_file(path, counting); });
  if (!loaded.ok()) {
    const TrialLoadError& failure = loaded.error();
    if (failure.stage == LoadStage::expand) {
      print_error(failure.message);
      return Error{"Baseline file not found: " + path};
    }
    return Error{"Could not read baseline " + path + ": " + failure.message};
  }
  Result<BaselineComparison> compared =
      compare_with(run, "baseline file", "the baseline file", std::move(loaded).value(),
                   run.args.accuracy_margin, run.args.cost_margin);
  if (!compared.ok()) return compared.error();
  run.baseline = std::move(*compared);
  return Step::success();
}

// The nearest saved record, compared with the run's own margins; its trials are released on
// return, before the pinned record is read.
Step compare_with_nearest(CiRun& run, const BaselineFetchOptions& options) {
  Result<FetchedBaselines> nearest = fetch_nearest_baselines(options);
  if (!nearest.ok()) return nearest.error().with_context("Could not read the baseline store");
  // The store's warnings pass straight into the run's warnings.
  run.warnings.insert(run.warnings.end(), nearest->warnings.begin(), nearest->warnings.end());
  // A missing history is not reported here: it is kept in baseline_unchosen, and decide_status
  // later turns it into a violation or a warning depending on the mode.
  if (nearest->history_missing) {
    run.baseline_unchosen = "No comparison with a saved baseline of suite \"" +
                            run.args.baseline_suite + "\": " + *nearest->history_missing;
    return Step::success();
  }
  // Having no record to compare with is not a finding, only an info line. It tells apart a suite
  // with no saved records from one whose records are all beyond kDefaultFetchDepth commits.
  if (nearest->records.empty()) {
    const std::string suite = terminal_safe(run.args.baseline_suite);
    if (nearest->saved_count == 0) {
      print_out_line("ℹ️ No saved baseline for suite \"" + suite +
                     "\" yet; skipping the baseline comparison.");
    } else {
      print_out_line("ℹ️ No saved baseline for suite \"" + suite + "\" within " +
                     std::to_string(kDefaultFetchDepth) + " commits of " +
                     short_sha(nearest->base_commit.value_or("HEAD")) +
                     "; skipping the baseline comparison.");
    }
    return Step::success();
  }
  // The chosen record's id is kept for the baseline-sha output.
  run.baseline_sha = nearest->records.front().sha;
  Result<BaselineComparison> compared =
      compare_with(run, "saved baseline", "the saved baseline",
                   std::move(nearest->records.front().trials),
                   run.args.accuracy_margin, run.args.cost_margin);
  if (!compared.ok()) return compared.error();
  run.baseline = std::move(*compared);
  return Step::success();
}

// The suite's pinned record, compared with the fixed anchor margins.
Step compare_with_pinned(CiRun& run, BaselineFetchOptions options) {
  // `options` is a copy, so the pinned flag applies only to this fetch. The margins used here are
  // fixed at 0.03 and 0.15, not the run's own --accuracy-margin and --cost-margin.
  options.pinned = true;
  Result<FetchedBaselines> pinned = fetch_nearest_baselines(options);
  if (!pinned.ok()) return pinned.error().with_context("Could not read the pinned baseline");
  if (pinned->records.empty()) {
    print_out_line("ℹ️ No pinned anchor baseline for suite \"" +
                   terminal_safe(run.args.baseline_suite) +
                   "\"; skipping the anchor comparison.");
    return Step::success();
  }
  Result<BaselineComparison> compared =
      compare_with(run, "pinned anchor baseline", "the pinned anchor",
                   std::move(pinned->records.front().trials), 0.03, 0.15);
  if (!compared.ok()) return compared.error();
  run.anchor = std::move(*compared);
  return Step::success();
}

Step compare_with_store(CiRun& run) {
  BaselineFetchOptions options;
  options.store.suite = run.args.baseline_suite;
  options.copy_trials = false;  // one record each: its own trials are the reference
  // The nearest record is compared first, and if that fails the pinned record is never read.
  if (Step nearest = compare_with_nearest(run, options); !nearest.ok()) return nearest;
  return compare_with_pinned(run, options);
}

Step compare_with_baselines(CiRun& run) {
  // An explicit --baseline source wins. Without one, a given --baseline-file selects the file
  // source, and with neither there is no comparison and no finding. The return after the switch
  // covers values outside the named cases.
  BaselineSource source = BaselineSource::none;
  if (run.args.baseline) {
    source = *run.args.baseline;
  } else if (run.args.baseline_file) {
    source = BaselineSource::file;
  }
  switch (source) {
    case BaselineSource::none:
      return Step::success();
    case BaselineSource::file:
      return compare_with_file(run);
    case BaselineSource::auto_detect:
      return compare_with_store(run);
  }
  return Step::success();
}

// The configuration compared with the references, as the findings name it: "**{name}**".
std::string compared_config_text(const CiRun& run) {
  // If the selection is not exactly one known id, this falls back to kUnnamedCandidate.
  if (run.selected_ids.size() == 1) {
    for (const ModelMetrics& metrics : run.result.all_configurations) {
      if (metrics.config_id == run.selected_ids.front()) return config_finding_name(metrics);
    }
  }
  // Unreachable: a comparison has exactly one candidate configuration.
  return std::string(kUnnamedCandidate);
}

// Each present comparison writes its verdict output and adds findings, with --strict deciding how
// they are added. baseline-sha is written only when a nearest saved record was chosen.
void add_verdicts(CiRun& run) {
  const std::string candidate = compared_config_text(run);
  if (run.baseline) {
    set_github_output("baseline-verdict", to_string(run.baseline->comparison.verdict));
    add_verdict_findings(run.args.strict, run.violations, run.warnings,
                         "baseline **" + run.baseline->reference_config_id + "**",
                         run.baseline->comparison, candidate);
  }
  if (run.anchor) {
    set_github_output("anchor-verdict", to_string(run.anchor->comparison.verdict));
    add_verdict_findings(run.args.strict, run.violations, run.warnings,
                         "the pinned anchor baseline", run.anchor->comparison, candidate);
  }
  if (run.baseline_sha) set_github_output("baseline-sha", *run.baseline_sha);
}

// Resolves the mode and writes the gate status.
void decide_status(CiRun& run) {
  // The unchosen-baseline message is added here, after the mode is known, so it counts as a
  // violation only in hard mode.
  run.mode = resolve_reported_gating_mode(run.args.gating_mode, run.args.informational);
  if (run.baseline_unchosen) {
    (run.mode == GatingMode::hard ? run.violations : run.warnings)
        .push_back(*run.baseline_unchosen);
  }
  GateStatus status = GateStatus::PASSED;
  // Off mode reports DISABLED even with violations. Violations give INFORMATIONAL_FAILURE in
  // informational mode and FAILED in hard mode; otherwise the status is PASSED.
  if (run.mode == GatingMode::off) {
    print_gating_off_warning();
    print_console_message(warning_annotation(kGatingOffSentence));
    status = GateStatus::DISABLED;
  } else if (!run.violations.empty()) {
    status = run.mode == GatingMode::informational ? GateStatus::INFORMATIONAL_FAILURE
                                                   : GateStatus::FAILED;
  }
  set_github_output("gate-status", to_string(status));
}

Step run_gate_flow(CiRun& run) {
  // Rates are loaded before the candidate because load_candidate reprices with them.
  if (run.args.reprice) run.rates = load_reported_pricing(run.args.pricing_file);
  if (Step loaded = load_candidate(run); !loaded.ok()) return loaded;

  ParetoAnalysisOptions options{.min_success_rate = run.args.min_acc,
                                .max_cost_per_task_usd = run.args.max_cost_per_success};
  run.result = compute_frontier_analysis(run.trials, options);
  print_out_line("Quarvel analyzed " + std::to_string(run.result.total_evaluated) +
                 " configurations.");
  // These outputs are written before configurations are selected, so they exist even when --config
  // matches nothing and the gate fails.
  write_frontier_outputs(run.result);

  Result<std::vector<const ModelMetrics*>> selected = select_configs(run);
  if (!selected.ok()) return selected.error();
  for (const ModelMetrics* metrics : *selected) {
    run.selected_ids.push_back(metrics->config_id);
    check_thresholds(run, *metrics);
  }
  if (Step compared = compare_with_baselines(run); !compared.ok()) return compared;
  add_verdicts(run);
  decide_status(run);
  return Step::success();
}

// --- after the gate status ----------------------------------------------------------------

BaselineSaveOptions save_options(const CiRun& run, std::string_view event,
                                 const SavePlan& plan) {
  // The strategy is recorded only when one was given. The ref comes from GITHUB_REF, and the run
  // address from detect_ci_run_url. A given status file always marks the save as complete.
  BaselineProvenance provenance;
  if (run.args.baseline_strategy) {
    provenance.strategy = std::string(to_string(*run.args.baseline_strategy));
  }
  provenance.event = std::string(event);
  provenance.ref = resolve_ref_name(read_nonempty_env("GITHUB_REF"));
  provenance.run_url = detect_ci_run_url();
  BaselineSaveOptions options;
  options.expected_tasks = run.args.expected_tasks;
  options.store.suite = plan.suite;
  options.provenance = std::move(provenance);
  if (run.args.status_file) options.complete = true;
  return options;
}

// The save of --save-baseline. Fails the gate only when the status file cannot be read; a
// refused or failed save is recorded in `save_failure` and the run goes on.
Step save_baseline(CiRun& run) {
  const CiArgs& args = run.args;
  // Without a detected commit, the default head ref is used. The pull request's head.sha is passed
  // on only when it is a string.
  const std::string commit = detect_commit_sha().value_or(std::string(default_head_ref()));
  std::optional<std::string_view> head_sha;
  if (const JsonValue* sha = path_value(run.pull_request, {"head", "sha"});
      sha != nullptr && sha->is_string()) {
    head_sha = sha->as_string();
  }
  const std::string event = detect_ci_event();
  const SavePlan plan =
      plan_baseline_save(event, commit, head_sha, args.baseline_suite, args.baseline_strategy);
  // The plan is computed first but is used only when the gate passed, which excludes informational
  // runs that have violations.
  if (!gate_passed(run)) {
    print_out_line("Not saving a baseline: the gate failed.");
    return Step::success();
  }
  if (!plan.save || !plan.sha) {
    if (plan.message) print_out_line(terminal_safe(*plan.message));
    return Step::success();
  }

  SaveGuards guards;
  guards.min_trials = args.min_trials;
  guards.expected_tasks = args.expected_tasks;
  guards.status_file = args.status_file;
  // A status file that cannot be read is the only save problem that fails the gate. A guard
  // refusal or a failed save only records save_failure.
  if (args.status_file) {
    Result<std::optional<JsonValue>> complete = read_status_file_complete(*args.status_file);
    if (!complete.ok()) return complete.error().with_context("Baseline not saved");
    guards.status_complete = StatusCompleteness::from(*complete);
  }
  if (std::optional<std::string> refusal = check_save_guards(run.trials, guards)) {
    run.save_failure = "Baseline not saved: " + *refusal;
    print_console_message(error_annotation(*run.save_failure));
    return Step::success();
  }
  Result<SavedBaseline> saved =
      save_baseline_record(run.trials, *plan.sha, save_options(run, event, plan));
  if (!saved.ok()) {
    run.save_failure = "Baseline not saved: " + saved.error().message;
    print_console_message(error_annotation(*run.save_failure));
    return Step::success();
  }
  print_out_line(paint_text(kGreen, "\n✔ Saved " + std::to_string(run.trials.size()) +
                                        " trials as the baseline for " +
                                        short_sha(saved->record.sha) + " (suite \"" +
                                        terminal_safe(plan.suite) + "\")."));
  return Step::success();
}

void publish_report(const CiRun& run, const std::string& markdown) {
  // The step summary always gets the report. Failing to write the --report file is only a warning.
  append_step_summary(markdown);
  if (!run.args.report) return;
  if (Result<void> written =
          write_file_atomic(*run.args.report, markdown, {.flush_buffered_output = flush_out});
      !written.ok()) {
    print_console_message(warning_annotation("Could not write the report to " + *run.args.report +
                                             ": " + written.error().message));
  }
}

void post_comment(const CiRun& run, const std::string& markdown) {
  // The PR number is used only when the JSON holds it as an unsigned integer.
  std::optional<std::uint64_t> number;
  if (const JsonValue* value = member(run.pull_request, "number");
      value != nullptr && value->type() == JsonType::kUnsigned) {
    number = value->as_unsigned();
  }
  const std::optional<std::string> token = read_nonempty_env("GITHUB_TOKEN");
  // In auto mode, an absent number or token just skips the comment silently. In always mode,
  // anything missing gives the warning below. In auto mode, only a missing GITHUB_REPOSITORY can
  // reach that warning.
  if (!pr_comment_wanted(run.args.pr_comment, number.has_value(), token.has_value())) return;
  const std::optional<std::string> repository = read_nonempty_env("GITHUB_REPOSITORY");
  if (!token || !number || !repository) {
    print_console_message(warning_annotation(
        "--pr-comment always needs GITHUB_TOKEN, GITHUB_REPOSITORY and a pull_request event."));
    return;
  }
  Result<CommentUpsert> posted = upsert_pr_comment(*token, *repository, *number, markdown);
  if (!posted.ok()) {
    print_console_message(
        warning_annotation("Could not post the PR comment: " + posted.error().message));
    return;
  }
  print_out_line(std::string(*posted == CommentUpsert::updated ? "Updated" : "Created") +
                 " the Quarvel comment on #" + std::to_string(*number) + ".");
}

void print_summary(const CiRun& run) {
  // Off mode shows DISABLED and informational mode with violations shows the advisory word.
  // Otherwise gate_passed chooses PASSED or FAILED. Findings are printed with their ** markers
  // removed.
  std::string word;
  if (run.mode == GatingMode::off) {
    word = paint_text(kCyan, "DISABLED");
  } else if (run.mode == GatingMode::informational && !run.violations.empty()) {
    word = paint_text(kYellow, "INFORMATIONAL ADVISORY");
  } else {
    word = gate_passed(run) ? paint_text(kGreen, "PASSED") : paint_text(kRed, "FAILED");
  }
  print_out_line(paint_text(kBold, "\nQuarvel gate: " + word));
  for (const std::string& violation : run.violations) {
    print_out_line(paint_text(kRed, "  ✖ " + step_line_text(strip_bold_markers(violation))));
  }
  for (const std::string& warning : run.warnings) {
    print_out_line(paint_text(kYellow, "  ⚠ " + step_line_text(strip_bold_markers(warning))));
  }
}

std::string violation_list(const std::vector<std::string>& violations) {
  std::string text;
  for (const std::string& violation : violations) text += "\n- " + strip_bold_markers(violation);
  return text;
}

int close_run(const CiRun& run) {
  // Hard-mode violations exit 1 before any save failure is looked at. Informational violations
  // print the advisory and go on. A save failure then exits 1. Off mode with violations prints
  // neither line and exits 0.
  const bool has_violations = !run.violations.empty();
  if (has_violations && run.mode == GatingMode::hard) {
    print_console_message(
        error_annotation("Quarvel gate FAILED:" + violation_list(run.violations)));
    return 1;
  }
  if (has_violations && run.mode == GatingMode::informational) {
    print_console_message(
        warning_annotation("Quarvel gate ADVISORY (Informational mode - non-blocking):" +
                           violation_list(run.violations)));
    print_out_line(paint_text(kYellow, "\n⚠️ [INFORMATIONAL] Quarvel gate checks failed, but "
                                       "exiting 0 (mode: informational)."));
  }
  if (run.save_failure) {
    print_console_message(error_annotation(*run.save_failure));
    return 1;
  }
  if (!has_violations) print_out_line(paint_text(kGreen, "✅ Quarvel gate PASSED."));
  return 0;
}

}  // namespace

// When both repository names are present, the pull request is a fork if they differ. If exactly
// one is missing, it counts as a fork. If both are missing, it does not.
bool is_fork_pull_request(const JsonValue& pull_request) {
  const JsonValue* head = path_value(&pull_request, {"head", "repo", "full_name"});
  const JsonValue* base = path_value(&pull_request, {"base", "repo", "full_name"});
  if (head == nullptr || base == nullptr) return (head == nullptr) != (base == nullptr);
  return !(*head == *base);
}

// Only auto mode depends on the inputs; never and always ignore them. The final return covers
// values outside the named cases.
bool pr_comment_wanted(PrCommentMode mode, bool has_pull_request_number, bool has_token) {
  switch (mode) {
    case PrCommentMode::never:
      return false;
    case PrCommentMode::always:
      return true;
    case PrCommentMode::auto_detect:
      return has_pull_request_number && has_token;
  }
  return false;
}

std::string strip_bold_markers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Each "**" pair is dropped and a lone '*' is kept. For example, "**gpt**" gives "gpt", and
    // "***" gives "*".
    if (text[i] == '*' && i + 1 < text.size() && text[i + 1] == '*') {
      ++i;
      continue;
    }
    out += text[i];
  }
  return out;
}

int run_ci_gate(CiArgs args) {
  // Only an object-valued pull_request counts. A fork exits 0 before any trials are loaded.
  CiRun run{.args = args, .event = read_event()};
  if (const JsonValue* pull_request = member(&run.event, "pull_request");
      pull_request != nullptr && pull_request->is_object()) {
    run.pull_request = pull_request;
    if (is_fork_pull_request(*pull_request)) {
      skip_fork();
      return 0;
    }
  }

  Step gated = run_gate_flow(run);
  // Saving runs only after the gate flow succeeded and only with --save-baseline. Any step error
  // prints fail_gate's message and exits 1 before a report is built.
  if (gated.ok() && args.save_baseline) gated = save_baseline(run);
  if (!gated.ok()) {
    print_console_message(fail_gate(gated.error().message));
    return 1;
  }

  GateReportInput input{.violations = run.violations,
                        .warnings = run.warnings,
                        .baseline = run.baseline,
                        .anchor = run.anchor,
                        .min_success_rate = args.min_acc,
                        .gating_mode = run.mode};
  // The report is built once and used for the summary, the report file and the PR comment.
  // close_run then picks the exit code.
  const std::string markdown = render_gate_report_markdown(run.result, input);
  publish_report(run, markdown);
  post_comment(run, markdown);
  print_summary(run);
  return close_run(run);
}

}  // namespace quarvel
