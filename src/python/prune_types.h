// The suite pruning classes (PruneSuiteResult, TaskSignalMetrics), prune_suite and
// shannon_entropy_bits.
#pragma once

#include <Python.h>

#include <span>

#include "analysis/prune_suite.h"
#include "python/class_builder.h"

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* task_signal_metrics_type();
PyTypeObject* prune_suite_result_type();

// The per-task records of a result convert to new TaskSignalMetrics objects.
template <>
struct ClassOf<TaskSignalMetrics> : ClassType<&task_signal_metrics_type> {};

// The module functions shannon_entropy_bits and prune_suite, in that order.
std::span<PyMethodDef> prune_functions();

}  // namespace quarvel::py
