// The loading functions: parse_eval_data (one export text) and load_trials (files, directories,
// wildcard patterns). Both return a new list of new EvalTrial objects.
#pragma once

#include <Python.h>

#include <span>

namespace quarvel::py {

// The module functions parse_eval_data and load_trials, in registration order.
std::span<PyMethodDef> loading_functions();

}  // namespace quarvel::py
