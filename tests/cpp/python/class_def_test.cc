// Classes and callables made from one description: text signatures, the generated
// constructor, the repr forms, equality and method binding, on a probe class.
#include <Python.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "embedded_python.h"
#include "python/callable_def.h"
#include "python/class_def.h"
#include "python/py_ref.h"

namespace quarvel::py {
namespace {

using testing::eval;
using testing::take_error;

// One parse case: the signature text, its parameter names without $self, and how many come before
// the first default.
struct SignatureRow {
  std::string_view signature;
  std::vector<std::string_view> names;
  std::size_t required;
};

// $self is dropped from both the names and the count. A parameter counts as required until the
// first one with "=". Defaults such as "...", numbers and quoted texts are all accepted.
TEST(TextSignature, NamesAndRequiredCount) {
  const SignatureRow rows[] = {
      {"()", {}, 0},
      {"($self)", {}, 0},
      {"($self, trial)", {"trial"}, 1},
      {"(a, b, c=None)", {"a", "b", "c"}, 2},
      {"(provider=..., window=128000.0, format=\"auto\")", {"provider", "window", "format"}, 0},
  };
  for (const SignatureRow& row : rows) {
    SCOPED_TRACE(row.signature);
    EXPECT_TRUE(detail::is_well_formed(row.signature));
    // The text between the parentheses, from which the count, the names and the required count are
    // all read.
    const std::string_view list = detail::parameter_list(row.signature);
    ASSERT_EQ(detail::parameter_count(list), row.names.size());
    for (std::size_t i = 0; i < row.names.size(); ++i) {
      EXPECT_EQ(detail::parameter_name(list, i), row.names[i]);
    }
    EXPECT_EQ(detail::required_count(list), row.required);
  }
}

// is_well_formed refuses what the parsing helpers would misread. They split on ", " literally, so
// "(a,b)" or a default holding a comma would give wrong names and counts.
TEST(TextSignature, RefusesWhatTheBindingCannotFollow) {
  const std::string_view bad[] = {
      "a, b",           // no parentheses
      "(a,b)",          // the separator is ", "
      "(a=1, b)",       // a required parameter after an optional one
      "(Trial)",        // names are lower-case identifiers
      "(a, b=(1,2))",   // a default holding a comma
      "(a, *, b=None)",  // keyword-only markers are not followed
  };
  for (std::string_view signature : bad) {
    SCOPED_TRACE(signature);
    EXPECT_FALSE(detail::is_well_formed(signature));
  }
}

// ---- The probe class ----

struct GaugeValue {
  // Each field matches one constructor parameter and one attribute through kGaugeFields, in the
  // same order as the signature.
  std::string label;
  double level = 0;
  std::string note;
  std::optional<std::uint64_t> slot;
  bool active = false;
  std::vector<std::string> tags;

  // Compares every field in declaration order.
  friend bool operator==(const GaugeValue&, const GaugeValue&) = default;
};

// The starting value used before any argument converts. Its level of 2.5 matches the signature's
// level=2.5, so leaving out level keeps 2.5.
GaugeValue gauge_start() {
  GaugeValue value;
  value.level = 2.5;
  return value;
}

// Runs Python code (str()), so it converts after every other argument.
bool note_argument(PyObject* object, GaugeValue& value, const char*) {
  // An absent argument leaves the note empty. Otherwise str() may raise, as Boom's 1/0 does, and
  // that exception is what the constructor reports.
  if (is_absent(object)) return true;
  PyRef text(PyObject_Str(object));
  return text && convert(text.get(), value.note);
}

// An absent argument keeps the empty list, which is why tags=None gives []. convert_arg refuses a
// bare str rather than splitting it into characters.
bool tags_argument(PyObject* object, GaugeValue& value, const char* name) {
  return is_absent(object) || convert_arg(object, value.tags, name);
}

// Used as a repr piece. It upper-cases only ASCII a to z by subtracting 32 ('a' 97 becomes 'A' 65)
// and copies every other byte, UTF-8 bytes included, unchanged.
void loud_label(std::string& out, const GaugeValue& value) {
  for (char c : value.label) out += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
}

PyObject* gauge_reset(PyObject* self, std::span<PyObject* const>) {
  Box<GaugeValue>* box = box_of<GaugeValue>(self);
  // The hold tests false when an exclusive hold cannot be taken. Returning nullptr then lets the
  // call raise instead of writing the level.
  ExclusiveHold hold(box->hold);
  if (!hold) return nullptr;
  box->value.level = 0;
  Py_RETURN_NONE;
}

// arguments has one slot per parameter after $self. Binding guarantees factor, so arguments[0] is
// set. The slot for offset is nullptr when it is left out, keeping offset at 0. For level 4,
// factor 2 and offset 1 the result is 9.0.
PyObject* gauge_scaled(PyObject* self, std::span<PyObject* const> arguments) {
  double factor = 0;
  double offset = 0;
  if (!convert_arg(arguments[0], factor, "factor") ||
      (arguments[1] != nullptr && !convert_arg(arguments[1], offset, "offset"))) {
    return nullptr;
  }
  return to_python(box_of<GaugeValue>(self)->value.level * factor + offset);
}

// A free function: self is unused and only the converted list's size is returned.
PyObject* gauge_count(PyObject*, std::span<PyObject* const> arguments) {
  std::vector<std::string> labels;
  if (!convert_arg(arguments[0], labels, "labels")) return nullptr;
  return to_python(static_cast<std::uint64_t>(labels.size()));
}

// No doc, so __doc__ is None. With no parameters after $self, any argument is refused.
constexpr CallableDef kReset{.name = "Gauge.reset", .signature = "($self)", .body = &gauge_reset};
constexpr CallableDef kScaled{
    .name = "Gauge.scaled",
    .signature = "($self, factor, offset=0.0)",
    .doc = "The level times the factor.",
    .body = &gauge_scaled,
};
constexpr CallableDef kCount{
    .name = "gauge_count",
    .signature = "(labels)",
    .doc = "How many labels.",
    .body = &gauge_count,
};

// Field order sets both the constructor's argument order and the attribute order in vars(). note
// converts late, after every other argument. active's second name "is_active" is the name
// setattr's error uses, while the constructor's error uses "active".
constexpr FieldDef<GaugeValue> kGaugeFields[] = {
    settable<&GaugeValue::label>("label"),
    settable<&GaugeValue::level>("level"),
    read_only<&GaugeValue::note>("note").with_argument(&note_argument, /*converts_late=*/true),
    settable<&GaugeValue::slot>("slot"),
    settable<&GaugeValue::active>("active", "is_active"),
    read_only<&GaugeValue::tags>("tags").with_argument(&tags_argument),
};

// The repr template's placeholders are filled in order: the quoted label, the level to 2 decimals,
// slot as Some/None, active as true/false, the tags count, and loud_label. Gauge('ab', 1, ...)
// gives level=1.00 and tags=2/AB!. With equality on, == and != compare values, __hash__ is None
// and ordering is refused.
constexpr ClassDef<GaugeValue> kGaugeClass{
    .name = "quarvel.Gauge",
    .doc = "A probe gauge.",
    .signature = "(label, level=2.5, note=None, slot=None, active=False, tags=None)",
    .fields = kGaugeFields,
    .repr = repr<"Gauge(label={}, level={}, slot={}, active={}, tags={}/{}!)", &GaugeValue::label,
                 fixed<&GaugeValue::level, 2>, &GaugeValue::slot, &GaugeValue::active,
                 length<&GaugeValue::tags>, &loud_label>,
    .methods = method_table<kReset, kScaled>,
    .initial = &gauge_start,
    .equality = true,
};

// class_type is instantiated per description, so every call hands back the Gauge type for
// kGaugeClass.
PyObject* gauge() { return reinterpret_cast<PyObject*>(class_type<kGaugeClass>()); }

// A str result is returned as is, any other result as its repr, and a failure as "Type: text" from
// the pending exception.
std::string text_of(const PyRef& object) {
  if (!object) return take_error();
  PyRef text(PyUnicode_Check(object.get()) ? PyRef::borrow(object.get())
                                           : PyRef(PyObject_Repr(object.get())));
  return text ? PyUnicode_AsUTF8AndSize(text.get(), nullptr) : take_error();
}

std::string evaluated(const std::string& expression) {
  // Wraps kCount's function table entry with no self and no module, so it is called like a plain
  // module function.
  PyRef function(PyCFunction_NewEx(&function_table<kCount>()[0], nullptr, nullptr));
  // Boom's __str__ raises ZeroDivisionError, letting the rows see when note's str() runs relative
  // to the other arguments.
  PyRef boom = eval("type('Boom', (), {'__str__': lambda s: 1 / 0})");
  return text_of(eval(expression, {{"Gauge", gauge()}, {"gauge_count", function.get()},
                                   {"Boom", boom.get()}}));
}

// One row: a Python expression over Gauge, gauge_count and Boom, and the text expected from
// text_of.
struct EvalRow {
  const char* expression;
  const char* result;  // the repr, or "Type: text" of the exception
};

TEST(ClassDef, DocumentationComesFromTheDescription) {
  const EvalRow rows[] = {
      {"Gauge.__doc__", "A probe gauge."},
      {"Gauge.__text_signature__",
       "(label, level=2.5, note=None, slot=None, active=False, tags=None)"},
      {"Gauge.__module__ + ' ' + Gauge.__qualname__", "quarvel Gauge"},
      {"[k for k in vars(Gauge) if not k.startswith('__')]",
       "['reset', 'scaled', 'label', 'level', 'note', 'slot', 'active', 'tags']"},
      {"(Gauge.reset.__text_signature__, Gauge.reset.__doc__)", "('($self)', None)"},
      {"(Gauge.scaled.__text_signature__, Gauge.scaled.__doc__)",
       "('($self, factor, offset=0.0)', 'The level times the factor.')"},
      {"(gauge_count.__name__, gauge_count.__text_signature__, gauge_count.__doc__)",
       "('gauge_count', '(labels)', 'How many labels.')"},
  };
  // Makes sure the type exists before the rows, so a failure to build it is reported once.
  ASSERT_TRUE(gauge()) << take_error();
  for (const EvalRow& row : rows) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(evaluated(row.expression), row.result);
  }
}

// A left-out argument keeps the starting value. None means no value for optional kinds and is
// refused for the others. The late note runs after active, so Boom with active=1 reports active's
// error first, and Boom alone reports the division.
TEST(ClassDef, TheConstructorConvertsEachArgumentIntoItsField) {
  const EvalRow rows[] = {
      // Left out: the starting value; None: no value for optional kinds, refused for others.
      {"Gauge('a')", "Gauge(label=\"a\", level=2.50, slot=None, active=false, tags=0/A!)"},
      {"Gauge('ab', 1, 'n', 7, True, ('x', 'y'))",
       "Gauge(label=\"ab\", level=1.00, slot=Some(7), active=true, tags=2/AB!)"},
      {"Gauge('a', slot=None, tags=None).tags", "[]"},
      {"Gauge('a', note=12.5).note", "12.5"},
      {"Gauge(label='a', active=None)",
       "TypeError: argument 'active': 'NoneType' object cannot be converted to 'bool'"},
      {"Gauge('a', level=None)", "TypeError: argument 'level': must be real number, not NoneType"},
      // Signature order, except that the late field converts last.
      {"Gauge(1, level='x')",
       "TypeError: argument 'label': 'int' object cannot be converted to 'str'"},
      {"Gauge('a', note=Boom(), active=1)",
       "TypeError: argument 'active': 'int' object cannot be converted to 'bool'"},
      {"Gauge('a', note=Boom())", "ZeroDivisionError: division by zero"},
      {"Gauge('a', slot=-1)", "OverflowError: can't convert negative int to unsigned"},
      // Binding, under the constructor's name.
      {"Gauge()", "TypeError: Gauge.__new__() missing 1 required positional argument: 'label'"},
      {"Gauge('a', 1, 2, 3, 4, 5, 6)",
       "TypeError: Gauge.__new__() takes from 1 to 6 positional arguments but 7 were given"},
      {"Gauge('a', bogus=1)", "TypeError: Gauge.__new__() got an unexpected keyword argument "
                              "'bogus'"},
  };
  for (const EvalRow& row : rows) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(evaluated(row.expression), row.result);
  }
}

// setattr converts like the constructor. Equality compares field values, so a list and a tuple of
// the same tags are equal. Methods bind under their qualified names, and a keyword repeating a
// positional is refused.
TEST(ClassDef, AttributesEqualityAndMethods) {
  const EvalRow rows[] = {
      {"[setattr(g := Gauge('a'), 'slot', 3), g.slot][1]", "3"},
      {"setattr(Gauge('a'), 'active', 1)",
       "TypeError: argument 'is_active': 'int' object cannot be converted to 'bool'"},
      {"setattr(Gauge('a'), 'tags', [])",
       "AttributeError: attribute 'tags' of 'quarvel.Gauge' objects is not writable"},
      {"delattr(Gauge('a'), 'label')", "AttributeError: can't delete attribute"},
      {"(Gauge('a', tags=['x']) == Gauge('a', tags=('x',)), Gauge('a') != Gauge('a', 3))",
       "(True, True)"},
      {"(Gauge('a') == 'a', Gauge('a').__hash__)", "(False, None)"},
      {"Gauge('a') < Gauge('a')",
       "TypeError: '<' not supported between instances of 'quarvel.Gauge' and 'quarvel.Gauge'"},
      {"[g := Gauge('a', 4), g.reset(), g.level][1:]", "[None, 0.0]"},
      {"Gauge('a').reset(1)", "TypeError: Gauge.reset() takes no arguments (1 given)"},
      {"Gauge('a', 4).scaled(2, offset=1)", "9.0"},
      {"Gauge('a').scaled()",
       "TypeError: Gauge.scaled() missing 1 required positional argument: 'factor'"},
      {"Gauge('a').scaled(1, factor=2)",
       "TypeError: Gauge.scaled() got multiple values for argument 'factor'"},
      {"gauge_count(['a', 'b'])", "2"},
      {"gauge_count('ab')", "TypeError: argument 'labels': a str cannot be taken as a list"},
      {"gauge_count()",
       "TypeError: gauge_count() missing 1 required positional argument: 'labels'"},
  };
  for (const EvalRow& row : rows) {
    SCOPED_TRACE(row.expression);
    EXPECT_EQ(evaluated(row.expression), row.result);
  }
}

}  // namespace
}  // namespace quarvel::py
