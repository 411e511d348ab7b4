// The pricing classes (TokenUsage, ModelPricingDefinition, ModelRate) and the pricing functions
// (calculate_inference_cost_usd, load_pricing_catalog, reprice_trials).
#pragma once

#include <Python.h>

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* token_usage_type();
PyTypeObject* model_pricing_definition_type();
PyTypeObject* model_rate_type();

// METH_FASTCALL | METH_KEYWORDS bodies for the module's function table.
PyObject* calculate_inference_cost_usd_function(PyObject* module, PyObject* const* args,
                                                Py_ssize_t nargs, PyObject* kwnames);
PyObject* load_pricing_catalog_function(PyObject* module, PyObject* const* args,
                                        Py_ssize_t nargs, PyObject* kwnames);
PyObject* reprice_trials_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames);

}  // namespace quarvel::py
