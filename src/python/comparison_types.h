// The paired comparison classes (PairedComparisonResult, ArmSummary, Interval) and
// compare_paired.
#pragma once

#include <Python.h>

namespace quarvel::py {

// The type objects, created on first use and kept for the process (borrowed references).
PyTypeObject* interval_type();
PyTypeObject* arm_summary_type();
PyTypeObject* paired_comparison_result_type();

// METH_FASTCALL | METH_KEYWORDS body for the module's function table.
PyObject* compare_paired_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                  PyObject* kwnames);

}  // namespace quarvel::py
