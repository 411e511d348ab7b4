// Conversions between Python values and record values, and the json module helpers.
#include "python/convert.h"

#include <cmath>
#include <limits>
#include <string>

namespace quarvel::py {
namespace {

// NumPy's boolean scalar, recognised by module and type name so that NumPy is not needed:
// numpy.bool_ (NumPy 1) and numpy.bool (NumPy 2).
bool is_numpy_bool(PyObject* object) {
  // The type's __module__ is read through the type object; a failed lookup is cleared, so an odd
  // type counts as not NumPy and the caller raises its own TypeError instead.
  PyTypeObject* type = Py_TYPE(object);
  PyRef module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  if (!module) {
    PyErr_Clear();
    return false;
  }
  // A __module__ that is not a str, or anything but exactly "numpy", is refused before the type's
  // name is looked up.
  if (!PyUnicode_Check(module.get()) ||
      PyUnicode_CompareWithASCIIString(module.get(), "numpy") != 0) {
    return false;
  }
  // A failed name lookup is cleared as well, so this check never leaves an exception pending.
  PyRef name(PyType_GetName(type));
  if (!name) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_CompareWithASCIIString(name.get(), "bool_") == 0 ||
         PyUnicode_CompareWithASCIIString(name.get(), "bool") == 0;
}

// The json module is imported on each call; the result is a new reference, or nullptr with the
// import or attribute error set.
PyObject* json_function(const char* name) {
  PyRef json(PyImport_ImportModule("json"));
  if (!json) return nullptr;
  return PyObject_GetAttrString(json.get(), name);
}

}  // namespace

// Only str and its subclasses pass; a lone surrogate makes the UTF-8 encoding fail with the
// interpreter's error.
bool convert(PyObject* object, std::string& out) {
  if (!PyUnicode_Check(object)) {
    set_cannot_convert(object, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) return false;
  // The reported size is used rather than the terminating NUL, so an embedded NUL character stays
  // in the text.
  out.assign(utf8, static_cast<std::size_t>(size));
  return true;
}

bool convert(PyObject* object, double& out) {
  // -1.0 is both a real value and the failure signal, so only a pending error marks failure;
  // float("-1") converts to -1.0.
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool convert(PyObject* object, std::int64_t& out) {
  // PyNumber_Index takes an int or an object with __index__, so a float such as 2.5 is refused
  // with a TypeError.
  PyRef index(PyNumber_Index(object));
  if (!index) return false;
  const long long value = PyLong_AsLongLong(index.get());
  if (value == -1 && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool convert(PyObject* object, std::uint64_t& out) {
  PyRef index(PyNumber_Index(object));
  if (!index) return false;
  const unsigned long long value = PyLong_AsUnsignedLongLong(index.get());
  // The all-ones value is the failure signal, but 2**64-1 is still accepted because no error is
  // pending; a negative int is an OverflowError.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = value;
  return true;
}

bool convert(PyObject* object, std::uint32_t& out) {
  std::uint64_t wide = 0;
  if (!convert(object, wide)) return false;
  // The unsigned 64-bit step has already refused negatives; for example, 4294967296 is one above
  // the maximum and gives an OverflowError.
  if (wide > std::numeric_limits<std::uint32_t>::max()) {
    set_error(PyExc_OverflowError, "int too big to convert to a 32-bit unsigned integer");
    return false;
  }
  out = static_cast<std::uint32_t>(wide);
  return true;
}

bool convert(PyObject* object, bool& out) {
  // The two singletons are compared by identity, so 1 and 0 fall through and are refused.
  if (object == Py_True || object == Py_False) {
    out = object == Py_True;
    return true;
  }
  if (is_numpy_bool(object)) {
    // PyObject_IsTrue returns -1 with an error set when the scalar's truth cannot be read.
    const int truth = PyObject_IsTrue(object);
    if (truth < 0) return false;
    out = truth == 1;
    return true;
  }
  set_cannot_convert(object, "bool");
  return false;
}

bool check_list_argument(PyObject* object) {
  // A str is checked first because it is itself a sequence and would otherwise convert character
  // by character.
  if (PyUnicode_Check(object)) {
    set_error(PyExc_TypeError, "a str cannot be taken as a list");
    return false;
  }
  if (!PySequence_Check(object)) {
    set_cannot_convert(object, "Sequence");
    return false;
  }
  return true;
}

PyObject* to_python(std::string_view text) {
  // Invalid UTF-8 bytes become U+FFFD instead of failing.
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}
PyObject* to_python(double value) { return PyFloat_FromDouble(value); }
PyObject* to_python(std::int64_t value) { return PyLong_FromLongLong(value); }
PyObject* to_python(std::uint64_t value) { return PyLong_FromUnsignedLongLong(value); }
PyObject* to_python(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyObject* to_python(const std::vector<std::pair<std::string, std::string>>& entries) {
  // A repeated key keeps the later value; on any failure the PyRef releases the partly built dict.
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, value] : entries) {
    PyRef key_text(to_python(key));
    PyRef value_text(to_python(value));
    if (!key_text || !value_text ||
        PyDict_SetItem(dict.get(), key_text.get(), value_text.get()) < 0) {
      return nullptr;
    }
  }
  return dict.release();
}

bool check_not_nan(const std::optional<double>& value, std::string_view name) {
  if (!value || !std::isnan(*value)) return true;
  set_error(PyExc_ValueError, std::string(name) + " must not be NaN");
  return false;
}

bool check_between_0_and_1(const std::optional<double>& value, std::string_view name) {
  // Comparisons with NaN are false, so NaN is refused along with 0 and 1; for example, 0.95
  // passes.
  if (!value || (*value > 0 && *value < 1)) return true;
  set_error(PyExc_ValueError, std::string(name) + " must be greater than 0 and less than 1");
  return false;
}

bool check_margin(double value, std::string_view name) {
  // NaN is tested first so that it gets its own message; after that, infinity and any negative
  // value fail, while 0.0 passes.
  if (!check_not_nan(value, name)) return false;
  if (std::isfinite(value) && value >= 0) return true;
  set_error(PyExc_ValueError, std::string(name) + " must be finite and not below 0");
  return false;
}

bool json_dumps_text(PyObject* object, std::string& out) {
  PyRef dumps(json_function("dumps"));
  if (!dumps) return false;
  PyRef text(PyObject_CallFunctionObjArgs(dumps.get(), object, nullptr));
  if (!text) return false;
  // dumps returns a str, which is converted to UTF-8 here.
  return convert(text.get(), out);
}

PyObject* json_loads_value(std::string_view text) {
  PyRef loads(json_function("loads"));
  if (!loads) return nullptr;
  PyRef argument(to_python(text));
  if (!argument) return nullptr;
  return PyObject_CallFunctionObjArgs(loads.get(), argument.get(), nullptr);
}

}  // namespace quarvel::py
