// The gate against a reference run: repricing, the choice of the reference configuration, the
// comparison's settings, the findings, and fail_gate.
#include "ci/gate_findings.h"

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/style.h"
#include "support/file_bytes.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// One trial per task "t0".."t{tasks-1}" of the configuration, passing on the first `passes`.
void add_run(std::vector<EvalTrial>& trials, const std::string& config, int tasks, int passes,
             double cost_usd) {
  // Task ids repeat across configurations, so runs built with the same task count pair task by
  // task. For example, 25 tasks with 20 passes gives t0..t19 passing and t20..t24 failing, a
  // success rate of 0.8.
  for (int k = 0; k < tasks; ++k) {
    EvalTrial t;
    t.config_id = config;
    t.config_name = config;
    t.task_id = "t" + std::to_string(k);
    t.passed = k < passes;
    t.cost_usd = cost_usd;
    trials.push_back(std::move(t));
  }
}

// The reference configuration is the candidate's own id when the reference has it, the only
// configuration when there is just one, and the --baseline-config value when that is given. The
// rates follow from add_run: a is 25/25 = 1.0, b is 10/25 = 0.4, and old is 20/25 = 0.8.
TEST(CompareAgainstReference, ChoosesTheReferenceConfiguration) {
  std::vector<EvalTrial> candidate;
  add_run(candidate, "b", 25, 20, 0.01);
  add_run(candidate, "c", 25, 20, 0.01);
  std::vector<EvalTrial> two_configs;
  add_run(two_configs, "a", 25, 25, 0.01);
  add_run(two_configs, "b", 25, 10, 0.01);
  std::vector<EvalTrial> only_old;
  add_run(only_old, "old", 25, 20, 0.02);

  struct Case {
    const char* name;
    std::string selected;
    const std::vector<EvalTrial>* reference;
    std::optional<std::string> baseline_config;
    const char* expected_reference;
    double reference_success_rate;
  };
  const Case cases[] = {
      {"same id present", "b", &two_configs, std::nullopt, "b", 0.4},
      {"the only reference config", "b", &only_old, std::nullopt, "old", 0.8},
      {"--baseline-config wins", "b", &two_configs, "a", "a", 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> selected = {c.selected};
    // The label names the reference in messages. 0.02 and 0.1 are the accuracy and cost margins,
    // as the next test confirms by reading them back from the result.
    Result<BaselineComparison> r = compare_against_reference(
        "saved baseline", candidate, selected, *c.reference, c.baseline_config, 0.02, 0.1);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->reference_config_id, c.expected_reference);
    EXPECT_EQ(r->comparison.paired_tasks, 25u);
    EXPECT_DOUBLE_EQ(r->comparison.baseline.success_rate, c.reference_success_rate);
    EXPECT_DOUBLE_EQ(r->comparison.candidate.success_rate, 0.8);  // b alone, not c
  }
}

// Identical runs of 30 tasks clear the 20-task minimum. Only the two margins come from the caller;
// confidence, sample count, minimum and seed are set by compare_against_reference itself.
TEST(CompareAgainstReference, RunsWithTheGatesFixedSettingsAndTheGivenMargins) {
  std::vector<EvalTrial> candidate;
  add_run(candidate, "m", 30, 24, 0.01);
  std::vector<EvalTrial> reference;
  add_run(reference, "m", 30, 24, 0.01);
  const std::vector<std::string> selected = {"m"};
  Result<BaselineComparison> r = compare_against_reference("pinned anchor baseline", candidate,
                                                           selected, reference, std::nullopt,
                                                           0.03, 0.15);
  ASSERT_TRUE(r.ok()) << r.error().message;
  const PairedComparisonOptions& used = r->comparison.options;
  EXPECT_EQ(used.confidence, 0.95);
  EXPECT_EQ(used.accuracy_margin, 0.03);
  EXPECT_EQ(used.cost_margin, 0.15);
  EXPECT_EQ(used.bootstrap_samples, 2000u);
  EXPECT_EQ(used.min_paired_tasks, 20u);
  EXPECT_EQ(used.seed, 1337u);
}

// Two selected configurations, or none, need --config. A reference with several or zero
// configurations, none matching the candidate's id, needs --baseline-config and reports its count.
TEST(CompareAgainstReference, RefusesWithTheTextsTheHandlerPassesToFailGate) {
  std::vector<EvalTrial> candidate;
  add_run(candidate, "c", 25, 20, 0.01);
  add_run(candidate, "d", 25, 20, 0.01);
  std::vector<EvalTrial> two_configs;
  add_run(two_configs, "a", 25, 25, 0.01);
  add_run(two_configs, "b", 25, 10, 0.01);
  const std::vector<EvalTrial> nothing;
  struct Case {
    std::vector<std::string> selected;
    const std::vector<EvalTrial>* reference;
    std::optional<std::string> baseline_config;
    std::string message;  // a prefix
  };
  const Case cases[] = {
      {{"c", "d"}, &two_configs, std::nullopt,
       "Comparing against the baseline file requires a single candidate config: set --config."},
      {{}, &two_configs, std::nullopt,
       "Comparing against the baseline file requires a single candidate config: set --config."},
      {{"c"}, &two_configs, std::nullopt, "Set --baseline-config; the baseline file has 2 configs."},
      {{"c"}, &nothing, std::nullopt, "Set --baseline-config; the baseline file has 0 configs."},
      // A named configuration absent from the reference leaves its side empty.
      {{"c"}, &two_configs, "zzz", "Paired comparison needs a taskId on each trial"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Result<BaselineComparison> r = compare_against_reference(
        "baseline file", candidate, c.selected, *c.reference, c.baseline_config, 0.02, 0.1);
    ASSERT_FALSE(r.ok());
    // Taking the message up to the expected length compares a prefix only; the full message is
    // streamed so that a mismatch shows the rest.
    EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message) << r.error().message;
  }
}

// Findings are appended after any existing entries, as the leading earlier violation shows. WORSE,
// or INCONCLUSIVE with strict set, adds one violation: the label, then the reasons joined by
// spaces, or the verdict name when there are none. A non-strict INCONCLUSIVE adds a warning
// instead. NON_INFERIOR and BETTER add nothing.
TEST(AddVerdictFindings, WorseOrStrictInconclusiveFailsTheGateInconclusiveWarns) {
  struct Case {
    Verdict verdict;
    bool strict;
    std::vector<std::string> reasons;
    std::vector<std::string> violations;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {Verdict::WORSE, false, {"Accuracy fell.", "Cost rose."},
       {"Regression vs saved baseline: Accuracy fell. Cost rose."}, {}},
      {Verdict::WORSE, false, {}, {"Regression vs saved baseline: WORSE"}, {}},
      {Verdict::INCONCLUSIVE, true, {}, {"Regression vs saved baseline: INCONCLUSIVE"}, {}},
      {Verdict::INCONCLUSIVE, true, {"Too few tasks."},
       {"Regression vs saved baseline: Too few tasks."}, {}},
      {Verdict::INCONCLUSIVE, false, {"Too few tasks."}, {},
       {"saved baseline comparison is inconclusive: Too few tasks."}},
      {Verdict::INCONCLUSIVE, false, {}, {}, {"saved baseline comparison is inconclusive: "}},
      {Verdict::NON_INFERIOR, true, {"Cost rose within the margin."}, {}, {}},
      {Verdict::BETTER, true, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(to_string(c.verdict)) + (c.strict ? " strict" : ""));
    PairedComparisonResult comparison;
    comparison.verdict = c.verdict;
    comparison.reasons = c.reasons;
    std::vector<std::string> violations = {"earlier"};
    std::vector<std::string> warnings;
    // The last argument names the candidate; none of these texts uses it, and it appears only in
    // the missing-cost violation of the next test.
    add_verdict_findings(c.strict, violations, warnings, "saved baseline", comparison, "**b**");
    std::vector<std::string> expected_violations = {"earlier"};
    expected_violations.insert(expected_violations.end(), c.violations.begin(), c.violations.end());
    EXPECT_EQ(violations, expected_violations);
    EXPECT_EQ(warnings, c.warnings);
  }
}

// A candidate whose cost is not a number (as a rate that is not a number gives when repricing)
// fails the comparison with a violation that names it, strict or not; numbers keep their verdict.
TEST(AddVerdictFindings, ACandidateWithoutACostIsARegressionThatNamesIt) {
  // Both sides pass every task, so only cost can separate them; the unpriced copy has NaN cost on
  // every trial.
  std::vector<EvalTrial> reference;
  add_run(reference, "b", 25, 25, 0.01);
  std::vector<EvalTrial> priced;
  add_run(priced, "b", 25, 25, 0.01);
  std::vector<EvalTrial> unpriced = priced;
  for (EvalTrial& t : unpriced) t.cost_usd = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::string> selected = {"b"};
  // The same single violation is expected whether or not strict is set, and no warning is ever
  // added.
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    // The comparison itself still succeeds with NaN costs; the missing cost surfaces only when
    // findings are made.
    Result<BaselineComparison> r = compare_against_reference(
        "baseline file", unpriced, selected, reference, std::nullopt, 0.02, 0.1);
    ASSERT_TRUE(r.ok());
    std::vector<std::string> violations;
    std::vector<std::string> warnings;
    add_verdict_findings(strict, violations, warnings, "baseline **b**", r->comparison, "**B**");
    EXPECT_EQ(violations,
              (std::vector<std::string>{
                  "Regression vs baseline **b**: **B** has no cost per successful task (its cost "
                  "is not a number), so it cannot be shown to cost no more than the baseline."}));
    EXPECT_TRUE(warnings.empty());

    // The priced run matches the reference and yields no findings, so the violation above comes
    // from the NaN cost alone.
    r = compare_against_reference("baseline file", priced, selected, reference, std::nullopt,
                                  0.02, 0.1);
    ASSERT_TRUE(r.ok());
    violations.clear();
    add_verdict_findings(strict, violations, warnings, "baseline **b**", r->comparison, "**B**");
    EXPECT_TRUE(violations.empty());
    EXPECT_TRUE(warnings.empty());
  }
}

// priced has 1e6 prompt and 1e6 completion tokens, so rates of 1 and 2 USD per million reprice it
// to 1 + 2 = 3 in place of its stored 9.
TEST(RepriceComparedTrials, RepricesOnlyWithRates) {
  EvalTrial priced;
  priced.config_id = "c";
  priced.model = "m-1";
  priced.provider = "acme";
  priced.cost_usd = 9;
  priced.prompt_tokens = 1e6;
  priced.completion_tokens = 1e6;
  // A trial whose model has no rate, and one without prompt tokens, keep their stored cost of 9.
  EvalTrial unknown_model = priced;
  unknown_model.model = "other";
  EvalTrial no_tokens = priced;
  no_tokens.prompt_tokens.reset();
  const std::vector<EvalTrial> trials = {priced, unknown_model, no_tokens};

  // Without rates nothing is repriced and no note is produced.
  const RepricedTrials unchanged =
      reprice_compared_trials(std::nullopt, std::nullopt, trials, "saved baseline");
  EXPECT_EQ(unchanged.note, std::nullopt);
  ASSERT_EQ(unchanged.trials.size(), 3u);
  EXPECT_EQ(unchanged.trials[0].cost_usd, 9);

  ModelRate rate;
  rate.provider = "acme";
  rate.model = "m-1";
  rate.prompt_usd_per_million = 1;
  rate.completion_usd_per_million = 2;
  const std::vector<ModelRate> rates = {rate};
  const RepricedTrials repriced = reprice_compared_trials(
      std::span<const ModelRate>(rates), "2026-01-01", trials, "pinned anchor baseline");
  // The note counts repriced trials out of all trials and ends with the label it was given.
  EXPECT_EQ(repriced.note, "Re-priced 1/3 trials in pinned anchor baseline.");
  ASSERT_EQ(repriced.trials.size(), 3u);
  EXPECT_EQ(repriced.trials[0].cost_usd, 3);
  EXPECT_EQ(repriced.trials[1].cost_usd, 9);
  EXPECT_EQ(repriced.trials[2].cost_usd, 9);
}

// Each call appends gate-status FAILED to the GITHUB_OUTPUT file and returns the text for the
// caller to print. Under GitHub Actions that text is an ::error:: annotation on standard output,
// with % escaped as %25; otherwise it is red text on standard error.
TEST(FailGate, WritesTheFailedStatusAndReturnsTheErrorAnnotation) {
  TempDir dir;
  const std::string output = dir / "output.txt";
  ScopedEnv github_output("GITHUB_OUTPUT", output);
  {
    ScopedEnv actions("GITHUB_ACTIONS", "true");
    const ConsoleMessage message = fail_gate("Baseline fetch failed: 100% broken");
    EXPECT_EQ(message.stream, ConsoleStream::standard_output);
    EXPECT_EQ(message.text, "::error::Baseline fetch failed: 100%25 broken");
  }
  {
    ScopedEnv actions("GITHUB_ACTIONS", std::nullopt);
    const ConsoleMessage message = fail_gate("no runner");
    EXPECT_EQ(message.stream, ConsoleStream::standard_error);
    EXPECT_EQ(message.text, paint_text(kRed, "no runner"));
  }
  const std::string text = testing::read_bytes(output);
  // The delimiter is read back from the file: it runs from just after the first << to the end of
  // that line. Both entries must then match it exactly.
  const std::string delimiter = text.substr(text.find("<<") + 2, text.find('\n') - text.find("<<") - 2);
  const std::string entry = "gate-status<<" + delimiter + "\nFAILED\n" + delimiter + "\n";
  EXPECT_EQ(text, entry + entry);
  // An output file that cannot be written does not stop the annotation.
  ScopedEnv unwritable("GITHUB_OUTPUT", dir.path().string());
  EXPECT_FALSE(fail_gate("still said").text.empty());
}

}  // namespace
}  // namespace quarvel
