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

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/step_analysis.h"
#include "python/accessors.h"
#include "python/args.h"
#include "python/class_builder.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/instance_list.h"
#include "python/pareto_result_types.h"
#include "python/py_ref.h"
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

constexpr const char* kOptionsParameters[] = {
    "min_success_rate",       "max_cost_per_task_usd",      "max_p95_duration_ms",
    "enable_3d_optimization", "use_statistical_confidence", "min_sample_size",
};
constexpr Signature kOptionsSignature{"ParetoAnalysisOptions.__new__()", kOptionsParameters, 0};

PyObject* options_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard("ParetoAnalysisOptions.__new__", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kOptionsParameters)> bound{};
    if (!bind_tuple(kOptionsSignature, args, kwargs, bound)) return nullptr;
    OptionsValue value;
    // The rate and the two switches have defaults but no "no value": None is refused.
    if ((bound[0] != nullptr && !convert_arg(bound[0], value.min_success_rate, "min_success_rate")) ||
        !convert_arg(bound[1], value.max_cost_per_task_usd, "max_cost_per_task_usd") ||
        !convert_arg(bound[2], value.max_p95_duration_ms, "max_p95_duration_ms") ||
        (bound[3] != nullptr &&
         !convert_arg(bound[3], value.enable_3d_optimization, "enable_3d_optimization")) ||
        (bound[4] != nullptr &&
         !convert_arg(bound[4], value.use_statistical_confidence, "use_statistical_confidence")) ||
        !convert_arg(bound[5], value.min_sample_size, "min_sample_size")) {
      return nullptr;
    }
    return make_instance(type, std::move(value));
  });
}

PyGetSetDef kOptionsAttributes[] = {
    attribute<&OptionsValue::min_success_rate>("min_success_rate"),
    attribute<&OptionsValue::max_cost_per_task_usd>("max_cost_per_task_usd"),
    attribute<&OptionsValue::max_p95_duration_ms>("max_p95_duration_ms"),
    attribute<&OptionsValue::enable_3d_optimization>("enable_3d_optimization"),
    attribute<&OptionsValue::use_statistical_confidence>("use_statistical_confidence"),
    attribute<&OptionsValue::min_sample_size>("min_sample_size"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kOptionsClass{
    .name = "quarvel.ParetoAnalysisOptions",
    .doc = "ParetoAnalysisOptions(min_success_rate=0.8, max_cost_per_task_usd=None, "
           "max_p95_duration_ms=None, enable_3d_optimization=False, "
           "use_statistical_confidence=False, min_sample_size=None)\n--\n\n"
           "Options for `ParetoOptimizer.compute`.",
    .basicsize = static_cast<int>(sizeof(Box<OptionsValue>)),
    .dealloc = &dealloc_box<OptionsValue>,
    .construct = &options_new,
    .getset = kOptionsAttributes,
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

constexpr const char* kOptimizerParameters[] = {"trials"};
constexpr Signature kOptimizerSignature{"ParetoOptimizer.__new__()", kOptimizerParameters, 0};

PyObject* optimizer_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard("ParetoOptimizer.__new__", [&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_tuple(kOptimizerSignature, args, kwargs, bound)) return nullptr;
    OptimizerValue value;
    if (!is_absent(bound[0]) && !convert_trial_list(bound[0], value.trials)) return nullptr;
    return make_instance(type, std::move(value));
  });
}

constexpr const char* kAddTrialParameters[] = {"trial"};
constexpr Signature kAddTrialSignature{"ParetoOptimizer.add_trial()", kAddTrialParameters, 1};

PyObject* optimizer_add_trial(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
  return guard("ParetoOptimizer.add_trial", [&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(kAddTrialSignature, args, nargs, kwnames, bound)) return nullptr;
    Box<OptimizerValue>* box = optimizer_box(self);
    ExclusiveHold hold(box->hold);
    if (!hold) return nullptr;
    TrialValue trial;
    if (!copy_argument(bound[0], eval_trial_type(), "EvalTrial", trial, "trial")) return nullptr;
    box->value.trials.push_back(std::move(trial));
    return Py_NewRef(self);
  });
}

constexpr const char* kAddTrialsParameters[] = {"trials"};
constexpr Signature kAddTrialsSignature{"ParetoOptimizer.add_trials()", kAddTrialsParameters, 1};

PyObject* optimizer_add_trials(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
  return guard("ParetoOptimizer.add_trials", [&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(kAddTrialsSignature, args, nargs, kwnames, bound)) return nullptr;
    Box<OptimizerValue>* box = optimizer_box(self);
    // Held before the sequence is read: an iteration that reaches this optimizer fails.
    ExclusiveHold hold(box->hold);
    if (!hold) return nullptr;
    std::vector<TrialValue> trials;
    if (!convert_trial_list(bound[0], trials)) return nullptr;
    std::vector<TrialValue>& stored = box->value.trials;
    stored.insert(stored.end(), std::make_move_iterator(trials.begin()),
                  std::make_move_iterator(trials.end()));
    return Py_NewRef(self);
  });
}

PyObject* optimizer_clear(PyObject* self, PyObject*) {
  return guard("ParetoOptimizer.clear", [&]() -> PyObject* {
    Box<OptimizerValue>* box = optimizer_box(self);
    ExclusiveHold hold(box->hold);
    if (!hold) return nullptr;
    std::vector<TrialValue>().swap(box->value.trials);
    Py_RETURN_NONE;
  });
}

constexpr const char* kComputeParameters[] = {"options", "min_success_rate"};
constexpr Signature kComputeSignature{"ParetoOptimizer.compute()", kComputeParameters, 0};

PyObject* optimizer_compute(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                            PyObject* kwnames) {
  return guard("ParetoOptimizer.compute", [&]() -> PyObject* {
    std::array<PyObject*, 2> bound{};
    if (!bind_fastcall(kComputeSignature, args, nargs, kwnames, bound)) return nullptr;
    Box<OptimizerValue>* box = optimizer_box(self);
    SharedHold optimizer_hold(box->hold);
    if (!optimizer_hold) return nullptr;
    bool failed = false;
    Box<OptionsValue>* options = options_box(bound[0], failed);
    if (failed) return nullptr;
    // The options object stays held until the result is built; declared after the optimizer's
    // hold, it is released first.
    std::optional<ExclusiveHold> options_hold;
    if (options != nullptr) {
      options_hold.emplace(options->hold);
      if (!*options_hold) return nullptr;
    }
    std::optional<double> given_rate;
    if (!convert_arg(bound[1], given_rate, "min_success_rate")) return nullptr;

    ParetoAnalysisOptions core;
    if (options != nullptr) {
      if (given_rate) options->value.min_success_rate = *given_rate;  // outlives the call
      core = core_options(options->value);
    }
    core.min_success_rate = given_rate              ? *given_rate
                            : options != nullptr    ? options->value.min_success_rate
                                                    : kDefaultMinSuccessRate;
    ParetoResult result = compute_frontier_analysis(stored_records(box->value), core);
    return pareto_result_to_python(result);
  });
}

constexpr const char* kAnalyzeStepsParameters[] = {"options"};
constexpr Signature kAnalyzeStepsSignature{"ParetoOptimizer.analyze_steps()",
                                           kAnalyzeStepsParameters, 0};

PyObject* optimizer_analyze_steps(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  return guard("ParetoOptimizer.analyze_steps", [&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(kAnalyzeStepsSignature, args, nargs, kwnames, bound)) return nullptr;
    Box<OptimizerValue>* box = optimizer_box(self);
    SharedHold optimizer_hold(box->hold);
    if (!optimizer_hold) return nullptr;
    bool failed = false;
    Box<OptionsValue>* options = options_box(bound[0], failed);
    if (failed) return nullptr;
    // Without an options object every value is absent or false; the core then uses its
    // default minimum success rate.
    ParetoAnalysisOptions core;
    if (options != nullptr) {
      ExclusiveHold options_hold(options->hold);  // only while the values are copied
      if (!options_hold) return nullptr;
      core = core_options(options->value);
    }
    StepAnalysisResult result = compute_step_analysis(stored_records(box->value), core);
    return step_analysis_to_python(result);
  });
}

PyMethodDef kOptimizerMethods[] = {
    {"add_trial",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&optimizer_add_trial)),
     METH_FASTCALL | METH_KEYWORDS, "add_trial($self, trial)\n--\n\n"},
    {"add_trials",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&optimizer_add_trials)),
     METH_FASTCALL | METH_KEYWORDS, "add_trials($self, trials)\n--\n\n"},
    {"clear", &optimizer_clear, METH_NOARGS, "clear($self)\n--\n\n"},
    {"compute", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&optimizer_compute)),
     METH_FASTCALL | METH_KEYWORDS,
     "compute($self, options=None, min_success_rate=None)\n--\n\nComputes the frontier."},
    {"analyze_steps",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&optimizer_analyze_steps)),
     METH_FASTCALL | METH_KEYWORDS,
     "analyze_steps($self, options=None)\n--\n\n"
     "Computes multi-model step-level Pareto frontiers, failure attribution, and compound "
     "routing."},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kOptimizerAttributes[] = {
    read_only_attribute<&OptimizerValue::trials>("trials"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kOptimizerClass{
    .name = "quarvel.ParetoOptimizer",
    .doc = "ParetoOptimizer(trials=None)\n--\n\n"
           "Computes the Pareto frontier of cost per successful task against success rate.",
    .basicsize = static_cast<int>(sizeof(Box<OptimizerValue>)),
    .dealloc = &dealloc_box<OptimizerValue>,
    .construct = &optimizer_new,
    .getset = kOptimizerAttributes,
    .methods = kOptimizerMethods,
};

}  // namespace

PyTypeObject* pareto_analysis_options_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kOptionsClass);
}

PyTypeObject* pareto_optimizer_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kOptimizerClass);
}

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
