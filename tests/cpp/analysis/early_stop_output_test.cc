// The early-stop decision's JSON form (both number forms) and its terminal report.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "analysis/early_stop_output.h"
#include "common/json_writer.h"

namespace quarvel {
namespace {

// Checks the two outputs of an early-stop decision: `serialize_early_stop_decision` builds a JSON
// value that `to_json_text` prints, and `format_early_stop_decision` renders either that JSON or a
// terminal report. Most tests start from the fixed decision built by `stopped_decision`, change a
// few fields and compare exact text. The JSON tests pin key order, how numbers are written in each
// number form, and which keys an unset optional leaves out. The report tests pin the headline and
// figure lines, the words used for figures that are not numbers, the escaping of control
// characters, and the ANSI styling.
constexpr double kInf = std::numeric_limits<double>::infinity();

// Three failed trials, two of them on tasks the baseline passed; the minimum-accuracy factor
// has overflowed and the run was stopped against the baseline.
EarlyStopDecision stopped_decision() {
  EarlyStopDecision d;
  d.action = EarlyStopAction::STOP_WORSE_THAN_BASELINE;
  d.should_stop = true;
  d.message = "Candidate is significantly less accurate than baseline \"base\" (0.0% vs 100.0% on 2 shared tasks).";
  d.reference = "base";
  d.paired_tasks = 2;
  d.candidate_tasks = 3;
  d.candidate_trials = 3;
  d.candidate_success_rate = 0;
  d.candidate_cost_per_success_usd = kInf;
  d.candidate_spend_usd = 0.75;
  d.candidate_avg_cost_per_task_usd = 0.25;
  d.estimated_savings_usd = 1.75;
  // Fields in order are kind, limit, tested rate, Bayes factor and stop threshold; the infinite
  // factor becomes null in JSON and "Infinity" in the report.
  d.thresholds.push_back({ThresholdKind::MIN_ACCURACY, 0.9, 0.9, kInf, 20});
  // 1e-17 stays exact in JSON but shows as 0.0 in the report's one-decimal figures.
  d.thresholds.push_back({ThresholdKind::MAX_COST_PER_SUCCESS, 0.125, 2.5, 1e-17, 20});
  // Aggregate order follows the JSON keys: reference, paired tasks, the two success rates,
  // reference cost per task, the discordant counts, the two factors and the threshold; 8/3 and 1/3
  // print as 2.7 and 0.3 in the report.
  d.comparisons.push_back({"base", 2, 0, 1, 0.5, 2, 0, 8.0 / 3, 1.0 / 3, 20});
  return d;
}

TEST(EarlyStopOutput, JsonKeepsCountsApartFromDoubles) {
  const JsonValue doc = serialize_early_stop_decision(stopped_decision());
  // In the round-trip form, whole doubles keep ".0" (0.0, 20.0) while counts such as 3 stay bare,
  // and the infinite cost per success becomes null.
  EXPECT_EQ(
      to_json_text(doc, false, JsonNumberForm::kRoundTrip),
      R"({"candidateTrials":3,"candidateSuccessRate":0.0,"candidateCostPerSuccessUsd":null,)"
      R"("thresholds":[{"kind":"MIN_ACCURACY","limit":0.9,"testedSuccessRate":0.9,"bayesFactor":null,"threshold":20.0},)"
      R"({"kind":"MAX_COST_PER_SUCCESS","limit":0.125,"testedSuccessRate":2.5,"bayesFactor":1e-17,"threshold":20.0}],)"
      R"("pairedTasks":2,"candidateTasks":3,"candidateSpendUsd":0.75,"candidateAvgCostPerTaskUsd":0.25,)"
      R"("comparisons":[{"reference":"base","pairedTasks":2,"candidateSuccessRate":0.0,"referenceSuccessRate":1.0,)"
      R"("referenceAvgCostPerTaskUsd":0.5,"discordantAgainst":2,"discordantFavor":0,)"
      R"("bayesFactorWorse":2.6666666666666665,"bayesFactorBetter":0.3333333333333333,"threshold":20.0}],)"
      R"("action":"STOP_WORSE_THAN_BASELINE","reference":"base","estimatedSavingsUsd":1.75,)"
      R"("message":"Candidate is significantly less accurate than baseline \"base\" (0.0% vs 100.0% on 2 shared tasks)."})");
  // What `watch --json` prints: pretty, numbers as ECMAScript writes them.
  const std::string pretty = format_early_stop_decision(stopped_decision(), true, true);
  // The ECMAScript form writes the zero rate as 0, and pretty output indents by two spaces; only
  // the opening keys are compared.
  const std::string head =
      "{\n  \"candidateTrials\": 3,\n  \"candidateSuccessRate\": 0,\n  \"candidateCostPerSuccessUsd\": "
      "null,\n  \"thresholds\": [\n";
  EXPECT_EQ(pretty.substr(0, head.size()), head);
  EXPECT_EQ(pretty.back(), '\n');
  // JSON output carries no escape codes even when the third argument asks for styling.
  EXPECT_EQ(pretty.find('\x1b'), std::string::npos);
}

TEST(EarlyStopOutput, ContinueLeavesOutReferenceAndSavings) {
  EarlyStopDecision d;
  d.message = "No significant difference yet; keep evaluating.";
  // With the default number form zeros print as 0, and the unset reference and savings leave their
  // keys out entirely.
  EXPECT_EQ(to_json_text(serialize_early_stop_decision(d), false),
            R"({"candidateTrials":0,"candidateSuccessRate":0,"candidateCostPerSuccessUsd":0,"thresholds":[],)"
            R"("pairedTasks":0,"candidateTasks":0,"candidateSpendUsd":0,"candidateAvgCostPerTaskUsd":0,)"
            R"("comparisons":[],"action":"CONTINUE","message":"No significant difference yet; keep evaluating."})");
  // A plain report opens with a blank line, then the headline, the message and one line of
  // candidate figures.
  EXPECT_EQ(format_early_stop_decision(d, false, false),
            "\n"
            "✔ No early stop — CONTINUE\n"
            "No significant difference yet; keep evaluating.\n"
            "- Trials evaluated: 0 · success 0.0% · cost/success $0.0000 · spend $0.0000\n");
}

TEST(EarlyStopOutput, ReportShowsEvidenceAndTheSpendAvoided) {
  // An infinite cost per success prints as ∞ in the figures line, unlike the "Infinity" used for
  // an evidence factor.
  EXPECT_EQ(format_early_stop_decision(stopped_decision(), false, false),
            "\n"
            "⏹ STOPPED EARLY — STOP_WORSE_THAN_BASELINE\n"
            "Candidate is significantly less accurate than baseline \"base\" (0.0% vs 100.0% on 2 "
            "shared tasks).\n"
            "- Trials evaluated: 3 · success 0.0% · cost/success ∞ · spend $0.7500\n"
            "- Estimated spend avoided: $1.7500\n"
            "  min accuracy 90.0%: evidence of breach Infinity (stop at 20)\n"
            "  max cost/success $0.1250: evidence of breach 0.0 (stop at 20)\n"
            "  vs base: 0.0% vs 100.0% on 2 tasks, evidence worse 2.7 / better 0.3 (stop at 20)\n");
}

// Figures that are not numbers say so in words; "$NaN" reads as a typo.
TEST(EarlyStopOutput, ReportSaysWhichFiguresAreNotNumbers) {
  EarlyStopDecision d = stopped_decision();
  // Setting the rate to 1 shows that a real figure still prints normally beside the figures that
  // are not numbers.
  d.candidate_success_rate = 1;
  d.candidate_cost_per_success_usd = std::numeric_limits<double>::quiet_NaN();
  d.candidate_spend_usd = std::numeric_limits<double>::quiet_NaN();
  d.estimated_savings_usd = std::numeric_limits<double>::quiet_NaN();
  const std::string report = format_early_stop_decision(d, false, false);
  EXPECT_NE(report.find("- Trials evaluated: 3 · success 100.0% · cost/success not a number · "
                        "spend not a number\n- Estimated spend avoided: not a number\n"),
            std::string::npos)
      << report;
  // No "NaN" may survive anywhere in the report.
  EXPECT_EQ(report.find("NaN"), std::string::npos) << report;
}

// A configuration name from the results file reaches the report escaped, the JSON exact.
TEST(EarlyStopOutput, ReportEscapesControlsOfNames) {
  EarlyStopDecision d = stopped_decision();
  // The escape byte must reach the report as the four characters \x1b, both in the message and in
  // the comparison line.
  d.message = "Candidate is worse than baseline \"b\x1b[2J\".";
  d.comparisons.front().reference = "b\x1b[2J";
  const std::string report = format_early_stop_decision(d, false, false);
  EXPECT_EQ(report.find('\x1b'), std::string::npos) << report;
  EXPECT_NE(report.find("\nCandidate is worse than baseline \"b\\x1b[2J\".\n"), std::string::npos);
  EXPECT_NE(report.find("  vs b\\x1b[2J: "), std::string::npos) << report;
  // The JSON keeps the message byte for byte, escape included.
  EXPECT_EQ(serialize_early_stop_decision(d).find("message")->as_string(), d.message);
}

TEST(EarlyStopOutput, ReportStyles) {
  struct Case {
    EarlyStopAction action;
    bool estimate;
    std::string headline;
    bool avoided_line;
  } cases[] = {
      {EarlyStopAction::CONTINUE, true,
       "\x1b[1m\x1b[32m✔ No early stop\x1b[39m — CONTINUE\x1b[22m", false},
      {EarlyStopAction::STOP_BETTER_THAN_BASELINE, true,
       "\x1b[1m\x1b[32m⏹ STOPPED EARLY\x1b[39m — STOP_BETTER_THAN_BASELINE\x1b[22m", true},
      {EarlyStopAction::STOP_BUDGET_EXCEEDED, false,
       "\x1b[1m\x1b[31m⏹ STOPPED EARLY\x1b[39m — STOP_BUDGET_EXCEEDED\x1b[22m", false},
  };
  // Headlines are bold, green for CONTINUE and a better-than-baseline stop, red for a budget stop;
  // the green spend-avoided line appears only on a stop with a savings estimate, and evidence
  // lines are grey (code 90).
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headline);
    EarlyStopDecision d = stopped_decision();
    d.action = c.action;
    d.should_stop = c.action != EarlyStopAction::CONTINUE;
    if (!c.estimate) d.estimated_savings_usd.reset();
    const std::string text = format_early_stop_decision(d, false, true);
    // The headline size plus 2 takes in the leading and trailing newline.
    EXPECT_EQ(text.substr(0, c.headline.size() + 2), "\n" + c.headline + "\n");
    EXPECT_EQ(text.find("\x1b[32m- Estimated spend avoided: $1.7500\x1b[39m\n") != std::string::npos,
              c.avoided_line);
    EXPECT_NE(text.find("\x1b[90m  vs base: 0.0% vs 100.0%"), std::string::npos);
  }
}

}  // namespace
}  // namespace quarvel
