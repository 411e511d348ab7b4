// An interpreter embedded in the test process, and small helpers to use it from tests.
//
//   PyRef value = must_eval("EvalTrial('c', 'n', 'm', 1, True)");
//   EXPECT_EQ(take_error(), "ValueError: Expected EvalTrial instance or trial dict");
#pragma once

#include <Python.h>

#include <string>
#include <utility>
#include <vector>

#include "python/py_ref.h"

namespace quarvel::py::testing {

// Evaluates a Python expression with EvalTrial, TrialStep and `names` in scope; an empty
// reference with the error set on failure.
PyRef eval(const std::string& expression,
           const std::vector<std::pair<const char*, PyObject*>>& names = {});
// The same, failing the test when the expression raises.
PyRef must_eval(const std::string& expression,
                const std::vector<std::pair<const char*, PyObject*>>& names = {});

// The pending exception as "TypeName: text", cleared; "" when none is pending.
std::string take_error();

}  // namespace quarvel::py::testing
