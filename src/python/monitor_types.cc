// The early-stop classes. Roughly, in Python:
//
//   @final
//   class EarlyStopMonitor:
//       def __init__(self, reference_trials=None, baseline_config_id=None,
//                    candidate_config_id=None, alpha=None, min_paired_tasks=None,
//                    stop_when_better=False, total_tasks=None, min_success_rate=None,
//                    max_cost_per_success_usd=None, max_spend_usd=None)
//       def add(self, trial) -> EarlyStopDecision        # feeds one trial
//       def add_all(self, trials) -> EarlyStopDecision   # feeds them up to the first stop
//       def decision(self) -> EarlyStopDecision          # changes nothing
//
//   @final
//   class EarlyStopDecision:   # action, should_stop, message, ..., raw_json; to_dict()
//
// The monitor keeps the first stop decision: from then on every call returns it again and
// further trials change nothing. A decision's evidence (threshold tests, comparisons) is only
// in its raw_json text and to_dict.
#include "python/monitor_types.h"

#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/early_stop_monitor.h"
#include "analysis/early_stop_output.h"
#include "common/json_writer.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/nested_field.h"
#include "python/trial_convert.h"

namespace quarvel::py {
namespace {

// ---- EarlyStopDecision ----

struct DecisionValue {
  EarlyStopDecision decision;  // without its evidence lists, which raw_json holds
  std::string raw_json;
};

PyObject* decision_to_python(EarlyStopDecision decision) {
  DecisionValue value;
  value.raw_json =
      to_json_text(serialize_early_stop_decision(decision), false, JsonNumberForm::kRoundTrip);
  decision.thresholds = {};
  decision.comparisons = {};
  value.decision = std::move(decision);
  return make_instance(early_stop_decision_type(), std::move(value));
}

PyObject* decision_to_dict(PyObject* self, std::span<PyObject* const>) {
  // Held for the copy only: the json module runs Python code.
  std::optional<std::string> text =
      under_hold(box_of<DecisionValue>(self), [](const DecisionValue& v) { return v.raw_json; });
  if (!text) return nullptr;
  return json_loads_value(*text);
}

constexpr CallableDef kDecisionToDict{
    .name = "EarlyStopDecision.to_dict",
    .signature = "($self)",
    .body = &decision_to_dict,
};

template <auto Field>
constexpr FieldDef<DecisionValue> decision_field(const char* name) {
  return nested_read_only<&DecisionValue::decision, Field>(name);
}

constexpr FieldDef<DecisionValue> kDecisionFields[] = {
    decision_field<&EarlyStopDecision::action>("action"),
    decision_field<&EarlyStopDecision::should_stop>("should_stop"),
    decision_field<&EarlyStopDecision::message>("message"),
    decision_field<&EarlyStopDecision::reference>("reference"),
    decision_field<&EarlyStopDecision::paired_tasks>("paired_tasks"),
    decision_field<&EarlyStopDecision::candidate_tasks>("candidate_tasks"),
    decision_field<&EarlyStopDecision::candidate_trials>("candidate_trials"),
    decision_field<&EarlyStopDecision::candidate_success_rate>("candidate_success_rate"),
    decision_field<&EarlyStopDecision::candidate_cost_per_success_usd>(
        "candidate_cost_per_success_usd"),
    decision_field<&EarlyStopDecision::candidate_avg_cost_per_task_usd>(
        "candidate_avg_cost_per_task_usd"),
    decision_field<&EarlyStopDecision::candidate_spend_usd>("candidate_spend_usd"),
    decision_field<&EarlyStopDecision::estimated_savings_usd>("estimated_savings_usd"),
    read_only<&DecisionValue::raw_json>("raw_json"),
};

constexpr ClassDef<DecisionValue> kDecisionClass{
    .name = "quarvel.EarlyStopDecision",
    .doc = "Decision returned by EarlyStopMonitor after each trial or batch.",
    .fields = kDecisionFields,
    .repr = repr<"EarlyStopDecision(action={}, should_stop={}, message={})",
                 nested<&DecisionValue::decision, &EarlyStopDecision::action>,
                 nested<&DecisionValue::decision, &EarlyStopDecision::should_stop>,
                 nested<&DecisionValue::decision, &EarlyStopDecision::message>>,
    .methods = method_table<kDecisionToDict>,
};

// ---- EarlyStopMonitor ----

// The arguments in signature order, then the reference trials; None (or left out) is "not
// given" everywhere except for stop_when_better, whose None is refused.
PyObject* construct_monitor(PyTypeObject* type, std::span<PyObject* const> arguments) {
  EarlyStopOptions options;
  if (!convert_arg(arguments[1], options.baseline_config_id, "baseline_config_id") ||
      !convert_arg(arguments[2], options.candidate_config_id, "candidate_config_id") ||
      !convert_arg(arguments[3], options.alpha, "alpha") ||
      !convert_arg(arguments[4], options.min_paired_tasks, "min_paired_tasks") ||
      (arguments[5] != nullptr &&
       !convert_arg(arguments[5], options.stop_when_better, "stop_when_better")) ||
      !convert_arg(arguments[6], options.total_tasks, "total_tasks") ||
      !convert_arg(arguments[7], options.min_success_rate, "min_success_rate") ||
      !convert_arg(arguments[8], options.max_cost_per_success_usd, "max_cost_per_success_usd") ||
      !convert_arg(arguments[9], options.max_spend_usd, "max_spend_usd")) {
    return nullptr;
  }
  // A NaN limit, or a NaN alpha (the threshold of every test), passes no test and so would
  // never stop the run; an alpha of 0 or less, or of 1 or more, gives thresholds that the
  // slightest evidence passes (a run no worse than its baseline stopped as less accurate).
  if (!check_not_nan(options.alpha, "alpha") || !check_between_0_and_1(options.alpha, "alpha") ||
      !check_not_nan(options.min_success_rate, "min_success_rate") ||
      !check_not_nan(options.max_cost_per_success_usd, "max_cost_per_success_usd") ||
      !check_not_nan(options.max_spend_usd, "max_spend_usd")) {
    return nullptr;
  }
  std::vector<EvalTrial> references;
  if (!is_absent(arguments[0])) {
    std::optional<std::vector<EvalTrial>> given = extract_trials(arguments[0]);
    if (!given) return nullptr;
    references = std::move(*given);
  }
  Result<EarlyStopMonitor> monitor = create_early_stop_monitor(options, references);
  if (!monitor.ok()) return set_error(PyExc_ValueError, monitor.error().message);
  return make_instance(type, std::move(monitor).value());
}

// The decision `decide` gives for the monitor under a hold of kind `Hold`, made into a Python
// object once the hold is released (under_hold).
template <class Hold, class Decide>
PyObject* decide_held(PyObject* self, Decide decide) {
  std::optional<EarlyStopDecision> decision =
      under_hold<Hold>(box_of<EarlyStopMonitor>(self), decide);
  if (!decision) return nullptr;
  return decision_to_python(std::move(*decision));
}

// add and add_all convert the trials before they hold the monitor: Python code that the
// conversion runs (an iterator, json.dumps) may reach the monitor, or let another thread add.
PyObject* monitor_add(PyObject* self, std::span<PyObject* const> arguments) {
  std::optional<EvalTrial> trial = extract_trial(arguments[0]);
  if (!trial) return nullptr;
  return decide_held<ExclusiveHold>(
      self, [&](EarlyStopMonitor& monitor) { return add_monitor_trial(monitor, *trial); });
}

// Every trial is converted before the first is fed: a bad one leaves the monitor unchanged.
PyObject* monitor_add_all(PyObject* self, std::span<PyObject* const> arguments) {
  std::optional<std::vector<EvalTrial>> trials = extract_trials(arguments[0]);
  if (!trials) return nullptr;
  return decide_held<ExclusiveHold>(
      self, [&](EarlyStopMonitor& monitor) { return add_monitor_trials(monitor, *trials); });
}

PyObject* monitor_decision(PyObject* self, std::span<PyObject* const>) {
  return decide_held<SharedHold>(
      self, [](const EarlyStopMonitor& monitor) { return current_early_stop_decision(monitor); });
}

constexpr CallableDef kAdd{
    .name = "EarlyStopMonitor.add",
    .signature = "($self, trial)",
    .body = &monitor_add,
};

constexpr CallableDef kAddAll{
    .name = "EarlyStopMonitor.add_all",
    .signature = "($self, trials)",
    .body = &monitor_add_all,
};

constexpr CallableDef kDecision{
    .name = "EarlyStopMonitor.decision",
    .signature = "($self)",
    .body = &monitor_decision,
};

constexpr ClassDef<EarlyStopMonitor> kMonitorClass{
    .name = "quarvel.EarlyStopMonitor",
    .doc = "Watches candidate results arrive and determines if eval can stop early.",
    .signature = "(reference_trials=None, baseline_config_id=None, candidate_config_id=None, "
                 "alpha=None, min_paired_tasks=None, stop_when_better=False, total_tasks=None, "
                 "min_success_rate=None, max_cost_per_success_usd=None, max_spend_usd=None)",
    .methods = method_table<kAdd, kAddAll, kDecision>,
    .construct = &construct_monitor,
};

}  // namespace

PyTypeObject* early_stop_decision_type() { return class_type<kDecisionClass>(); }

PyTypeObject* early_stop_monitor_type() { return class_type<kMonitorClass>(); }

}  // namespace quarvel::py
