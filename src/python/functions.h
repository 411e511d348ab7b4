// The module functions, in registration order.
#pragma once

#include <Python.h>

#include <span>

namespace quarvel::py {

// The definitions live for the whole process; each becomes a built-in function bound to the
// module.
std::span<PyMethodDef> module_functions();

}  // namespace quarvel::py
