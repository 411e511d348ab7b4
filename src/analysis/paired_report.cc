// Selecting one configuration's trials for a comparison, and the comparison's printout.

#include "analysis/paired_report.h"

#include <cmath>
#include <unordered_set>

#include "common/number_text.h"
#include "common/style.h"
#include "common/text_fill.h"

namespace quarvel {

namespace {

// The error text lists at most this many ids, but the count in front of the list covers every
// distinct id, so "found 12" is followed by only eight.
constexpr std::size_t kListedConfigs = 8;

// The ids view the trials' own texts.
std::vector<std::string_view> distinct_config_ids(const std::vector<EvalTrial>& trials) {
  // `ids` keeps first-appearance order for the listing, and `seen` rejects an id that returns
  // after another one.
  std::vector<std::string_view> ids;
  std::unordered_set<std::string_view> seen;
  for (const EvalTrial& t : trials) {
    // This skips the hash lookup for the rest of a run. For A, A, B, A the result is A, B: the
    // second A is caught here, and the last A is caught by `seen`.
    if (!ids.empty() && ids.back() == t.config_id) continue;  // trials usually come in runs
    if (seen.insert(t.config_id).second) ids.push_back(t.config_id);
  }
  return ids;
}

// "+1.5pp", "-2.0pp"; the plus sign for zero too, none for NaN.
std::string point_text(double x) {
  std::string out = x >= 0 ? "+" : "";
  // The fraction is scaled to percentage points before formatting, so 0.015 prints as "+1.5pp".
  out += format_fixed(x * 100, 1);
  out += "pp";
  return out;
}

std::string verdict_word(Verdict v) {
  // Only WORSE is red and INCONCLUSIVE yellow; every other verdict is painted green.
  const AnsiStyle& style = v == Verdict::WORSE          ? kRed
                           : v == Verdict::INCONCLUSIVE ? kYellow
                                                        : kGreen;
  return paint_text(style, to_string(v));
}

}  // namespace

std::string cost_per_success_text(const ArmSummary& arm) {
  // This is checked first, so an arm without cost reads "no cost" even when its ratio is NaN or
  // infinite.
  if (has_no_cost(arm)) return "no cost";
  // Any remaining non-finite value, NaN included, prints as "∞".
  if (!std::isfinite(arm.cost_per_success_usd)) return "∞";
  return "$" + format_fixed(arm.cost_per_success_usd, 4);
}

std::string config_selection_error_text(const std::vector<EvalTrial>& trials,
                                        std::string_view label) {
  const std::vector<std::string_view> ids = distinct_config_ids(trials);
  std::string listed;
  // Only the listing is capped. An empty trial list gives "found 0: " with nothing after it.
  for (std::size_t i = 0; i < ids.size() && i < kListedConfigs; ++i) {
    if (i > 0) listed += ", ";
    listed += ids[i];
  }
  return fill_text("{}: specify a config (found {}: {}).",
                           {label, std::to_string(ids.size()), listed});
}

std::vector<EvalTrial> config_trials(std::span<const EvalTrial> trials,
                                     std::string_view config_id) {
  std::vector<EvalTrial> out;
  for (const EvalTrial& trial : trials) {
    // Matching here uses config_id only; config_name is not consulted.
    if (trial.config_id == config_id) out.push_back(clone_trial(trial));
  }
  return out;
}

Result<std::vector<EvalTrial>> select_config_trials(const std::vector<EvalTrial>& trials,
                                                   const std::optional<std::string>& requested,
                                                   std::string_view label) {
  // `selected` views a trial's config_id, so it stays valid only while `trials` does.
  std::optional<std::string_view> selected;
  if (requested) {
    for (const EvalTrial& t : trials) {
      // The first trial matching by id or by name decides. Its config_id is then used, so every
      // trial with that id is taken, including any whose name differs.
      if (t.config_id == *requested || t.config_name == *requested) {
        selected = t.config_id;
        break;
      }
    }
  } else {
    // Without a request, selection succeeds only when exactly one id is present; an empty list or
    // several ids fall through to the error.
    const std::vector<std::string_view> ids = distinct_config_ids(trials);
    if (ids.size() == 1) selected = ids.front();
  }
  if (!selected) return Error{config_selection_error_text(trials, label)};
  return config_trials(trials, *selected);
}

std::string paired_comparison_text(const PairedComparisonResult& r, std::string_view label) {
  std::string out;
  // The label goes through terminal_safe before it is coloured. The leading line feed sets the
  // header apart from earlier output.
  out += paint_text(kBold,
                    fill_text("\nPaired comparison vs baseline {} ({} shared tasks):",
                                      {paint_text(kCyan, terminal_safe(label)),
                                       std::to_string(r.paired_tasks)}));
  out += '\n';
  const Interval& d = r.accuracy_delta;
  // The arms' success rates are shown in percent, while the delta and its bounds are shown in
  // percentage points via point_text.
  out += fill_text("- Accuracy: {}% → {}% ({}, 95% CI {} to {}) {}",
                           {format_fixed(r.baseline.success_rate * 100, 1),
                            format_fixed(r.candidate.success_rate * 100, 1),
                            point_text(d.estimate), point_text(d.lower), point_text(d.upper),
                            verdict_word(r.accuracy_verdict)});
  out += '\n';
  const Interval& c = r.cost_per_success_ratio;
  // The ratio and its bounds are printed to two decimals behind "×"; each arm's own cost uses
  // cost_per_success_text.
  out += fill_text("- Cost/Success: {} → {} (×{}, 95% CI ×{}–×{}) {}",
                           {cost_per_success_text(r.baseline),
                            cost_per_success_text(r.candidate),
                            format_fixed(c.estimate, 2), format_fixed(c.lower, 2),
                            format_fixed(c.upper, 2), verdict_word(r.cost_verdict)});
  out += '\n';
  // The "ignored" line appears only when at least one of the three counts is non-zero.
  if (r.unpaired_candidate_tasks != 0 || r.unpaired_baseline_tasks != 0 ||
      r.trials_without_task_id != 0) {
    out += paint_text(
        kGrey,
        fill_text(
            "  (ignored: {} candidate-only tasks, {} baseline-only tasks, {} trials without "
            "taskId)",
            {std::to_string(r.unpaired_candidate_tasks), std::to_string(r.unpaired_baseline_tasks),
             std::to_string(r.trials_without_task_id)}));
    out += '\n';
  }
  for (const std::string& reason : r.reasons) {
    // Each reason is made terminal-safe, then greyed, on its own line.
    out += paint_text(kGrey, "  • " + terminal_safe(reason));
    out += '\n';
  }
  return out;
}

}  // namespace quarvel
