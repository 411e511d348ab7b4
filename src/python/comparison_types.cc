// The paired comparison classes and compare_paired. Roughly, in Python:
//
//   @final
//   class Interval:                 # estimate, lower, upper
//   @final
//   class ArmSummary:               # success_rate, cost_per_success_usd, avg_cost_per_task_usd
//   @final
//   class PairedComparisonResult:   # counts, both arms, both intervals, verdicts, reasons
//
//   def compare_paired(candidate_trials, baseline_trials, accuracy_margin=None,
//                      cost_margin=None, min_paired_tasks=None, confidence=None,
//                      bootstrap_samples=None, seed=None) -> PairedComparisonResult
//
// The classes are read-only, without constructor or equality, and hold the core records. The
// same inputs and seed always give the same result. The comparison runs with the interpreter
// lock released (released_lock.h), and a Ctrl-C ends its bootstrap with KeyboardInterrupt.
#include "python/comparison_types.h"

#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/paired.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/released_lock.h"
#include "python/repr_text.h"
#include "python/trial_convert.h"

namespace quarvel::py {

namespace {

// ---- Interval ----

constexpr FieldDef<Interval> kIntervalFields[] = {
    read_only<&Interval::estimate>("estimate"),
    read_only<&Interval::lower>("lower"),
    read_only<&Interval::upper>("upper"),
};

constexpr ClassDef<Interval> kIntervalClass{
    .name = "quarvel.Interval",
    .doc = "An uncertainty interval (estimate, lower, upper) from bootstrapping.",
    .fields = kIntervalFields,
    .repr = repr<"Interval(estimate={}, lower={}, upper={})", fixed<&Interval::estimate, 4>,
                 fixed<&Interval::lower, 4>, fixed<&Interval::upper, 4>>,
};

// ---- ArmSummary ----

constexpr FieldDef<ArmSummary> kArmFields[] = {
    read_only<&ArmSummary::success_rate>("success_rate"),
    read_only<&ArmSummary::cost_per_success_usd>("cost_per_success_usd"),
    read_only<&ArmSummary::avg_cost_per_task_usd>("avg_cost_per_task_usd"),
};

constexpr ClassDef<ArmSummary> kArmClass{
    .name = "quarvel.ArmSummary",
    .doc = "Success rate and cost summary for one evaluation arm on paired tasks.",
    .fields = kArmFields,
    .repr = repr<"ArmSummary(success_rate={}, cost_per_success_usd={}, "
                 "avg_cost_per_task_usd={})",
                 fixed<&ArmSummary::success_rate, 4>, fixed<&ArmSummary::cost_per_success_usd, 4>,
                 fixed<&ArmSummary::avg_cost_per_task_usd, 4>>,
};

// ---- PairedComparisonResult ----

void accuracy_delta_estimate(std::string& out, const PairedComparisonResult& result) {
  append_fixed_number(out, result.accuracy_delta.estimate, 4);
}

void cost_ratio_estimate(std::string& out, const PairedComparisonResult& result) {
  append_fixed_number(out, result.cost_per_success_ratio.estimate, 2);
}

// The options the comparison ran with are not shown.
constexpr FieldDef<PairedComparisonResult> kPairedFields[] = {
    read_only<&PairedComparisonResult::paired_tasks>("paired_tasks"),
    read_only<&PairedComparisonResult::unpaired_candidate_tasks>("unpaired_candidate_tasks"),
    read_only<&PairedComparisonResult::unpaired_baseline_tasks>("unpaired_baseline_tasks"),
    read_only<&PairedComparisonResult::trials_without_task_id>("trials_without_task_id"),
    read_only<&PairedComparisonResult::candidate>("candidate"),
    read_only<&PairedComparisonResult::baseline>("baseline"),
    read_only<&PairedComparisonResult::accuracy_delta>("accuracy_delta"),
    read_only<&PairedComparisonResult::cost_per_success_ratio>("cost_per_success_ratio"),
    read_only<&PairedComparisonResult::accuracy_verdict>("accuracy_verdict"),
    read_only<&PairedComparisonResult::cost_verdict>("cost_verdict"),
    read_only<&PairedComparisonResult::verdict>("verdict"),
    read_only<&PairedComparisonResult::reasons>("reasons"),
};

constexpr ClassDef<PairedComparisonResult> kPairedClass{
    .name = "quarvel.PairedComparisonResult",
    .doc = "Result of a paired candidate-vs-baseline comparison.",
    .fields = kPairedFields,
    .repr = repr<"PairedComparisonResult(paired_tasks={}, verdict={}, accuracy_delta={}, "
                 "cost_ratio={})",
                 &PairedComparisonResult::paired_tasks, &PairedComparisonResult::verdict,
                 &accuracy_delta_estimate, &cost_ratio_estimate>,
};

// ---- compare_paired ----

// The seed: an unsigned int below 2^32. Past 32 bits is an OverflowError of its own.
bool convert_seed(PyObject* object, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!convert_arg(object, wide, "seed")) return false;
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    set_error(PyExc_OverflowError, "number too large to fit in target type");
    return false;
  }
  out = static_cast<std::uint32_t>(wide);
  return true;
}

// An option left out or None keeps the default already in `out`.
template <class T>
bool convert_option(PyObject* object, T& out, const char* name) {
  return is_absent(object) || convert_arg(object, out, name);
}

// Values that no interval or verdict can be read from: a NaN margin passes or fails every test
// alike, a negative one calls a candidate no different from its baseline worse, an infinite one
// lets any regression pass; and a confidence outside (0, 1) gives no interval (a lower bound
// above the upper, or one point).
bool check_options(const PairedComparisonOptions& options) {
  return check_margin(options.accuracy_margin, "accuracy_margin") &&
         check_margin(options.cost_margin, "cost_margin") &&
         check_between_0_and_1(options.confidence, "confidence");
}

// The core comparison. Resample counts are passed as given, so a count too large to allocate
// its interval buffers is the same MemoryError whether the allocator refuses it or the count is
// past what a vector can hold at all.
Result<PairedComparisonResult> run_comparison(const std::vector<EvalTrial>& candidate,
                                              const std::vector<EvalTrial>& baseline,
                                              const PairedComparisonOptions& options) {
  try {
    return compare_paired(candidate, baseline, options);
  } catch (const std::length_error&) {
    throw std::bad_alloc();
  }
}

PyObject* compare_paired_body(PyObject*, std::span<PyObject* const> arguments) {
  PairedComparisonOptions options;  // the defaults
  if (!convert_option(arguments[2], options.accuracy_margin, "accuracy_margin") ||
      !convert_option(arguments[3], options.cost_margin, "cost_margin") ||
      !convert_option(arguments[4], options.min_paired_tasks, "min_paired_tasks") ||
      !convert_option(arguments[5], options.confidence, "confidence") ||
      !convert_option(arguments[6], options.bootstrap_samples, "bootstrap_samples") ||
      (!is_absent(arguments[7]) && !convert_seed(arguments[7], options.seed))) {
    return nullptr;
  }
  if (!check_options(options)) return nullptr;
  std::optional<std::vector<EvalTrial>> candidate = extract_trials(arguments[0]);
  if (!candidate) return nullptr;
  std::optional<std::vector<EvalTrial>> baseline = extract_trials(arguments[1]);
  if (!baseline) return nullptr;
  // The bootstrap runs with the lock released, and gives up on a Ctrl-C.
  Interruptible<Result<PairedComparisonResult>> run = run_released(
      [&](ReleasedLock&) { return run_comparison(*candidate, *baseline, options); });
  Result<PairedComparisonResult>& result = run.value;
  if (!settle_interrupt(run, /*cut=*/!result.ok())) return nullptr;
  if (!result.ok()) return set_error(PyExc_ValueError, result.error().message);
  return make_instance(paired_comparison_result_type(), std::move(result).value());
}

constexpr CallableDef kComparePaired{
    .name = "compare_paired",
    .signature = "(candidate_trials, baseline_trials, accuracy_margin=None, cost_margin=None, "
                 "min_paired_tasks=None, confidence=None, bootstrap_samples=None, seed=None)",
    .doc = "Compares a candidate configuration against a baseline on paired tasks.",
    .body = &compare_paired_body,
};

}  // namespace

PyTypeObject* interval_type() { return class_type<kIntervalClass>(); }

PyTypeObject* arm_summary_type() { return class_type<kArmClass>(); }

PyTypeObject* paired_comparison_result_type() { return class_type<kPairedClass>(); }

std::span<PyMethodDef> comparison_functions() { return function_table<kComparePaired>(); }

}  // namespace quarvel::py
