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
// The classes are read-only, without constructor or equality. The same inputs and seed always
// give the same result.
#include "python/comparison_types.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "analysis/paired.h"
#include "python/accessors.h"
#include "python/args.h"
#include "python/class_builder.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/py_ref.h"
#include "python/repr_count.h"
#include "python/repr_text.h"
#include "python/trial_convert.h"

namespace quarvel::py {

namespace {

// The overloads below join these rather than hide them.
using py::convert;
using py::to_python;

struct IntervalValue {
  double estimate = 0;
  double lower = 0;
  double upper = 0;
};

struct ArmValue {
  double success_rate = 0;
  double cost_per_success_usd = 0;
  double avg_cost_per_task_usd = 0;
};

// The core result without the options it ran with; verdicts as their names.
struct PairedValue {
  std::uint64_t paired_tasks = 0;
  std::uint64_t unpaired_candidate_tasks = 0;
  std::uint64_t unpaired_baseline_tasks = 0;
  std::uint64_t trials_without_task_id = 0;
  ArmValue candidate;
  ArmValue baseline;
  IntervalValue accuracy_delta;
  IntervalValue cost_per_success_ratio;
  std::string accuracy_verdict;
  std::string cost_verdict;
  std::string verdict;
  std::vector<std::string> reasons;
};

// The value kinds of these records, found by the conversions of convert.h through ADL (the
// records and these overloads share the unnamed namespace).
PyObject* to_python(IntervalValue value);
PyObject* to_python(ArmValue value);


IntervalValue interval_value(const Interval& interval) {
  return {interval.estimate, interval.lower, interval.upper};
}

ArmValue arm_value(const ArmSummary& arm) {
  return {arm.success_rate, arm.cost_per_success_usd, arm.avg_cost_per_task_usd};
}

PairedValue paired_value(const PairedComparisonResult& r) {
  PairedValue v;
  v.paired_tasks = r.paired_tasks;
  v.unpaired_candidate_tasks = r.unpaired_candidate_tasks;
  v.unpaired_baseline_tasks = r.unpaired_baseline_tasks;
  v.trials_without_task_id = r.trials_without_task_id;
  v.candidate = arm_value(r.candidate);
  v.baseline = arm_value(r.baseline);
  v.accuracy_delta = interval_value(r.accuracy_delta);
  v.cost_per_success_ratio = interval_value(r.cost_per_success_ratio);
  v.accuracy_verdict = std::string(to_string(r.accuracy_verdict));
  v.cost_verdict = std::string(to_string(r.cost_verdict));
  v.verdict = std::string(to_string(r.verdict));
  v.reasons = r.reasons;
  return v;
}

// ---- Interval ----

PyObject* interval_repr(PyObject* self) {
  return repr_of<IntervalValue>(self, "Interval(", [](std::string& out, const IntervalValue& v) {
    out += "estimate=";
    append_fixed_number(out, v.estimate, 4);
    out += ", lower=";
    append_fixed_number(out, v.lower, 4);
    out += ", upper=";
    append_fixed_number(out, v.upper, 4);
  });
}

PyGetSetDef kIntervalAttributes[] = {
    read_only_attribute<&IntervalValue::estimate>("estimate"),
    read_only_attribute<&IntervalValue::lower>("lower"),
    read_only_attribute<&IntervalValue::upper>("upper"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kIntervalClass{
    .name = "quarvel.Interval",
    .doc = "An uncertainty interval (estimate, lower, upper) from bootstrapping.",
    .basicsize = static_cast<int>(sizeof(Box<IntervalValue>)),
    .dealloc = &dealloc_box<IntervalValue>,
    .construct = nullptr,
    .getset = kIntervalAttributes,
    .repr = &interval_repr,
};

// ---- ArmSummary ----

PyObject* arm_repr(PyObject* self) {
  return repr_of<ArmValue>(self, "ArmSummary(", [](std::string& out, const ArmValue& v) {
    out += "success_rate=";
    append_fixed_number(out, v.success_rate, 4);
    out += ", cost_per_success_usd=";
    append_fixed_number(out, v.cost_per_success_usd, 4);
    out += ", avg_cost_per_task_usd=";
    append_fixed_number(out, v.avg_cost_per_task_usd, 4);
  });
}

PyGetSetDef kArmAttributes[] = {
    read_only_attribute<&ArmValue::success_rate>("success_rate"),
    read_only_attribute<&ArmValue::cost_per_success_usd>("cost_per_success_usd"),
    read_only_attribute<&ArmValue::avg_cost_per_task_usd>("avg_cost_per_task_usd"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kArmClass{
    .name = "quarvel.ArmSummary",
    .doc = "Success rate and cost summary for one evaluation arm on paired tasks.",
    .basicsize = static_cast<int>(sizeof(Box<ArmValue>)),
    .dealloc = &dealloc_box<ArmValue>,
    .construct = nullptr,
    .getset = kArmAttributes,
    .repr = &arm_repr,
};

// ---- PairedComparisonResult ----

PyObject* paired_repr(PyObject* self) {
  return repr_of<PairedValue>(
      self, "PairedComparisonResult(", [](std::string& out, const PairedValue& v) {
        out += "paired_tasks=";
        append_count(out, v.paired_tasks);
        out += ", verdict=";
        append_quoted_text(out, v.verdict);
        out += ", accuracy_delta=";
        append_fixed_number(out, v.accuracy_delta.estimate, 4);
        out += ", cost_ratio=";
        append_fixed_number(out, v.cost_per_success_ratio.estimate, 2);
      });
}

PyGetSetDef kPairedAttributes[] = {
    read_only_attribute<&PairedValue::paired_tasks>("paired_tasks"),
    read_only_attribute<&PairedValue::unpaired_candidate_tasks>("unpaired_candidate_tasks"),
    read_only_attribute<&PairedValue::unpaired_baseline_tasks>("unpaired_baseline_tasks"),
    read_only_attribute<&PairedValue::trials_without_task_id>("trials_without_task_id"),
    read_only_attribute<&PairedValue::candidate>("candidate"),
    read_only_attribute<&PairedValue::baseline>("baseline"),
    read_only_attribute<&PairedValue::accuracy_delta>("accuracy_delta"),
    read_only_attribute<&PairedValue::cost_per_success_ratio>("cost_per_success_ratio"),
    read_only_attribute<&PairedValue::accuracy_verdict>("accuracy_verdict"),
    read_only_attribute<&PairedValue::cost_verdict>("cost_verdict"),
    read_only_attribute<&PairedValue::verdict>("verdict"),
    read_only_attribute<&PairedValue::reasons>("reasons"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kPairedClass{
    .name = "quarvel.PairedComparisonResult",
    .doc = "Result of a paired candidate-vs-baseline comparison.",
    .basicsize = static_cast<int>(sizeof(Box<PairedValue>)),
    .dealloc = &dealloc_box<PairedValue>,
    .construct = nullptr,
    .getset = kPairedAttributes,
    .repr = &paired_repr,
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

constexpr const char* kCompareParameters[] = {
    "candidate_trials", "baseline_trials", "accuracy_margin",   "cost_margin",
    "min_paired_tasks", "confidence",      "bootstrap_samples", "seed",
};
constexpr Signature kCompareSignature{"compare_paired()", kCompareParameters, 2};

PyObject* to_python(IntervalValue value) {
  return make_instance(interval_type(), std::move(value));
}

PyObject* to_python(ArmValue value) { return make_instance(arm_summary_type(), std::move(value)); }

}  // namespace

PyTypeObject* interval_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kIntervalClass);
}

PyTypeObject* arm_summary_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kArmClass);
}

PyTypeObject* paired_comparison_result_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kPairedClass);
}

PyObject* compare_paired_function(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  return guard("compare_paired", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kCompareParameters)> bound{};
    if (!bind_fastcall(kCompareSignature, args, nargs, kwnames, bound)) return nullptr;
    PairedComparisonOptions options;  // the defaults
    if (!convert_option(bound[2], options.accuracy_margin, "accuracy_margin") ||
        !convert_option(bound[3], options.cost_margin, "cost_margin") ||
        !convert_option(bound[4], options.min_paired_tasks, "min_paired_tasks") ||
        !convert_option(bound[5], options.confidence, "confidence") ||
        !convert_option(bound[6], options.bootstrap_samples, "bootstrap_samples") ||
        (!is_absent(bound[7]) && !convert_seed(bound[7], options.seed))) {
      return nullptr;
    }
    std::optional<std::vector<EvalTrial>> candidate = extract_trials(bound[0]);
    if (!candidate) return nullptr;
    std::optional<std::vector<EvalTrial>> baseline = extract_trials(bound[1]);
    if (!baseline) return nullptr;
    Result<PairedComparisonResult> result = run_comparison(*candidate, *baseline, options);
    if (!result.ok()) return set_error(PyExc_ValueError, result.error().message);
    return make_instance(paired_comparison_result_type(), paired_value(*result));
  });
}

}  // namespace quarvel::py
