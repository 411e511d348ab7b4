// ParetoOptimizer and ParetoAnalysisOptions.
#pragma once

#include <Python.h>

#include <optional>

#include "analysis/frontier.h"

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* pareto_analysis_options_type();
PyTypeObject* pareto_optimizer_type();

// The `options` argument of the step analysis: None or left out gives no options; a
// ParetoAnalysisOptions object gives its six values (the minimum success rate present), copied
// under a shared hold; anything else is TypeError "argument 'options': ...". False with the
// error set.
bool copy_analysis_options(PyObject* object, std::optional<ParetoAnalysisOptions>& out);

}  // namespace quarvel::py
