// The quarvel extension module: initialisation and registration. Roughly, in Python:
//
//   __version__ = "..."                               # the project version, common/version.h
//   class EvalTrial: ...; class TrialStep: ...        # the classes, in a fixed order
//   def run_cli(argv=None): ...; def main(): ...      # the functions, in a fixed order
//   __all__ = [...]                                    # last
//
// Single-phase initialisation without per-module state. The module may be initialised once per
// process: importing it again after removing it from sys.modules, or in a second interpreter,
// raises ImportError, and the first module object stays usable.
#include <Python.h>

#include <atomic>
#include <span>

#include "common/version.h"
#include "python/comparison_types.h"
#include "python/functions.h"
#include "python/guard.h"
#include "python/loading_functions.h"
#include "python/monitor_types.h"
#include "python/pareto_result_types.h"
#include "python/pareto_types.h"
#include "python/pricing_types.h"
#include "python/prune_types.h"
#include "python/py_ref.h"
#include "python/step_types.h"
#include "python/trial_types.h"

namespace quarvel::py {
namespace {

// Registration order; each class is registered under its own name.
constexpr PyTypeObject* (*kClasses[])() = {
    &eval_trial_type,
    &trial_step_type,
    &model_metrics_type,
    &recommendation_type,
    &pareto_analysis_options_type,
    &pareto_result_type,
    &pareto_optimizer_type,
    &step_model_metrics_type,
    &step_frontier_analysis_type,
    &compound_routing_recommendation_type,
    &step_analysis_result_type,
    &token_usage_type,
    &model_pricing_definition_type,
    &model_rate_type,
    &interval_type,
    &arm_summary_type,
    &paired_comparison_result_type,
    &early_stop_decision_type,
    &early_stop_monitor_type,
    &task_signal_metrics_type,
    &prune_suite_result_type,
};

// Registration order of the functions, family by family.
constexpr std::span<PyMethodDef> (*kFunctions[])() = {
    &pricing_functions,
    &loading_functions,
    &comparison_functions,
    &step_functions,
    &prune_functions,
    &command_line_functions,
};

// The public surface in its documented order; __all__ lists those the module defines.
constexpr const char* kPublicNames[] = {
    "ParetoOptimizer", "EvalTrial", "TrialStep", "ModelMetrics", "Recommendation",
    "ParetoAnalysisOptions", "ParetoResult", "StepModelMetrics", "StepFrontierAnalysis",
    "CompoundRoutingRecommendation", "StepAnalysisResult", "TokenUsage",
    "ModelPricingDefinition", "ModelRate", "Interval", "ArmSummary", "PairedComparisonResult",
    "EarlyStopDecision", "EarlyStopMonitor", "TaskSignalMetrics", "PruneSuiteResult",
    "compare_paired", "compute_step_analysis", "calculate_inference_cost_usd",
    "load_pricing_catalog", "reprice_trials", "shannon_entropy_bits", "prune_suite",
    "parse_eval_data", "load_trials", "run_cli", "main", "__version__",
};

bool register_classes(PyObject* module) {
  for (PyTypeObject* (*class_type)() : kClasses) {
    PyTypeObject* type = class_type();
    if (type == nullptr) return false;
    PyRef name(PyType_GetName(type));
    if (!name || PyObject_SetAttr(module, name.get(), reinterpret_cast<PyObject*>(type)) < 0) {
      return false;
    }
  }
  return true;
}

bool register_functions(PyObject* module) {
  PyRef module_name(PyModule_GetNameObject(module));
  if (!module_name) return false;
  for (std::span<PyMethodDef> (*family)() : kFunctions) {
    for (PyMethodDef& definition : family()) {
      PyRef function(PyCFunction_NewEx(&definition, module, module_name.get()));
      if (!function) return false;
      if (PyModule_AddObjectRef(module, definition.ml_name, function.get()) < 0) return false;
    }
  }
  return true;
}

bool set_all(PyObject* module) {
  PyRef names(PyList_New(0));
  if (!names) return false;
  for (const char* name : kPublicNames) {
    if (!PyObject_HasAttrString(module, name)) continue;
    PyRef text(PyUnicode_FromString(name));
    if (!text || PyList_Append(names.get(), text.get()) < 0) return false;
  }
  return PyObject_SetAttrString(module, "__all__", names.get()) == 0;
}

bool run_module_body(PyObject* module) {
  return PyModule_AddStringConstant(module, "__version__", kQuarvelVersion.data()) == 0 &&
         register_classes(module) && register_functions(module) && set_all(module);
}

PyModuleDef module_definition = {
    PyModuleDef_HEAD_INIT,
    "quarvel",
    "",       // __doc__ is the empty text
    0,        // no per-module state; with -1 a re-import would silently reuse a copy
    nullptr,  // the body adds the functions
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

constexpr const char* kOnlyOnce = "quarvel may only be initialized once per interpreter process";

PyObject* initialise() {
  // The module made by the one successful initialisation of this process; kept forever.
  static std::atomic<PyObject*> initialised{nullptr};
  return guard("PyInit_quarvel", [&]() -> PyObject* {
    if (initialised.load(std::memory_order_acquire) != nullptr) {
      return set_error(PyExc_ImportError, kOnlyOnce);
    }
    PyRef module(PyModule_Create(&module_definition));
    if (!module || !run_module_body(module.get())) return nullptr;
    PyObject* expected = nullptr;
    if (!initialised.compare_exchange_strong(expected, module.get(), std::memory_order_acq_rel)) {
      return set_error(PyExc_ImportError, kOnlyOnce);
    }
    Py_INCREF(module.get());  // the reference the process keeps
    return module.release();
  });
}

}  // namespace
}  // namespace quarvel::py

PyMODINIT_FUNC PyInit_quarvel(void) { return quarvel::py::initialise(); }
