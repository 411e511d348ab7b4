// The frontier result classes: ParetoResult, ModelMetrics and Recommendation, each holding its
// own copy of the values of one frontier analysis.
//
//   PyObject* result = pareto_result_to_python(compute_frontier_analysis(trials, options));
#pragma once

#include <Python.h>

#include "analysis/frontier.h"

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* model_metrics_type();
PyTypeObject* recommendation_type();
PyTypeObject* pareto_result_type();

// A new ParetoResult object holding the converted result; nullptr with the error set.
PyObject* pareto_result_to_python(const ParetoResult& result);

}  // namespace quarvel::py
