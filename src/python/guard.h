// The guard around every entry point from the interpreter: no C++ exception crosses into it.
//
//   PyObject* eval_trial_repr(PyObject* self) {
//     return guard("EvalTrial.__repr__", [&]() -> PyObject* { ... });
//   }
//
// std::bad_alloc becomes MemoryError; any other exception (only our own bugs can throw)
// becomes RuntimeError naming the entry. Bodies report expected failures by setting the
// interpreter's error and returning nullptr (or -1 for the int-returning slots).
#pragma once

#include <Python.h>

#include <exception>
#include <new>

#include "python/errors.h"

namespace quarvel::py {

namespace detail {
template <class Failure, class Body>
auto run_guarded(const char* where, Failure failure, Body&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    set_internal_error(where, e.what());
  } catch (...) {
    set_internal_error(where, "unknown exception");
  }
  return failure;
}
}  // namespace detail

// For slots and functions returning an object: nullptr on failure.
template <class Body>
PyObject* guard(const char* where, Body&& body) noexcept {
  return detail::run_guarded(where, static_cast<PyObject*>(nullptr), body);
}

// For setters and other int-returning slots: -1 on failure.
template <class Body>
int guard_int(const char* where, Body&& body) noexcept {
  return detail::run_guarded(where, -1, body);
}

}  // namespace quarvel::py
