// The paired comparison classes (PairedComparisonResult, ArmSummary, Interval) and
// compare_paired.
#pragma once

#include <Python.h>

#include <span>

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* interval_type();
PyTypeObject* arm_summary_type();
PyTypeObject* paired_comparison_result_type();

// The module function compare_paired.
std::span<PyMethodDef> comparison_functions();

}  // namespace quarvel::py
