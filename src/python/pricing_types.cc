// The pricing classes and functions. Roughly, in Python:
//
//   @final
//   class TokenUsage:              # prompt_tokens=0, completion_tokens=0, three optional counts
//   @final
//   class ModelPricingDefinition:  # provider, model, two rates, three optional rates, batch factor
//   @final
//   class ModelRate:               # one catalog row; repr and to_dict()
//
//   def calculate_inference_cost_usd(usage, pricing, is_batch=False,
//                                    deduplicate_reasoning_tokens=False) -> float
//   def load_pricing_catalog(path=None) -> list[ModelRate]
//   def reprice_trials(trials, catalog=None, as_of=None) -> list[EvalTrial]
//
// The objects are plain values: no validation, identity comparison, and every function copies
// what it reads from them.
#include "python/pricing_types.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/time_text.h"
#include "pricing/cost.h"
#include "pricing/model_rate.h"
#include "pricing/reprice.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/catalog_warnings.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/instance_list.h"
#include "python/py_ref.h"
#include "python/repr_text.h"
#include "python/trial_convert.h"
#include "python/trial_values.h"

namespace quarvel::py {
namespace {

// ---- TokenUsage ----

// The Python side keeps whole token counts; the cost formula takes doubles.
struct TokenUsageValue {
  // Counts are kept as signed 64-bit integers; the two plain counts start at 0 and the three
  // optional ones stay empty unless given, so "not reported" differs from zero.
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::optional<std::int64_t> cached_prompt_tokens;
  std::optional<std::int64_t> cache_write_prompt_tokens;
  std::optional<std::int64_t> reasoning_tokens;
};

// Each count goes through count_to_double into the double form the cost formula takes; the
// optional counts use the overload for optionals, so their presence carries over to the record.
TokenUsage to_record(const TokenUsageValue& value) {
  TokenUsage usage;
  usage.prompt_tokens = count_to_double(value.prompt_tokens);
  usage.completion_tokens = count_to_double(value.completion_tokens);
  usage.cached_prompt_tokens = count_to_double(value.cached_prompt_tokens);
  usage.cache_write_prompt_tokens = count_to_double(value.cache_write_prompt_tokens);
  usage.reasoning_tokens = count_to_double(value.reasoning_tokens);
  return usage;
}

// The two plain counts default to 0 when left out; None is refused like any non-integer.
constexpr FieldDef<TokenUsageValue> kTokenUsageFields[] = {
    settable<&TokenUsageValue::prompt_tokens>("prompt_tokens"),
    settable<&TokenUsageValue::completion_tokens>("completion_tokens"),
    settable<&TokenUsageValue::cached_prompt_tokens>("cached_prompt_tokens"),
    settable<&TokenUsageValue::cache_write_prompt_tokens>("cache_write_prompt_tokens"),
    settable<&TokenUsageValue::reasoning_tokens>("reasoning_tokens"),
};

// There is no doc entry, so the class's docstring holds only what ClassDef builds from the name
// and signature.
constexpr ClassDef<TokenUsageValue> kTokenUsageClass{
    .name = "quarvel.TokenUsage",
    .signature = "(prompt_tokens=0, completion_tokens=0, cached_prompt_tokens=None, "
                 "cache_write_prompt_tokens=None, reasoning_tokens=None)",
    .fields = kTokenUsageFields,
};

// ---- ModelPricingDefinition ----

constexpr FieldDef<ModelPricingDefinition> kPricingFields[] = {
    settable<&ModelPricingDefinition::provider>("provider"),
    settable<&ModelPricingDefinition::model>("model"),
    settable<&ModelPricingDefinition::prompt_usd_per_million>("prompt_usd_per_million"),
    settable<&ModelPricingDefinition::completion_usd_per_million>("completion_usd_per_million"),
    settable<&ModelPricingDefinition::cached_prompt_usd_per_million>(
        "cached_prompt_usd_per_million"),
    settable<&ModelPricingDefinition::cache_write_prompt_usd_per_million>(
        "cache_write_prompt_usd_per_million"),
    settable<&ModelPricingDefinition::reasoning_usd_per_million>("reasoning_usd_per_million"),
    settable<&ModelPricingDefinition::batch_discount_multiplier>("batch_discount_multiplier"),
};

// The fields are the core ModelPricingDefinition itself, so copy_argument hands
// calculate_inference_cost_usd the struct it takes with no conversion step.
constexpr ClassDef<ModelPricingDefinition> kPricingClass{
    .name = "quarvel.ModelPricingDefinition",
    .signature = "(provider, model, prompt_usd_per_million, completion_usd_per_million, "
                 "cached_prompt_usd_per_million=None, cache_write_prompt_usd_per_million=None, "
                 "reasoning_usd_per_million=None, batch_discount_multiplier=None)",
    .fields = kPricingFields,
};

// ---- ModelRate ----

// What the constructor starts from: context_window_tokens and last_updated have defaults but
// no "no value", so an explicit None is refused.
ModelRate rate_defaults() {
  // The constructor starts from this value (the `initial` of kRateClass), so arguments left out
  // keep these two defaults.
  ModelRate rate;
  rate.context_window_tokens = 128000.0;
  rate.last_updated = "2026-09-30";
  return rate;
}

// The constructor's aliases: None is the empty list (an assigned None is refused).
bool aliases_argument(PyObject* object, ModelRate& rate, const char* name) {
  // Absent (None or left out) keeps the empty list from the default rate; anything else goes
  // through convert_arg, which names `name` in its error.
  return is_absent(object) || convert_arg(object, rate.aliases, name);
}

// Sets `key` to a new reference made by `value`; false with the error set.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  // PyRef owns the new reference and drops it whether or not the insert succeeds, since
  // PyDict_SetItemString does not take it; a nullptr from a failed to_python makes `owned` false
  // and passes on the error already set.
  PyRef owned(value);
  return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

// An empty optional adds no key and counts as success, which is how unset rates are left out of
// the dict instead of appearing as None.
bool set_optional_item(PyObject* dict, const char* key, const std::optional<double>& value) {
  return !value || set_item(dict, key, to_python(*value));
}

bool set_optional_item(PyObject* dict, const char* key, const std::optional<std::string>& value) {
  return !value || set_item(dict, key, to_python(*value));
}

// The rate's JSON form as Python values: camelCase keys in the JSON order, unset optional
// values left out.
PyObject* rate_to_dict(const ModelRate& rate) {
  // Held by PyRef, so any early return below frees the partly filled dict.
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
  // The || chain stops at the first failure, and the order of the calls is the key order, since
  // dicts keep insertion order: a rate with no optional prices gives provider, model, aliases,
  // promptUsdPerMillion, completionUsdPerMillion, contextWindowTokens, lastUpdated.
  if (!set_item(d, "provider", to_python(rate.provider)) ||
      !set_item(d, "model", to_python(rate.model)) ||
      !set_item(d, "aliases", to_python(rate.aliases)) ||
      !set_item(d, "promptUsdPerMillion", to_python(rate.prompt_usd_per_million)) ||
      !set_item(d, "completionUsdPerMillion", to_python(rate.completion_usd_per_million)) ||
      !set_optional_item(d, "cachedPromptUsdPerMillion", rate.cached_prompt_usd_per_million) ||
      !set_optional_item(d, "cacheWritePromptUsdPerMillion",
                         rate.cache_write_prompt_usd_per_million) ||
      !set_optional_item(d, "reasoningUsdPerMillion", rate.reasoning_usd_per_million) ||
      !set_optional_item(d, "batchDiscountMultiplier", rate.batch_discount_multiplier) ||
      !set_item(d, "contextWindowTokens", to_python(rate.context_window_tokens)) ||
      !set_item(d, "lastUpdated", to_python(rate.last_updated)) ||
      !set_optional_item(d, "effectiveFrom", rate.effective_from) ||
      !set_optional_item(d, "effectiveUntil", rate.effective_until)) {
    return nullptr;
  }
  // The caller receives the dict's only reference.
  return dict.release();
}

PyObject* model_rate_to_dict(PyObject* self, std::span<PyObject* const>) {
  // The rate is copied under the hold and the dict is built after it is released, so Python code
  // run while objects are made finds the rate free; an empty result means the hold failed with the
  // error set.
  std::optional<ModelRate> rate =
      under_hold(box_of<ModelRate>(self), [](const ModelRate& held) { return held; });
  if (!rate) return nullptr;
  return rate_to_dict(*rate);
}

constexpr CallableDef kRateToDict{
    .name = "ModelRate.to_dict",
    .signature = "($self)",
    .body = &model_rate_to_dict,
};

// aliases is the only field with its own constructor-argument rule.
constexpr FieldDef<ModelRate> kRateFields[] = {
    settable<&ModelRate::provider>("provider"),
    settable<&ModelRate::model>("model"),
    settable<&ModelRate::aliases>("aliases").with_argument(&aliases_argument),
    settable<&ModelRate::prompt_usd_per_million>("prompt_usd_per_million"),
    settable<&ModelRate::completion_usd_per_million>("completion_usd_per_million"),
    settable<&ModelRate::cached_prompt_usd_per_million>("cached_prompt_usd_per_million"),
    settable<&ModelRate::cache_write_prompt_usd_per_million>(
        "cache_write_prompt_usd_per_million"),
    settable<&ModelRate::reasoning_usd_per_million>("reasoning_usd_per_million"),
    settable<&ModelRate::batch_discount_multiplier>("batch_discount_multiplier"),
    settable<&ModelRate::context_window_tokens>("context_window_tokens"),
    settable<&ModelRate::last_updated>("last_updated"),
    settable<&ModelRate::effective_from>("effective_from"),
    settable<&ModelRate::effective_until>("effective_until"),
};

// The repr shows just four fields, model before provider.
constexpr ClassDef<ModelRate> kRateClass{
    .name = "quarvel.ModelRate",
    .signature = "(provider, model, prompt_usd_per_million, completion_usd_per_million, "
                 "cached_prompt_usd_per_million=None, cache_write_prompt_usd_per_million=None, "
                 "reasoning_usd_per_million=None, batch_discount_multiplier=None, "
                 "context_window_tokens=128000.0, aliases=None, last_updated=..., "
                 "effective_from=None, effective_until=None)",
    .fields = kRateFields,
    .repr = repr<"ModelRate(model={}, provider={}, prompt_usd_per_million={}, "
                 "completion_usd_per_million={})",
                 &ModelRate::model, &ModelRate::provider, &ModelRate::prompt_usd_per_million,
                 &ModelRate::completion_usd_per_million>,
    .methods = method_table<kRateToDict>,
    .initial = &rate_defaults,
};

// A new list of new ModelRate objects.
PyObject* rates_to_python(const std::vector<ModelRate>& rates) {
  // The list's slots are empty until filled; an early return frees it through PyRef with the
  // already made rates.
  PyRef list(PyList_New(static_cast<Py_ssize_t>(rates.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    // Each catalog row is copied into its own object, so changing a returned ModelRate leaves the
    // vector and the other objects as they were.
    PyObject* rate = make_instance(model_rate_type(), ModelRate(rates[i]));
    if (rate == nullptr) return nullptr;
    // PyList_SetItem takes the new reference, so `rate` needs no release here.
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), rate);
  }
  return list.release();
}

// ---- Functions ----

PyObject* calculate_inference_cost_usd_body(PyObject*, std::span<PyObject* const> arguments) {
  TokenUsageValue usage;
  ModelPricingDefinition pricing;
  bool is_batch = false;
  bool deduplicate = false;
  // The first two arguments are required; the flags are converted only when given (a nullptr entry
  // means left out), and the first failure stops the chain with the argument's name in the error.
  if (!copy_argument(arguments[0], token_usage_type(), "TokenUsage", usage, "usage") ||
      !copy_argument(arguments[1], model_pricing_definition_type(), "ModelPricingDefinition",
                     pricing, "pricing") ||
      (arguments[2] != nullptr && !convert_arg(arguments[2], is_batch, "is_batch")) ||
      (arguments[3] != nullptr &&
       !convert_arg(arguments[3], deduplicate, "deduplicate_reasoning_tokens"))) {
    return nullptr;
  }
  // The usage's integer counts become doubles through to_record before the cost is computed.
  return to_python(calculate_inference_cost_usd(to_record(usage), pricing, is_batch, deduplicate));
}

PyObject* load_pricing_catalog_body(PyObject*, std::span<PyObject* const> arguments) {
  std::optional<std::string> path;
  // None or left out gives no path, which leaves the choice of file to the loader's default
  // lookup.
  if (!convert_arg(arguments[0], path, "path")) return nullptr;
  return rates_to_python(load_rates_showing_warnings(path));
}

PyObject* reprice_trials_body(PyObject*, std::span<PyObject* const> arguments) {
  std::optional<std::vector<ModelRate>> catalog;
  // The optional is emplaced before the copy so that a given empty list stays distinct from None.
  if (!is_absent(arguments[1])) {
    catalog.emplace();
    if (!copy_instance_list(arguments[1], model_rate_type(), "ModelRate", *catalog)) {
      // Turns the list-conversion error into "argument 'catalog': ...".
      prefix_type_error("catalog");
      return nullptr;
    }
  }
  std::optional<std::string> as_of;
  // The date is checked before any trial is extracted or any catalog loaded, so a bad as_of costs
  // no file read.
  if (!convert_arg(arguments[2], as_of, "as_of")) return nullptr;
  if (as_of) {
    // Only the form of the text is checked here; a failure becomes ValueError "argument 'as_of': "
    // followed by the checker's message.
    if (Result<void> date = check_calendar_date(*as_of); !date.ok()) {
      return set_error(PyExc_ValueError, "argument 'as_of': " + date.error().message);
    }
  }
  // Empty means the trials could not be read and the error is set.
  std::optional<std::vector<EvalTrial>> trials = extract_trials(arguments[0]);
  if (!trials) return nullptr;
  // An explicit catalog, even an empty one, is used alone.
  if (!catalog) catalog = load_rates_showing_warnings(std::nullopt);
  // The trials are moved into the call; the string_view refers to `as_of`, which lives until the
  // call returns.
  RepriceOutcome outcome =
      reprice_trials(std::move(*trials), *catalog,
                     as_of ? std::optional<std::string_view>(*as_of) : std::nullopt);
  // The result is new EvalTrial objects made from the repriced records.
  return convert_records_to_trials(outcome.trials);
}

// The signature text is what Python shows for the function; the body reads its four arguments by
// position.
constexpr CallableDef kCalculateInferenceCost{
    .name = "calculate_inference_cost_usd",
    .signature = "(usage, pricing, is_batch=False, deduplicate_reasoning_tokens=False)",
    .doc = "Inference cost in USD with prompt-cache read/write rates, batch discounts and "
           "reasoning tokens.",
    .body = &calculate_inference_cost_usd_body,
};

// The body takes one argument, path, which may be None.
constexpr CallableDef kLoadPricingCatalog{
    .name = "load_pricing_catalog",
    .signature = "(path=None)",
    .doc = "Loads the effective pricing catalog, merging custom rates from a JSON file, "
           "$QUARVEL_PRICING_FILE,\nor ./quarvel.pricing.json with the built-in catalog.",
    .body = &load_pricing_catalog_body,
};

// Positions in the signature match the indexes the body reads: trials 0, catalog 1, as_of 2.
constexpr CallableDef kRepriceTrials{
    .name = "reprice_trials",
    .signature = "(trials, catalog=None, as_of=None)",
    .doc = "Recomputes each trial's cost from its token counts using the pricing catalog (or "
           "./quarvel.pricing.json).",
    .body = &reprice_trials_body,
};

}  // namespace

// Like the other type getters, it builds the type object on first use and keeps it for the
// process.
PyTypeObject* token_usage_type() { return class_type<kTokenUsageClass>(); }

PyTypeObject* model_pricing_definition_type() { return class_type<kPricingClass>(); }

PyTypeObject* model_rate_type() { return class_type<kRateClass>(); }

// The module-level table holding the three pricing functions, as built by function_table from
// their definitions.
std::span<PyMethodDef> pricing_functions() {
  return function_table<kCalculateInferenceCost, kLoadPricingCatalog, kRepriceTrials>();
}

}  // namespace quarvel::py
