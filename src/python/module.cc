// The quarvel extension module: initialisation and registration.
//
//   import quarvel
//   quarvel.__version__   # "1.2642.0"
//
// The module holds no state of its own; a second initialisation in one process is refused.
#include <Python.h>

namespace {

constexpr const char* kVersion = "1.2642.0";

int exec_module(PyObject* module) {
  if (PyModule_AddStringConstant(module, "__version__", kVersion) < 0) return -1;
  PyObject* all = Py_BuildValue("[s]", "__version__");
  if (all == nullptr) return -1;
  if (PyModule_AddObject(module, "__all__", all) < 0) {
    Py_DECREF(all);
    return -1;
  }
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "quarvel",
    "Economics of LLM evaluation runs: cost, success and the Pareto frontier.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_quarvel(void) { return PyModuleDef_Init(&module_def); }
