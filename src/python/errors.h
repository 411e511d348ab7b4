// Raising the interpreter's exceptions with our texts.
//
//   if (!ok) return set_error(PyExc_ValueError, "Expected EvalTrial instance or trial dict");
//   if (!convert(value, out)) { prefix_type_error("cost_usd"); return -1; }
//
// Every function here needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace quarvel::py {

// Sets `type` with `message` (UTF-8; invalid bytes are replaced). Returns nullptr so that
// callers can write `return set_error(...)`.
std::nullptr_t set_error(PyObject* type, std::string_view message);

// The type's name as the interpreter reports it ("int", "NoneType", "EvalTrial").
std::string type_name_of(PyObject* value);

// TypeError "'{type of value}' object cannot be converted to '{target}'".
std::nullptr_t set_cannot_convert(PyObject* value, std::string_view target);

// After a failed conversion of the argument or attribute `name`: a pending TypeError (exactly
// that type) becomes TypeError "argument '{name}': {its text}"; any other exception stays.
void prefix_type_error(std::string_view name);

// RuntimeError for an object held in a conflicting way.
std::nullptr_t set_already_borrowed();          // a write met a hold
std::nullptr_t set_already_mutably_borrowed();  // a read met a writer

// RuntimeError for an exception that escaped our own code (a bug, never bad input).
void set_internal_error(const char* where, const char* what);

}  // namespace quarvel::py
