// The pricing classes (TokenUsage, ModelPricingDefinition, ModelRate) and the pricing functions
// (calculate_inference_cost_usd, load_pricing_catalog, reprice_trials).
#pragma once

#include <Python.h>

#include <span>

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* token_usage_type();
PyTypeObject* model_pricing_definition_type();
PyTypeObject* model_rate_type();

// The module functions calculate_inference_cost_usd, load_pricing_catalog and reprice_trials,
// in registration order.
std::span<PyMethodDef> pricing_functions();

}  // namespace quarvel::py
