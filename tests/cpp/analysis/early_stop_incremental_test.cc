// The incremental monitor against the literal one (early_stop_literal.h) on seeded random
// streams: every decision, message and piece of evidence identical, bit for bit, through each
// way of feeding (one trial with its decision, the action only, batches).

#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/early_stop_monitor.h"
#include "early_stop_literal.h"
#include "trial_builders.h"

namespace quarvel {
namespace {

using testing::LiteralMonitor;
using testing::numbered;

// Bitwise equality. +0 and -0 therefore count as different, while any two NaNs count as equal
// whatever their payload bits, because the monitors must agree bit for bit.
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Numbers print the way the monitors' messages print them, so a mismatch report shows both values
// in full.
std::string text_of(double x) { return format_js_number(x); }

// The first difference between two decisions, or "" when they are identical.
std::string difference(const EarlyStopDecision& a, const EarlyStopDecision& b) {
  // Each check yields "" on a match or a labelled "x vs y" text.
  auto num = [](const char* field, double x, double y) -> std::string {
    return same_double(x, y) ? "" : std::string(field) + ": " + text_of(x) + " vs " + text_of(y);
  };
  auto count = [](const char* field, std::uint64_t x, std::uint64_t y) -> std::string {
    return x == y ? "" : std::string(field) + ": " + std::to_string(x) + " vs " + std::to_string(y);
  };
  // One entry per compared field, most of them empty. Only the first non-empty entry is returned,
  // so the order of the pushes below decides which of several differences gets reported.
  std::vector<std::string> found;
  if (a.action != b.action) {
    found.push_back("action " + std::string(to_string(a.action)) + " vs " +
                    std::string(to_string(b.action)));
  }
  if (a.should_stop != b.should_stop) found.push_back("should_stop");
  if (a.message != b.message) found.push_back("message: " + a.message + " | " + b.message);
  if (a.reference != b.reference) found.push_back("reference");
  found.push_back(count("paired_tasks", a.paired_tasks, b.paired_tasks));
  found.push_back(count("candidate_tasks", a.candidate_tasks, b.candidate_tasks));
  found.push_back(count("candidate_trials", a.candidate_trials, b.candidate_trials));
  found.push_back(num("candidate_success_rate", a.candidate_success_rate, b.candidate_success_rate));
  found.push_back(num("candidate_cost_per_success_usd", a.candidate_cost_per_success_usd,
                      b.candidate_cost_per_success_usd));
  found.push_back(num("candidate_spend_usd", a.candidate_spend_usd, b.candidate_spend_usd));
  found.push_back(num("candidate_avg_cost_per_task_usd", a.candidate_avg_cost_per_task_usd,
                      b.candidate_avg_cost_per_task_usd));
  // Presence is compared first. Values are compared only when both sides hold one, so b is never
  // dereferenced while empty.
  if (a.estimated_savings_usd.has_value() != b.estimated_savings_usd.has_value()) {
    found.push_back("estimated_savings_usd presence");
  } else if (a.estimated_savings_usd) {
    found.push_back(num("estimated_savings_usd", *a.estimated_savings_usd, *b.estimated_savings_usd));
  }
  // Two lists of equal length compared entry by entry; of unequal length, only their count.
  auto each_pair = [&found](const char* list, const auto& xs, const auto& ys, auto compare) {
    // A size mismatch ends the list comparison, since indexing entry by entry would then leave
    // entries unpaired or run past the shorter list.
    if (xs.size() != ys.size()) {
      found.push_back(std::string(list) + " count");
      return;
    }
    for (std::size_t i = 0; i < xs.size(); ++i) compare(xs[i], ys[i]);
  };
  // Entries are compared by position, so the same tests in a different order count as a
  // difference.
  each_pair("threshold", a.thresholds, b.thresholds,
            [&](const ThresholdTest& x, const ThresholdTest& y) {
              if (x.kind != y.kind) found.push_back("threshold kind");
              found.push_back(num("limit", x.limit, y.limit));
              found.push_back(
                  num("tested_success_rate", x.tested_success_rate, y.tested_success_rate));
              found.push_back(num("bayes_factor", x.bayes_factor, y.bayes_factor));
              found.push_back(num("threshold", x.threshold, y.threshold));
            });
  each_pair("comparison", a.comparisons, b.comparisons,
            [&](const ReferenceComparison& x, const ReferenceComparison& y) {
              if (x.reference != y.reference) found.push_back("comparison reference");
              found.push_back(count("paired", x.paired_tasks, y.paired_tasks));
              found.push_back(num("cand rate", x.candidate_success_rate, y.candidate_success_rate));
              found.push_back(num("ref rate", x.reference_success_rate, y.reference_success_rate));
              found.push_back(num("ref avg cost", x.reference_avg_cost_per_task_usd,
                                  y.reference_avg_cost_per_task_usd));
              found.push_back(count("against", x.discordant_against, y.discordant_against));
              found.push_back(count("favor", x.discordant_favor, y.discordant_favor));
              found.push_back(num("worse", x.bayes_factor_worse, y.bayes_factor_worse));
              found.push_back(num("better", x.bayes_factor_better, y.bayes_factor_better));
              found.push_back(num("comparison threshold", x.threshold, y.threshold));
            });
  for (const std::string& f : found) {
    if (!f.empty()) return f;
  }
  return "";
}

// One random scenario: reference runs, options and a candidate stream, built so that the
// candidate often hovers near a threshold or a reference (where the stop rules cannot be
// settled by bounds and the factors must be computed).
struct Scenario {
  // Options not drawn below stay unset, so each optional rule is present in only some scenarios.
  EarlyStopOptions options;
  std::vector<EvalTrial> reference;
  std::vector<EvalTrial> stream;
};

Scenario make_scenario(std::uint64_t seed, std::size_t max_trials) {
  // One generator drives every draw. A seed reproduces a scenario only while the draws happen in
  // the same order; adding a draw shifts every later one.
  std::mt19937_64 random(seed);
  auto uniform = [&](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(random);
  };
  auto chance = [&](double p) { return uniform(0, 1) < p; };
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };

  Scenario s;
  const double candidate_rate = uniform(0.2, 0.95);
  // Log-uniform between 1e-4 and 0.5, so each order of magnitude of per-trial cost is about
  // equally likely.
  const double candidate_cost = std::exp(uniform(std::log(1e-4), std::log(0.5)));
  // 10 to 309 task ids.
  const std::uint64_t pool = 10 + pick(300);

  // 0 to 3 reference configs. With 0, only the threshold rules and the budget can stop the
  // candidate.
  const std::uint64_t configs = pick(4);
  for (std::uint64_t c = 0; c < configs; ++c) {
    const std::string id = numbered("ref-", static_cast<int>(c));
    // A reference rate runs from 0.4 below to 0.25 above the candidate's, clamped to [0, 1]. This
    // yields both worse and better verdicts.
    const double rate = std::clamp(candidate_rate + uniform(-0.4, 0.25), 0.0, 1.0);
    const double cost = candidate_cost * uniform(0.5, 1.5);
    // In about one config in ten, no trial carries a task id. The monitors drop such a config when
    // grouping, which can also leave a named baseline missing.
    const bool without_ids = chance(0.1);
    for (std::uint64_t task = 0; task < pool; ++task) {
      // About 15% of tasks are absent from a config, and each present task gets 1 to 3
      // repetitions. Some candidate tasks therefore have no pair, and reference tallies mix passes
      // and failures.
      if (chance(0.15)) continue;
      for (std::uint64_t rep = 0, reps = 1 + pick(3); rep < reps; ++rep) {
        EvalTrial t = testing::make_trial(id, chance(rate), cost * uniform(0.2, 1.8));
        if (!without_ids && !chance(0.03)) t.task_id = numbered("task-", static_cast<int>(task));
        s.reference.push_back(std::move(t));
      }
    }
  }

  EarlyStopOptions& o = s.options;
  if (chance(0.6)) {
    // Usually a rate near the candidate's. One time in ten it is an edge value: 0 or negative
    // gives a factor of 0, 1 or above gives an infinite factor once a trial fails, and NaN gives a
    // factor that never reaches the threshold.
    const double choices[] = {0.0, 1.0, 1.2, -0.1, std::nan("")};
    o.min_success_rate = chance(0.9) ? std::clamp(candidate_rate + uniform(-0.12, 0.08), 0.01, 0.99)
                                     : choices[pick(5)];
  }
  if (chance(0.5)) {
    // The candidate's expected cost per success. The limit is 0.6 to 1.4 times it, or otherwise 0
    // or -1.
    const double per_success = candidate_cost / candidate_rate;
    o.max_cost_per_success_usd = chance(0.9) ? per_success * uniform(0.6, 1.4) : (chance(0.5) ? 0.0 : -1.0);
  }
  // The budget can be negative, so the budget stop can fire on the very first trial.
  if (chance(0.3)) o.max_spend_usd = candidate_cost * uniform(-1, 3 * static_cast<double>(max_trials) / 4);
  // With no threshold and no reference config, creation fails. A min rate is forced here, but
  // configs lacking task ids can still make both monitors reject, and check_scenario checks that
  // they agree.
  if (!o.min_success_rate && !o.max_cost_per_success_usd && !o.max_spend_usd && configs == 0) {
    o.min_success_rate = candidate_rate;
  }
  if (chance(0.5)) {
    // The first six values are ordinary. 0, -1 and NaN appear one time in ten and make T = k /
    // alpha infinite, negative or NaN.
    const double alphas[] = {0.05, 0.01, 0.2, 0.5, 1.0, 5.0, 0.0, -1.0, std::nan("")};
    o.alpha = alphas[pick(chance(0.9) ? 6 : 9)];
  }
  // 0 to 29. When unset, the literal monitor uses 20.
  if (chance(0.7)) o.min_paired_tasks = pick(30);
  o.stop_when_better = chance(0.5);
  // 0 to 2·max_trials−1 tasks, so the remaining-task count in the savings estimate is sometimes
  // clamped to 0.
  if (chance(0.5)) o.total_tasks = pick(2 * max_trials);
  // Names one of the configs. When none is named, the literal monitor makes the only config the
  // baseline if there is exactly one.
  if (configs > 1 && chance(0.4)) o.baseline_config_id = numbered("ref-", static_cast<int>(pick(configs)));
  if (chance(0.3)) o.candidate_config_id = "cand";

  const std::size_t trials = 1 + pick(max_trials);
  const bool odd_costs = chance(0.15);
  for (std::size_t i = 0; i < trials; ++i) {
    // About one trial in ten belongs to the config "other". It changes no candidate statistic but
    // still returns a decision.
    EvalTrial t = testing::make_trial(chance(0.1) ? "other" : "cand", chance(candidate_rate),
                                      candidate_cost * uniform(0.1, 2.0));
    if (chance(0.05)) t.cost_usd = 0;
    if (odd_costs && chance(0.02)) {
      // Infinite, NaN, negative, huge and subnormal costs, in about 15% of scenarios, drive spend
      // and the cost statistics through NaN and infinity.
      const double odd[] = {std::numeric_limits<double>::infinity(), std::nan(""), -0.5, 1e300, 5e-324};
      t.cost_usd = odd[pick(5)];
    }
    // Ids reach a quarter beyond the reference pool, so some candidate tasks can never be paired.
    // A repeated id is stored only by its first trial.
    if (!chance(0.05)) t.task_id = numbered("task-", static_cast<int>(pick(pool + pool / 4)));
    // With no candidate id configured, the monitors adopt the first trial's config, so that trial
    // is forced to "cand" and never "other".
    if (i == 0 && !o.candidate_config_id) t.config_id = "cand";
    s.stream.push_back(std::move(t));
  }
  return s;
}

// Feeds `scenario` through the literal monitor and through the incremental one three ways;
// returns the final action, fails the test at the first difference.
EarlyStopAction check_scenario(const Scenario& scenario, std::uint64_t seed) {
  SCOPED_TRACE("seed " + std::to_string(seed));
  Result<LiteralMonitor> literal = LiteralMonitor::create(scenario.options, scenario.reference);
  Result<EarlyStopMonitor> full = create_early_stop_monitor(scenario.options, scenario.reference);
  // Both monitors must accept, or both reject, the same options and reference trials.
  EXPECT_EQ(literal.ok(), full.ok());
  if (!literal.ok() || !full.ok()) return EarlyStopAction::CONTINUE;
  // Copies are taken before any trial, so the three incremental monitors start from the same
  // state.
  EarlyStopMonitor actions = *full;
  EarlyStopMonitor batches = *full;
  EXPECT_EQ(difference(decide_early_stop(*full), literal->decide()), "");

  // A separate generator, so batch boundaries do not disturb the scenario's own draws.
  std::mt19937_64 random(seed ^ 0x5bd1e995u);
  // The first batch holds only trial 0. Each later batch holds 1 to 40 trials and ends at
  // batch_end.
  std::size_t batch_end = 0;
  std::size_t batch_start = 0;
  EarlyStopAction last = EarlyStopAction::CONTINUE;
  for (std::size_t i = 0; i < scenario.stream.size(); ++i) {
    const EvalTrial& trial = scenario.stream[i];
    // The literal decision is the expected value for all three ways of feeding.
    const EarlyStopDecision expected = literal->add(trial);
    const EarlyStopDecision got = add_monitor_trial(*full, trial);
    const std::string diff = difference(got, expected);
    if (!diff.empty()) {
      ADD_FAILURE() << "trial " << i << ": " << diff;
      return last;
    }
    const EarlyStopAction action = feed_monitor_trial(actions, trial);
    if (action != expected.action) {
      ADD_FAILURE() << "trial " << i << ": fed action " << to_string(action) << " vs "
                    << to_string(expected.action);
      return last;
    }
    // A batch is handed over only at its last trial. The decision after the batch is compared with
    // the literal decision at that trial, and trials after the final batch end are never fed to
    // `batches`.
    if (i == batch_end) {
      const std::span<const EvalTrial> batch(scenario.stream.data() + batch_start, i + 1 - batch_start);
      const std::string batch_diff = difference(add_monitor_trials(batches, batch), expected);
      if (!batch_diff.empty()) {
        ADD_FAILURE() << "batch ending at trial " << i << ": " << batch_diff;
        return last;
      }
      batch_start = i + 1;
      // Example: at i = 0 with random() % 40 == 6, the next batch is trials 1 to 7.
      batch_end = i + 1 + random() % 40;
    }
    // Updated only after every check on this trial has passed, so the returned action is the last
    // agreed one.
    last = expected.action;
  }
  // After the stream, the decisions built from state alone must still agree, including for the
  // monitor that was fed only through its actions.
  EXPECT_EQ(difference(decide_early_stop(*full), literal->decide()), "");
  EXPECT_EQ(difference(current_early_stop_decision(actions), current_early_stop_decision(*full)), "");
  return last;
}

TEST(EarlyStopIncremental, MatchesLiteralMonitorOnRandomStreams) {
  // Collects the final actions over all seeds. CONTINUE plus the six stop actions the literal
  // monitor can produce make the 7 expected below.
  std::set<EarlyStopAction> outcomes;
  // 80 seeds, each with a stream of up to 300 trials.
  for (std::uint64_t seed = 1; seed <= 80; ++seed) {
    const Scenario scenario = make_scenario(seed, 300);
    outcomes.insert(check_scenario(scenario, seed));
    // Stops at the first failing seed, so only its trace is reported.
    if (::testing::Test::HasFailure()) return;
  }
  // The scenarios are meant to end in stops of every kind, not only run on.
  EXPECT_EQ(outcomes.size(), 7u);
}

// Long runs near the minimum success rate: most trials settle the rule by the bound, and the
// stretches where the evidence is close to the threshold need the factor itself.
TEST(EarlyStopIncremental, MatchesLiteralMonitorNearTheThresholdOverLongRuns) {
  for (std::uint64_t seed : {101u, 102u, 103u}) {
    Scenario s;
    std::mt19937_64 random(seed);
    // A true rate of 0.67 against a 0.7 minimum, with no reference configs. Only the min success
    // rate rule can fire, and its evidence builds slowly over 3000 trials.
    s.options.min_success_rate = 0.7;
    s.options.min_paired_tasks = 10;
    for (int i = 0; i < 3000; ++i) {
      const bool passed = std::uniform_real_distribution<double>(0, 1)(random) < 0.67;
      s.stream.push_back(testing::make_trial("cand", passed, 0.01));
    }
    // The returned action is not needed here. After a stop, both monitors latch and repeat it for
    // later trials.
    check_scenario(s, seed);
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
}  // namespace quarvel
