// The support layer for every class: the class builder, argument binding, the integer kinds
// and the repr number styles.
#include <Python.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "embedded_python.h"
#include "python/accessors.h"
#include "python/args.h"
#include "python/class_builder.h"
#include "python/convert.h"
#include "python/py_ref.h"
#include "python/repr_text.h"

namespace quarvel::py {
namespace {

using testing::eval;
using testing::must_eval;
using testing::take_error;

// The value a Probe instance holds: a read-only double and an optional text, so the tests cover
// both accessor kinds, and None as the absent text.
struct ProbeValue {
  double reading = 0;
  std::optional<std::string> label;
};

// Passed to the spec as its getset table. The read-only entry refuses both set and delete. The
// settable entry converts the new value as an argument named after the attribute. The all-null
// entry ends the table, as CPython's getset arrays require.
PyGetSetDef kProbeAttributes[] = {
    read_only_attribute<&ProbeValue::reading>("reading"),
    attribute<&ProbeValue::label>("label"),
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A class the module only makes itself, with a docstring.
PyTypeObject* probe_type() {
  // Holds the type object once it is made. class_type fills it on the first call and hands back
  // the same object afterwards, as the equality check in the first test confirms.
  static std::atomic<PyObject*> cell{nullptr};
  // No construct function, so calling the class raises TypeError "No constructor defined for
  // Probe". basicsize is the size of the whole Box, the instance layout that dealloc_box and
  // box_of both rely on.
  static const ClassSpec spec{
      .name = "quarvel.Probe",
      .doc = "A probe.",
      .basicsize = static_cast<int>(sizeof(Box<ProbeValue>)),
      .dealloc = &dealloc_box<ProbeValue>,
      .construct = nullptr,
      .getset = kProbeAttributes,
  };
  return class_type(cell, spec);
}

// A class whose documentation is a text signature alone.
PyTypeObject* signed_probe_type() {
  // A cell of its own, so this type is made and kept apart from Probe's.
  static std::atomic<PyObject*> cell{nullptr};
  // The doc is only a text signature ending in "\n--\n\n". CPython splits that off into
  // __text_signature__ "(a, b=None)" and leaves __doc__ as None, as the facts tuple below shows.
  static const ClassSpec spec{
      .name = "quarvel.SignedProbe",
      .doc = "SignedProbe(a, b=None)\n--\n\n",
      .basicsize = static_cast<int>(sizeof(Box<ProbeValue>)),
      .dealloc = &dealloc_box<ProbeValue>,
      .construct = nullptr,
  };
  // Needs no constructor here either: the signature is only documentation, and SignedProbe(1) is
  // refused like Probe().
  return class_type(cell, spec);
}

// Covers the classes without a construct function. Calling either one raises TypeError. The module
// and qualname come from the dotted name. Neither class gets a __dict__ or weakref slot.
// Subclassing is refused because the type is not an acceptable base.
TEST(ClassBuilder, ClassesWithoutAConstructorAndTheirDocumentation) {
  PyObject* probe = reinterpret_cast<PyObject*>(probe_type());
  PyObject* signed_probe = reinterpret_cast<PyObject*>(signed_probe_type());
  ASSERT_TRUE(probe && signed_probe) << take_error();
  EXPECT_EQ(probe_type(), probe_type());  // one type object for the process
  const std::vector<std::pair<const char*, PyObject*>> names = {{"Probe", probe},
                                                                {"SignedProbe", signed_probe}};
  // eval gives an empty reference and leaves the exception pending. take_error reads it and clears
  // it, so each failing call is followed by take_error before the next call.
  EXPECT_FALSE(eval("Probe()", names));
  EXPECT_EQ(take_error(), "TypeError: No constructor defined for Probe");
  EXPECT_FALSE(eval("SignedProbe(1)", names));
  EXPECT_EQ(take_error(), "TypeError: No constructor defined for SignedProbe");
  // Dictoffset and weakrefoffset of 0 mean instances carry no __dict__ and no weak reference list.
  PyRef facts = must_eval(
      "(Probe.__doc__, Probe.__module__, Probe.__qualname__, SignedProbe.__doc__, "
      "SignedProbe.__text_signature__, Probe.__dictoffset__, Probe.__weakrefoffset__)",
      names);
  PyRef text(PyObject_Repr(facts.get()));
  EXPECT_STREQ(PyUnicode_AsUTF8AndSize(text.get(), nullptr),
               "('A probe.', 'quarvel', 'Probe', None, '(a, b=None)', 0, 0)");
  // Only the first 44 characters are compared, enough to identify the base-type refusal.
  EXPECT_FALSE(eval("type('Sub', (Probe,), {})", names));
  EXPECT_EQ(take_error().substr(0, 44), "TypeError: type 'quarvel.Probe' is not an ac");
}

// Setting or deleting the read-only reading fails as not writable. The settable label still
// refuses deletion. A float for label is refused by the text conversion, and the error names the
// argument after the attribute.
TEST(ClassBuilder, ReadOnlyAndSettableAttributes) {
  // make_instance builds a Probe around the given value without a constructor, which probe_type
  // does not have.
  PyRef object(make_instance(probe_type(), ProbeValue{.reading = 1.5, .label = std::nullopt}));
  ASSERT_TRUE(object) << take_error();
  PyRef one(PyFloat_FromDouble(1));
  EXPECT_EQ(PyObject_SetAttrString(object.get(), "reading", one.get()), -1);
  EXPECT_EQ(take_error(), "AttributeError: attribute 'reading' of 'quarvel.Probe' objects is not "
                          "writable");
  EXPECT_EQ(PyObject_DelAttrString(object.get(), "reading"), -1);
  EXPECT_EQ(take_error(), "AttributeError: attribute 'reading' of 'quarvel.Probe' objects is not "
                          "writable");
  EXPECT_EQ(PyObject_DelAttrString(object.get(), "label"), -1);
  EXPECT_EQ(take_error(), "AttributeError: can't delete attribute");
  EXPECT_EQ(PyObject_SetAttrString(object.get(), "label", one.get()), -1);
  EXPECT_EQ(take_error(),
            "TypeError: argument 'label': 'float' object cannot be converted to 'str'");
  // Reads the C++ value straight from the box, showing that none of the refused writes touched it.
  EXPECT_EQ(box_of<ProbeValue>(object.get())->value.reading, 1.5);
  EXPECT_FALSE(box_of<ProbeValue>(object.get())->value.label);
}

// Two kinds of hold share one HoldCounter. Shares go together with other shares. An exclusive hold
// excludes everything else. Attribute access, copy_value and further try_ calls all consult this
// same counter.
TEST(HoldCounter, ConflictingHoldsAreRefusedUntilEveryHolderIsGone) {
  PyRef object(make_instance(probe_type(), ProbeValue{.reading = 2.0, .label = "old"}));
  ASSERT_TRUE(object) << take_error();
  // The counter that the attribute accessors use, so taking it by hand here stands for a holder
  // elsewhere.
  HoldCounter& hold = box_of<ProbeValue>(object.get())->hold;
  PyRef text(PyUnicode_FromString("new"));

  // Two readers: a write is refused until both have let go.
  ASSERT_TRUE(hold.try_share());
  ASSERT_TRUE(hold.try_share());
  // A getter only needs a share, so it succeeds beside the two shares held by hand.
  PyRef reading(PyObject_GetAttrString(object.get(), "reading"));  // readers share
  EXPECT_TRUE(reading) << take_error();
  // A setter needs the exclusive hold, which is refused while any share remains. Releasing one of
  // the two shares is still not enough.
  EXPECT_EQ(PyObject_SetAttrString(object.get(), "label", text.get()), -1);
  EXPECT_EQ(take_error(), "RuntimeError: Already borrowed");
  hold.unshare();
  EXPECT_EQ(PyObject_SetAttrString(object.get(), "label", text.get()), -1);
  EXPECT_EQ(take_error(), "RuntimeError: Already borrowed");
  hold.unshare();

  // A writer: reads and other writers are refused.
  ASSERT_TRUE(hold.try_exclusive());
  EXPECT_FALSE(hold.try_exclusive());
  EXPECT_FALSE(hold.try_share());
  // A refused read reports "Already mutably borrowed", while a refused write reports "Already
  // borrowed" whatever kind of hold blocks it.
  EXPECT_FALSE(PyRef(PyObject_GetAttrString(object.get(), "label")));
  EXPECT_EQ(take_error(), "RuntimeError: Already mutably borrowed");
  EXPECT_EQ(PyObject_SetAttrString(object.get(), "label", text.get()), -1);
  EXPECT_EQ(take_error(), "RuntimeError: Already borrowed");
  ProbeValue copy;
  // copy_value needs a share to read the value out, so it fails the same way a getter does.
  EXPECT_FALSE(copy_value(object.get(), probe_type(), "Probe", copy));
  EXPECT_EQ(take_error(), "RuntimeError: Already mutably borrowed");
  hold.release_exclusive();

  // Free again: every refused operation left the counter and the value as they were.
  EXPECT_EQ(PyObject_SetAttrString(object.get(), "label", text.get()), 0) << take_error();
  // Reads the label set just above, proving that the earlier refused set left the old value alone
  // until a set could run.
  EXPECT_TRUE(copy_value(object.get(), probe_type(), "Probe", copy)) << take_error();
  EXPECT_EQ(copy.label, "new");
  // The exclusive hold succeeds again only because every share and exclusive hold taken above has
  // been released.
  EXPECT_TRUE(hold.try_exclusive());
  hold.release_exclusive();
}

// Parameter names in binding order; bound[i] receives the value for the i-th name.
constexpr const char* kTwoRequired[] = {"a", "b"};
// The first field is the name used in error messages. The two names are the parameters, and the
// messages below treat both as required.
constexpr Signature kAllRequired{"probe()", kTwoRequired, 2};

// bind_fastcall takes vectorcall-style input. items holds the positional values followed by the
// keyword values. The count covers positionals only. kwnames names the trailing keyword values.
// bound gets one slot per parameter.
TEST(BindFastcall, EveryParameterRequired) {
  PyRef args = must_eval("(1, 2, 3)");
  PyObject* items[3] = {PyTuple_GetItem(args.get(), 0), PyTuple_GetItem(args.get(), 1),
                        PyTuple_GetItem(args.get(), 2)};
  PyObject* bound[2];
  // Three positionals for two parameters fail with the count message, using the signature's
  // display name.
  EXPECT_FALSE(bind_fastcall(kAllRequired, items, 3, nullptr, bound));
  EXPECT_EQ(take_error(), "TypeError: probe() takes 2 positional arguments but 3 were given");
  // With zero positionals and no keywords, both missing names are listed, joined by "and".
  EXPECT_FALSE(bind_fastcall(kAllRequired, items, 0, nullptr, bound));
  EXPECT_EQ(take_error(),
            "TypeError: probe() missing 2 required positional arguments: 'a' and 'b'");
  PyRef kwnames = must_eval("('b',)");
  // One positional, then ('b',). items[0] binds to a and items[1], the keyword value, binds to b.
  EXPECT_TRUE(bind_fastcall(kAllRequired, items, 1, kwnames.get(), bound)) << take_error();
  // The bound slots hold the very pointers from items, not new objects.
  EXPECT_EQ(bound[0], items[0]);
  EXPECT_EQ(bound[1], items[1]);  // the keyword's value follows the positional ones
}

// One conversion case: a Python expression, the expected value, and the expected error text, which
// is "" on success.
struct IntegerRow {
  const char* expression;
  std::optional<std::uint64_t> value;  // absent: refused with `error`
  const char* error;
};

// The unsigned conversion takes bool and any object with __index__. It refuses floats and None
// with TypeError, and values out of range or negative with OverflowError.
TEST(Convert, UnsignedIntegers) {
  const IntegerRow u64_rows[] = {
      {"0", 0, ""},
      {"2**64 - 1", 18446744073709551615u, ""},
      {"True", 1, ""},
      {"type('I', (), {'__index__': lambda s: 7})()", 7, ""},
      {"2**64", std::nullopt, "OverflowError: int too big to convert"},
      {"-1", std::nullopt, "OverflowError: can't convert negative int to unsigned"},
      {"2.0", std::nullopt, "TypeError: 'float' object cannot be interpreted as an integer"},
      {"None", std::nullopt, "TypeError: 'NoneType' object cannot be interpreted as an integer"},
  };
  for (const IntegerRow& row : u64_rows) {
    SCOPED_TRACE(row.expression);
    PyRef object = must_eval(row.expression);
    std::uint64_t out = 0;
    // convert returns true exactly when the row expects a value, and writes out only then.
    EXPECT_EQ(convert(object.get(), out), row.value.has_value());
    if (row.value) {
      EXPECT_EQ(out, *row.value);
    }
    // A successful conversion leaves no error pending, so take_error returns "", which matches the
    // empty error of those rows.
    EXPECT_EQ(take_error(), row.error);
  }
  // The 32-bit target fails at 2**32 with its own overflow message. A negative value gets the same
  // message as for 64 bits.
  const IntegerRow u32_rows[] = {
      {"2**32 - 1", 4294967295u, ""},
      {"2**32", std::nullopt,
       "OverflowError: int too big to convert to a 32-bit unsigned integer"},
      {"-5", std::nullopt, "OverflowError: can't convert negative int to unsigned"},
  };
  for (const IntegerRow& row : u32_rows) {
    SCOPED_TRACE(row.expression);
    PyRef object = must_eval(row.expression);
    std::uint32_t out = 0;
    EXPECT_EQ(convert(object.get(), out), row.value.has_value());
    if (row.value) {
      EXPECT_EQ(out, *row.value);
    }
    EXPECT_EQ(take_error(), row.error);
  }
}

// A tuple converts into a vector of UTF-8 texts, and the empty text is kept as an element.
TEST(Convert, ListsOfTexts) {
  std::vector<std::string> out;
  PyRef range_of_texts = must_eval("('a', 'é', '')");
  EXPECT_TRUE(convert(range_of_texts.get(), out));
  EXPECT_EQ(out, (std::vector<std::string>{"a", "é", ""}));
  PyRef mixed = must_eval("['a', 1]");
  // convert_arg puts the argument name before the element's conversion error.
  EXPECT_FALSE(convert_arg(mixed.get(), out, "names"));
  EXPECT_EQ(take_error(), "TypeError: argument 'names': 'int' object cannot be converted to 'str'");
  EXPECT_EQ(out.size(), 3u);  // a failed conversion leaves the target as it was
}

struct NumberRow {
  double value;
  std::string text;
};

// Two-decimal output is rounded from the exact binary value, with exact ties going to the even
// digit. 0.125 and 0.375 are exact ties and give 0.12 and 0.38. 2.675, like 1.005, is stored just
// below its tie and rounds down. 1e21 is written out in full, with no exponent.
TEST(ReprText, FixedNumbersRoundTheExactValueHalfToEven) {
  const NumberRow two_decimals[] = {
      {0.125, "0.12"}, {0.375, "0.38"}, {1.005, "1.00"},  // 1.005 is 1.00499999999999989...
      {2.675, "2.67"}, {-1.5, "-1.50"}, {0, "0.00"}, {1e21, "1000000000000000000000.00"},
      {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "NaN"},
  };
  for (const NumberRow& row : two_decimals) {
    SCOPED_TRACE(row.text);
    std::string out;
    append_fixed_number(out, row.value, 2);
    EXPECT_EQ(out, row.text);
  }
  std::string out;
  // With zero decimals, 2.5 is an exact tie, rounds to the even 2, and is written without a
  // decimal point.
  append_fixed_number(out, 2.5, 0);
  EXPECT_EQ(out, "2");
}

TEST(ReprText, PlainNumbersAreTheShortestDigitsWithoutAnExponent) {
  // Expected texts: Python's format(Decimal(repr(x)), 'f'), trailing ".0" removed.
  const NumberRow rows[] = {
      {0.1 + 0.2, "0.30000000000000004"}, {1e-7, "0.0000001"}, {1, "1"}, {-0.0, "-0"},
      {1e21, "1000000000000000000000"},
      {1152921504606846976.0, "1152921504606847000"},  // 2^60: not its exact digits
      {1e23, "100000000000000000000000"}, {-1.5e300, "-15" + std::string(299, '0')},
      {5e-324, "0." + std::string(323, '0') + "5"}, {9007199254740993.0, "9007199254740992"},
      {INFINITY, "inf"}, {-INFINITY, "-inf"}, {NAN, "NaN"},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.text);
    std::string out;
    append_plain_number(out, row.value);
    EXPECT_EQ(out, row.text);
  }
}

// Inside Some(), a whole number keeps ".0". An exponent is used from 1e16 up and below 1e-4, so
// 9999999999999998 stays positional while 1e16 does not. The exponent has no "+" sign and no
// padding, as in "1.5e-5".
TEST(ReprText, NumbersInsideSomeKeepADecimalOrUseExponents) {
  const NumberRow rows[] = {
      {12, "Some(12.0)"}, {0.5, "Some(0.5)"}, {-0.0, "Some(-0.0)"}, {0, "Some(0.0)"},
      {1e16, "Some(1e16)"}, {1.5e-5, "Some(1.5e-5)"}, {1e-4, "Some(0.0001)"},
      {9999999999999998, "Some(9999999999999998.0)"}, {-2.5e20, "Some(-2.5e20)"},
      {1e-300, "Some(1e-300)"}, {INFINITY, "Some(inf)"}, {NAN, "Some(NaN)"},
  };
  for (const NumberRow& row : rows) {
    SCOPED_TRACE(row.text);
    std::string out;
    append_optional_number(out, row.value);
    EXPECT_EQ(out, row.text);
  }
  std::string out;
  // The inner form uses the same shortest digits as the plain form, moved into an exponent instead
  // of padded with zeros.
  append_inner_number(out, 1152921504606846976.0);  // 2^60: the shortest digits, as exponent
  EXPECT_EQ(out, "1.152921504606847e18");
  out.clear();
  // An empty optional writes "None". A text is double-quoted with its inner quote escaped, and
  // successive appends simply concatenate.
  append_optional_number(out, std::nullopt);
  append_optional_text(out, std::string("a\"b"));
  append_optional_text(out, std::nullopt);
  EXPECT_EQ(out, R"(NoneSome("a\"b")None)");
}

TEST(ReprText, TextMapsQuoteKeysAndValuesInIterationOrder) {
  std::string out;
  append_text_map(out, std::vector<std::pair<std::string, std::string>>{});
  EXPECT_EQ(out, "{}");
  out.clear();
  append_text_map(out, std::vector<std::pair<std::string, std::string>>{
                           {"plan", "gpt-4o"}, {"act\t\"x\"", "mini\u00a0"}});
  EXPECT_EQ(out, R"({"plan": "gpt-4o", "act\t\"x\"": "mini\u{a0}"})");
  out.clear();
  // Flags are written as lower-case true/false. An optional flag wraps the same word in Some().
  append_flag(out, true);
  append_flag(out, false);
  append_optional_flag(out, false);
  EXPECT_EQ(out, "truefalseSome(false)");
}

}  // namespace
}  // namespace quarvel::py
