// The step analysis classes (StepAnalysisResult, StepFrontierAnalysis, StepModelMetrics,
// CompoundRoutingRecommendation) and compute_step_analysis.
#pragma once

#include <Python.h>

#include <span>

#include "analysis/step_analysis.h"
#include "python/class_builder.h"

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* step_model_metrics_type();
PyTypeObject* step_frontier_analysis_type();
PyTypeObject* compound_routing_recommendation_type();
PyTypeObject* step_analysis_result_type();

// The records of the nested attributes convert to new objects of their classes.
template <>
struct ClassOf<StepModelMetrics> : ClassType<&step_model_metrics_type> {};
template <>
struct ClassOf<StepFrontierAnalysis> : ClassType<&step_frontier_analysis_type> {};
template <>
struct ClassOf<CompoundRoutingRecommendation>
    : ClassType<&compound_routing_recommendation_type> {};

// A new StepAnalysisResult object holding the converted result; nullptr with the error set.
PyObject* step_analysis_to_python(StepAnalysisResult result);

// The module function compute_step_analysis.
std::span<PyMethodDef> step_functions();

}  // namespace quarvel::py
