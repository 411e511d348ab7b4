// Functions and methods described once: name, text signature, docstring and body together.
// The binding (parameter names, required count, error texts), the PyMethodDef row and its
// documentation are all made from that one description.
//
//   PyObject* compare_paired_body(PyObject* module, std::span<PyObject* const> arguments);
//   constexpr CallableDef kComparePaired{
//       .name = "compare_paired",                       // a method: "ParetoOptimizer.add_trial"
//       .signature = "(candidate_trials, baseline_trials, seed=None)",  // "($self, trial)"
//       .doc = "Compares a candidate configuration against a baseline on paired tasks.",
//       .body = &compare_paired_body,
//   };
//   std::span<PyMethodDef> comparison_functions() { return function_table<kComparePaired>(); }
//   .methods = method_table<kAddTrial, kClear>,      // in a ClassDef (class_def.h)
//
// The body gets one slot per parameter, in signature order: a borrowed reference, or nullptr
// for an argument left out. Every parameter is positional-or-keyword; the leading ones without
// a default are required. A callable without parameters ("()", "($self)") is METH_NOARGS, so
// an argument given to it is the interpreter's own TypeError. The body runs inside guard()
// under the callable's name.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "python/args.h"
#include "python/guard.h"
#include "python/static_text.h"

namespace quarvel::py {

struct CallableDef {
  const char* name;       // "compare_paired"; a method: "{Class}.{method}"
  const char* signature;  // the text signature as __text_signature__ shows it
  const char* doc = "";   // the docstring without the signature
  PyObject* (*body)(PyObject* self, std::span<PyObject* const> arguments) = nullptr;
};

namespace detail {

// The parameters between the parentheses of a text signature, "$self" left out.
constexpr std::string_view parameter_list(std::string_view signature) {
  std::string_view list = signature.substr(1, signature.size() - 2);
  if (find_text(list, "$self") == 0) {
    list.remove_prefix(5);
    if (find_text(list, ", ") == 0) list.remove_prefix(2);
  }
  return list;
}

constexpr std::size_t parameter_count(std::string_view list) {
  if (list.empty()) return 0;
  std::size_t count = 1;
  for (char c : list) count += c == ',' ? 1 : 0;
  return count;
}

// "name" or "name=default", the index-th of the list.
constexpr std::string_view parameter_text(std::string_view list, std::size_t index) {
  for (; index > 0; --index) list.remove_prefix(find_text(list, ", ") + 2);
  return list.substr(0, find_text(list, ","));
}

constexpr std::string_view parameter_name(std::string_view list, std::size_t index) {
  const std::string_view text = parameter_text(list, index);
  return text.substr(0, find_text(text, "="));
}

constexpr bool has_default(std::string_view list, std::size_t index) {
  return find_text(parameter_text(list, index), "=") != std::string_view::npos;
}

constexpr std::size_t required_count(std::string_view list) {
  std::size_t required = 0;
  while (required < parameter_count(list) && !has_default(list, required)) ++required;
  return required;
}

// "(" and ")" around parameters separated by ", ", each a lower-case identifier with an
// optional "=default" (without a comma), and no parameter without a default after one with it.
constexpr bool is_well_formed(std::string_view signature) {
  if (signature.size() < 2 || signature.front() != '(' || signature.back() != ')') return false;
  const std::string_view list = parameter_list(signature);
  const std::size_t count = parameter_count(list);
  std::size_t separators = 0;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (list[i] == ',' && list[i + 1] == ' ') ++separators;
  }
  if (count > 0 && separators != count - 1) return false;
  const std::size_t required = required_count(list);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view name = parameter_name(list, i);
    if (name.empty()) return false;
    for (char c : name) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    if (i >= required && !has_default(list, i)) return false;
  }
  return true;
}

constexpr std::size_t names_size(std::string_view list) {
  std::size_t size = 0;
  for (std::size_t i = 0; i < parameter_count(list); ++i) size += parameter_name(list, i).size() + 1;
  return size;
}

// Every name followed by a NUL.
template <std::size_t N>
constexpr StaticText<N> names_text(std::string_view list) {
  StaticText<N> text;
  std::size_t at = 0;
  for (std::size_t i = 0; i < parameter_count(list); ++i) {
    for (char c : parameter_name(list, i)) text.chars[at++] = c;
    text.chars[at++] = '\0';
  }
  return text;
}

template <std::size_t Count>
constexpr std::array<const char*, Count> name_pointers(const char* names, std::string_view list) {
  std::array<const char*, Count> pointers{};
  std::size_t at = 0;
  for (std::size_t i = 0; i < Count; ++i) {
    pointers[i] = names + at;
    at += parameter_name(list, i).size() + 1;
  }
  return pointers;
}

}  // namespace detail

// The parameters of a description's `signature`, ready for args.h's binding.
template <const auto& Def>
struct Parameters {
  static_assert(detail::is_well_formed(Def.signature),
                "a text signature is \"(a, b=None)\", lower-case names separated by \", \"");
  static constexpr std::string_view list = detail::parameter_list(Def.signature);
  static constexpr std::size_t count = detail::parameter_count(list);
  static constexpr std::size_t required = detail::required_count(list);
  static constexpr auto name_text = detail::names_text<detail::names_size(list)>(list);
  static constexpr std::array<const char*, count> names =
      detail::name_pointers<count>(name_text.chars, list);

  static constexpr std::string_view name(std::size_t index) {
    return detail::parameter_name(list, index);
  }
};

namespace detail {

template <const CallableDef& Def>
struct Callable {
  using Params = Parameters<Def>;
  static constexpr const char* python_name = after_last_dot(Def.name);
  static constexpr std::array<std::string_view, 2> full_name_parts{Def.name, "()"};
  static constexpr Signature signature{joined<full_name_parts>.c_str(), Params::names,
                                       Params::required};
  static constexpr std::array<std::string_view, 4> doc_parts{python_name, Def.signature,
                                                             "\n--\n\n", Def.doc};

  static PyObject* with_keywords(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                 PyObject* kwnames) {
    return guard(Def.name, [&]() -> PyObject* {
      std::array<PyObject*, Params::count> bound{};
      if (!bind_fastcall(signature, args, nargs, kwnames, bound)) return nullptr;
      return Def.body(self, bound);
    });
  }

  static PyObject* without_arguments(PyObject* self, PyObject*) {
    return guard(Def.name, [&]() -> PyObject* { return Def.body(self, {}); });
  }

  static PyMethodDef row() {
    if constexpr (Params::count == 0) {
      return {python_name, &without_arguments, METH_NOARGS, joined<doc_parts>.c_str()};
    } else {
      return {python_name,
              reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&with_keywords)),
              METH_FASTCALL | METH_KEYWORDS, joined<doc_parts>.c_str()};
    }
  }
};

// The rows of `Defs` and the closing sentinel; the interpreter keeps pointers into it.
template <const CallableDef&... Defs>
inline PyMethodDef callable_rows[] = {Callable<Defs>::row()..., {nullptr, nullptr, 0, nullptr}};

}  // namespace detail

// A module's function rows, in order (without the sentinel).
template <const CallableDef&... Defs>
std::span<PyMethodDef> function_table() {
  return {detail::callable_rows<Defs...>, sizeof...(Defs)};
}

// A class's method table, sentinel-terminated, for ClassDef::methods.
template <const CallableDef&... Defs>
constexpr PyMethodDef* method_table = detail::callable_rows<Defs...>;

}  // namespace quarvel::py
