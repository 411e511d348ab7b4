// The command-line entry functions run_cli and main.
#pragma once

#include <Python.h>

#include <span>

namespace quarvel::py {

// The module functions run_cli and main, in registration order.
std::span<PyMethodDef> command_line_functions();

}  // namespace quarvel::py
