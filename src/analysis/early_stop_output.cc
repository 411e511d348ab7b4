// The JSON form and the terminal report of an early-stop decision.
#include "analysis/early_stop_output.h"

#include <cmath>
#include <string_view>

#include "common/json_writer.h"
#include "common/number_text.h"
#include "common/style.h"

namespace quarvel {
namespace {

// Every figure goes through json_number_or_null, so a non-finite limit, rate or Bayes factor is
// written as null instead of a number JSON cannot hold.
JsonValue serialize_threshold_test(const ThresholdTest& test) {
  JsonValue o = JsonValue::object();
  o.reserve(5);
  o.set("kind", to_string(test.kind));
  o.set("limit", json_number_or_null(test.limit));
  o.set("testedSuccessRate", json_number_or_null(test.tested_success_rate));
  o.set("bayesFactor", json_number_or_null(test.bayes_factor));
  o.set("threshold", json_number_or_null(test.threshold));
  return o;
}

// Paired and discordant counts are written as unsigned integers and every other figure as a double
// or null, so a count of 20 stays apart from a figure of 20.0.
JsonValue serialize_reference_comparison(const ReferenceComparison& c) {
  JsonValue o = JsonValue::object();
  o.reserve(10);
  o.set("reference", c.reference);
  o.set("pairedTasks", JsonValue::unsigned_integer(c.paired_tasks));
  o.set("candidateSuccessRate", json_number_or_null(c.candidate_success_rate));
  o.set("referenceSuccessRate", json_number_or_null(c.reference_success_rate));
  o.set("referenceAvgCostPerTaskUsd", json_number_or_null(c.reference_avg_cost_per_task_usd));
  o.set("discordantAgainst", JsonValue::unsigned_integer(c.discordant_against));
  o.set("discordantFavor", JsonValue::unsigned_integer(c.discordant_favor));
  o.set("bayesFactorWorse", json_number_or_null(c.bayes_factor_worse));
  o.set("bayesFactorBetter", json_number_or_null(c.bayes_factor_better));
  o.set("threshold", json_number_or_null(c.threshold));
  return o;
}

// A rate in [0, 1] becomes a percentage to one decimal: 0.857 gives "85.7%".
std::string percent(double rate) { return format_fixed(rate * 100, 1) + "%"; }

// A cost in USD to four decimals; one that is not a number says so ("$NaN" would read as a typo).
std::string usd_text(double usd) {
  return std::isnan(usd) ? "not a number" : "$" + format_fixed(usd, 4);
}

// Every report line goes through here, so each one ends in a line feed.
void add_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

}  // namespace

// Thresholds and comparisons keep the order of the decision's vectors. "reference" is added only
// when the decision names one, and "estimatedSavingsUsd" only when set_optional_json_number is
// given a value.
JsonValue serialize_early_stop_decision(const EarlyStopDecision& d) {
  JsonValue o = JsonValue::object();
  o.reserve(13);
  o.set("candidateTrials", JsonValue::unsigned_integer(d.candidate_trials));
  o.set("candidateSuccessRate", json_number_or_null(d.candidate_success_rate));
  o.set("candidateCostPerSuccessUsd", json_number_or_null(d.candidate_cost_per_success_usd));
  JsonValue thresholds = JsonValue::array();
  thresholds.reserve(d.thresholds.size());
  for (const ThresholdTest& test : d.thresholds) {
    thresholds.push_back(serialize_threshold_test(test));
  }
  o.set("thresholds", std::move(thresholds));
  o.set("pairedTasks", JsonValue::unsigned_integer(d.paired_tasks));
  o.set("candidateTasks", JsonValue::unsigned_integer(d.candidate_tasks));
  o.set("candidateSpendUsd", json_number_or_null(d.candidate_spend_usd));
  o.set("candidateAvgCostPerTaskUsd", json_number_or_null(d.candidate_avg_cost_per_task_usd));
  JsonValue comparisons = JsonValue::array();
  comparisons.reserve(d.comparisons.size());
  for (const ReferenceComparison& c : d.comparisons) {
    comparisons.push_back(serialize_reference_comparison(c));
  }
  o.set("comparisons", std::move(comparisons));
  o.set("action", to_string(d.action));
  if (d.reference) o.set("reference", *d.reference);
  set_optional_json_number(o, "estimatedSavingsUsd", d.estimated_savings_usd);
  o.set("message", d.message);
  return o;
}

std::string format_early_stop_decision(const EarlyStopDecision& d, bool json, bool color) {
  std::string out;
  if (json) {
    // The JSON form carries the message as a plain field, so no terminal styling or terminal_safe
    // applies to it.
    write_json_text(out, serialize_early_stop_decision(d), /*pretty=*/true);
    out += '\n';
    return out;
  }
  // Green marks CONTINUE and the stop for being better than the baseline; every other stop is
  // painted red.
  const bool good = d.action == EarlyStopAction::CONTINUE ||
                    d.action == EarlyStopAction::STOP_BETTER_THAN_BASELINE;
  const std::string_view headline =
      d.action == EarlyStopAction::CONTINUE ? "✔ No early stop" : "⏹ STOPPED EARLY";
  add_line(out, "");
  add_line(out, paint_text(kBold,
                           paint_text(good ? kGreen : kRed, headline, color) + " — " +
                               std::string(to_string(d.action)),
                           color));
  // The message and, below, each reference id pass through terminal_safe before they reach the
  // terminal.
  add_line(out, terminal_safe(d.message));
  const double per_success = d.candidate_cost_per_success_usd;
  // A cost per success of +infinity (trials but no passes) is shown as "∞" and never reaches
  // usd_text; NaN still reads "not a number".
  const std::string cost_per_success =
      std::isinf(per_success) ? std::string("∞") : usd_text(per_success);
  add_line(out, "- Trials evaluated: " + std::to_string(d.candidate_trials) + " · success " +
                    percent(d.candidate_success_rate) + " · cost/success " + cost_per_success +
                    " · spend " + usd_text(d.candidate_spend_usd));
  // Both conditions are checked: an estimate only counts for an actual stop.
  if (d.should_stop && d.estimated_savings_usd) {
    add_line(out, paint_text(kGreen,
                             "- Estimated spend avoided: " + usd_text(*d.estimated_savings_usd),
                             color));
  }
  for (const ThresholdTest& test : d.thresholds) {
    // A min-accuracy limit prints as a percentage (0.85 gives "min accuracy 85.0%"), a cost limit
    // as dollars to four decimals.
    const std::string label = test.kind == ThresholdKind::MIN_ACCURACY
                                  ? "min accuracy " + percent(test.limit)
                                  : "max cost/success $" + format_fixed(test.limit, 4);
    // The factor is printed to one decimal and the threshold to none: with two tests and alpha
    // 0.05 the threshold 40 prints as "(stop at 40)".
    add_line(out, paint_text(kGrey,
                             "  " + label + ": evidence of breach " +
                                 format_fixed(test.bayes_factor, 1) + " (stop at " +
                                 format_fixed(test.threshold, 0) + ")",
                             color));
  }
  // One grey line per reference, showing both success rates, the paired task count and both
  // directions of evidence against the shared threshold.
  for (const ReferenceComparison& c : d.comparisons) {
    add_line(out, paint_text(kGrey,
                             "  vs " + terminal_safe(c.reference) + ": " +
                                 percent(c.candidate_success_rate) +
                                 " vs " + percent(c.reference_success_rate) + " on " +
                                 std::to_string(c.paired_tasks) + " tasks, evidence worse " +
                                 format_fixed(c.bayes_factor_worse, 1) + " / better " +
                                 format_fixed(c.bayes_factor_better, 1) + " (stop at " +
                                 format_fixed(c.threshold, 0) + ")",
                             color));
  }
  return out;
}

}  // namespace quarvel
