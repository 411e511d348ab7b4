// The kind "list of instances of a class": any sequence but a str, each element an instance of
// the class, whose record is copied under a shared hold.
//
//   std::vector<TrialValue> trials;
//   if (!copy_instance_list(object, eval_trial_type(), "EvalTrial", trials)) ...
//
// The whole sequence is converted before `out` changes. Refusals are the TypeErrors of the list
// kind and of copy_value (without an argument prefix; convert_arg's callers add it).
#pragma once

#include <Python.h>

#include <utility>
#include <vector>

#include "python/class_builder.h"
#include "python/convert.h"
#include "python/py_ref.h"

namespace quarvel::py {

template <class Value>
bool copy_instance_list(PyObject* object, PyTypeObject* type, const char* class_name,
                        std::vector<Value>& out) {
  if (!check_list_argument(object)) return false;
  PyRef iterator(PyObject_GetIter(object));
  if (!iterator) return false;
  std::vector<Value> values;
  while (PyRef item{PyIter_Next(iterator.get())}) {
    Value value{};
    if (!copy_value(item.get(), type, class_name, value)) return false;
    values.push_back(std::move(value));
  }
  if (PyErr_Occurred()) return false;
  out = std::move(values);
  return true;
}

// copy_value with "argument '{name}': " before its TypeError.
template <class Value>
bool copy_argument(PyObject* object, PyTypeObject* type, const char* class_name, Value& out,
                   const char* name) {
  if (copy_value(object, type, class_name, out)) return true;
  prefix_type_error(name);
  return false;
}

}  // namespace quarvel::py
