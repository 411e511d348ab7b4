// Exceptions with our texts. Messages are built as UTF-8 in C++ and handed over as str objects,
// never through a printf-style format.
#include "python/errors.h"

#include "python/py_ref.h"

namespace quarvel::py {

// If the message's str cannot be made, that failure's own exception stays set instead of `type`.
std::nullptr_t set_error(PyObject* type, std::string_view message) {
  PyRef text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                  "replace"));
  if (text) PyErr_SetObject(type, text.get());
  return nullptr;
}

// When the name cannot be read, the error is cleared and "object" is returned, so the caller can
// set its own exception.
std::string type_name_of(PyObject* value) {
  PyRef name(PyType_GetName(Py_TYPE(value)));
  if (name) {
    Py_ssize_t size = 0;
    if (const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size)) {
      return std::string(utf8, static_cast<std::size_t>(size));
    }
  }
  PyErr_Clear();
  return "object";
}

// An int given where text is wanted gives "'int' object cannot be converted to 'str'".
std::nullptr_t set_cannot_convert(PyObject* value, std::string_view target) {
  std::string message = "'";
  message += type_name_of(value);
  message += "' object cannot be converted to '";
  message += target;
  message += "'";
  return set_error(PyExc_TypeError, message);
}

void prefix_type_error(std::string_view name) {
  if (!PyErr_Occurred()) return;
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  // The match is by identity, so subclasses of TypeError and all other exceptions are restored
  // unchanged.
  if (type != PyExc_TypeError) {
    PyErr_Restore(type, value, traceback);
    return;
  }
  // Normalising makes `value` an exception instance whose str() is the bare message; the fetched
  // references are owned by PyRef and released once the new TypeError is set.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type(type);
  PyRef owned_value(value);
  PyRef owned_traceback(traceback);
  PyRef text(value != nullptr ? PyObject_Str(value) : PyUnicode_FromString(""));
  if (!text) return;  // the failure of str() is the error now
  std::string head = "argument '";
  head += name;
  head += "': ";
  PyRef prefix(PyUnicode_FromStringAndSize(head.data(), static_cast<Py_ssize_t>(head.size())));
  if (!prefix) return;
  // For example, name "format" turns "'int' object cannot be converted to 'str'" into "argument
  // 'format': 'int' object cannot be converted to 'str'".
  PyRef message(PyUnicode_Concat(prefix.get(), text.get()));
  if (message) PyErr_SetObject(PyExc_TypeError, message.get());
}

std::nullptr_t set_already_borrowed() {
  return set_error(PyExc_RuntimeError, "Already borrowed");
}

std::nullptr_t set_already_mutably_borrowed() {
  return set_error(PyExc_RuntimeError, "Already mutably borrowed");
}

// This gives a message such as "EvalTrial.__repr__: internal error: " followed by the exception's
// text.
void set_internal_error(const char* where, const char* what) {
  std::string message = where;
  message += ": internal error: ";
  message += what;
  set_error(PyExc_RuntimeError, message);
}

}  // namespace quarvel::py
