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

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pricing/cost.h"
#include "pricing/model_rate.h"
#include "pricing/reprice.h"
#include "python/accessors.h"
#include "python/args.h"
#include "python/catalog_warnings.h"
#include "python/class_builder.h"
#include "python/convert.h"
#include "python/guard.h"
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
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::optional<std::int64_t> cached_prompt_tokens;
  std::optional<std::int64_t> cache_write_prompt_tokens;
  std::optional<std::int64_t> reasoning_tokens;
};

TokenUsage to_record(const TokenUsageValue& value) {
  TokenUsage usage;
  usage.prompt_tokens = count_to_double(value.prompt_tokens);
  usage.completion_tokens = count_to_double(value.completion_tokens);
  usage.cached_prompt_tokens = count_to_double(value.cached_prompt_tokens);
  usage.cache_write_prompt_tokens = count_to_double(value.cache_write_prompt_tokens);
  usage.reasoning_tokens = count_to_double(value.reasoning_tokens);
  return usage;
}

constexpr const char* kUsageParameters[] = {
    "prompt_tokens", "completion_tokens", "cached_prompt_tokens", "cache_write_prompt_tokens",
    "reasoning_tokens",
};
constexpr Signature kUsageSignature{"TokenUsage.__new__()", kUsageParameters, 0};

PyObject* token_usage_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard("TokenUsage.__new__", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kUsageParameters)> bound{};
    if (!bind_tuple(kUsageSignature, args, kwargs, bound)) return nullptr;
    TokenUsageValue value;
    // The two plain counts default to 0 when left out; None is refused like any non-integer.
    if ((bound[0] != nullptr && !convert_arg(bound[0], value.prompt_tokens, "prompt_tokens")) ||
        (bound[1] != nullptr &&
         !convert_arg(bound[1], value.completion_tokens, "completion_tokens")) ||
        !convert_arg(bound[2], value.cached_prompt_tokens, "cached_prompt_tokens") ||
        !convert_arg(bound[3], value.cache_write_prompt_tokens, "cache_write_prompt_tokens") ||
        !convert_arg(bound[4], value.reasoning_tokens, "reasoning_tokens")) {
      return nullptr;
    }
    return make_instance(type, std::move(value));
  });
}

PyGetSetDef kTokenUsageAttributes[] = {
    attribute<&TokenUsageValue::prompt_tokens>("prompt_tokens"),
    attribute<&TokenUsageValue::completion_tokens>("completion_tokens"),
    attribute<&TokenUsageValue::cached_prompt_tokens>("cached_prompt_tokens"),
    attribute<&TokenUsageValue::cache_write_prompt_tokens>("cache_write_prompt_tokens"),
    attribute<&TokenUsageValue::reasoning_tokens>("reasoning_tokens"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kTokenUsageClass{
    .name = "quarvel.TokenUsage",
    .doc = "TokenUsage(prompt_tokens=0, completion_tokens=0, cached_prompt_tokens=None, "
           "cache_write_prompt_tokens=None, reasoning_tokens=None)\n--\n\n",
    .basicsize = static_cast<int>(sizeof(Box<TokenUsageValue>)),
    .dealloc = &dealloc_box<TokenUsageValue>,
    .construct = &token_usage_new,
    .getset = kTokenUsageAttributes,
};

// ---- ModelPricingDefinition ----

constexpr const char* kPricingParameters[] = {
    "provider",
    "model",
    "prompt_usd_per_million",
    "completion_usd_per_million",
    "cached_prompt_usd_per_million",
    "cache_write_prompt_usd_per_million",
    "reasoning_usd_per_million",
    "batch_discount_multiplier",
};
constexpr Signature kPricingSignature{"ModelPricingDefinition.__new__()", kPricingParameters, 4};

// The eight arguments shared by ModelPricingDefinition and ModelRate, in signature order.
template <class Value>
bool convert_pricing_arguments(std::span<PyObject* const> bound, Value& value) {
  return convert_arg(bound[0], value.provider, "provider") &&
         convert_arg(bound[1], value.model, "model") &&
         convert_arg(bound[2], value.prompt_usd_per_million, "prompt_usd_per_million") &&
         convert_arg(bound[3], value.completion_usd_per_million, "completion_usd_per_million") &&
         convert_arg(bound[4], value.cached_prompt_usd_per_million,
                     "cached_prompt_usd_per_million") &&
         convert_arg(bound[5], value.cache_write_prompt_usd_per_million,
                     "cache_write_prompt_usd_per_million") &&
         convert_arg(bound[6], value.reasoning_usd_per_million, "reasoning_usd_per_million") &&
         convert_arg(bound[7], value.batch_discount_multiplier, "batch_discount_multiplier");
}

PyObject* model_pricing_definition_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard("ModelPricingDefinition.__new__", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kPricingParameters)> bound{};
    if (!bind_tuple(kPricingSignature, args, kwargs, bound)) return nullptr;
    ModelPricingDefinition value;
    if (!convert_pricing_arguments<ModelPricingDefinition>(bound, value)) return nullptr;
    return make_instance(type, std::move(value));
  });
}

PyGetSetDef kPricingAttributes[] = {
    attribute<&ModelPricingDefinition::provider>("provider"),
    attribute<&ModelPricingDefinition::model>("model"),
    attribute<&ModelPricingDefinition::prompt_usd_per_million>("prompt_usd_per_million"),
    attribute<&ModelPricingDefinition::completion_usd_per_million>("completion_usd_per_million"),
    attribute<&ModelPricingDefinition::cached_prompt_usd_per_million>(
        "cached_prompt_usd_per_million"),
    attribute<&ModelPricingDefinition::cache_write_prompt_usd_per_million>(
        "cache_write_prompt_usd_per_million"),
    attribute<&ModelPricingDefinition::reasoning_usd_per_million>("reasoning_usd_per_million"),
    attribute<&ModelPricingDefinition::batch_discount_multiplier>("batch_discount_multiplier"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kPricingClass{
    .name = "quarvel.ModelPricingDefinition",
    .doc = "ModelPricingDefinition(provider, model, prompt_usd_per_million, "
           "completion_usd_per_million, cached_prompt_usd_per_million=None, "
           "cache_write_prompt_usd_per_million=None, reasoning_usd_per_million=None, "
           "batch_discount_multiplier=None)\n--\n\n",
    .basicsize = static_cast<int>(sizeof(Box<ModelPricingDefinition>)),
    .dealloc = &dealloc_box<ModelPricingDefinition>,
    .construct = &model_pricing_definition_new,
    .getset = kPricingAttributes,
};

// ---- ModelRate ----

constexpr const char* kDefaultLastUpdated = "2026-09-30";
constexpr double kDefaultContextWindowTokens = 128000.0;

constexpr const char* kRateParameters[] = {
    "provider",
    "model",
    "prompt_usd_per_million",
    "completion_usd_per_million",
    "cached_prompt_usd_per_million",
    "cache_write_prompt_usd_per_million",
    "reasoning_usd_per_million",
    "batch_discount_multiplier",
    "context_window_tokens",
    "aliases",
    "last_updated",
    "effective_from",
    "effective_until",
};
constexpr Signature kRateSignature{"ModelRate.__new__()", kRateParameters, 4};

PyObject* model_rate_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return guard("ModelRate.__new__", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kRateParameters)> bound{};
    if (!bind_tuple(kRateSignature, args, kwargs, bound)) return nullptr;
    ModelRate value;
    value.context_window_tokens = kDefaultContextWindowTokens;
    value.last_updated = kDefaultLastUpdated;
    // context_window_tokens and last_updated have defaults but no "no value": an explicit None
    // is refused. aliases takes None as the empty list.
    if (!convert_pricing_arguments<ModelRate>(bound, value) ||
        (bound[8] != nullptr &&
         !convert_arg(bound[8], value.context_window_tokens, "context_window_tokens")) ||
        (!is_absent(bound[9]) && !convert_arg(bound[9], value.aliases, "aliases")) ||
        (bound[10] != nullptr && !convert_arg(bound[10], value.last_updated, "last_updated")) ||
        !convert_arg(bound[11], value.effective_from, "effective_from") ||
        !convert_arg(bound[12], value.effective_until, "effective_until")) {
      return nullptr;
    }
    return make_instance(type, std::move(value));
  });
}

PyObject* model_rate_repr(PyObject* self) {
  return repr_of<ModelRate>(self, "ModelRate(", [](std::string& out, const ModelRate& rate) {
    out += "model=";
    append_quoted_text(out, rate.model);
    out += ", provider=";
    append_quoted_text(out, rate.provider);
    out += ", prompt_usd_per_million=";
    append_plain_number(out, rate.prompt_usd_per_million);
    out += ", completion_usd_per_million=";
    append_plain_number(out, rate.completion_usd_per_million);
  });
}

// Sets `key` to a new reference made by `value`; false with the error set.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  PyRef owned(value);
  return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

bool set_optional_item(PyObject* dict, const char* key, const std::optional<double>& value) {
  return !value || set_item(dict, key, to_python(*value));
}

bool set_optional_item(PyObject* dict, const char* key, const std::optional<std::string>& value) {
  return !value || set_item(dict, key, to_python(*value));
}

// The rate's JSON form as Python values: camelCase keys in the JSON order, unset optional
// values left out.
PyObject* rate_to_dict(const ModelRate& rate) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  PyObject* d = dict.get();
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
  return dict.release();
}

PyObject* model_rate_to_dict(PyObject* self, PyObject*) {
  return guard("ModelRate.to_dict", [&]() -> PyObject* {
    Box<ModelRate>* box = box_of<ModelRate>(self);
    SharedHold hold(box->hold);
    if (!hold) return nullptr;
    return rate_to_dict(box->value);
  });
}

PyMethodDef kRateMethods[] = {
    {"to_dict", &model_rate_to_dict, METH_NOARGS, "to_dict($self)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef kRateAttributes[] = {
    attribute<&ModelRate::provider>("provider"),
    attribute<&ModelRate::model>("model"),
    attribute<&ModelRate::aliases>("aliases"),
    attribute<&ModelRate::prompt_usd_per_million>("prompt_usd_per_million"),
    attribute<&ModelRate::completion_usd_per_million>("completion_usd_per_million"),
    attribute<&ModelRate::cached_prompt_usd_per_million>("cached_prompt_usd_per_million"),
    attribute<&ModelRate::cache_write_prompt_usd_per_million>(
        "cache_write_prompt_usd_per_million"),
    attribute<&ModelRate::reasoning_usd_per_million>("reasoning_usd_per_million"),
    attribute<&ModelRate::batch_discount_multiplier>("batch_discount_multiplier"),
    attribute<&ModelRate::context_window_tokens>("context_window_tokens"),
    attribute<&ModelRate::last_updated>("last_updated"),
    attribute<&ModelRate::effective_from>("effective_from"),
    attribute<&ModelRate::effective_until>("effective_until"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

const ClassSpec kRateClass{
    .name = "quarvel.ModelRate",
    .doc = "ModelRate(provider, model, prompt_usd_per_million, completion_usd_per_million, "
           "cached_prompt_usd_per_million=None, cache_write_prompt_usd_per_million=None, "
           "reasoning_usd_per_million=None, batch_discount_multiplier=None, "
           "context_window_tokens=128000.0, aliases=None, last_updated=..., "
           "effective_from=None, effective_until=None)\n--\n\n",
    .basicsize = static_cast<int>(sizeof(Box<ModelRate>)),
    .dealloc = &dealloc_box<ModelRate>,
    .construct = &model_rate_new,
    .getset = kRateAttributes,
    .methods = kRateMethods,
    .repr = &model_rate_repr,
};

// A new list of new ModelRate objects.
PyObject* rates_to_python(const std::vector<ModelRate>& rates) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(rates.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    PyObject* rate = make_instance(model_rate_type(), ModelRate(rates[i]));
    if (rate == nullptr) return nullptr;
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), rate);
  }
  return list.release();
}

// ---- Functions ----

constexpr const char* kCostParameters[] = {"usage", "pricing", "is_batch",
                                           "deduplicate_reasoning_tokens"};
constexpr Signature kCostSignature{"calculate_inference_cost_usd()", kCostParameters, 2};

constexpr const char* kCatalogParameters[] = {"path"};
constexpr Signature kCatalogSignature{"load_pricing_catalog()", kCatalogParameters, 0};

constexpr const char* kRepriceParameters[] = {"trials", "catalog", "as_of"};
constexpr Signature kRepriceSignature{"reprice_trials()", kRepriceParameters, 1};

}  // namespace

PyTypeObject* token_usage_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kTokenUsageClass);
}

PyTypeObject* model_pricing_definition_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kPricingClass);
}

PyTypeObject* model_rate_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, kRateClass);
}

PyObject* calculate_inference_cost_usd_function(PyObject*, PyObject* const* args,
                                                Py_ssize_t nargs, PyObject* kwnames) {
  return guard("calculate_inference_cost_usd", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kCostParameters)> bound{};
    if (!bind_fastcall(kCostSignature, args, nargs, kwnames, bound)) return nullptr;
    TokenUsageValue usage;
    ModelPricingDefinition pricing;
    bool is_batch = false;
    bool deduplicate = false;
    if (!copy_argument(bound[0], token_usage_type(), "TokenUsage", usage, "usage") ||
        !copy_argument(bound[1], model_pricing_definition_type(), "ModelPricingDefinition",
                       pricing, "pricing") ||
        (bound[2] != nullptr && !convert_arg(bound[2], is_batch, "is_batch")) ||
        (bound[3] != nullptr &&
         !convert_arg(bound[3], deduplicate, "deduplicate_reasoning_tokens"))) {
      return nullptr;
    }
    return to_python(calculate_inference_cost_usd(to_record(usage), pricing, is_batch, deduplicate));
  });
}

PyObject* load_pricing_catalog_function(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                        PyObject* kwnames) {
  return guard("load_pricing_catalog", [&]() -> PyObject* {
    std::array<PyObject*, 1> bound{};
    if (!bind_fastcall(kCatalogSignature, args, nargs, kwnames, bound)) return nullptr;
    std::optional<std::string> path;
    if (!convert_arg(bound[0], path, "path")) return nullptr;
    return rates_to_python(load_rates_showing_warnings(path));
  });
}

PyObject* reprice_trials_function(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames) {
  return guard("reprice_trials", [&]() -> PyObject* {
    std::array<PyObject*, std::size(kRepriceParameters)> bound{};
    if (!bind_fastcall(kRepriceSignature, args, nargs, kwnames, bound)) return nullptr;
    std::optional<std::vector<ModelRate>> catalog;
    if (!is_absent(bound[1])) {
      catalog.emplace();
      if (!copy_instance_list(bound[1], model_rate_type(), "ModelRate", *catalog)) {
        prefix_type_error("catalog");
        return nullptr;
      }
    }
    std::optional<std::string> as_of;
    if (!convert_arg(bound[2], as_of, "as_of")) return nullptr;
    std::optional<std::vector<EvalTrial>> trials = extract_trials(bound[0]);
    if (!trials) return nullptr;
    // An explicit catalog, even an empty one, is used alone.
    if (!catalog) catalog = load_rates_showing_warnings(std::nullopt);
    RepriceOutcome outcome =
        reprice_trials(std::move(*trials), *catalog,
                       as_of ? std::optional<std::string_view>(*as_of) : std::nullopt);
    return convert_records_to_trials(outcome.trials);
  });
}

}  // namespace quarvel::py
