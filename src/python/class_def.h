// One description per class: its fields, its repr form, its constructor's text signature and
// its docstring. The attribute table with its getters and setters, the repr, the constructor,
// the comparison and the type object are all made from it. Adding a read-only class that holds
// a core record (here analysis/paired.h's Interval):
//
//   constexpr FieldDef<Interval> kIntervalFields[] = {
//       read_only<&Interval::estimate>("estimate"),
//       read_only<&Interval::lower>("lower"),
//       read_only<&Interval::upper>("upper"),
//   };
//   constexpr ClassDef<Interval> kIntervalClass{
//       .name = "quarvel.Interval",
//       .doc = "An uncertainty interval (estimate, lower, upper) from bootstrapping.",
//       .fields = kIntervalFields,
//       .repr = repr<"Interval(estimate={}, lower={}, upper={})", fixed<&Interval::estimate, 4>,
//                    fixed<&Interval::lower, 4>, fixed<&Interval::upper, 4>>,
//   };
//   PyTypeObject* interval_type() { return class_type<kIntervalClass>(); }  // + a row in module.cc
//
//   // In the family header, when fields of other classes hold the record (convert.h):
//   template <> struct ClassOf<Interval> : ClassType<&interval_type> {};
//
// Attributes read as convert.h's to_python gives them: an enumeration as its name, a nested
// record as a new object of its class. A class whose Python values differ from the core's
// (counts as integers, names that may be assigned any text) holds a record of its own.
//
// The values of a repr form's "{}" places: a member pointer shows the member in the style of
// its type (text and enumeration names quoted, double plain, bool true or false, count as
// digits, optional as None or Some(...), text pairs as a map; an overload
// `append_value(std::string&, const T&)` found by ADL adds a type); a function
// `void (std::string&, const Value&)` shows anything else: fixed<M, N>, length<M>, or one of
// the class's own.
//
// A settable class has settable<&V::m>("m") fields. With a `.signature` it has a constructor:
// each parameter names a field (checked when compiling), and each argument given is converted
// into its field in signature order, as an assignment converts it (None only where the kind is
// optional); fields left out keep their `.initial()` values. A field may convert arguments its
// own way (`with_argument`), last when its conversion runs Python code (`late`). A class whose
// constructor is more than its fields gives `.construct`, which gets the bound arguments.
// `.equality = true` adds == and != by the record's operator== (and so makes it unhashable).
// Methods and module functions are described in callable_def.h.
#pragma once

#include <Python.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/accessors.h"
#include "python/args.h"
#include "python/callable_def.h"
#include "python/class_builder.h"
#include "python/convert.h"
#include "python/guard.h"
#include "python/repr_count.h"
#include "python/repr_text.h"
#include "python/static_text.h"

namespace quarvel::py {

template <auto Member>
using ValueOf = typename MemberTraits<decltype(Member)>::value_type;

// Converts a constructor argument into `value`; false with the error set.
template <class Value>
using ArgumentConverter = bool (*)(PyObject* object, Value& value, const char* name);

template <class Value>
struct FieldDef {
  const char* name;
  getter get;
  setter set = nullptr;  // nullptr: read-only
  // The name in the "argument '{}': " text of a refused assignment, when not `name`.
  const char* assigned_name = nullptr;
  // As the constructor parameter of its name: how an argument is converted (set together with
  // `parameter`, by settable() and with_argument()), and whether after every other argument.
  ArgumentConverter<Value> argument = nullptr;
  bool parameter = false;
  bool late = false;

  constexpr FieldDef with_argument(ArgumentConverter<Value> convert, bool converts_late = false)
      const {
    FieldDef copy = *this;
    copy.argument = convert;
    copy.parameter = true;
    copy.late = converts_late;
    return copy;
  }
};

template <auto Member, auto Check = nullptr>
bool convert_member(PyObject* object, ValueOf<Member>& value, const char* name) {
  return convert_arg(object, value.*Member, name) && passes_check<Check>(value.*Member, name);
}

// An attribute without a setter: assigning or deleting it is the interpreter's AttributeError.
template <auto Member>
constexpr FieldDef<ValueOf<Member>> read_only(const char* name) {
  return {.name = name, .get = &get_attribute<Member>};
}

// A readable and assignable attribute (accessors.h), and a constructor parameter of its name.
// `Check` (accessors.h's passes_check) refuses converted values alike in both.
template <auto Member, auto Check = nullptr>
constexpr FieldDef<ValueOf<Member>> settable(const char* name,
                                             const char* assigned_name = nullptr) {
  return {.name = name,
          .get = &get_attribute<Member>,
          .set = &set_attribute<Member, Check>,
          .assigned_name = assigned_name,
          .argument = &convert_member<Member, Check>,
          .parameter = true};
}

template <class Value>
struct ClassDef {
  using value_type = Value;

  const char* name;              // "quarvel.{Class}"; a literal
  const char* doc = nullptr;     // the docstring; nullptr: none (__doc__ None)
  const char* signature = nullptr;  // the constructor's text signature; nullptr: no constructor
  std::span<const FieldDef<Value>> fields = {};
  reprfunc repr = nullptr;       // repr<...> below; nullptr: the interpreter's default form
  PyMethodDef* methods = nullptr;  // method_table<...> (callable_def.h)
  // A constructor of its own, given the bound arguments in signature order.
  PyObject* (*construct)(PyTypeObject* type, std::span<PyObject* const> arguments) = nullptr;
  Value (*initial)() = nullptr;  // the value the constructor starts from; nullptr: Value{}
  bool equality = false;
};

// ---- Repr values ----

namespace detail {

inline void append_value(std::string& out, const std::string& text) {
  append_quoted_text(out, text);
}
inline void append_value(std::string& out, const SharedText& text) {
  append_quoted_text(out, text.view());
}
inline void append_value(std::string& out, const std::optional<SharedText>& value) {
  if (value) {
    append_quoted_text(out, value->view());
  } else {
    append_optional_text(out, std::nullopt);
  }
}
inline void append_value(std::string& out, double value) { append_plain_number(out, value); }
inline void append_value(std::string& out, bool value) { append_flag(out, value); }
inline void append_value(std::string& out, std::uint64_t value) { append_count(out, value); }
inline void append_value(std::string& out, const std::optional<double>& value) {
  append_optional_number(out, value);
}
inline void append_value(std::string& out, const std::optional<std::string>& value) {
  append_optional_text(out, value);
}
inline void append_value(std::string& out, const std::optional<bool>& value) {
  append_optional_flag(out, value);
}
inline void append_value(std::string& out, const std::optional<std::uint64_t>& value) {
  append_optional_position(out, value);
}
inline void append_value(std::string& out,
                         const std::vector<std::pair<std::string, std::string>>& entries) {
  append_text_map(out, entries);
}
template <class Enum>
  requires std::is_enum_v<Enum>
void append_value(std::string& out, Enum value) {
  append_quoted_text(out, to_string(value));
}

template <class Shown>
struct ShownTraits;
template <class Value, class Field>
struct ShownTraits<Field Value::*> {
  using value_type = Value;
};
template <class Value>
struct ShownTraits<void (*)(std::string&, const Value&)> {
  using value_type = Value;
};

template <auto Shown, class Value>
void show(std::string& out, const Value& value) {
  if constexpr (std::is_member_object_pointer_v<decltype(Shown)>) {
    append_value(out, value.*Shown);
  } else {
    Shown(out, value);
  }
}

constexpr std::size_t placeholder_count(std::string_view form) {
  std::size_t count = 0;
  for (std::size_t at = find_text(form, "{}"); at != std::string_view::npos;
       at = find_text(form, "{}", at + 2)) {
    ++count;
  }
  return count;
}

// The texts around the "{}" places.
template <std::size_t N>
constexpr std::array<std::string_view, N> form_pieces(std::string_view form) {
  std::array<std::string_view, N> pieces{};
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::size_t at = find_text(form, "{}");
    pieces[i] = form.substr(0, at);
    form.remove_prefix(at + 2);
  }
  pieces[N - 1] = form;
  return pieces;
}

}  // namespace detail

// A number with exactly `Decimals` digits after the point.
template <auto Member, int Decimals>
void fixed(std::string& out, const ValueOf<Member>& value) {
  append_fixed_number(out, value.*Member, Decimals);
}

// How many elements a list member holds.
template <auto Member>
void length(std::string& out, const ValueOf<Member>& value) {
  append_count(out, (value.*Member).size());
}

// The repr slot: `Form` with its "{}" places filled by `Shown`, in order, under a shared hold.
template <FixedString Form, auto... Shown>
PyObject* repr(PyObject* self) {
  static_assert(sizeof...(Shown) > 0, "a repr form shows at least one value");
  static_assert(detail::placeholder_count(Form.view()) == sizeof...(Shown),
                "a repr form has one {} per shown value");
  using Value = typename detail::ShownTraits<
      std::tuple_element_t<0, std::tuple<decltype(Shown)...>>>::value_type;
  static_assert((std::is_same_v<Value, typename detail::ShownTraits<decltype(Shown)>::value_type> &&
                 ...),
                "every shown value belongs to the same record");
  static constexpr auto pieces = detail::form_pieces<sizeof...(Shown) + 1>(Form.view());
  static constexpr std::size_t kExpectedSize = Form.view().size() + 24 * sizeof...(Shown);
  return guard("__repr__", [&]() -> PyObject* {
    // Held while the text is made, not while it becomes a Python object.
    std::optional<std::string> text = under_hold(box_of<Value>(self), [](const Value& value) {
      std::string out;
      out.reserve(kExpectedSize);  // one allocation for most values
      out += pieces[0];
      std::size_t next = 1;
      ((detail::show<Shown>(out, value), out += pieces[next++]), ...);
      return out;
    });
    if (!text) return nullptr;
    return to_python(*text);
  });
}

// ---- The generated class ----

template <const auto& Def>
PyTypeObject* class_type();

namespace detail {

// == and != field by field; every other case is NotImplemented, so the interpreter decides. An
// operand in the middle of an assignment is RuntimeError "Already mutably borrowed", never an
// answer: the interpreter would fall back to identity and call two equal objects unequal.
template <class Value>
PyObject* compare_values(PyObject* self, PyObject* other, int op, PyTypeObject* type) {
  if (!is_instance(self, type) || (op != Py_EQ && op != Py_NE) || !is_instance(other, type)) {
    Py_RETURN_NOTIMPLEMENTED;
  }
  Box<Value>* left = box_of<Value>(self);
  SharedHold left_hold(left->hold);
  if (!left_hold) return nullptr;
  Box<Value>* right = box_of<Value>(other);
  SharedHold right_hold(right->hold);
  if (!right_hold) return nullptr;
  const bool equal = left->value == right->value;
  return to_python(op == Py_EQ ? equal : !equal);
}

template <class Value, std::size_t N>
constexpr std::array<PyGetSetDef, N + 1> getset_rows(std::span<const FieldDef<Value>> fields) {
  std::array<PyGetSetDef, N + 1> rows{};  // the last stays the sentinel
  for (std::size_t i = 0; i < N; ++i) {
    const FieldDef<Value>& field = fields[i];
    const char* closure = field.assigned_name != nullptr ? field.assigned_name : field.name;
    rows[i] = {field.name, field.get, field.set, nullptr, const_cast<char*>(closure)};
  }
  return rows;
}

constexpr std::size_t kNoField = static_cast<std::size_t>(-1);

template <const auto& Def>
struct GeneratedClass {
  using Value = typename std::remove_cvref_t<decltype(Def)>::value_type;
  static constexpr const char* python_name = after_last_dot(Def.name);
  static constexpr std::size_t field_count = Def.fields.size();

  static inline constinit std::array<PyGetSetDef, field_count + 1> getset =
      getset_rows<Value, field_count>(Def.fields);

  static constexpr std::array<std::string_view, 2> eq_parts{python_name, ".__eq__"};

  static PyObject* compare(PyObject* self, PyObject* other, int op);

  // The documentation: "{Class}{signature}\n--\n\n{doc}" for a class with a constructor.
  static constexpr const char* doc();

  static PyObject* construct(PyTypeObject* type, PyObject* args, PyObject* kwargs);

  static constexpr ClassSpec spec();
};

template <const auto& Def>
PyObject* GeneratedClass<Def>::compare(PyObject* self, PyObject* other, int op) {
  return guard(joined<eq_parts>.c_str(), [&]() -> PyObject* {
    return compare_values<Value>(self, other, op, class_type<Def>());
  });
}

// The constructor's pieces, for a class with a signature.
template <const auto& Def>
struct Constructor {
  using Value = typename GeneratedClass<Def>::Value;
  using Params = Parameters<Def>;
  static constexpr const char* python_name = GeneratedClass<Def>::python_name;
  static constexpr std::array<std::string_view, 2> where_parts{python_name, ".__new__"};
  static constexpr std::array<std::string_view, 3> full_name_parts{python_name, ".__new__",
                                                                   "()"};
  static constexpr Signature signature{joined<full_name_parts>.c_str(), Params::names,
                                       Params::required};
  static constexpr std::array<std::string_view, 4> doc_parts{
      python_name, Def.signature, "\n--\n\n", Def.doc != nullptr ? Def.doc : ""};

  // The field each parameter converts into, by name.
  static constexpr std::array<std::size_t, Params::count> fields = [] {
    std::array<std::size_t, Params::count> indices{};
    for (std::size_t i = 0; i < Params::count; ++i) {
      indices[i] = kNoField;
      for (std::size_t f = 0; f < Def.fields.size(); ++f) {
        if (Def.fields[f].parameter && std::string_view(Def.fields[f].name) == Params::name(i)) {
          indices[i] = f;
        }
      }
    }
    return indices;
  }();

  static constexpr bool every_parameter_has_a_field() {
    for (std::size_t index : fields) {
      if (index == kNoField) return false;
    }
    return true;
  }

  // Parameter I's argument into its field, when given and in this phase.
  template <bool Late, std::size_t I>
  static bool convert_parameter(std::span<PyObject* const> arguments, Value& value) {
    constexpr const FieldDef<Value>& field = Def.fields[fields[I]];
    if constexpr (field.late != Late) {
      return true;
    } else {
      return arguments[I] == nullptr || field.argument(arguments[I], value, field.name);
    }
  }

  template <std::size_t... I>
  static bool convert_parameters(std::span<PyObject* const> arguments, Value& value,
                                 std::index_sequence<I...>) {
    return (convert_parameter<false, I>(arguments, value) && ...) &&
           (convert_parameter<true, I>(arguments, value) && ...);
  }

  static PyObject* from_fields(PyTypeObject* type, std::span<PyObject* const> arguments) {
    static_assert(every_parameter_has_a_field(),
                  "each constructor parameter names a field that converts arguments");
    Value value = Def.initial != nullptr ? Def.initial() : Value{};
    if (!convert_parameters(arguments, value, std::make_index_sequence<Params::count>())) {
      return nullptr;
    }
    return make_instance(type, std::move(value));
  }

  static PyObject* call(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guard(joined<where_parts>.c_str(), [&]() -> PyObject* {
      std::array<PyObject*, Params::count> bound{};
      if (!bind_tuple(signature, args, kwargs, bound)) return nullptr;
      if constexpr (Def.construct != nullptr) {
        return Def.construct(type, bound);
      } else {
        return from_fields(type, bound);
      }
    });
  }
};

template <const auto& Def>
constexpr const char* GeneratedClass<Def>::doc() {
  if constexpr (Def.signature != nullptr) {
    return joined<Constructor<Def>::doc_parts>.c_str();
  } else {
    return Def.doc;
  }
}

template <const auto& Def>
constexpr ClassSpec GeneratedClass<Def>::spec() {
  ClassSpec spec{
      .name = Def.name,
      .doc = doc(),
      .basicsize = static_cast<int>(sizeof(Box<Value>)),
      .dealloc = &dealloc_box<Value>,
      .construct = nullptr,
      .getset = field_count > 0 ? getset.data() : nullptr,
      .methods = Def.methods,
      .repr = Def.repr,
  };
  if constexpr (Def.signature != nullptr) spec.construct = &Constructor<Def>::call;
  if constexpr (Def.equality) spec.compare = &compare;
  return spec;
}

template <const auto& Def>
inline constexpr ClassSpec kClassSpec = GeneratedClass<Def>::spec();

}  // namespace detail

// The type object of the class `Def` describes: created on first use and kept for the whole
// process (a borrowed reference); nullptr with the error set.
template <const auto& Def>
PyTypeObject* class_type() {
  static std::atomic<PyObject*> cell{nullptr};
  return class_type(cell, detail::kClassSpec<Def>);
}

}  // namespace quarvel::py
