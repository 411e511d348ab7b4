/*
 * Builds the Markdown body of the gate report from a ParetoResult and the gate's inputs, appending
 * sections in a fixed order. The order is: heading badge, mode note and violations, warnings,
 * sweet spot, baseline and anchor comparisons, frontier chart, efficiency matrix, and optimization
 * actions. Each private helper appends one section to a shared output string. Free text from
 * configurations and findings goes through single_line_text, so it cannot break a list item or
 * table row.
 */
#include "ci/gate_report.h"

#include <algorithm>

#include "analysis/frontier_json.h"
#include "analysis/paired_report.h"
#include "ci/frontier_chart.h"
#include "ci/workflow_output.h"
#include "common/enum_text.h"
#include "common/number_text.h"

namespace quarvel {
namespace {

// Lookup table for to_string, with one entry per GateStatus value.
constexpr EnumName<GateStatus> kGateStatusNames[] = {
    {GateStatus::PASSED, "PASSED"},
    {GateStatus::FAILED, "FAILED"},
    {GateStatus::INFORMATIONAL_FAILURE, "INFORMATIONAL_FAILURE"},
    {GateStatus::DISABLED, "DISABLED"},
    {GateStatus::SKIPPED, "SKIPPED"},
};

// The rate is a fraction: 0.875 becomes "87.5", and the caller appends the "%".
std::string percent(double rate) { return format_fixed(rate * 100, 1); }
// Four decimals, so 0.0123 becomes "$0.0123".
std::string dollars(double usd) { return "$" + format_fixed(usd, 4); }

// "+2.5pp", "-1.0pp", "+0.0pp": a change of a rate in percentage points.
std::string signed_points(double change) {
  // A change of exactly zero gets a "+"; a negative change takes its minus sign from format_fixed.
  return (change >= 0 ? "+" : "") + format_fixed(change * 100, 1) + "pp";
}

std::string_view badge(const GateReportInput& input) {
  // Passing means no violations; warnings do not affect the badge.
  const bool passed = input.violations.empty();
  switch (input.gating_mode) {
    case GatingMode::hard:
      return passed ? "✅ **PASSED**" : "❌ **FAILED**";
    case GatingMode::informational:
      return passed ? "✅ **PASSED**" : "⚠️ **ADVISORY (NON-BLOCKING)**";
    // Off shows the disabled badge whether or not there are violations.
    case GatingMode::off:
      return "ℹ️ **GATING DISABLED**";
  }
  // Reached only for a value outside the listed modes.
  return "";
}

void append_list(std::string& out, std::string_view heading, const std::vector<std::string>& items) {
  out += heading;
  // Each item is flattened to one line so that a multi-line finding cannot split the list.
  for (const std::string& item : items) out += "- " + single_line_text(item) + "\n";
  out += "\n";
}

void append_mode_and_violations(std::string& out, const GateReportInput& input) {
  const bool listed = !input.violations.empty();
  switch (input.gating_mode) {
    case GatingMode::informational:
      // Informational mode writes nothing, not even its mode note, when there are no violations,
      // whereas off mode always writes its note.
      if (!listed) return;
      out +=
          "> ℹ️ **Mode: Informational.** Regressions and threshold violations are highlighted for "
          "review but do not block pull requests.\n\n";
      append_list(out, "### ⚠️ Gate Violations (Informational — Non-blocking)\n",
                  input.violations);
      return;
    case GatingMode::off:
      out += "> ℹ️ **Mode: Off.** Automated gating checks are disabled.\n\n";
      if (listed) append_list(out, "### ❌ Gate Violations\n", input.violations);
      return;
    case GatingMode::hard:
      if (listed) append_list(out, "### ❌ Gate Violations\n", input.violations);
      return;
  }
}

void append_comparison(std::string& out, std::string_view title, const BaselineComparison& entry) {
  const PairedComparisonResult& c = entry.comparison;
  out += "### 🔁 " + std::string(title) + " (" + std::to_string(c.paired_tasks) +
         " shared tasks) — **" + std::string(to_string(c.verdict)) + "**\n\n";
  out += "| Metric | Baseline | This change | Change (95% CI) | Verdict |\n"
         "| :--- | :--- | :--- | :--- | :--- |\n";
  out += "| Accuracy | " + percent(c.baseline.success_rate) + "% | " +
         percent(c.candidate.success_rate) + "% | " + signed_points(c.accuracy_delta.estimate) +
         " (" + signed_points(c.accuracy_delta.lower) + " to " +
         signed_points(c.accuracy_delta.upper) + ") | " +
         std::string(to_string(c.accuracy_verdict)) + " |\n";
  const Interval& ratio = c.cost_per_success_ratio;
  // The cost change is a multiplier with two decimals, such as ×1.25 (×1.10–×1.40), rather than a
  // difference.
  out += "| Cost / Success | " + cost_per_success_text(c.baseline) + " | " +
         cost_per_success_text(c.candidate) + " | ×" +
         format_fixed(ratio.estimate, 2) + " (×" + format_fixed(ratio.lower, 2) + "–×" +
         format_fixed(ratio.upper, 2) + ") | " + std::string(to_string(c.cost_verdict)) + " |\n\n";
}

// A configuration name inside a table cell.
std::string table_cell_text(std::string_view text) {
  std::string out;
  for (char c : single_line_text(text)) {
    // A pipe would end the table cell, so it is escaped with a backslash: "a|b" becomes "a\|b".
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string_view action_label(RecommendationKind kind) {
  switch (kind) {
    case RecommendationKind::UPGRADE:
      return "📈 **Reliability Upgrade**";
    case RecommendationKind::DOWNGRADE:
      return "📉 **Cost Downgrade**";
    case RecommendationKind::ELIMINATE:
      return "🛑 **Eliminate**";
    case RecommendationKind::SWEET_SPOT:
      return "🌟 **Sweet Spot**";
    case RecommendationKind::SAMPLE_SIZE_WARNING:
      return "⚠️ **Low Sample Size**";
    case RecommendationKind::KNEE_POINT:
      // KNEE_POINT has no label; append_actions skips it before calling this.
      break;
  }
  return "";
}

void append_actions(std::string& out, const ParetoResult& result) {
  // With fewer than two configurations, SWEET_SPOT items are not listed, and the heading then
  // needs some other kind to be present.
  const bool several = result.all_configurations.size() >= 2;
  const std::vector<Recommendation>& all = result.recommendations;
  const bool written =
      several ? !all.empty()
              : std::any_of(all.begin(), all.end(), [](const Recommendation& r) {
                  return r.kind != RecommendationKind::SWEET_SPOT;
                });
  if (!written) return;
  out += "\n### 💡 Optimization Actions\n\n";
  for (const Recommendation& recommendation : all) {
    if (recommendation.kind == RecommendationKind::KNEE_POINT) continue;
    if (recommendation.kind == RecommendationKind::SWEET_SPOT && !several) continue;
    out += "- " + std::string(action_label(recommendation.kind)) + ": " +
           single_line_text(recommendation.description) + "\n";
  }
}

}  // namespace

std::string_view to_string(GateStatus status) {
  return enum_text<GateStatus>(kGateStatusNames, status);
}

std::string render_gate_report_markdown(const ParetoResult& result, const GateReportInput& input) {
  const std::vector<ModelMetrics>& configs = result.all_configurations;
  std::string out = "## 📊 Quarvel Gate Report — " + std::string(badge(input)) + "\n\n";
  append_mode_and_violations(out, input);
  if (!input.warnings.empty()) append_list(out, "### ⚠️ Warnings & Inefficiencies\n", input.warnings);

  // The sweet-spot index is checked against the configurations, and the section needs at least two
  // of them, matching the rule in append_actions.
  if (result.sweet_spot && *result.sweet_spot < configs.size() && configs.size() >= 2) {
    const ModelMetrics& sweet = configs[*result.sweet_spot];
    out += "### 🌟 Recommended Sweet Spot\n";
    out += "> **" + single_line_text(sweet.config_name) + "** (" + single_line_text(sweet.model) +
           ") delivers optimal cost efficiency at **" + dollars(sweet.cost_per_successful_task_usd) +
           "** per successful task with **" + percent(sweet.success_rate) +
           "%** task accuracy.\n\n";
  }

  // The baseline section comes before the anchor section when both are present.
  if (input.baseline) append_comparison(out, "Change vs Baseline", *input.baseline);
  if (input.anchor) append_comparison(out, "Change vs Pinned Anchor", *input.anchor);

  // The chart section is left out whenever render_frontier_chart returns nothing, for instance
  // with fewer than two plottable configurations.
  if (std::optional<std::string> chart = render_frontier_chart(configs, input.min_success_rate)) {
    out += "### 📉 Pareto Frontier\n\n" + *chart + "\n";
  }

  out += "### 📈 Model Efficiency Matrix\n\n";
  out += "| Configuration | Trials | Success Rate | Avg Cost | Cost / Success | Status |\n"
         "| :--- | :--- | :--- | :--- | :--- | :--- |\n";
  // Every configuration gets a row, including any the chart could not plot.
  for (const ModelMetrics& config : configs) {
    out += "| **" + table_cell_text(config.config_name) + "** | " +
           std::to_string(config.total_trials) + " | " + percent(config.success_rate) + "% | " +
           config_cost_text(config, config.avg_cost_per_task_usd) + " | " +
           config_cost_text(config, config.cost_per_successful_task_usd) + " | " +
           (config.is_pareto_optimal ? "🟢 Optimal" : "🔴 Dominated") + " |\n";
  }

  append_actions(out, result);
  return out;
}

}  // namespace quarvel
