// Argument binding: the checks of the interpreter's own calls, in its order and words.
#include "python/args.h"

#include <charconv>
#include <string>
#include <vector>

#include "python/errors.h"
#include "python/py_ref.h"

namespace quarvel::py {
namespace {

// A keyword argument as bind sees it, whichever calling convention it came from. Neither pointer
// is owned, so a Keyword is good only while the call's own arguments live.
struct Keyword {
  PyObject* name;   // borrowed str
  PyObject* value;  // borrowed
};

// 24 bytes hold the 20 digits of the largest 64-bit count, so to_chars has room and its end
// pointer bounds the digits.
void append_count(std::string& out, std::size_t count) {
  char buffer[24];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, count);
  out.append(buffer, result.ptr);
}

// Always returns false, so callers return it directly. With 1 required of 3 names and 4 given, the
// text is "f() takes from 1 to 3 positional arguments but 4 were given".
bool too_many_positional(const Signature& signature, std::size_t given) {
  std::string message = signature.full_name;
  const std::size_t total = signature.names.size();
  if (signature.required == total) {
    message += " takes ";
    append_count(message, total);
  } else {
    message += " takes from ";
    append_count(message, signature.required);
    message += " to ";
    append_count(message, total);
  }
  message += " positional arguments but ";
  append_count(message, given);
  message += given == 1 ? " was given" : " were given";
  set_error(PyExc_TypeError, message);
  return false;
}

bool keyword_error(const Signature& signature, const char* what, PyObject* name) {
  // %U formats the name object itself. If building the message fails, that failure's own exception
  // stays set instead of a TypeError.
  PyRef message(PyUnicode_FromFormat("%s %s '%U'", signature.full_name, what, name));
  if (message) PyErr_SetObject(PyExc_TypeError, message.get());
  return false;
}

// Only the first `required` slots are checked, because a later slot left null just takes its
// default. Names join as 'a' and 'b', or as 'a', 'b', and 'c' for three or more.
bool missing_required(const Signature& signature, std::span<PyObject*> out) {
  std::vector<const char*> missing;
  for (std::size_t i = 0; i < signature.required; ++i) {
    if (out[i] == nullptr) missing.push_back(signature.names[i]);
  }
  if (missing.empty()) return true;
  std::string message = signature.full_name;
  message += " missing ";
  append_count(message, missing.size());
  message += missing.size() == 1 ? " required positional argument: "
                                 : " required positional arguments: ";
  for (std::size_t i = 0; i < missing.size(); ++i) {
    if (i > 0) {
      if (missing.size() > 2) message += ",";
      message += i + 1 == missing.size() ? " and " : " ";
    }
    message += "'";
    message += missing[i];
    message += "'";
  }
  set_error(PyExc_TypeError, message);
  return false;
}

bool bind(const Signature& signature, std::span<PyObject* const> positional,
          std::span<const Keyword> keywords, std::span<PyObject*> out) {
  // Clearing every slot first is what lets a null slot mean "not given" for the duplicate check
  // and missing_required.
  for (PyObject*& slot : out) slot = nullptr;
  if (positional.size() > signature.names.size()) {
    return too_many_positional(signature, positional.size());
  }
  for (std::size_t i = 0; i < positional.size(); ++i) out[i] = positional[i];
  for (const Keyword& keyword : keywords) {
    std::size_t index = signature.names.size();
    // A keyword name that is not a str never matches, so index stays at names.size() and it is
    // reported as unexpected.
    if (PyUnicode_Check(keyword.name)) {
      for (std::size_t i = 0; i < signature.names.size(); ++i) {
        if (PyUnicode_CompareWithASCIIString(keyword.name, signature.names[i]) == 0) {
          index = i;
          break;
        }
      }
    }
    if (index == signature.names.size()) {
      return keyword_error(signature, "got an unexpected keyword argument", keyword.name);
    }
    // The slot was already filled by a positional argument or an earlier keyword.
    if (out[index] != nullptr) {
      return keyword_error(signature, "got multiple values for argument", keyword.name);
    }
    out[index] = keyword.value;
  }
  return missing_required(signature, out);
}

}  // namespace

bool bind_fastcall(const Signature& signature, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::span<PyObject*> out) {
  std::vector<Keyword> keywords;
  if (kwnames != nullptr) {
    // PyTuple_Size gives -1 with an exception already set, which is passed on as false.
    const Py_ssize_t count = PyTuple_Size(kwnames);
    if (count < 0) return false;
    keywords.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) {
      // The keyword values follow the nargs positional ones in args, so the i-th name's value is
      // args[nargs + i].
      keywords.push_back({PyTuple_GetItem(kwnames, i), args[nargs + i]});
    }
  }
  return bind(signature, std::span<PyObject* const>(args, static_cast<std::size_t>(nargs)),
              keywords, out);
}

bool bind_tuple(const Signature& signature, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out) {
  std::vector<PyObject*> positional;
  if (args != nullptr) {
    const Py_ssize_t count = PyTuple_Size(args);
    if (count < 0) return false;
    positional.reserve(static_cast<std::size_t>(count));
    for (Py_ssize_t i = 0; i < count; ++i) positional.push_back(PyTuple_GetItem(args, i));
  }
  std::vector<Keyword> keywords;
  if (kwargs != nullptr) {
    PyObject* name = nullptr;
    PyObject* value = nullptr;
    Py_ssize_t position = 0;
    while (PyDict_Next(kwargs, &position, &name, &value)) keywords.push_back({name, value});
  }
  return bind(signature, positional, keywords, out);
}

}  // namespace quarvel::py
