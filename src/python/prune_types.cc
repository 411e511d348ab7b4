// Suite pruning from Python. Roughly:
//
//   @final
//   class TaskSignalMetrics:   # task_id, status, counts, pass_rate, shannon_entropy, averages
//   @final
//   class PruneSuiteResult:    # twelve counts and figures, tasks, retained_trials; to_dict()
//
//   def shannon_entropy_bits(p) -> float
//   def prune_suite(trials, min_pass_rate=0.30, max_pass_rate=0.70, by_entropy=True,
//                   min_trials_per_task=1) -> PruneSuiteResult
//
// Both classes are read-only, without constructor or equality. The retained trials are turned
// into EvalTrial values once, when the result is made; every read builds new objects from them.
#include "python/prune_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "analysis/prune_suite.h"
#include "common/json_writer.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/nested_field.h"
#include "python/trial_convert.h"
#include "python/trial_types.h"
#include "python/trial_values.h"

namespace quarvel::py {
namespace {

// ---- TaskSignalMetrics ----

constexpr FieldDef<TaskSignalMetrics> kTaskSignalFields[] = {
    read_only<&TaskSignalMetrics::task_id>("task_id"),
    read_only<&TaskSignalMetrics::status>("status"),
    read_only<&TaskSignalMetrics::total_trials>("total_trials"),
    read_only<&TaskSignalMetrics::passed_trials>("passed_trials"),
    read_only<&TaskSignalMetrics::pass_rate>("pass_rate"),
    read_only<&TaskSignalMetrics::shannon_entropy>("shannon_entropy"),
    read_only<&TaskSignalMetrics::avg_cost_usd>("avg_cost_usd"),
    read_only<&TaskSignalMetrics::avg_duration_ms>("avg_duration_ms"),
};

constexpr ClassDef<TaskSignalMetrics> kTaskSignalClass{
    .name = "quarvel.TaskSignalMetrics",
    .fields = kTaskSignalFields,
    .repr = repr<"TaskSignalMetrics(task_id={}, pass_rate={}, entropy={}, status={})",
                 &TaskSignalMetrics::task_id, fixed<&TaskSignalMetrics::pass_rate, 4>,
                 fixed<&TaskSignalMetrics::shannon_entropy, 3>, &TaskSignalMetrics::status>,
};

// ---- PruneSuiteResult ----

struct PruneResultValue {
  PruneSuiteResult summary;  // the counts and figures; its lists stay empty
  std::vector<TaskSignalMetrics> tasks;
  std::vector<TrialValue> retained_trials;
};

// The summary alone, as the JSON form gives it, with an empty task list.
PyObject* prune_result_to_dict(PyObject* self, std::span<PyObject* const>) {
  // Held while the text is made, not while the json module runs Python code.
  std::optional<std::string> text =
      under_hold(box_of<PruneResultValue>(self), [](const PruneResultValue& value) {
        return to_json_text(serialize_prune_result(value.summary), false,
                            JsonNumberForm::kRoundTrip);
      });
  if (!text) return nullptr;
  return json_loads_value(*text);
}

constexpr CallableDef kPruneResultToDict{
    .name = "PruneSuiteResult.to_dict",
    .signature = "($self)",
    .body = &prune_result_to_dict,
};

template <auto Field>
constexpr FieldDef<PruneResultValue> summary_field(const char* name) {
  return nested_read_only<&PruneResultValue::summary, Field>(name);
}

template <auto Field>
constexpr auto kSummary = &nested<&PruneResultValue::summary, Field>;

template <auto Field, int Decimals>
constexpr auto kSummaryFixed = &nested_fixed<&PruneResultValue::summary, Field, Decimals>;

constexpr FieldDef<PruneResultValue> kPruneResultFields[] = {
    summary_field<&PruneSuiteResult::original_task_count>("original_task_count"),
    summary_field<&PruneSuiteResult::retained_task_count>("retained_task_count"),
    summary_field<&PruneSuiteResult::pruned_task_count>("pruned_task_count"),
    summary_field<&PruneSuiteResult::pruned_too_easy_count>("pruned_too_easy_count"),
    summary_field<&PruneSuiteResult::pruned_too_hard_count>("pruned_too_hard_count"),
    summary_field<&PruneSuiteResult::pruned_insufficient_trials_count>(
        "pruned_insufficient_trials_count"),
    summary_field<&PruneSuiteResult::original_trial_count>("original_trial_count"),
    summary_field<&PruneSuiteResult::retained_trial_count>("retained_trial_count"),
    summary_field<&PruneSuiteResult::pruned_trial_count>("pruned_trial_count"),
    summary_field<&PruneSuiteResult::estimated_cost_reduction_percent>(
        "estimated_cost_reduction_percent"),
    summary_field<&PruneSuiteResult::original_avg_entropy>("original_avg_entropy"),
    summary_field<&PruneSuiteResult::retained_avg_entropy>("retained_avg_entropy"),
    read_only<&PruneResultValue::tasks>("tasks"),
    read_only<&PruneResultValue::retained_trials>("retained_trials"),
};

constexpr ClassDef<PruneResultValue> kPruneResultClass{
    .name = "quarvel.PruneSuiteResult",
    .fields = kPruneResultFields,
    .repr = repr<"PruneSuiteResult(retained_tasks={}/{}, pruned_tasks={}, cost_saved={}%, "
                 "avg_entropy={})",
                 kSummary<&PruneSuiteResult::retained_task_count>,
                 kSummary<&PruneSuiteResult::original_task_count>,
                 kSummary<&PruneSuiteResult::pruned_task_count>,
                 kSummaryFixed<&PruneSuiteResult::estimated_cost_reduction_percent, 1>,
                 kSummaryFixed<&PruneSuiteResult::retained_avg_entropy, 3>>,
    .methods = method_table<kPruneResultToDict>,
};

// ---- Functions ----

PyObject* shannon_entropy_bits_body(PyObject*, std::span<PyObject* const> arguments) {
  double p = 0;
  if (!convert_arg(arguments[0], p, "p")) return nullptr;
  return to_python(shannon_entropy_bits(p));
}

// An option left out keeps its default; None is refused like any value of the wrong kind.
template <class T>
bool convert_option(PyObject* object, T& out, const char* name) {
  return object == nullptr || convert_arg(object, out, name);
}

PyObject* prune_suite_body(PyObject*, std::span<PyObject* const> arguments) {
  PruneOptions options;  // the defaults
  if (!convert_option(arguments[1], options.min_pass_rate, "min_pass_rate") ||
      !convert_option(arguments[2], options.max_pass_rate, "max_pass_rate") ||
      !convert_option(arguments[3], options.by_entropy, "by_entropy") ||
      !convert_option(arguments[4], options.min_trials_per_task, "min_trials_per_task")) {
    return nullptr;
  }
  std::optional<std::vector<EvalTrial>> trials = extract_trials(arguments[0]);
  if (!trials) return nullptr;
  // The kept trials go straight from the input to their Python values, without a core copy.
  PrunedPositions pruned = prune_suite_positions(*trials, options);
  PruneResultValue value;
  value.tasks = std::move(pruned.result.tasks);
  pruned.result.tasks.clear();
  value.summary = std::move(pruned.result);
  value.retained_trials.reserve(pruned.retained_positions.size());
  for (std::size_t position : pruned.retained_positions) {
    value.retained_trials.push_back(from_record((*trials)[position]));
  }
  return make_instance(prune_suite_result_type(), std::move(value));
}

constexpr CallableDef kShannonEntropyBits{
    .name = "shannon_entropy_bits",
    .signature = "(p)",
    .doc = "Computes binary Shannon information entropy in bits for Bernoulli parameter p.",
    .body = &shannon_entropy_bits_body,
};

constexpr CallableDef kPruneSuite{
    .name = "prune_suite",
    .signature = "(trials, min_pass_rate=0.30, max_pass_rate=0.70, by_entropy=True, "
                 "min_trials_per_task=1)",
    .doc = "Prune low-signal tasks from evaluation suites and order remaining tasks by Shannon "
           "entropy.",
    .body = &prune_suite_body,
};

}  // namespace

PyTypeObject* task_signal_metrics_type() { return class_type<kTaskSignalClass>(); }

PyTypeObject* prune_suite_result_type() { return class_type<kPruneResultClass>(); }

std::span<PyMethodDef> prune_functions() {
  return function_table<kShannonEntropyBits, kPruneSuite>();
}

}  // namespace quarvel::py
