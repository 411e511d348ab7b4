// The paired comparison of a candidate run with a baseline run on the tasks both ran.
//
//   PairedComparisonOptions options;            // defaults: 95%, 2pp, +10%, 2000 resamples
//   Result<PairedComparisonResult> r = compare_paired(candidate, baseline, options);
//   if (r.ok() && r->verdict == Verdict::WORSE) ...
//
// Tasks are reduced to a pass rate and a mean cost per side; seeded bootstrap percentile
// intervals go around the success-rate difference and the cost-per-success ratio. The result
// is the same, bit for bit, for the same inputs and seed. Selection of one configuration's
// trials and the terminal printout are in analysis/paired_report.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "trials/trial.h"

namespace quarvel {

struct PairedComparisonOptions {
  double confidence = 0.95;        // two-sided interval level
  double accuracy_margin = 0.02;   // non-inferiority margin on the success-rate difference
  double cost_margin = 0.1;        // non-inferiority margin on the cost ratio (+10%)
  std::uint64_t bootstrap_samples = 2000;
  std::uint64_t min_paired_tasks = 20;  // fewer paired tasks: every verdict INCONCLUSIVE
  std::uint32_t seed = 1337;
};

enum class Verdict { BETTER, NON_INFERIOR, WORSE, INCONCLUSIVE };

std::string_view to_string(Verdict value);
std::optional<Verdict> parse_verdict(std::string_view text);

struct TaskTally {
  std::uint64_t trials = 0;
  std::uint64_t passed = 0;
  double cost_sum = 0;
};

struct TaskGrouping {
  std::vector<std::pair<std::string, TaskTally>> tasks;  // first-appearance order
  std::uint64_t trials_without_task_id = 0;              // task_id absent or empty
};

struct ArmSummary {
  double success_rate = 0;
  double cost_per_success_usd = 0;
  double avg_cost_per_task_usd = 0;
};

// An arm has no cost when the cost of its paired tasks is not a number (a trial's cost, or a
// rate it was repriced with, was not one). A candidate without a cost fails the cost side of the
// comparison, as it cannot be shown to cost no more than the baseline; against a baseline
// without a cost the change in cost cannot be judged. Either way the cost ratio is not a number.
bool has_no_cost(const ArmSummary& arm);

// The reason a candidate without a cost fails: "{subject} has no cost per successful task (its
// cost is not a number), so it cannot be shown to cost no more than the baseline."
// compare_paired gives it with the subject kUnnamedCandidate; a gate names the configuration.
std::string no_cost_comparison_text(std::string_view subject);
inline constexpr std::string_view kUnnamedCandidate = "The candidate";

struct Interval {
  double estimate = 0;
  double lower = 0;
  double upper = 0;
};

struct PairedComparisonResult {
  std::vector<std::string> reasons;
  std::uint64_t paired_tasks = 0;
  std::uint64_t unpaired_candidate_tasks = 0;
  std::uint64_t unpaired_baseline_tasks = 0;
  std::uint64_t trials_without_task_id = 0;  // both sides
  ArmSummary candidate;
  ArmSummary baseline;
  Interval accuracy_delta;          // candidate minus baseline success rate, as fractions
  Interval cost_per_success_ratio;  // candidate over baseline cost per success
  PairedComparisonOptions options;
  Verdict accuracy_verdict = Verdict::INCONCLUSIVE;
  Verdict cost_verdict = Verdict::INCONCLUSIVE;
  Verdict verdict = Verdict::INCONCLUSIVE;
};

// Fails when either side has no trial with a non-empty task_id, when tasks are paired but
// `bootstrap_samples` is 0 (no interval could be read), and when the calling thread's command is
// interrupted during the bootstrap (common/interrupt.h).
Result<PairedComparisonResult> compare_paired(const std::vector<EvalTrial>& candidate,
                                              const std::vector<EvalTrial>& baseline,
                                              const PairedComparisonOptions& options);

TaskGrouping group_trials_by_task(const std::vector<EvalTrial>& trials);

// The verdict rules, from the intervals and margins.
Verdict accuracy_verdict_for(const Interval& accuracy_delta, double accuracy_margin);
Verdict cost_verdict_for(const Interval& cost_per_success_ratio, double cost_margin);
Verdict overall_verdict_for(Verdict accuracy, Verdict cost);

// The bootstrap's generator (mulberry32): a value the caller seeds.
class Mulberry32 {
 public:
  explicit Mulberry32(std::uint32_t seed) : state_(seed) {}
  std::uint32_t next_u32();
  double next_unit() { return next_u32() * 0x1p-32; }  // in [0, 1)

 private:
  std::uint32_t state_;
};

}  // namespace quarvel
