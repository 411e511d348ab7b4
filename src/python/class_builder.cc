// Heap types from a ClassSpec.
#include "python/class_builder.h"

#include <string>
#include <vector>

#include "python/guard.h"
#include "python/py_ref.h"

namespace quarvel::py {
namespace {

// Serves as tp_new for a class without a constructor. It always returns nullptr, with either a
// TypeError naming the class or the error raised while getting the name or building the message.
PyObject* no_constructor(PyTypeObject* type, PyObject*, PyObject*) {
  return guard("__new__", [&]() -> PyObject* {
    PyRef name(PyType_GetName(type));
    if (!name) return nullptr;
    PyRef message(PyUnicode_FromFormat("No constructor defined for %U", name.get()));
    if (message) PyErr_SetObject(PyExc_TypeError, message.get());
    return nullptr;
  });
}

// "Name(signature)\n--\n\n" with nothing after it: the class has a signature but no docstring.
bool docstring_is_empty(const char* doc) {
  std::string_view text(doc);
  constexpr std::string_view kSeparator = ")\n--\n\n";
  // The separator must end the text: "Trial(a)\n--\n\n" gives true, while "Trial(a)\n--\n\nText."
  // has a docstring and gives false.
  const std::size_t at = text.find(kSeparator);
  return at != std::string_view::npos && at + kSeparator.size() == text.size();
}

PyObject* create_class(const ClassSpec& spec) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
  // tp_new is always set, and without spec.construct, no_constructor refuses every call.
  slots.push_back({Py_tp_new, reinterpret_cast<void*>(spec.construct != nullptr
                                                          ? spec.construct
                                                          : &no_constructor)});
  if (spec.doc != nullptr) slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
  if (spec.getset != nullptr) slots.push_back({Py_tp_getset, spec.getset});
  if (spec.methods != nullptr) slots.push_back({Py_tp_methods, spec.methods});
  if (spec.repr != nullptr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(spec.repr)});
  if (spec.compare != nullptr) {
    slots.push_back({Py_tp_richcompare, reinterpret_cast<void*>(spec.compare)});
  }
  // The zero slot ends the table PyType_FromSpec reads, and the slots vector must stay alive until
  // that call returns.
  slots.push_back({0, nullptr});
  PyType_Spec type_spec{};
  type_spec.name = spec.name;
  type_spec.basicsize = spec.basicsize;
  type_spec.itemsize = 0;
  type_spec.flags = Py_TPFLAGS_DEFAULT;  // no Py_TPFLAGS_BASETYPE: the classes are final
  type_spec.slots = slots.data();
  PyRef type(PyType_FromSpec(&type_spec));
  if (!type) return nullptr;
  if (spec.doc != nullptr && docstring_is_empty(spec.doc)) {
    // The signature stays readable through __text_signature__; __doc__ itself is None.
    if (PyObject_SetAttrString(type.get(), "__doc__", Py_None) < 0) return nullptr;
  }
  // The new reference passes to the caller.
  return type.release();
}

}  // namespace

PyTypeObject* class_type(std::atomic<PyObject*>& cell, const ClassSpec& spec) {
  // Acquire pairs with the exchange below, so a type stored by another thread is seen fully built.
  if (PyObject* existing = cell.load(std::memory_order_acquire)) {
    return reinterpret_cast<PyTypeObject*>(existing);
  }
  PyRef created(create_class(spec));
  if (!created) return nullptr;
  PyObject* expected = nullptr;
  if (cell.compare_exchange_strong(expected, created.get(), std::memory_order_acq_rel)) {
    return reinterpret_cast<PyTypeObject*>(created.release());  // the cell keeps it forever
  }
  // On a lost race, expected holds the winner's type, and created drops this thread's type when it
  // goes out of scope.
  return reinterpret_cast<PyTypeObject*>(expected);
}

}  // namespace quarvel::py
