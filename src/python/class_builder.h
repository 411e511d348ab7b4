// The module's classes as tables: heap types built from a spec, with their value record and
// hold counter inside each object.
//
//   PyTypeObject* trial_step_type() {
//     static std::atomic<PyObject*> cell{nullptr};
//     return class_type(cell, kTrialStepClass);   // created on first use, kept for the process
//   }
//   PyObject* object = make_instance(trial_step_type(), std::move(value));
//
// Every class is final (no base-type flag), has no instance __dict__ and no weak references,
// and is named "quarvel.{Class}". A class without a constructor raises TypeError
// "No constructor defined for {Class}" when called.
#pragma once

#include <Python.h>

#include <atomic>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

#include "python/convert.h"
#include "python/hold.h"

namespace quarvel::py {

// The object layout of every class: the header, the hold counter, the value record.
template <class Value>
struct Box {
  PyObject_HEAD
  HoldCounter hold;
  Value value;
};

template <class Value>
Box<Value>* box_of(PyObject* object) {
  return reinterpret_cast<Box<Value>*>(object);
}

// What `work(box->value)` gives, made under a hold of kind `Hold` (shared unless said) and
// handed back once the hold is released: Python objects are made from it while the object is
// free, as making them may run a collection, whose callbacks and finalizers run Python code that
// may touch this object or let another thread use it. Empty, with the hold's RuntimeError set,
// when the hold cannot be taken.
//
//   std::optional<std::string> text = under_hold(box, [](const V& v) { return v.raw_json; });
//   if (!text) return nullptr;
//   return json_loads_value(*text);
template <class Hold = SharedHold, class Value, class Work>
auto under_hold(Box<Value>* box, Work&& work)
    -> std::optional<std::remove_cvref_t<std::invoke_result_t<Work&, Value&>>> {
  Hold hold(box->hold);
  if (!hold) return std::nullopt;
  return work(box->value);
}

struct ClassSpec {
  const char* name;  // "quarvel.EvalTrial"; must outlive the process (a literal)
  // The type documentation: "Name(signature)\n--\n\n" and the docstring, the docstring alone,
  // or nullptr. A class whose docstring is empty shows __doc__ None.
  const char* doc;
  int basicsize;
  destructor dealloc;
  newfunc construct;  // nullptr: the class has no constructor
  PyGetSetDef* getset = nullptr;
  PyMethodDef* methods = nullptr;
  reprfunc repr = nullptr;
  richcmpfunc compare = nullptr;  // a class that compares by value is unhashable
};

// Creates the type on first use and keeps it in `cell` for the whole process. Two threads
// racing here both build one; the first stored wins. Borrowed; nullptr with the error set.
PyTypeObject* class_type(std::atomic<PyObject*>& cell, const ClassSpec& spec);

template <class Value>
void dealloc_box(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  Box<Value>* box = box_of<Value>(self);
  box->value.~Value();
  box->hold.~HoldCounter();
  auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  Py_DECREF(type);
}

// A new object of `type` holding `value` with a free hold counter; nullptr with the error set.
template <class Value>
PyObject* make_instance(PyTypeObject* type, Value&& value) {
  using Stored = std::decay_t<Value>;
  static_assert(std::is_nothrow_move_constructible_v<Stored>);
  if constexpr (!std::is_rvalue_reference_v<Value&&>) {
    // A copy may throw std::bad_alloc: make it before the object exists, so that no object is
    // left without its value.
    return make_instance(type, Stored(value));
  } else {
    if (type == nullptr) return nullptr;
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (self == nullptr) return nullptr;
    Box<Stored>* box = box_of<Stored>(self);
    new (&box->hold) HoldCounter();
    new (&box->value) Stored(std::move(value));
    return self;
  }
}

// The class of ClassOf<Record>, by its type function.
template <PyTypeObject* (*Type)()>
struct ClassType {
  static PyTypeObject* type() { return Type(); }
};

template <HeldByAClass Record>
PyObject* to_python(const Record& value) {
  return make_instance(ClassOf<Record>::type(), value);
}

// True when `object` is an instance of `type` (the classes cannot be subclassed).
inline bool is_instance(PyObject* object, PyTypeObject* type) {
  return type != nullptr && Py_IS_TYPE(object, type);
}

// The kind "instance of a class": copies the record under a shared hold. Another type is
// TypeError "'{type}' object cannot be converted to '{class_name}'"; an object under an
// exclusive hold is RuntimeError "Already mutably borrowed". `type` null: its error is set.
template <class Value>
bool copy_value(PyObject* object, PyTypeObject* type, const char* class_name, Value& out) {
  if (type == nullptr) return false;
  if (!is_instance(object, type)) {
    set_cannot_convert(object, class_name);
    return false;
  }
  Box<Value>* box = box_of<Value>(object);
  SharedHold hold(box->hold);
  if (!hold) return false;
  out = box->value;
  return true;
}

}  // namespace quarvel::py
