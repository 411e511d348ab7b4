// The paired comparison classes (PairedComparisonResult, ArmSummary, Interval) and
// compare_paired.
#pragma once

#include <Python.h>

#include <span>

#include "analysis/paired.h"
#include "python/class_builder.h"

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* interval_type();
PyTypeObject* arm_summary_type();
PyTypeObject* paired_comparison_result_type();

// The records of the nested attributes convert to new objects of their classes.
template <>
struct ClassOf<Interval> : ClassType<&interval_type> {};
template <>
struct ClassOf<ArmSummary> : ClassType<&arm_summary_type> {};

// The module function compare_paired.
std::span<PyMethodDef> comparison_functions();

}  // namespace quarvel::py
