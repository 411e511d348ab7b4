// Conversions between Python values and the values our records hold.
//
//   std::optional<double> duration;
//   if (!convert_arg(bound[3], duration, "duration_ms")) return nullptr;
//   return to_python(record.duration_ms);   // float or None, a new object
//
// Python to C++: `convert(object, out)` is overloaded by the kind of `out`. It returns false
// with the interpreter's error set; `convert_arg` then puts "argument '{name}': " before the
// text of a TypeError (other exceptions pass unchanged). An optional kind takes None (or a
// left-out argument, nullptr) as "no value". C++ to Python: `to_python` gives a new reference,
// or nullptr with the error set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/shared_text.h"
#include "python/errors.h"
#include "python/py_ref.h"

namespace quarvel::py {

// text: a str (or subclass), as UTF-8; a lone surrogate is the interpreter's UnicodeEncodeError.
bool convert(PyObject* object, std::string& out);
inline bool convert(PyObject* object, SharedText& out) {
  std::string text;
  if (!convert(object, text)) return false;
  out = SharedText(text);
  return true;
}
// float: whatever the interpreter converts to a float.
bool convert(PyObject* object, double& out);
// Integers: an int or an object with __index__; outside the range is an OverflowError.
bool convert(PyObject* object, std::int64_t& out);
bool convert(PyObject* object, std::uint64_t& out);
bool convert(PyObject* object, std::uint32_t& out);
// bool: True, False, or NumPy's boolean scalar; every other object (1 and 0 too) is refused.
bool convert(PyObject* object, bool& out);

template <class T>
bool convert(PyObject* object, std::vector<T>& out);

template <class T>
bool convert(PyObject* object, std::optional<T>& out) {
  if (object == nullptr || object == Py_None) {
    out.reset();
    return true;
  }
  T value{};
  if (!convert(object, value)) return false;
  out = std::move(value);
  return true;
}

// The list kinds: any sequence but a str; elements converted in order.
bool check_list_argument(PyObject* object);
template <class T>
bool convert(PyObject* object, std::vector<T>& out) {
  if (!check_list_argument(object)) return false;
  PyRef iterator(PyObject_GetIter(object));
  if (!iterator) return false;
  std::vector<T> values;
  while (PyRef item{PyIter_Next(iterator.get())}) {
    T value{};
    if (!convert(item.get(), value)) return false;
    values.push_back(std::move(value));
  }
  if (PyErr_Occurred()) return false;
  out = std::move(values);
  return true;
}

// Converts an argument or an assigned value; a TypeError gets the "argument '{name}': " prefix.
template <class T>
bool convert_arg(PyObject* object, T& out, std::string_view name) {
  if (convert(object, out)) return true;
  prefix_type_error(name);
  return false;
}

PyObject* to_python(std::string_view text);
inline PyObject* to_python(const std::string& text) { return to_python(std::string_view(text)); }
inline PyObject* to_python(const char* text) { return to_python(std::string_view(text)); }
inline PyObject* to_python(const SharedText& text) { return to_python(text.view()); }
PyObject* to_python(double value);
PyObject* to_python(std::int64_t value);
PyObject* to_python(std::uint64_t value);
PyObject* to_python(bool value);
// An enumeration: its name, by the to_string of its own namespace.
template <class Enum>
  requires std::is_enum_v<Enum>
PyObject* to_python(Enum value) {
  return to_python(to_string(value));
}
// Pairs of texts, in their order: a dict of text to text.
PyObject* to_python(const std::vector<std::pair<std::string, std::string>>& entries);

// A record that one of the module's classes holds: a new object of that class holding a copy.
// The family header of the class says which class it is (class_builder.h has ClassType):
//   template <> struct ClassOf<Interval> : ClassType<&interval_type> {};
template <class Record>
struct ClassOf;
template <class Record>
concept HeldByAClass = requires { ClassOf<Record>::type(); };
template <HeldByAClass Record>
PyObject* to_python(const Record& value);  // class_builder.h

template <class T>
PyObject* to_python(const std::vector<T>& values);
template <class T>
PyObject* to_python(const std::optional<T>& value) {
  if (!value) Py_RETURN_NONE;
  return to_python(*value);
}
template <class T>
PyObject* to_python(const std::vector<T>& values) {
  PyRef list(PyList_New(static_cast<Py_ssize_t>(values.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < values.size(); ++i) {
    PyObject* item = to_python(values[i]);
    if (item == nullptr) return nullptr;  // the list releases what it holds
    PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// An option whose NaN would make every decision that reads it meaningless: ValueError
// "{name} must not be NaN" (false) for NaN, true for every other value or none.
bool check_not_nan(const std::optional<double>& value, std::string_view name);
// An option that is a probability no test can have at its ends (a confidence, a false-stop
// probability): ValueError "{name} must be greater than 0 and less than 1" (false) for a value
// outside (0, 1), NaN included; true for every other value or none.
bool check_between_0_and_1(const std::optional<double>& value, std::string_view name);
// A margin, allowed change beyond which a comparison is a regression: ValueError "{name} must
// not be NaN" or "{name} must be finite and not below 0" (false); true for every other value.
bool check_margin(double value, std::string_view name);

// The interpreter's json module: dumps(object) with default options as UTF-8 text, and
// loads(text) as a new object. Their exceptions pass unchanged (false / nullptr).
bool json_dumps_text(PyObject* object, std::string& out);
PyObject* json_loads_value(std::string_view text);

}  // namespace quarvel::py
