// Argument binding with the interpreter's own error texts.
//
//   constexpr const char* kNames[] = {"argv"};
//   constexpr Signature kRunCli{"run_cli()", kNames, 0};
//   PyObject* bound[1];
//   if (!bind_fastcall(kRunCli, args, nargs, kwnames, bound)) return nullptr;
//   // bound[0] is a borrowed reference, or nullptr when the argument was left out
//
// Every parameter is positional-or-keyword; the first `required` have no default. Checks run
// in this order: too many positional arguments, then each keyword in the order given (unknown,
// or a duplicate of a positional one), then all missing required parameters in one message.
#pragma once

#include <Python.h>

#include <cstddef>
#include <span>

namespace quarvel::py {

struct Signature {
  const char* full_name;               // "EvalTrial.__new__()", "run_cli()"
  std::span<const char* const> names;  // parameter names in order
  std::size_t required;                // how many leading parameters have no default
};

// METH_FASTCALL | METH_KEYWORDS calls. `out` has one slot per parameter. False with TypeError set.
bool bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::span<PyObject*> out);

// tp_new calls: a tuple of positional arguments and a dict of keywords (either may be null).
bool bind_tuple(const Signature& signature, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out);

// True when the argument was left out or given as None.
inline bool is_absent(PyObject* argument) { return argument == nullptr || argument == Py_None; }

}  // namespace quarvel::py
