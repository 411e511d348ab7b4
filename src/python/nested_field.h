// Read-only attributes and repr values taken from a core record kept inside a class's value
// record, for classes that hold a core result beside values of their own:
//
//   struct DecisionValue { EarlyStopDecision decision; std::string raw_json; };
//   constexpr FieldDef<DecisionValue> kFields[] = {
//       nested_read_only<&DecisionValue::decision, &EarlyStopDecision::action>("action"),
//       read_only<&DecisionValue::raw_json>("raw_json"),
//   };
//   .repr = repr<"D(action={}, rate={})",
//                nested<&DecisionValue::decision, &EarlyStopDecision::action>,
//                nested_fixed<&DecisionValue::decision,
//                             &EarlyStopDecision::candidate_success_rate, 4>>,
//
// A read copies the inner field under a shared hold and builds a new Python object from the
// copy, as read_only() does for a field of the value record itself.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "python/accessors.h"
#include "python/class_builder.h"
#include "python/class_def.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/hold.h"
#include "python/repr_text.h"

namespace quarvel::py {

// Copied under the hold and made into a Python object after it, as get_attribute does.
template <auto Outer, auto Inner>
PyObject* get_nested_attribute(PyObject* self, void*) {
  using Value = ValueOf<Outer>;
  return guard("attribute read", [&]() -> PyObject* {
    auto copy = under_hold(box_of<Value>(self),
                           [](const Value& value) { return (value.*Outer).*Inner; });
    if (!copy) return nullptr;
    return to_python(*copy);
  });
}

// The read-only attribute `name` showing (value.*Outer).*Inner.
template <auto Outer, auto Inner>
constexpr FieldDef<ValueOf<Outer>> nested_read_only(const char* name) {
  return {.name = name, .get = &get_nested_attribute<Outer, Inner>};
}

// A repr value: the inner field in the style of its type.
template <auto Outer, auto Inner>
void nested(std::string& out, const ValueOf<Outer>& value) {
  detail::append_value(out, (value.*Outer).*Inner);
}

// A repr value: the inner number with exactly `Decimals` digits after the point.
template <auto Outer, auto Inner, int Decimals>
void nested_fixed(std::string& out, const ValueOf<Outer>& value) {
  append_fixed_number(out, (value.*Outer).*Inner, Decimals);
}

}  // namespace quarvel::py
