// The frontier result classes. Roughly, in Python:
//
//   @final
//   class ModelMetrics:     # 24 settable attributes; enumerations as their names
//   @final
//   class Recommendation:   # 7 settable attributes; `type` holds the kind's name
//   @final
//   class ParetoResult:     # read-only: frontier, all_configurations, sweet_spot, knee_point,
//                           # recommendations, the three counts and the summary dict
//
// Every object owns its values; a read builds new objects, so nothing a caller changes reaches
// the result it came from. No class has a constructor or an equality of its own.
#include "python/pareto_result_types.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "python/class_def.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/py_ref.h"
#include "python/repr_text.h"
#include "python/trial_values.h"

namespace quarvel::py {

namespace {

// The overloads below join these rather than hide them.
using py::convert;
using py::to_python;

// Failed trials per category, ordered by the UTF-8 bytes of the keys (std::string compares
// its chars as unsigned, as memcmp does).
struct ErrorBreakdown {
  // Count of failed trials per category name; since a category is a map key, it appears at most
  // once, and reads list the keys in the byte order given above.
  std::map<std::string, std::uint64_t> entries;
};

// Python-side copy of a core ModelMetrics, filled by metrics_value. The two enumerations are held
// as their names, so an assignment takes any text. The four token totals are held as optional
// 64-bit integers.
struct MetricsValue {
  std::string config_id;
  std::string config_name;
  std::string model;
  std::string provider;
  std::optional<std::string> prompt_version;
  std::uint64_t total_trials = 0;
  std::uint64_t passed_trials = 0;
  double success_rate = 0;
  double success_rate_wilson_lower = 0;
  std::string sample_size_adequacy;
  double total_cost_usd = 0;
  double avg_cost_per_task_usd = 0;
  double cost_per_successful_task_usd = 0;
  std::optional<double> p50_duration_ms;
  std::optional<double> p95_duration_ms;
  std::optional<std::int64_t> total_prompt_tokens;
  std::optional<std::int64_t> total_completion_tokens;
  std::optional<std::int64_t> total_cached_tokens;
  std::optional<std::int64_t> total_reasoning_tokens;
  bool is_pareto_optimal = false;
  std::string dominance_status;
  std::vector<std::string> dominated_by;
  std::optional<ErrorBreakdown> error_breakdown;
  std::optional<double> marginal_cost_per_accuracy_gain;
};

// Python-side copy of a core Recommendation, filled by recommendation_value. The kind is held as
// its enumeration name.
struct RecommendationValue {
  std::string kind;  // the attribute `type`
  std::string title;
  std::string description;
  std::string suggested_config_id;
  std::optional<std::string> current_config_id;
  std::optional<std::int64_t> estimated_cost_savings_percent;
  std::optional<double> estimated_success_rate_delta_percent;
};

// Every configuration slot holds its own copy of an entry of all_configurations, not an index into
// it. Reading frontier or sweet_spot therefore gives objects independent of those read from
// all_configurations.
struct ParetoResultValue {
  std::vector<MetricsValue> frontier;
  std::vector<MetricsValue> all_configurations;
  std::optional<MetricsValue> sweet_spot;
  std::optional<MetricsValue> knee_point;
  std::vector<RecommendationValue> recommendations;
  std::uint64_t total_evaluated = 0;
  std::uint64_t optimal_count = 0;
  std::uint64_t dominated_count = 0;
  std::optional<MetricsValue> highest_accuracy_config;
  std::optional<MetricsValue> lowest_cost_config;
  std::optional<MetricsValue> maximum_yield_config;
};

// The value kinds of these records, found by the conversions of convert.h through ADL (the
// records and these overloads share the unnamed namespace).
bool convert(PyObject* object, ErrorBreakdown& out);
PyObject* to_python(const ErrorBreakdown& value);
PyObject* to_python(MetricsValue value);
PyObject* to_python(RecommendationValue value);


// ---- From the core record ----

MetricsValue metrics_value(const ModelMetrics& m) {
  MetricsValue v;
  v.config_id = m.config_id;
  v.config_name = m.config_name;
  v.model = m.model;
  v.provider = m.provider;
  v.prompt_version = m.prompt_version;
  v.total_trials = m.total_trials;
  v.passed_trials = m.passed_trials;
  v.success_rate = m.success_rate;
  v.success_rate_wilson_lower = m.success_rate_wilson_lower;
  // The enumeration is stored by name, so ModelMetrics.sample_size_adequacy reads back as a str.
  v.sample_size_adequacy = std::string(to_string(m.sample_size_adequacy));
  v.total_cost_usd = m.total_cost_usd;
  v.avg_cost_per_task_usd = m.avg_cost_per_task_usd;
  v.cost_per_successful_task_usd = m.cost_per_successful_task_usd;
  v.p50_duration_ms = m.p50_duration_ms;
  v.p95_duration_ms = m.p95_duration_ms;
  // The core holds token totals as doubles; count_from_double turns each into the optional integer
  // this record exposes.
  v.total_prompt_tokens = count_from_double(m.total_prompt_tokens);
  v.total_completion_tokens = count_from_double(m.total_completion_tokens);
  v.total_cached_tokens = count_from_double(m.total_cached_tokens);
  v.total_reasoning_tokens = count_from_double(m.total_reasoning_tokens);
  v.is_pareto_optimal = m.is_pareto_optimal;
  v.dominance_status = std::string(to_string(m.dominance_status));
  // A core value without dominated_by leaves an empty list here, so Python sees [] rather than
  // None.
  if (m.dominated_by) v.dominated_by = *m.dominated_by;
  // An absent breakdown stays nullopt and reads as None; a present but empty one becomes an empty
  // dict.
  if (m.error_breakdown) {
    ErrorBreakdown breakdown;
    // Each category appears once in the core's list; a repeat would keep its first count.
    for (const auto& [category, count] : *m.error_breakdown) {
      breakdown.entries.emplace(category, count);
    }
    v.error_breakdown = std::move(breakdown);
  }
  // Copied as an optional, so a missing marginal cost stays missing rather than becoming 0.
  v.marginal_cost_per_accuracy_gain = m.marginal_cost_per_accuracy_gain;
  return v;
}

// Builds the Recommendation copy field by field; the savings percent goes through
// count_from_double to fit its integer field.
RecommendationValue recommendation_value(const Recommendation& r) {
  RecommendationValue v;
  v.kind = std::string(to_string(r.kind));
  v.title = r.title;
  v.description = r.description;
  v.suggested_config_id = r.suggested_config_id;
  v.current_config_id = r.current_config_id;
  v.estimated_cost_savings_percent = count_from_double(r.estimated_cost_savings_percent);
  v.estimated_success_rate_delta_percent = r.estimated_success_rate_delta_percent;
  return v;
}

// Copies the configuration at a core index. No index, or an index past the end, gives nullopt:
// with 3 configurations, index 3 gives None.
std::optional<MetricsValue> metrics_at(const std::vector<MetricsValue>& all,
                                       const std::optional<std::size_t>& index) {
  if (!index || *index >= all.size()) return std::nullopt;
  return all[*index];
}

// all_configurations is converted first because the frontier, sweet spot, knee point and summary
// configurations are indices into it. A frontier index past the end is skipped: frontier {0, 5}
// over 3 configurations yields a one-entry frontier.
ParetoResultValue result_value(const ParetoResult& result) {
  ParetoResultValue v;
  v.all_configurations.reserve(result.all_configurations.size());
  for (const ModelMetrics& metrics : result.all_configurations) {
    v.all_configurations.push_back(metrics_value(metrics));
  }
  v.frontier.reserve(result.frontier.size());
  for (std::size_t index : result.frontier) {
    if (index < v.all_configurations.size()) v.frontier.push_back(v.all_configurations[index]);
  }
  // metrics_at copies, so each named configuration is its own object, separate from the matching
  // all_configurations entry.
  v.sweet_spot = metrics_at(v.all_configurations, result.sweet_spot);
  v.knee_point = metrics_at(v.all_configurations, result.knee_point);
  v.highest_accuracy_config = metrics_at(v.all_configurations, result.summary.highest_accuracy_config);
  v.lowest_cost_config = metrics_at(v.all_configurations, result.summary.lowest_cost_config);
  v.maximum_yield_config = metrics_at(v.all_configurations, result.summary.maximum_yield_config);
  v.recommendations.reserve(result.recommendations.size());
  for (const Recommendation& recommendation : result.recommendations) {
    v.recommendations.push_back(recommendation_value(recommendation));
  }
  // The counts come straight from the core result and are not recomputed from the vectors above.
  v.total_evaluated = result.total_evaluated;
  v.optimal_count = result.optimal_count;
  v.dominated_count = result.dominated_count;
  return v;
}

// ---- ModelMetrics ----

constexpr FieldDef<MetricsValue> kMetricsFields[] = {
    settable<&MetricsValue::config_id>("config_id"),
    settable<&MetricsValue::config_name>("config_name"),
    settable<&MetricsValue::model>("model"),
    settable<&MetricsValue::provider>("provider"),
    settable<&MetricsValue::prompt_version>("prompt_version"),
    settable<&MetricsValue::total_trials>("total_trials"),
    settable<&MetricsValue::passed_trials>("passed_trials"),
    settable<&MetricsValue::success_rate>("success_rate"),
    settable<&MetricsValue::success_rate_wilson_lower>("success_rate_wilson_lower"),
    settable<&MetricsValue::sample_size_adequacy>("sample_size_adequacy"),
    settable<&MetricsValue::total_cost_usd>("total_cost_usd"),
    settable<&MetricsValue::avg_cost_per_task_usd>("avg_cost_per_task_usd"),
    settable<&MetricsValue::cost_per_successful_task_usd>("cost_per_successful_task_usd"),
    settable<&MetricsValue::p50_duration_ms>("p50_duration_ms"),
    settable<&MetricsValue::p95_duration_ms>("p95_duration_ms"),
    settable<&MetricsValue::total_prompt_tokens>("total_prompt_tokens"),
    settable<&MetricsValue::total_completion_tokens>("total_completion_tokens"),
    settable<&MetricsValue::total_cached_tokens>("total_cached_tokens"),
    settable<&MetricsValue::total_reasoning_tokens>("total_reasoning_tokens"),
    settable<&MetricsValue::is_pareto_optimal>("is_pareto_optimal"),
    settable<&MetricsValue::dominance_status>("dominance_status"),
    settable<&MetricsValue::dominated_by>("dominated_by"),
    settable<&MetricsValue::error_breakdown>("error_breakdown"),
    settable<&MetricsValue::marginal_cost_per_accuracy_gain>("marginal_cost_per_accuracy_gain"),
};

constexpr ClassDef<MetricsValue> kMetricsClass{
    .name = "quarvel.ModelMetrics",
    .doc = "Aggregated metrics for one configuration.",
    .fields = kMetricsFields,
    .repr = repr<"ModelMetrics(config_id={}, success_rate={}, cost_per_successful_task_usd={}, "
                 "dominance_status={})",
                 &MetricsValue::config_id, &MetricsValue::success_rate,
                 &MetricsValue::cost_per_successful_task_usd, &MetricsValue::dominance_status>,
};

// ---- Recommendation ----

constexpr FieldDef<RecommendationValue> kRecommendationFields[] = {
    // The attribute is `type`; the record field, and so a refused assignment, names `kind`.
    settable<&RecommendationValue::kind>("type", "kind"),
    settable<&RecommendationValue::title>("title"),
    settable<&RecommendationValue::description>("description"),
    settable<&RecommendationValue::suggested_config_id>("suggested_config_id"),
    settable<&RecommendationValue::current_config_id>("current_config_id"),
    settable<&RecommendationValue::estimated_cost_savings_percent>(
        "estimated_cost_savings_percent"),
    settable<&RecommendationValue::estimated_success_rate_delta_percent>(
        "estimated_success_rate_delta_percent"),
};

constexpr ClassDef<RecommendationValue> kRecommendationClass{
    .name = "quarvel.Recommendation",
    .doc = "An optimization recommendation (SWEET_SPOT, ELIMINATE, DOWNGRADE, UPGRADE, "
           "SAMPLE_SIZE_WARNING).",
    .fields = kRecommendationFields,
    .repr = repr<"Recommendation(type={}, title={})", &RecommendationValue::kind,
                 &RecommendationValue::title>,
};

// ---- ParetoResult ----

// The summary: empty without configurations, else the three named configurations (the two cost
// ones None when no configuration has a cost).
PyObject* get_summary(PyObject* self, void*) {
  // guard wraps the body, so a C++ exception or failure surfaces as a Python error for the summary
  // getter.
  return guard("ParetoResult.summary", [&]() -> PyObject* {
    using Entries = std::vector<std::pair<const char*, std::optional<MetricsValue>>>;
    // Only the optional records are copied under the hold; the Python objects are built after it
    // is released, as get_nested_attribute does.
    std::optional<Entries> entries =
        under_hold(box_of<ParetoResultValue>(self), [](const ParetoResultValue& v) -> Entries {
          // With no configurations evaluated the summary is an empty dict, not a dict of three
          // Nones.
          if (v.total_evaluated == 0) return {};
          return {{"highest_accuracy_config", v.highest_accuracy_config},
                  {"lowest_cost_config", v.lowest_cost_config},
                  {"maximum_yield_config", v.maximum_yield_config}};
        });
    if (!entries) return nullptr;
    PyRef dict(PyDict_New());
    if (!dict) return nullptr;
    for (const auto& [key, metrics] : *entries) {
      // Each entry is converted as an optional, so a configuration that is absent appears under
      // its key as None; a failed conversion or insert abandons the dict.
      PyRef item(to_python(metrics));
      if (!item || PyDict_SetItemString(dict.get(), key, item.get()) < 0) return nullptr;
    }
    return dict.release();
  });
}

// The sweet spot's config id, quoted, or None.
void sweet_spot_id(std::string& out, const ParetoResultValue& value) {
  // With no sweet spot the pointer is null and the repr shows None, else the quoted config id.
  append_quoted_or_none(out, value.sweet_spot ? &value.sweet_spot->config_id : nullptr);
}

// All fields are read-only; each read builds new Python objects from copies, so changing a
// returned ModelMetrics never reaches this result.
constexpr FieldDef<ParetoResultValue> kResultFields[] = {
    read_only<&ParetoResultValue::frontier>("frontier"),
    read_only<&ParetoResultValue::all_configurations>("all_configurations"),
    read_only<&ParetoResultValue::sweet_spot>("sweet_spot"),
    read_only<&ParetoResultValue::knee_point>("knee_point"),
    read_only<&ParetoResultValue::recommendations>("recommendations"),
    read_only<&ParetoResultValue::total_evaluated>("total_evaluated"),
    read_only<&ParetoResultValue::optimal_count>("optimal_count"),
    read_only<&ParetoResultValue::dominated_count>("dominated_count"),
    {.name = "summary", .get = &get_summary},
};

// The repr shows the sweet spot only by its id, through sweet_spot_id, rather than the whole
// record.
constexpr ClassDef<ParetoResultValue> kResultClass{
    .name = "quarvel.ParetoResult",
    .doc = "The result of `ParetoOptimizer.compute`.",
    .fields = kResultFields,
    .repr = repr<"ParetoResult(total_evaluated={}, optimal_count={}, sweet_spot={})",
                 &ParetoResultValue::total_evaluated, &ParetoResultValue::optimal_count,
                 &sweet_spot_id>,
};

// error_breakdown on assignment: a dict (or subclass) of str to unsigned counts. Converted
// whole before the attribute changes; a bad key or value ends the conversion.
bool convert(PyObject* object, ErrorBreakdown& out) {
  // PyDict_Check also accepts dict subclasses; anything else is refused with a message naming
  // dict.
  if (!PyDict_Check(object)) {
    set_cannot_convert(object, "dict");
    return false;
  }
  // PyDict_Items gives a new list of (key, value) tuples, so the loop reads from the list and not
  // from the dict.
  PyRef items(PyDict_Items(object));  // a snapshot: conversions may run Python code
  if (!items) return false;
  ErrorBreakdown breakdown;
  const Py_ssize_t count = PyList_Size(items.get());
  for (Py_ssize_t i = 0; i < count; ++i) {
    // PyList_GetItem and PyTuple_GetItem return borrowed references, kept alive by the items list
    // held in `items`.
    PyObject* pair = PyList_GetItem(items.get(), i);
    std::string key;
    std::uint64_t value = 0;
    // The first key or value that fails to convert ends the whole conversion, with its error set.
    if (!convert(PyTuple_GetItem(pair, 0), key) || !convert(PyTuple_GetItem(pair, 1), value)) {
      return false;
    }
    // If two keys give the same text, the later pair's count wins.
    breakdown.entries.insert_or_assign(std::move(key), value);
  }
  // out is assigned only after every pair converts, so a failed assignment leaves the attribute's
  // old breakdown in place.
  out = std::move(breakdown);
  return true;
}

// Keys are inserted in map order, so the dict iterates in the byte order of the category names.
PyObject* to_python(const ErrorBreakdown& value) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, count] : value.entries) {
    PyRef name(to_python(key));
    // Each count becomes a Python int through the uint64 conversion; a failed name or number
    // abandons the partly built dict.
    PyRef number(to_python(count));
    if (!name || !number || PyDict_SetItem(dict.get(), name.get(), number.get()) < 0) {
      return nullptr;
    }
  }
  return dict.release();
}

// Takes the record by value and moves it into the new instance, so the caller's copy is the only
// one used.
PyObject* to_python(MetricsValue value) {
  return make_instance(model_metrics_type(), std::move(value));
}

PyObject* to_python(RecommendationValue value) {
  return make_instance(recommendation_type(), std::move(value));
}

}  // namespace

// Returns the ModelMetrics type object built by class_type from kMetricsClass.
PyTypeObject* model_metrics_type() { return class_type<kMetricsClass>(); }

PyTypeObject* recommendation_type() { return class_type<kRecommendationClass>(); }

PyTypeObject* pareto_result_type() { return class_type<kResultClass>(); }

// Converts the whole core result into an owning ParetoResultValue, then wraps it in a new
// ParetoResult. Afterwards the Python object shares nothing with `result`.
PyObject* pareto_result_to_python(const ParetoResult& result) {
  return make_instance(pareto_result_type(), result_value(result));
}

}  // namespace quarvel::py
