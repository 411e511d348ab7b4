// Attribute getters and setters generated from member pointers. The class descriptions of
// class_def.h use them for every field; a getset table can also be written by hand:
//
//   PyGetSetDef kProbeAttributes[] = {
//       attribute<&ProbeValue::label>("label"),
//       read_only_attribute<&ProbeValue::reading>("reading"),
//       {nullptr, nullptr, nullptr, nullptr, nullptr},
//   };
//
// A read copies the field under a shared hold and builds a new Python object from the copy. An
// assignment converts the value first ("argument '{name}': " before a TypeError), then takes
// the exclusive hold and replaces the field; deleting is AttributeError "can't delete
// attribute". Neither holds the object while Python code runs.
#pragma once

#include <Python.h>

#include <optional>
#include <type_traits>
#include <utility>

#include "python/class_builder.h"
#include "python/convert.h"
#include "python/guard.h"

namespace quarvel::py {

template <class Member>
struct MemberTraits;
template <class Value, class Field>
struct MemberTraits<Field Value::*> {
  using value_type = Value;
  using field_type = Field;
};

// The field is copied under the hold and made into Python objects after it (under_hold).
template <auto Member>
PyObject* get_attribute(PyObject* self, void*) {
  using Value = typename MemberTraits<decltype(Member)>::value_type;
  return guard("attribute read", [&]() -> PyObject* {
    auto copy = under_hold(box_of<Value>(self), [](const Value& value) { return value.*Member; });
    if (!copy) return nullptr;
    return to_python(*copy);
  });
}

inline int refuse_attribute_delete() {
  set_error(PyExc_AttributeError, "can't delete attribute");
  return -1;
}

// A check of a converted value beyond its kind, `bool (const Field&, name)`: false with the
// exception set refuses the value. `nullptr` checks nothing.
template <auto Check, class Field>
bool passes_check(const Field& value, const char* name) {
  if constexpr (std::is_null_pointer_v<decltype(Check)>) {
    return true;
  } else {
    return Check(value, name);
  }
}

template <auto Member, auto Check = nullptr>
int set_attribute(PyObject* self, PyObject* object, void* closure) {
  using Value = typename MemberTraits<decltype(Member)>::value_type;
  using Field = typename MemberTraits<decltype(Member)>::field_type;
  return guard_int("attribute assignment", [&]() -> int {
    if (object == nullptr) return refuse_attribute_delete();
    Field converted{};
    const char* name = static_cast<const char*>(closure);
    if (!convert_arg(object, converted, name) || !passes_check<Check>(converted, name)) return -1;
    Box<Value>* box = box_of<Value>(self);
    ExclusiveHold hold(box->hold);
    if (!hold) return -1;
    box->value.*Member = std::move(converted);
    return 0;
  });
}

// A readable and assignable attribute; the name doubles as the closure for error texts.
template <auto Member>
constexpr PyGetSetDef attribute(const char* name) {
  return {name, &get_attribute<Member>, &set_attribute<Member>, nullptr,
          const_cast<char*>(name)};
}

// A read-only attribute: assigning or deleting it is the interpreter's own AttributeError.
template <auto Member>
constexpr PyGetSetDef read_only_attribute(const char* name) {
  return {name, &get_attribute<Member>, nullptr, nullptr, nullptr};
}

}  // namespace quarvel::py
