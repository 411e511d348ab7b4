// ParetoOptimizer and ParetoAnalysisOptions. Roughly, in Python:
//
//   @final
//   class ParetoAnalysisOptions:   # six settable values
//       min_success_rate: float = 0.8; max_cost_per_task_usd = None; max_p95_duration_ms = None
//       enable_3d_optimization = False; use_statistical_confidence = False; min_sample_size = None
//
//   @final
//   class ParetoOptimizer:
//       def __init__(self, trials=None): self._trials = [copy(t) for t in trials or []]
//       trials: list[EvalTrial]                     # read-only; new copies on every read
//       def add_trial(self, trial): ...; return self
//       def add_trials(self, trials): ...; return self
//       def clear(self): ...
//       def compute(self, options=None, min_success_rate=None) -> ParetoResult
//       def analyze_steps(self, options=None) -> StepAnalysisResult
//
// The optimizer takes EvalTrial objects only (no trial dicts). compute stores an explicitly
// given min_success_rate in the options object passed with it.
#include "python/pareto_types.h"

#include <cstdint>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/step_analysis.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/instance_list.h"
#include "python/pareto_result_types.h"
#include "python/step_types.h"
#include "python/trial_types.h"
#include "python/trial_values.h"

namespace quarvel::py {
namespace {

// ---- ParetoAnalysisOptions ----

constexpr double kDefaultMinSuccessRate = 0.8;

struct OptionsValue {
  double min_success_rate = kDefaultMinSuccessRate;
  std::optional<double> max_cost_per_task_usd;
  std::optional<double> max_p95_duration_ms;
  bool enable_3d_optimization = false;
  bool use_statistical_confidence = false;
  std::optional<std::uint64_t> min_sample_size;
};

// The core options of an options object: all six values, the minimum success rate present.
ParetoAnalysisOptions core_options(const OptionsValue& value) {
  return ParetoAnalysisOptions{
      .min_success_rate = value.min_success_rate,
      .max_cost_per_task_usd = value.max_cost_per_task_usd,
      .max_p95_duration_ms = value.max_p95_duration_ms,
      .enable_3d_optimization = value.enable_3d_optimization,
      .use_statistical_confidence = value.use_statistical_confidence,
      .min_sample_size = value.min_sample_size,
  };
}

// The rate and the two switches have defaults but no "no value": None is refused. NaN is refused
// in the rate and the ceilings, where every comparison with it fails: a NaN ceiling holds
// nothing back, and a NaN minimum leaves the sweet spot to the dearest configuration.
constexpr FieldDef<OptionsValue> kOptionsFields[] = {
    settable<&OptionsValue::min_success_rate, &check_not_nan>("min_success_rate"),
    settable<&OptionsValue::max_cost_per_task_usd, &check_not_nan>("max_cost_per_task_usd"),
    settable<&OptionsValue::max_p95_duration_ms, &check_not_nan>("max_p95_duration_ms"),
    settable<&OptionsValue::enable_3d_optimization>("enable_3d_optimization"),
    settable<&OptionsValue::use_statistical_confidence>("use_statistical_confidence"),
    settable<&OptionsValue::min_sample_size>("min_sample_size"),
};

constexpr ClassDef<OptionsValue> kOptionsClass{
    .name = "quarvel.ParetoAnalysisOptions",
    .doc = "Options for `ParetoOptimizer.compute`.",
    .signature = "(min_success_rate=0.8, max_cost_per_task_usd=None, max_p95_duration_ms=None, "
                 "enable_3d_optimization=False, use_statistical_confidence=False, "
                 "min_sample_size=None)",
    .fields = kOptionsFields,
};

// The options argument of compute and analyze_steps: nullptr when absent or None, else the
// options object's box. A foreign object is TypeError "argument 'options': ..." (`failed`).
Box<OptionsValue>* options_box(PyObject* argument, bool& failed) {
  failed = false;
  if (is_absent(argument)) return nullptr;
  PyTypeObject* type = pareto_analysis_options_type();
  if (type == nullptr || !is_instance(argument, type)) {
    if (type != nullptr) {
      set_cannot_convert(argument, "ParetoAnalysisOptions");
      prefix_type_error("options");
    }
    failed = true;
    return nullptr;
  }
  return box_of<OptionsValue>(argument);
}

// ---- ParetoOptimizer ----

struct OptimizerValue {
  std::vector<TrialValue> trials;
};

Box<OptimizerValue>* optimizer_box(PyObject* self) { return box_of<OptimizerValue>(self); }

// The kind "list of EvalTrial instances", with the "argument 'trials': " prefix.
bool convert_trial_list(PyObject* object, std::vector<TrialValue>& out) {
  if (copy_instance_list(object, eval_trial_type(), "EvalTrial", out)) return true;
  prefix_type_error("trials");
  return false;
}

std::vector<EvalTrial> stored_records(const OptimizerValue& value) {
  std::vector<EvalTrial> records;
  records.reserve(value.trials.size());
  for (const TrialValue& trial : value.trials) records.push_back(to_record(trial));
  return records;
}

// The constructor's trials: None or left out is no trials.
bool trials_argument(PyObject* object, OptimizerValue& value, const char*) {
  return is_absent(object) || convert_trial_list(object, value.trials);
}

// add_trial and add_trials copy their argument before they hold the optimizer: Python code run
// meanwhile (the sequence's iteration) may read or change this optimizer, or let another thread
// do so, and must find it free.
PyObject* optimizer_add_trial(PyObject* self, std::span<PyObject* const> arguments) {
  TrialValue trial;
  if (!copy_argument(arguments[0], eval_trial_type(), "EvalTrial", trial, "trial")) return nullptr;
  Box<OptimizerValue>* box = optimizer_box(self);
  ExclusiveHold hold(box->hold);
  if (!hold) return nullptr;
  box->value.trials.push_back(std::move(trial));
  return Py_NewRef(self);
}

PyObject* optimizer_add_trials(PyObject* self, std::span<PyObject* const> arguments) {
  std::vector<TrialValue> trials;
  if (!convert_trial_list(arguments[0], trials)) return nullptr;
  Box<OptimizerValue>* box = optimizer_box(self);
  ExclusiveHold hold(box->hold);
  if (!hold) return nullptr;
  std::vector<TrialValue>& stored = box->value.trials;
  stored.insert(stored.end(), std::make_move_iterator(trials.begin()),
                std::make_move_iterator(trials.end()));
  return Py_NewRef(self);
}

PyObject* optimizer_clear(PyObject* self, std::span<PyObject* const>) {
  Box<OptimizerValue>* box = optimizer_box(self);
  ExclusiveHold hold(box->hold);
  if (!hold) return nullptr;
  std::vector<TrialValue>().swap(box->value.trials);
  Py_RETURN_NONE;
}

// compute and analyze_steps convert their arguments before they hold anything, and make the
// result into Python objects once every hold is released: Python code (a rate's __float__, a
// collection while objects are made) must find the optimizer and the options object free.
PyObject* optimizer_compute(PyObject* self, std::span<PyObject* const> arguments) {
  bool failed = false;
  Box<OptionsValue>* options = options_box(arguments[0], failed);
  if (failed) return nullptr;
  std::optional<double> given_rate;
  if (!convert_arg(arguments[1], given_rate, "min_success_rate") ||
      !check_not_nan(given_rate, "min_success_rate")) {
    return nullptr;
  }

  ParetoAnalysisOptions core{.min_success_rate = given_rate.value_or(kDefaultMinSuccessRate)};
  if (options != nullptr) {
    ExclusiveHold options_hold(options->hold);  // only while the rate is stored, the values copied
    if (!options_hold) return nullptr;
    if (given_rate) options->value.min_success_rate = *given_rate;  // outlives the call
    core = core_options(options->value);
  }
  std::optional<ParetoResult> result =
      under_hold(optimizer_box(self), [&](const OptimizerValue& optimizer) {
        return compute_frontier_analysis(stored_records(optimizer), core);
      });
  if (!result) return nullptr;
  return pareto_result_to_python(*result);
}

PyObject* optimizer_analyze_steps(PyObject* self, std::span<PyObject* const> arguments) {
  bool failed = false;
  Box<OptionsValue>* options = options_box(arguments[0], failed);
  if (failed) return nullptr;
  // Without an options object every value is absent or false; the core then uses its
  // default minimum success rate.
  ParetoAnalysisOptions core;
  if (options != nullptr) {
    ExclusiveHold options_hold(options->hold);  // only while the values are copied
    if (!options_hold) return nullptr;
    core = core_options(options->value);
  }
  std::optional<StepAnalysisResult> result =
      under_hold(optimizer_box(self), [&](const OptimizerValue& optimizer) {
        return compute_step_analysis(stored_records(optimizer), core);
      });
  if (!result) return nullptr;
  return step_analysis_to_python(std::move(*result));
}

constexpr CallableDef kAddTrial{
    .name = "ParetoOptimizer.add_trial",
    .signature = "($self, trial)",
    .body = &optimizer_add_trial,
};

constexpr CallableDef kAddTrials{
    .name = "ParetoOptimizer.add_trials",
    .signature = "($self, trials)",
    .body = &optimizer_add_trials,
};

constexpr CallableDef kClear{
    .name = "ParetoOptimizer.clear",
    .signature = "($self)",
    .body = &optimizer_clear,
};

constexpr CallableDef kCompute{
    .name = "ParetoOptimizer.compute",
    .signature = "($self, options=None, min_success_rate=None)",
    .doc = "Computes the frontier.",
    .body = &optimizer_compute,
};

constexpr CallableDef kAnalyzeSteps{
    .name = "ParetoOptimizer.analyze_steps",
    .signature = "($self, options=None)",
    .doc = "Computes multi-model step-level Pareto frontiers, failure attribution, and compound "
           "routing.",
    .body = &optimizer_analyze_steps,
};

constexpr FieldDef<OptimizerValue> kOptimizerFields[] = {
    read_only<&OptimizerValue::trials>("trials").with_argument(&trials_argument),
};

constexpr ClassDef<OptimizerValue> kOptimizerClass{
    .name = "quarvel.ParetoOptimizer",
    .doc = "Computes the Pareto frontier of cost per successful task against success rate.",
    .signature = "(trials=None)",
    .fields = kOptimizerFields,
    .methods = method_table<kAddTrial, kAddTrials, kClear, kCompute, kAnalyzeSteps>,
};

}  // namespace

PyTypeObject* pareto_analysis_options_type() { return class_type<kOptionsClass>(); }

PyTypeObject* pareto_optimizer_type() { return class_type<kOptimizerClass>(); }

bool copy_analysis_options(PyObject* object, std::optional<ParetoAnalysisOptions>& out) {
  if (is_absent(object)) {
    out.reset();
    return true;
  }
  OptionsValue value;
  if (!copy_argument(object, pareto_analysis_options_type(), "ParetoAnalysisOptions", value,
                     "options")) {
    return false;
  }
  out = core_options(value);
  return true;
}

}  // namespace quarvel::py
