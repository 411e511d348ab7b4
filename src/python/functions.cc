// Module functions. Roughly, in Python:
//
//   def run_cli(argv=None) -> int:   # the quarvel command line in this process
//   def main() -> int:               # run_cli(sys.argv); the console script's entry
//
// The command writes to the process's own descriptors 1 and 2, not to sys.stdout/sys.stderr,
// and runs with the interpreter lock released.
#include "python/functions.h"

#include <array>
#include <string>
#include <vector>

#include "cli/dispatch.h"
#include "python/args.h"
#include "python/comparison_types.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/loading_functions.h"
#include "python/pricing_types.h"
#include "python/py_ref.h"
#include "python/step_types.h"

namespace quarvel::py {
namespace {

// Releases the interpreter lock for its lifetime; takes it back on every way out, so an
// exception unwinding through it finds the lock held again.
class ReleasedLock {
 public:
  ReleasedLock() noexcept : state_(PyEval_SaveThread()) {}
  ReleasedLock(const ReleasedLock&) = delete;
  ReleasedLock& operator=(const ReleasedLock&) = delete;
  ~ReleasedLock() { PyEval_RestoreThread(state_); }

 private:
  PyThreadState* state_;
};

// The shared body of run_cli and main. `argv` absent means sys.argv, whose failures pass
// without an argument prefix.
PyObject* run_cli_in_process(PyObject* argv) {
  std::vector<std::string> arguments;
  if (is_absent(argv)) {
    PyRef sys(PyImport_ImportModule("sys"));
    if (!sys) return nullptr;
    PyRef sys_argv(PyObject_GetAttrString(sys.get(), "argv"));
    if (!sys_argv || !convert(sys_argv.get(), arguments)) return nullptr;
  } else if (!convert_arg(argv, arguments, "argv")) {
    return nullptr;
  }
  // Element 0 stands for the program; the command's own copy gets our name.
  if (arguments.empty()) {
    arguments.emplace_back("quarvel");
  } else {
    arguments[0] = "quarvel";
  }
  int code = 0;
  {
    ReleasedLock unlocked;
    code = dispatch_command_line(std::move(arguments));
  }
  return PyLong_FromLong(code);
}

constexpr const char* kRunCliParameters[] = {"argv"};
constexpr Signature kRunCliSignature{"run_cli()", kRunCliParameters, 0};

PyObject* run_cli(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return guard("run_cli", [&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(kRunCliSignature, args, nargs, kwnames, bound)) return nullptr;
    return run_cli_in_process(bound[0]);
  });
}

PyObject* main_entry(PyObject*, PyObject*) {
  return guard("main", [&]() -> PyObject* { return run_cli_in_process(nullptr); });
}

PyMethodDef kFunctions[] = {
    {"calculate_inference_cost_usd",
     reinterpret_cast<PyCFunction>(
         reinterpret_cast<void (*)()>(&calculate_inference_cost_usd_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "calculate_inference_cost_usd(usage, pricing, is_batch=False, "
     "deduplicate_reasoning_tokens=False)\n--\n\n"
     "Inference cost in USD with prompt-cache read/write rates, batch discounts and reasoning "
     "tokens."},
    {"load_pricing_catalog",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&load_pricing_catalog_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "load_pricing_catalog(path=None)\n--\n\n"
     "Loads the effective pricing catalog, merging custom rates from a JSON file, "
     "$QUARVEL_PRICING_FILE,\nor ./quarvel.pricing.json with the built-in catalog."},
    {"reprice_trials",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&reprice_trials_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "reprice_trials(trials, catalog=None, as_of=None)\n--\n\n"
     "Recomputes each trial's cost from its token counts using the pricing catalog (or "
     "./quarvel.pricing.json)."},
    {"parse_eval_data",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&parse_eval_data_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "parse_eval_data(content, format=\"auto\")\n--\n\n"
     "Parses an evaluation export (Promptfoo, LangSmith, Braintrust, DeepEval, CSV or native "
     "JSON)."},
    {"load_trials",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&load_trials_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "load_trials(paths, format=\"auto\")\n--\n\n"
     "Reads and parses evaluation results from one or more files, directories, or wildcard "
     "patterns."},
    {"compare_paired",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compare_paired_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "compare_paired(candidate_trials, baseline_trials, accuracy_margin=None, cost_margin=None, "
     "min_paired_tasks=None, confidence=None, bootstrap_samples=None, seed=None)\n--\n\n"
     "Compares a candidate configuration against a baseline on paired tasks."},
    {"compute_step_analysis",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&compute_step_analysis_function)),
     METH_FASTCALL | METH_KEYWORDS,
     "compute_step_analysis(trials, options=None)\n--\n\n"
     "Computes multi-model step-level Pareto frontiers, failure attribution, and compound "
     "routing."},
    {"run_cli", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&run_cli)),
     METH_FASTCALL | METH_KEYWORDS,
     "run_cli(argv=None)\n--\n\n"
     "Runs the `quarvel` command line with `argv` (defaults to sys.argv) and returns its exit "
     "code."},
    {"main", &main_entry, METH_NOARGS,
     "main()\n--\n\n"
     "Console-script entry point (`quarvel` installed by the wheel)."},
};

}  // namespace

std::span<PyMethodDef> module_functions() { return kFunctions; }

}  // namespace quarvel::py
