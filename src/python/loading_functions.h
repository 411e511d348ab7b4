// The loading functions: parse_eval_data (one export text) and load_trials (files, directories,
// wildcard patterns). Both return a new list of new EvalTrial objects.
#pragma once

#include <Python.h>

namespace quarvel::py {

// METH_FASTCALL | METH_KEYWORDS bodies for the module's function table.
PyObject* parse_eval_data_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);
PyObject* load_trials_function(PyObject* module, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames);

}  // namespace quarvel::py
