// The `baseline` subcommands that read the store: list, show and diff, and prune, which also
// removes old records from it.
#include <algorithm>
#include <string>
#include <utility>

#include "analysis/frontier.h"
#include "analysis/paired.h"
#include "analysis/paired_report.h"
#include "baselines/baseline_record.h"
#include "baselines/baseline_ref.h"
#include "baselines/store_commit.h"
#include "baselines/store_utils.h"
#include "cli/baseline_command.h"
#include "cli/output.h"
#include "common/http.h"
#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/sort.h"
#include "common/style.h"

namespace quarvel {
namespace {

// Each subcommand passes only its own title, so the title on standard error tells which subcommand
// failed.
constexpr std::string_view kListTitle = "Baseline list failed";
constexpr std::string_view kPruneTitle = "Baseline prune failed";
constexpr std::string_view kShowTitle = "Baseline show failed";
constexpr std::string_view kDiffTitle = "Baseline diff failed";

using detail::print_baseline_failure;

// List and prune both print this grey line on standard output and then return 0, so a suite with
// no records counts as success, not failure.
void print_no_baselines(std::string_view suite, std::string_view branch) {
  print_out_line(paint_text(kGrey, "No baselines for suite \"" + terminal_safe(suite) + "\" on " +
                                       terminal_safe(branch) + "."));
}

// Dry run changes only the wording and the closing line. For example, 3 removed and 2 kept prints
// "Removed 3 record(s) from suite "s", keeping 2:", then three red "-" lines and two grey "= …
// (kept)" lines. The commit id is read only when not a dry run, which is the only case where
// run_baseline_prune sets it.
void print_prune_outcome(const BaselinePrunePlan& plan, const BaselinePruneArgs& args,
                         const std::string& suite, const std::optional<std::string>& commit) {
  print_out_line(paint_text(kBold, "\n" + std::string(args.dry_run ? "Would remove" : "Removed") +
                                       " " + std::to_string(plan.removed.size()) +
                                       " record(s) from suite \"" + terminal_safe(suite) +
                                       "\", keeping " +
                                       std::to_string(plan.kept.size()) + ":"));
  for (const std::string& sha : plan.removed) {
    print_out_line(paint_text(kRed, "  - " + terminal_safe(sha)));
  }
  for (const std::string& sha : plan.kept) {
    print_out_line(paint_text(kGrey, "  = " + terminal_safe(sha) + " (kept)"));
  }
  if (args.dry_run) {
    print_out_line(paint_text(kYellow, "\n(dry run: no commit was written)"));
  } else {
    print_out_line(paint_text(
        kGreen, "\n✔ Pruned in " + short_sha(commit.value_or("")) + " → " +
                    terminal_safe(args.store.branch)));
  }
}

// Unlike print_baseline_failure, this adds no title: only the error's own message goes in red to
// standard error, and it still gives exit code 1.
int print_own_failure(const Error& error) {
  print_err_line(paint_text(kRed, terminal_safe(error.message)));
  return 1;
}

// "n/a", or the duration with no decimals and "ms".
std::string latency_text(const std::optional<double>& p95_ms) {
  // A configuration without a p95 duration prints "n/a" rather than a number.
  if (!p95_ms) return "n/a";
  return format_fixed(*p95_ms, 0) + "ms";
}

// A record saved before run addresses were stored without their user part may hold one: it is
// shown hidden, as the text form shows it, and the stored record is left as it is.
void hide_stored_run_address_credentials(JsonValue& object) {
  // Only source.runUrl is rewritten, and only when "source" is an object and "runUrl" a string;
  // any other shape leaves the object as it was. The change is made on the JSON built for output,
  // so the stored record stays untouched.
  JsonValue* source = object.find("source");
  if (source == nullptr || !source->is_object()) return;
  JsonValue* run_url = source->find("runUrl");
  if (run_url == nullptr || !run_url->is_string()) return;
  *run_url = JsonValue(redact_address_credentials(run_url->as_string()));
}

// The per-config metrics are not stored: they are computed again from the record's trials by a
// frontier analysis with default options. The source line joins the present strategy, event and
// ref with " · ", or says "unknown" when none is present. A success rate of 0.875 prints as "87.5%
// accuracy", and costs print with four decimals.
void print_record(const BaselineRecord& record) {
  // The record is read from the store's branch: its texts are shown through terminal_safe.
  print_out_line(paint_text(kBold, "\nBaseline " +
                                       paint_text(kCyan, terminal_safe(short_sha(record.sha))) +
                                       " (suite \"" + terminal_safe(record.suite) + "\")"));
  print_out_line("- Created: " + terminal_safe(record.created_at));
  if (record.provenance) {
    const BaselineProvenance& source = *record.provenance;
    const std::vector<std::string> parts =
        collect_present_texts({source.strategy, source.event, source.ref});
    std::string line = "- Source: ";
    if (parts.empty()) line += "unknown";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) line += " · ";
      line += terminal_safe(parts[i]);
    }
    if (source.run_url) line += format_grey_note(redact_address_credentials(*source.run_url));
    print_out_line(line);
  }
  print_out_line("- Trials: " + std::to_string(record.trial_count));
  print_out_line(paint_text(kBold, "\nPer-config metrics:"));
  const ParetoResult result = compute_frontier_analysis(record.trials, ParetoAnalysisOptions{});
  for (const ModelMetrics& metrics : result.all_configurations) {
    print_out_line("- " + paint_text(kCyan, terminal_safe(metrics.config_id)) + ": " +
                   format_fixed(metrics.success_rate * 100, 1) + "% accuracy, $" +
                   format_fixed(metrics.cost_per_successful_task_usd, 4) +
                   "/success, p95 latency " + latency_text(metrics.p95_duration_ms));
  }
  print_out_line("");
}

}  // namespace

BaselinePrunePlan plan_baseline_prune(std::vector<std::pair<std::string, std::string>> records,
                                      std::uint64_t keep,
                                      const std::optional<std::string>& pinned_sha) {
  // sort_by_second_text orders the pairs by their createdAt text and uses scratch, of the same
  // length, as working space. The plan then keeps the first entries of the sorted order.
  std::vector<std::pair<std::string, std::string>> scratch(records.size());
  sort_by_second_text(records, scratch);
  // The minimum is taken in 64 bits before the cast, so a huge keep cannot overflow size_t. For
  // example, keep = 2^40 with 5 records gives 5, keeping all of them.
  const auto newest = static_cast<std::size_t>(std::min<std::uint64_t>(keep, records.size()));
  BaselinePrunePlan plan;
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::string& sha = records[i].first;
    // The pinned commit is matched by exact full-id equality. With 5 records, keep 2 and the pin
    // at index 3, kept is [0,1,3] and removed is [2,4]. With keep 0 and no pin, everything is
    // removed. A pin that is not among the records changes nothing.
    const bool kept = i < newest || (pinned_sha && sha == *pinned_sha);
    (kept ? plan.kept : plan.removed).push_back(std::move(sha));
  }
  return plan;
}

int run_baseline_list(const BaselineListArgs& args) {
  // Each full commit id goes on its own line, in the order the store lists them.
  Result<std::vector<std::string>> listed = list_suite_baselines(store_options_of(args.store));
  if (!listed.ok()) return print_baseline_failure(kListTitle, listed.error());
  if (listed->empty()) {
    print_no_baselines(args.store.suite, args.store.branch);
    return 0;
  }
  for (const std::string& sha : *listed) print_out_line(terminal_safe(sha));
  return 0;
}

int run_baseline_prune(const BaselinePruneArgs& args) {
  Result<BaselineStore> store = resolve_baseline_store(store_options_of(args.store));
  if (!store.ok()) return print_baseline_failure(kPruneTitle, store.error());
  // The check runs after the store is resolved and before the unsigned cast below. Without it, a
  // negative --keep would wrap to a huge count and silently keep every record.
  if (args.keep < 0) {
    return print_baseline_failure(kPruneTitle, "--keep must be a non-negative integer, got \"" +
                                                   std::to_string(args.keep) + "\".");
  }
  Result<std::vector<std::string>> listed = list_suite_baselines(*store);
  if (!listed.ok()) return print_baseline_failure(kPruneTitle, listed.error());
  if (listed->empty()) {
    print_no_baselines(store->suite, args.store.branch);
    return 0;
  }

  std::vector<std::pair<std::string, std::string>> records;
  records.reserve(listed->size());
  for (const std::string& sha : *listed) {
    // Every record's createdAt is read before any planning. If one read fails, the whole prune
    // stops and no commit is made.
    Result<std::pair<std::string, std::string>> next = next_record_created_at(*store, sha);
    if (!next.ok()) return print_baseline_failure(kPruneTitle, next.error());
    records.push_back(std::move(next).value());
  }
  const std::uint64_t keep = static_cast<std::uint64_t>(args.keep);
  const BaselinePrunePlan plan =
      plan_baseline_prune(std::move(records), keep, read_pinned_sha(*store));
  // When nothing would be removed, this returns success with no commit, whether or not --dry-run
  // is set.
  if (plan.removed.empty()) {
    print_out_line(paint_text(kGreen, "✔ Nothing to prune: " + std::to_string(plan.kept.size()) +
                                          " record(s) already at or below --keep " +
                                          std::to_string(keep) + "."));
    return 0;
  }

  std::optional<std::string> commit;
  if (!args.dry_run) {
    // Every removed record's path goes into one commit_store_changes call. The commit id it
    // returns is what the outcome shows in short form.
    std::vector<std::string> paths;
    paths.reserve(plan.removed.size());
    for (const std::string& sha : plan.removed) paths.push_back(record_path(store->suite, sha));
    Result<std::string> made = commit_store_changes(
        *store, std::nullopt, paths, prune_commit_message(store->suite, plan.removed.size(), keep));
    if (!made.ok()) return print_baseline_failure(kPruneTitle, made.error());
    commit = std::move(made).value();
  }
  print_prune_outcome(plan, args, store->suite, commit);
  return 0;
}

int run_baseline_show(const BaselineShowArgs& args) {
  Result<BaselineRecord> record =
      resolve_baseline_ref(args.reference, store_options_of(args.store));
  if (!record.ok()) return print_baseline_failure(kShowTitle, record.error());
  // With --json, the record's JSON form is printed pretty, with the run address credentials
  // hidden. Otherwise the text form from print_record is shown.
  if (args.json) {
    JsonValue object = record_object(*record);
    hide_stored_run_address_credentials(object);
    std::string text;
    write_json_text(text, object, /*pretty=*/true);
    print_out_line(text);
    return 0;
  }
  print_record(*record);
  return 0;
}

int run_baseline_diff(const BaselineDiffArgs& args) {
  const StoreOptions options = store_options_of(args.store);
  // Both references resolve against the same store options. If the first fails, the second is
  // never resolved.
  Result<BaselineRecord> first = resolve_baseline_ref(args.sha_a, options);
  if (!first.ok()) return print_baseline_failure(kDiffTitle, first.error());
  Result<BaselineRecord> second = resolve_baseline_ref(args.sha_b, options);
  if (!second.ok()) return print_baseline_failure(kDiffTitle, second.error());

  // A configuration that cannot be picked is reported on its own line, without the title.
  Result<std::vector<EvalTrial>> baseline =
      select_config_trials(first->trials, args.config, "first baseline");
  if (!baseline.ok()) return print_own_failure(baseline.error());
  // The two labels name the side in the selection error message.
  Result<std::vector<EvalTrial>> candidate =
      select_config_trials(second->trials, args.config, "second baseline");
  if (!candidate.ok()) return print_own_failure(candidate.error());

  const PairedComparisonOptions comparison{.accuracy_margin = args.accuracy_margin,
                                           .cost_margin = args.cost_margin};
  // The second reference is the candidate and the first is the baseline. The report labels the
  // baseline by the first record's short id and suite.
  Result<PairedComparisonResult> result = compare_paired(*candidate, *baseline, comparison);
  if (!result.ok()) return print_baseline_failure(kDiffTitle, result.error());
  write_out(paired_comparison_text(*result, short_sha(first->sha) + " [" + first->suite + "]"));
  return 0;
}

}  // namespace quarvel
