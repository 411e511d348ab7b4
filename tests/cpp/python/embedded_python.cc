// The embedded interpreter of the binding tests: started once for the whole executable.
#include "embedded_python.h"

#include <gtest/gtest.h>

#include "python/trial_types.h"

namespace quarvel::py::testing {
namespace {

class Interpreter : public ::testing::Environment {
 public:
  // Runs once, before any test. Py_InitializeEx(0) starts the interpreter without installing its
  // signal handlers.
  void SetUp() override { Py_InitializeEx(0); }
};

// Registering during static initialisation adds the environment before the tests run. gtest owns
// the object, and the pointer is kept only to make the call happen.
const auto* const kInterpreter = ::testing::AddGlobalTestEnvironment(new Interpreter);

std::string utf8_of(PyObject* text) {
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(text, &size);
  // The size is passed on so that texts with embedded NUL bytes are kept whole.
  return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : "<not UTF-8>";
}

}  // namespace

PyRef eval(const std::string& expression,
           const std::vector<std::pair<const char*, PyObject*>>& names) {
  // A fresh globals dict for each evaluation, so names never leak between expressions. The names
  // given by the caller are added last and can replace EvalTrial or TrialStep.
  PyRef globals(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  PyDict_SetItemString(globals.get(), "EvalTrial", reinterpret_cast<PyObject*>(eval_trial_type()));
  PyDict_SetItemString(globals.get(), "TrialStep", reinterpret_cast<PyObject*>(trial_step_type()));
  for (const auto& [name, value] : names) PyDict_SetItemString(globals.get(), name, value);
  // Py_eval_input accepts a single expression only, so statements fail here with a SyntaxError
  // pending.
  PyRef code(Py_CompileString(expression.c_str(), "<test>", Py_eval_input));
  if (!code) return PyRef();
  return PyRef(PyEval_EvalCode(code.get(), globals.get(), globals.get()));
}

PyRef must_eval(const std::string& expression,
                const std::vector<std::pair<const char*, PyObject*>>& names) {
  PyRef value = eval(expression, names);
  if (!value) ADD_FAILURE() << "could not evaluate " << expression << ": " << take_error();
  return value;
}

std::string take_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return "";
  // Normalising turns the value into an exception instance, so str() gives its message. The PyRefs
  // then own the three fetched references.
  PyErr_NormalizeException(&type, &value, &traceback);
  PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
  // PyType_GetName gives the short name, such as "TypeError", without its module.
  PyRef name(PyType_GetName(reinterpret_cast<PyTypeObject*>(type)));
  PyRef text(PyObject_Str(value));
  return utf8_of(name.get()) + ": " + (text ? utf8_of(text.get()) : "<no text>");
}

}  // namespace quarvel::py::testing
