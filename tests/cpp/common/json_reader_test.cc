/*
 * Tests a JSON reader against exact error texts and exact values, then checks a second,
 * fields-only reader by reading the same texts both ways. parse_json builds a whole JsonValue tree
 * and, when it refuses, gives a message naming the reason, line and column. find_json_fault,
 * json_text_place and json_failure_text split that same refusal into an offset and a description,
 * then rebuild the message from them. JsonFieldReader reads one object and keeps only the members
 * its classify function picks out by index. readers_agree compares it with parse_json on each
 * text, including every row of the kRejectCases table that both readers share.
 */
#include "common/json_reader.h"

#include <gtest/gtest.h>

#include <charconv>
#include <csignal>
#include <cmath>
#include <random>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/interrupt.h"
#include "common/interrupt_poll.h"

namespace quarvel {
namespace {

// Bad input, one reason per row; columns count characters, not bytes.
struct RejectCase {
  // The whole document, raw bytes included; rows built with std::string(ptr, len) can carry
  // embedded NUL bytes that a C string would cut off.
  std::string input;
  // The exact message parse_json must give, ending in the 1-based line and column of the fault;
  // for end-of-input faults the column is one past the last character, so "{\"a\":1" (6
  // characters) reports column 7.
  std::string message;
};

// Shared by RejectsBadInputWithItsPosition and by RefusesEveryTextTheFullReaderRefuses, so a row
// added here is checked against both readers.
const RejectCase kRejectCases[] = {
    // Empty and truncated documents.
    {"", "EOF while parsing a value at line 1 column 1"},
    {"   ", "EOF while parsing a value at line 1 column 4"},
    {"[1,2", "EOF while parsing a list at line 1 column 5"},
    {"[1,", "EOF while parsing a list at line 1 column 4"},
    {"{\"a\":1", "EOF while parsing an object at line 1 column 7"},
    {"{\"a\"", "EOF while parsing an object at line 1 column 5"},
    {"{", "EOF while parsing an object at line 1 column 2"},
    {"\"abc", "EOF while parsing a string at line 1 column 5"},
    {"\"ab\\", "EOF while parsing a string at line 1 column 5"},
    {"\"\\u12", "EOF while parsing a string at line 1 column 6"},
    {"tru", "EOF while parsing a value at line 1 column 4"},
    {"-", "EOF while parsing a value at line 1 column 2"},
    // Structure.
    {"[1 2]", "expected `,` or `]` at line 1 column 4"},
    {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
    {"{\"a\" 1}", "expected `:` at line 1 column 6"},
    {"{1:2}", "key must be a string at line 1 column 2"},
    {"{\"a\":1,2:3}", "key must be a string at line 1 column 8"},
    {"[1,]", "trailing comma at line 1 column 4"},
    {"{\"a\":1, }", "trailing comma at line 1 column 9"},
    {"[,1]", "expected value at line 1 column 2"},
    {"[1] x", "trailing characters at line 1 column 5"},
    {"{\"a\":1}}", "trailing characters at line 1 column 8"},
    {"1 2", "trailing characters at line 1 column 3"},
    // Literals and numbers as JSON writes them, nothing more.
    {"trve", "expected value at line 1 column 3"},
    {"nul1", "expected value at line 1 column 4"},
    {"NaN", "expected value at line 1 column 1"},
    {"Infinity", "expected value at line 1 column 1"},
    {"+1", "expected value at line 1 column 1"},
    {".5", "expected value at line 1 column 1"},
    {"01", "invalid number at line 1 column 2"},
    {"-01", "invalid number at line 1 column 3"},
    {"-a", "invalid number at line 1 column 2"},
    {"1.", "invalid number at line 1 column 3"},
    {"1.e5", "invalid number at line 1 column 3"},
    {"1e", "invalid number at line 1 column 3"},
    {"1e+", "invalid number at line 1 column 4"},
    {"0x10", "trailing characters at line 1 column 2"},
    {"1e400", "number out of range at line 1 column 1"},
    {"[-1.5e309]", "number out of range at line 1 column 2"},
    {"0.00001e400", "number out of range at line 1 column 1"},
    {"1" + std::string(309, '0'), "number out of range at line 1 column 1"},
    {"[-" + std::string(309, '9') + ".5]", "number out of range at line 1 column 2"},
    // Only space, tab, line feed and carriage return are white space.
    {"\f1", "expected value at line 1 column 1"},
    {"\v1", "expected value at line 1 column 1"},
    {"\xC2\xA0" "1", "expected value at line 1 column 1"},
    {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is no white space
    {std::string("\0", 1), "expected value at line 1 column 1"},
    {std::string("[1]\0", 4), "trailing characters at line 1 column 4"},
    // Strings.
    {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
    {"\"\\n\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 4"},
    {"\"a\\qb\"", "invalid escape at line 1 column 4"},
    {"\"\\x41\"", "invalid escape at line 1 column 3"},
    {"\"\\U0041\"", "invalid escape at line 1 column 3"},
    {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
    // After a lone surrogate escape (read as U+FFFD), a bad escape is still an error.
    {"\"\\uD800\\u12G4\"", "invalid escape at line 1 column 12"},
    {"\"\\uD800\\u12", "EOF while parsing a string at line 1 column 12"},
    // UTF-8: overlong forms, surrogates, beyond U+10FFFF, stray and missing continuation bytes.
    {"\"\xC0\x80\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xC1\xBF\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xE0\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xE0\x9F\xBF\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xF0\x8F\xBF\xBF\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xED\xA0\x80\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xED\xBF\xBF\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xF4\x90\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xF5\x80\x80\x80\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xFF\"", "invalid UTF-8 at line 1 column 2"},
    {"\"ab\x80\"", "invalid UTF-8 at line 1 column 4"},
    {"\"\xE2\x82\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xE2\x82" "A\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xF0\x9F\x98\"", "invalid UTF-8 at line 1 column 2"},
    {"\"\xE2\x82", "EOF while parsing a string at line 1 column 3"},
    {"\"\xF0", "EOF while parsing a string at line 1 column 3"},  // a lead byte, then the end
    {"\"\xFF", "invalid UTF-8 at line 1 column 2"},  // never a lead byte, then the end
    {"\"\\n\xC3(\"", "invalid UTF-8 at line 1 column 4"},  // after an escape too
    {"\"0123456789abcdef\xC3\"", "invalid UTF-8 at line 1 column 18"},
    {"\xC3\xA9", "expected value at line 1 column 1"},
    // Lines are counted at line feeds, columns in characters.
    {"[\n  1,\n  ?\n]", "expected value at line 3 column 3"},
    {"[1,\r\n x]", "expected value at line 2 column 2"},
    {"[\"\xC3\xA9\xE2\x82\xAC\", x]", "expected value at line 1 column 8"},
    {"{\n\"a\": [1,\n2,\n}", "expected value at line 4 column 1"},
};

// Each row is checked twice: once through parse_json's finished message and once by rebuilding
// that message from find_json_fault's raw offset, so the two paths must agree on reason and
// position.
TEST(JsonReader, RejectsBadInputWithItsPosition) {
  for (const RejectCase& c : kRejectCases) {
    // Names the failing input in gtest's output, since one loop covers every row.
    SCOPED_TRACE(c.input);
    Result<JsonValue> r = parse_json(c.input);
    // ASSERT stops this row's checks before error() is read on a result that holds a value.
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    // The same refusal as where and why, for a caller to tell in a text of its own.
    std::optional<JsonFault> fault = find_json_fault(c.input);
    ASSERT_TRUE(fault.has_value());
    // The offset may equal the size: end-of-input faults point one past the last byte.
    EXPECT_LE(fault->offset, c.input.size());
    // json_text_place turns the byte offset into a line and a column counted in characters, and
    // json_failure_text joins it to the description; the result must match parse_json's message
    // byte for byte.
    EXPECT_EQ(json_failure_text(fault->description, json_text_place(c.input, fault->offset)),
              c.message);
  }
  // A sound document, even with white space on both ends, has no fault at all.
  EXPECT_FALSE(find_json_fault(" [1, {\"a\": null}] ").has_value());
}

// kMaxJsonNestingDepth levels must read and one more must fail, for arrays and for objects alike.
TEST(JsonReader, NestingIsLimitedTo128Levels) {
  for (const char* pair : {"[]", "{}"}) {
    SCOPED_TRACE(pair);
    // Builds depth containers around the number 1, so each level adds one to the nesting count.
    auto nested = [&](int depth) {
      std::string text;
      // An array level costs 1 character ("["), an object level 5 characters ("{\"k\":"), which
      // drives the column computed below.
      for (int i = 0; i < depth; ++i) text += pair[0] == '[' ? "[" : "{\"k\":";
      text += "1";
      // pair[1] is the closing bracket or brace matching the opener.
      for (int i = 0; i < depth; ++i) text += pair[1];
      return text;
    };
    Result<JsonValue> at_limit = parse_json(nested(kMaxJsonNestingDepth));
    // The message is streamed only when the assertion fails, so error() is read only on a refused
    // result.
    ASSERT_TRUE(at_limit.ok()) << at_limit.error().message;
    const JsonValue* v = &*at_limit;
    // Walks down one level per iteration, by index for arrays and by key for objects, to reach the
    // innermost value and show the tree really holds every level.
    for (int i = 0; i < kMaxJsonNestingDepth; ++i) v = pair[0] == '[' ? &(*v)[0] : v->find("k");
    EXPECT_EQ(v->as_unsigned(), 1u);

    Result<JsonValue> over = parse_json(nested(kMaxJsonNestingDepth + 1));
    ASSERT_FALSE(over.ok());
    // The failure is reported at the opener of level 129. With arrays that is character 129; with
    // objects, 128 levels of 5 characters fill 640 columns, so the 129th "{" sits at column 1 +
    // 128 * 5 = 641.
    std::size_t column = pair[0] == '[' ? 129 : 1 + 128 * 5;
    EXPECT_EQ(over.error().message, "recursion limit exceeded at line 1 column " + std::to_string(column));
  }
  // Empty containers count as a level too.
  EXPECT_TRUE(parse_json(std::string(127, '[') + "[]" + std::string(127, ']')).ok());
  // 128 brackets plus the "{}" make 129 levels, one too many, and the column is that of the "{" at
  // position 129.
  EXPECT_EQ(parse_json(std::string(128, '[') + "{}" + std::string(128, ']')).error().message,
            "recursion limit exceeded at line 1 column 129");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_EQ(parse_json(std::string(1'000'000, '[')).error().message,
            "recursion limit exceeded at line 1 column 129");
}

// Each case gives the input, the kind of value expected, and what as_double() must return.
TEST(JsonReader, IntegersStayIntegersWhileTheyFit64Bits) {
  struct Case {
    const char* input;
    JsonType type;
    double value;  // as_double() of the result
  };
  // Integers stay kUnsigned up to 2^64 - 1 and kSigned down to -2^63; one step beyond either end
  // becomes kDouble. "-0" stays an unsigned zero, while "-0.0" is a double with its sign bit set.
  const Case cases[] = {
      {"0", JsonType::kUnsigned, 0},
      {"-0", JsonType::kUnsigned, 0},
      {"18446744073709551615", JsonType::kUnsigned, 18446744073709551615.0},
      {"18446744073709551616", JsonType::kDouble, 18446744073709551616.0},
      {"99999999999999999999", JsonType::kDouble, 1e20},
      {"100000000000000000000000000000000000000000000000000", JsonType::kDouble, 1e50},
      {"-9223372036854775808", JsonType::kSigned, -9223372036854775808.0},
      {"-9223372036854775809", JsonType::kDouble, -9223372036854775809.0},
      {"-18446744073709551615", JsonType::kDouble, -18446744073709551615.0},
      {"9007199254740993", JsonType::kUnsigned, 9007199254740992.0},
      {"1.0", JsonType::kDouble, 1},
      {"1E2", JsonType::kDouble, 100},
      {"1e+2", JsonType::kDouble, 100},
      {"25e-1", JsonType::kDouble, 2.5},
      {"-0.0", JsonType::kDouble, -0.0},
      {"0.1", JsonType::kDouble, 0.1},
      {"1.7976931348623157e308", JsonType::kDouble, 1.7976931348623157e308},
      {"5e-324", JsonType::kDouble, 5e-324},
      {"2.4e-324", JsonType::kDouble, 0},  // rounds to zero
      {"1e-400", JsonType::kDouble, 0},
      {"-1e-400", JsonType::kDouble, -0.0},
      {"1000000e-400", JsonType::kDouble, 0},
      {"0.0000000001e-320", JsonType::kDouble, 0},
      {"0e999999", JsonType::kDouble, 0},
      {"1e-99999999999999999999", JsonType::kDouble, 0},
      {"123456789012345678901234567890e-10", JsonType::kDouble, 12345678901234567890.1234567890},
  };
  // 9007199254740993 is 2^53 + 1, which no double can hold, so it stays kUnsigned and only its
  // as_double() rounds to 2^53.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<JsonValue> r = parse_json(c.input);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->type(), c.type);
    EXPECT_EQ(r->as_double(), c.value);
    // EXPECT_EQ treats 0.0 and -0.0 as equal, so the sign bit is compared on its own; this is what
    // tells "-0" (no sign) from "-0.0" and "-1e-400" (sign kept).
    EXPECT_EQ(std::signbit(r->as_double()), std::signbit(c.value));
  }
  // Checks the exact 64-bit extremes through the integer accessors, where a double comparison
  // could hide an off-by-one.
  EXPECT_EQ(parse_json("18446744073709551615")->as_unsigned(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_json("-9223372036854775808")->as_signed(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(parse_json("-1")->as_signed(), -1);
}

// Literals are generated at random from a fixed seed, so any failure repeats with the same
// literal.
TEST(JsonReader, DecimalLiteralsReadAsTheCorrectlyRoundedDouble) {
  // Short decimals take a shortcut around the general conversion; every literal must still give
  // what std::from_chars (correctly rounded) gives, across digit counts, point positions and
  // exponents on both sides of the shortcut's limits.
  std::mt19937_64 random(7);
  // 200000 literals cover 1 to 18 digits, every point position, and exponents from -30 to 30.
  for (int i = 0; i < 200000; ++i) {
    // The first digit is 1 to 9, so the digit string never starts with a zero; JSON refuses a
    // leading zero before more digits.
    std::string digits = std::to_string(random() % 9 + 1);
    for (std::uint64_t n = random() % 18; n > 0; --n) digits.push_back(static_cast<char>('0' + random() % 10));
    // point ranges over 0..size; size means no decimal point at all.
    std::size_t point = random() % (digits.size() + 1);
    // For example, digits "123" with point 1 give "1.23".
    std::string literal = point == digits.size() ? digits : digits.substr(0, point) + "." + digits.substr(point);
    // A point at 0 would give ".123", which JSON refuses, so that case is rewritten as "0." plus 0
    // to 5 zeros plus the digits.
    if (point == 0) literal = "0." + std::string(random() % 6, '0') + digits;  // leading zeros
    // random() % 61 - 30 yields an exponent from -30 to 30, e.g. "1.23e-5".
    if (random() % 2 == 0) literal += "e" + std::to_string(static_cast<int>(random() % 61) - 30);
    if (random() % 2 == 0) literal = "-" + literal;
    // A literal with neither point nor exponent would read as an integer type, so ".0" is added to
    // keep every case kDouble.
    if (literal.find_first_of(".e") == std::string::npos) literal += ".0";
    double expected = 0;
    // std::from_chars gives the correctly rounded double for the same text and serves as the
    // reference.
    std::from_chars(literal.data(), literal.data() + literal.size(), expected);
    Result<JsonValue> r = parse_json(literal);
    ASSERT_TRUE(r.ok()) << literal;
    ASSERT_EQ(r->type(), JsonType::kDouble) << literal;
    // ASSERT rather than EXPECT: the first mismatch stops the loop instead of flooding the output
    // with many thousands of failures.
    ASSERT_EQ(r->as_double(), expected) << literal;
    ASSERT_EQ(std::signbit(r->as_double()), std::signbit(expected)) << literal;
  }
}

// Each case pairs a JSON string literal with the decoded bytes as_string() must return.
TEST(JsonReader, ReadsStringsAndEscapes) {
  struct Case {
    std::string input;
    std::string text;
  };
  // A valid surrogate pair escape decodes to one four-byte UTF-8 sequence; a surrogate escape
  // without its partner becomes U+FFFD, and the escape after it is still read on its own, whether
  // it is a pair, a plain character or another lone half.
  const Case cases[] = {
      {R"("")", ""},
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u00E9\u20AC")", "A\xC3\xA9\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\uD83D\uDE00")", "\xF0\x9F\x98\x80"},
      {R"("\uDBFF\uDFFF")", "\xF4\x8F\xBF\xBF"},
      {R"("\u2028\uFFFF")", "\xE2\x80\xA8\xEF\xBF\xBF"},
      // A surrogate escape without its partner is U+FFFD; whatever follows it is read as usual.
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("cut here: \ud83d")", "cut here: \xEF\xBF\xBD"},
      {R"("\uDBFFx")", "\xEF\xBF\xBDx"},
      {R"("\uD800\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\uD800\n")", "\xEF\xBF\xBD\n"},
      {R"("x\uDC00")", "x\xEF\xBF\xBD"},
      {R"("\uDFFF\uD800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\uD83D\uD83D\uDE00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\uDE00\uD83D")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\x7F\"", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\x7F"},
      // Runs longer than one machine word before and after the escapes.
      {R"("a plain run of more than sixteen bytes\nand then more text after it")",
       "a plain run of more than sixteen bytes\nand then more text after it"},
      {"\"0123456789abcdef\xE2\x82\xAC" "0123456789\"", "0123456789abcdef\xE2\x82\xAC" "0123456789"},
  };
  // The last two cases run past 16 bytes on either side of an escape or a multibyte character.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    Result<JsonValue> r = parse_json(c.input);
    ASSERT_TRUE(r.ok()) << r.error().message;
    EXPECT_EQ(r->as_string(), c.text);
  }
}

// The whole document survives one broken character, in keys too.
TEST(JsonReader, ALoneSurrogateDoesNotSinkTheDocument) {
  // The lone surrogates sit in a string value and at the start of a key; the whole document is
  // still accepted.
  Result<JsonValue> r = parse_json(R"([{"output": "half an emoji \ud83d", "\udc00key": 1}, 2])");
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_EQ((*r)[0].find("output")->as_string(), "half an emoji \xEF\xBF\xBD");
  // key_at(1) shows the replaced key keeps its position after "output".
  EXPECT_EQ((*r)[0].key_at(1), "\xEF\xBF\xBDkey");
  EXPECT_EQ((*r)[1].as_unsigned(), 2u);
}

// A caller that hands the text on refuses a lone surrogate, at its escape, rather than have it
// change; a pair still reads as its character.
TEST(JsonReader, ALoneSurrogateIsRefusedWhenTheCallerAsks) {
  struct Case {
    const char* input;
    const char* message;
  };
  const Case cases[] = {
      {R"(["\ud83d"])", "lone surrogate escape at line 1 column 3"},
      {R"({"a": "x\uDC00"})", "lone surrogate escape at line 1 column 9"},
      {R"({"\uD800\u0041": 1})", "lone surrogate escape at line 1 column 3"},
      {R"(["\uDE00\uD83D"])", "lone surrogate escape at line 1 column 3"},
      {R"(["\uD83D\uD83D\uDE00"])", "lone surrogate escape at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // kRefuse is passed explicitly; the default used on the next check must accept the same input.
    Result<JsonValue> r = parse_json(c.input, LoneSurrogates::kRefuse);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, c.message);
    EXPECT_TRUE(parse_json(c.input).ok());
  }
  Result<JsonValue> pair = parse_json(R"(["\uD83D\uDE00 \\ud800"])", LoneSurrogates::kRefuse);
  ASSERT_TRUE(pair.ok()) << pair.error().message;
  EXPECT_EQ((*pair)[0].as_string(), "\xF0\x9F\x98\x80 \\ud800");
}

// Python's json module writes NaN, Infinity and -Infinity for the floats JSON cannot hold; a
// caller reading its text takes them as those doubles, and only that caller.
TEST(JsonReader, NonFiniteWordsReadOnlyWhenTheCallerAsks) {
  // kRead is the third argument, so the lone-surrogate choice must be given first even when it
  // plays no part here.
  Result<JsonValue> r =
      parse_json(R"({"a": NaN, "b": [Infinity, -Infinity, -1], "c": "NaN"})",
                 LoneSurrogates::kRefuse, NonFiniteWords::kRead);
  ASSERT_TRUE(r.ok()) << r.error().message;
  EXPECT_TRUE(std::isnan(r->find("a")->as_double()));
  EXPECT_EQ((*r->find("b"))[0].as_double(), std::numeric_limits<double>::infinity());
  EXPECT_EQ((*r->find("b"))[1].as_double(), -std::numeric_limits<double>::infinity());
  // -1 beside the words still reads as a signed integer, and "NaN" in quotes in "c" stays a
  // string.
  EXPECT_EQ((*r->find("b"))[2].as_signed(), -1);
  EXPECT_EQ(r->find("c")->as_string(), "NaN");

  struct Case {
    const char* input;
    NonFiniteWords words;
    const char* message;
  };
  // The words are matched case-sensitively and only in full; under kRefuse, "-Infinity" fails at
  // the "I" after the minus as an invalid number, not as an unexpected value.
  const Case cases[] = {
      {"[NaN]", NonFiniteWords::kRefuse, "expected value at line 1 column 2"},
      {"[-Infinity]", NonFiniteWords::kRefuse, "invalid number at line 1 column 3"},
      {"[Infinity]", NonFiniteWords::kRefuse, "expected value at line 1 column 2"},
      {"[nan]", NonFiniteWords::kRead, "expected value at line 1 column 3"},
      {"[Nan]", NonFiniteWords::kRead, "expected value at line 1 column 4"},
      {"[-Inf]", NonFiniteWords::kRead, "expected value at line 1 column 6"},
      {"[Infinit", NonFiniteWords::kRead, "EOF while parsing a value at line 1 column 9"},
      {"[-]", NonFiniteWords::kRead, "invalid number at line 1 column 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    // Each case sets its own words choice; the lone-surrogate choice plays no part here.
    Result<JsonValue> refused = parse_json(c.input, LoneSurrogates::kReplace, c.words);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message, c.message);
  }
}

// White space may surround every token, including before the first one and after the last.
TEST(JsonReader, ReadsNestedDocumentsWithWhiteSpace) {
  Result<JsonValue> r = parse_json(" \t\r\n{ \"a\" : [ 1 , -2 , 3.5 , true , false , null , { } , [ ] ] ,\n"
                                   "\"b\":{\"c\":\"d\"}}\n\n");
  ASSERT_TRUE(r.ok()) << r.error().message;
  ASSERT_TRUE(r->is_object());
  ASSERT_EQ(r->size(), 2u);
  const JsonValue& a = *r->find("a");
  // The eight members include an empty object and an empty array, checked by empty() below.
  ASSERT_EQ(a.size(), 8u);
  EXPECT_EQ(a[0].as_unsigned(), 1u);
  EXPECT_EQ(a[1].as_signed(), -2);
  EXPECT_EQ(a[2].as_double(), 3.5);
  EXPECT_TRUE(a[3].as_bool());
  EXPECT_FALSE(a[4].as_bool());
  EXPECT_TRUE(a[5].is_null());
  EXPECT_TRUE(a[6].is_object() && a[6].empty());
  EXPECT_TRUE(a[7].is_array() && a[7].empty());
  EXPECT_EQ(r->find("b")->find("c")->as_string(), "d");

  // A bare scalar, with or without surrounding spaces, is a whole document.
  for (const char* scalar : {"true", "null", "\"x\"", "7", " 7 "}) EXPECT_TRUE(parse_json(scalar).ok()) << scalar;
  // The reader stops at the view's end, not at a NUL byte.
  EXPECT_EQ(parse_json(std::string_view("[1]xyz", 3))->size(), 1u);
}

// A repeated key keeps the position of its first appearance and takes the value of its last one.
TEST(JsonReader, RepeatedKeyKeepsFirstPositionAndLastValue) {
  Result<JsonValue> small = parse_json(R"({"a":1,"b":2,"a":{"x":[]},"c":3,"b":"last"})");
  ASSERT_TRUE(small.ok());
  // Three members from five pairs: "a" and "b" each appear twice.
  ASSERT_EQ(small->size(), 3u);
  EXPECT_EQ(small->key_at(0), "a");
  EXPECT_TRUE(small->value_at(0).is_object());
  EXPECT_EQ(small->key_at(1), "b");
  EXPECT_EQ(small->value_at(1).as_string(), "last");
  EXPECT_EQ(small->key_at(2), "c");

  // The same in an object large enough to be indexed, with long keys and a key that differs
  // from another only in its last byte.
  std::string text = "{";
  // Forty distinct keys, each followed by a comma, so the text that follows continues the object.
  for (int i = 0; i < 40; ++i) text += "\"a long key that lives on the heap " + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // Adds a second value for key 7, "k" twice, and a new key ending in "70", distinct from the key
  // ending in "7".
  text += "\"a long key that lives on the heap 7\":\"again\",\"k\":1,\"k\":2,\"a long key that lives on the heap 70\":0}";
  Result<JsonValue> large = parse_json(text);
  ASSERT_TRUE(large.ok()) << large.error().message;
  // 40 distinct keys, plus "k", plus the key ending in "70", make 42.
  ASSERT_EQ(large->size(), 42u);
  EXPECT_EQ(large->key_at(7), "a long key that lives on the heap 7");
  EXPECT_EQ(large->value_at(7).as_string(), "again");
  // "k" is first seen at position 40, so it keeps that position while holding its second value, 2.
  EXPECT_EQ(large->find("k")->as_unsigned(), 2u);
  EXPECT_EQ(large->key_at(40), "k");
  EXPECT_EQ(large->key_at(41), "a long key that lives on the heap 70");
  // Key 7 is skipped because its value became the string "again".
  for (int i = 0; i < 40; ++i) {
    if (i == 7) continue;
    const JsonValue* v = large->find("a long key that lives on the heap " + std::to_string(i));
    ASSERT_NE(v, nullptr) << i;
    EXPECT_EQ(v->as_unsigned(), static_cast<std::uint64_t>(i));
  }
  // Keys are compared after escapes are decoded.
  Result<JsonValue> escaped = parse_json(R"({"\u0061":1,"a":2})");
  ASSERT_EQ(escaped->size(), 1u);
  EXPECT_EQ(escaped->find("a")->as_unsigned(), 2u);
}

// ---- The fields-only reader against the full reader ----

// The keys the tests want; every other key is checked and dropped.
constexpr std::string_view kWantedKeys[] = {"a", "s", "n", "o", "\xC3\xA9", "k"};
// Also the value classify_wanted returns for a key that is not wanted.
constexpr std::size_t kWantedCount = std::size(kWantedKeys);

// Maps a key to its index in kWantedKeys by a linear scan, or to kWantedCount when no entry
// matches; the context pointer is ignored.
std::size_t classify_wanted(std::string_view key, const void*) {
  for (std::size_t i = 0; i < kWantedCount; ++i) {
    if (key == kWantedKeys[i]) return i;
  }
  return kWantedCount;
}

// Whether a field holds what the full reader's value holds.
::testing::AssertionResult same_field(const JsonField& field, const JsonValue& value) {
  // A kind mismatch is reported before any value is compared.
  if (field.type != value.type()) return ::testing::AssertionFailure() << "another kind";
  switch (value.type()) {
    case JsonType::kNull:
      return ::testing::AssertionSuccess();
    case JsonType::kBool:
      if (field.boolean == value.as_bool()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "another boolean";
    case JsonType::kUnsigned:
    case JsonType::kSigned:
    case JsonType::kDouble:
      // All three number kinds are compared through the JsonValue comparison, so the field's type,
      // checked above, must match too.
      if (field.number == value) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "another number";
    case JsonType::kString:
      if (field.text == value.as_string()) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "another text: " << field.text;
    case JsonType::kArray:
    case JsonType::kObject: {
      // Arrays and objects come back as their JSON text, so the text is parsed again and compared
      // with the full reader's tree.
      Result<JsonValue> again = parse_json(field.text);
      if (again.ok() && *again == value) return ::testing::AssertionSuccess();
      return ::testing::AssertionFailure() << "another JSON text: " << field.text;
    }
  }
  // Reached only for a type the switch does not list.
  return ::testing::AssertionFailure();
}

// Reads `text` both ways as an object standing inside `enclosing` arrays, and checks that they
// agree: the same texts accepted, the same wanted members found.
::testing::AssertionResult readers_agree(JsonFieldReader& reader, std::string_view text,
                                         int enclosing = 0) {
  // The same reader object is reused for every text, so presence checks below also catch anything
  // carried over from a previous read.
  std::size_t pos = 0;
  // The fields-only reader must stop at the object's end, with only white space after it, for the
  // text to count as accepted, just as parse_json refuses trailing characters.
  const bool fast = reader.read_object(text, pos, enclosing) &&
                    skip_json_white_space(text, pos) == text.size();
  // Wrapping the text in `enclosing` brackets gives the full reader the same nesting depth the
  // fields-only reader was told about.
  const std::string wrapped =
      std::string(static_cast<std::size_t>(enclosing), '[') + std::string(text) +
      std::string(static_cast<std::size_t>(enclosing), ']');
  Result<JsonValue> full = parse_json(wrapped);
  const JsonValue* object = nullptr;
  if (full.ok()) {
    object = &*full;
    // Steps down through the wrapping arrays, one [0] per level, to the object itself.
    for (int i = 0; i < enclosing; ++i) object = &(*object)[0];
  }
  // The full reader's verdict counts as acceptance only if the value it finds is an object; a
  // valid scalar or array must be refused by the fields-only reader.
  const bool expected = object != nullptr && object->is_object();
  if (fast != expected) {
    return ::testing::AssertionFailure()
           << (fast ? "only the fields-only reader accepts it" : "only the full reader accepts it");
  }
  // Both refused: nothing more to compare.
  if (!fast) return ::testing::AssertionSuccess();
  for (std::size_t i = 0; i < kWantedCount; ++i) {
    const JsonValue* value = object->find(kWantedKeys[i]);
    const JsonField& field = reader.field(i);
    // Presence must match for each wanted key, whether the key was found or not.
    if (field.present != (value != nullptr)) {
      return ::testing::AssertionFailure() << "presence of " << kWantedKeys[i] << " differs";
    }
    if (value == nullptr) continue;
    if (::testing::AssertionResult same = same_field(field, *value); !same) {
      return ::testing::AssertionFailure() << kWantedKeys[i] << ": " << same.message();
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(JsonFieldReader, ReadsTheWantedMembersAsTheFullReaderDoes) {
  // One reader, built with a null context that classify_wanted never reads, serves every text in
  // this test.
  JsonFieldReader reader(kWantedCount, &classify_wanted, nullptr);
  const char* texts[] = {
      R"({})",
      R"( { "a" : 1 , "s" : "text" } )",
      R"({"a":-0,"n":18446744073709551615,"o":-9223372036854775808,"k":1e-400})",
      R"({"a":0.1,"n":18446744073709551616,"o":-9223372036854775809,"k":2.5E+3})",
      R"({"s":"esc\"aped\\\/\b\f\n\r\t\u00e9\ud83d\ude00","a":"\u0000"})",
      "{\"s\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"\xC3\xA9\":true}",
      R"({"\u00e9":false,"\u0061":null,"s":""})",
      R"({"o":{"x":[1,{"y":"z"}],"w":{}},"a":[],"k":[[[]]],"n":{}})",
      R"({"a":1,"a":"second","s":[1],"s":{"last":true}})",
      R"({"unwanted":{"deep":[1,2,{"a":"not a top-level key"}]},"a":2})",
      R"({"a":"0123456789abcdefghij","s":"0123456789abcde","n":"0123456789abcdef"})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(readers_agree(reader, text));
  }
  // Long numbers just inside the double range, and long fractions, wanted and unwanted.
  for (const std::string& number :
       {std::string(308, '9'), "-" + std::string(308, '9') + ".999", "1" + std::string(308, '0'),
        "0." + std::string(400, '0') + "1", "1" + std::string(30, '0') + "." + std::string(300, '7')}) {
    SCOPED_TRACE(number);
    EXPECT_TRUE(readers_agree(reader, "{\"a\":" + number + "}"));
    // The same number inside an unwanted array, so it is checked and dropped rather than kept.
    EXPECT_TRUE(readers_agree(reader, "{\"x\":[" + number + "],\"a\":1}"));
  }
  // A string member keeps the source's bytes when it holds no escape.
  const std::string text = R"({"s":"plain"})";
  std::size_t pos = 0;
  ASSERT_TRUE(reader.read_object(text, pos, 0));
  EXPECT_EQ(pos, text.size());
  // The field's text points into the source: {"s":" is 6 characters, so "plain" starts at
  // text.data() + 6.
  EXPECT_EQ(reader.field(1).text.data(), text.data() + 6);
}

TEST(JsonFieldReader, RefusesEveryTextTheFullReaderRefuses) {
  JsonFieldReader reader(kWantedCount, &classify_wanted, nullptr);
  for (const RejectCase& c : kRejectCases) {
    SCOPED_TRACE(c.input);
    // As a wanted member's value, as an unwanted one's, and as the object itself.
    for (const std::string& text :
         {"{\"a\":" + c.input + "}", "{\"x\":" + c.input + "}", c.input}) {
      EXPECT_TRUE(readers_agree(reader, text)) << text;
    }
  }
  // Objects standing in arrays count those towards the nesting limit.
  std::string deep = "{\"a\":" + std::string(120, '[') + std::string(120, ']') + "}";
  for (int enclosing : {0, 1, 7, 8, 9, 127, 128}) {
    SCOPED_TRACE(enclosing);
    EXPECT_TRUE(readers_agree(reader, deep, enclosing));
    // An empty object is one level: 127 enclosing arrays make 128 and pass, while 128 make 129 and
    // must be refused by both readers.
    EXPECT_TRUE(readers_agree(reader, "{}", enclosing));
  }
}

// Seeded mutations of sound objects: a byte replaced, inserted or removed, again and again. The
// two readers must agree on every one of them.
TEST(JsonFieldReader, AgreesWithTheFullReaderOnMutatedObjects) {
  const std::string seeds[] = {
      R"({"a":1,"s":"text","n":-2.5e-3,"o":{"x":[true,false,null]},"k":"\u00e9\n"})",
      "{\"\xC3\xA9\":\"caf\xC3\xA9\",\"a\":[1,[2,[3]]],\"s\":\"\\ud83d\\ude00\",\"z\":0}",
      R"({ "trialId" : "t-1", "costUsd" : 0.00058815, "passed" : true, "metadata" : {"tags":["x"]} })",
  };
  // Mutation bytes mix JSON syntax characters, control bytes, bytes that start or continue UTF-8
  // sequences or can never appear in one, and a NUL.
  const std::string bytes = std::string("\"\\{}[]:,0123456789eE.+-tfrunlas \t\n\r\x01\x1F\x7F") +
                            "\x80\xBF\xC2\xC3\xE0\xED\xF0\xF4\xF5\xFF" + std::string(1, '\0');
  JsonFieldReader reader(kWantedCount, &classify_wanted, nullptr);
  std::mt19937 rng(20240611);
  int accepted = 0;
  // A fixed seed keeps the 20000 rounds repeatable.
  for (int round = 0; round < 20000; ++round) {
    std::string text = seeds[rng() % std::size(seeds)];
    // One to three edits per round.
    for (unsigned edits = 1 + rng() % 3; edits > 0; --edits) {
      // at may equal the size so that an insertion can append; a replacement or an erasure at that
      // point is skipped.
      const std::size_t at = rng() % (text.size() + 1);
      const char byte = bytes[rng() % bytes.size()];
      switch (rng() % 3) {
        case 0:
          if (at < text.size()) text[at] = byte;
          break;
        case 1:
          text.insert(at, 1, byte);
          break;
        default:
          if (at < text.size()) text.erase(at, 1);
          break;
      }
    }
    ::testing::AssertionResult agree = readers_agree(reader, text);
    // ASSERT stops at the first disagreement and prints the mutated text.
    ASSERT_TRUE(agree) << text;
    std::size_t pos = 0;
    // Counts texts whose object reads, for the bounds below.
    if (reader.read_object(text, pos, 0)) ++accepted;
  }
  // Both kinds of texts were met in quantity.
  EXPECT_GT(accepted, 2000);
  EXPECT_LT(accepted, 18000);
}

// A refusal tells a text that ended too soon from one with a wrong byte: every proper prefix of
// a sound object is cut short, and a text refused for a byte of its own stays refused, and not
// cut short, however it goes on.
TEST(JsonFieldReader, TellsATextCutShortFromAWrongOne) {
  const std::string sound[] = {
      R"({"a":1,"s":"text","n":-2.5e-3,"o":{"x":[true,false,null]},"k":"\u00e9\n"})",
      "{\"\xC3\xA9\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\",\"a\":[1,[2,[3]]],\"s\":\"\\ud83d\\ude00\"}",
      R"({ "trialId" : "t-1", "costUsd" : 0.00058815E+2, "passed" : true, "x" : "a\\\"},{\"b" })",
  };
  JsonFieldReader reader(kWantedCount, &classify_wanted, nullptr);
  for (const std::string& object : sound) {
    for (std::size_t cut = 0; cut < object.size(); ++cut) {
      SCOPED_TRACE(object.substr(0, cut));
      std::size_t pos = 0;
      // cut runs from 0 (the empty text) to size - 1, every proper prefix; one enclosing array is
      // passed as the depth.
      EXPECT_FALSE(reader.read_object(std::string_view(object).substr(0, cut), pos, 1));
      // Each prefix must be reported as ended too soon, not as holding a wrong byte.
      EXPECT_TRUE(reader.cut_short());
    }
  }
  const std::string wrong[] = {
      "[", "{1", "{\"a\" 1", "{\"a\":tru ", "{\"a\":01", "{\"a\":\"\\q", "{\"a\":\"\x01",
      "{\"a\":\"\xC3\x28", "{\"a\":1,}", "{\"a\":1e400", "{\"x\":[1,]", "{\"a\":1 \"b\"",
  };
  // Appended after each wrong start; whatever follows, the refusal must come from the wrong byte
  // already read and not from running out of text.
  const std::string continuations[] = {"", "}", "\"}", "0}", "]}", ":1}", "e\"}"};
  for (const std::string& start : wrong) {
    for (const std::string& rest : continuations) {
      const std::string text = start + rest;
      SCOPED_TRACE(text);
      std::size_t pos = 0;
      EXPECT_FALSE(reader.read_object(text, pos, 1));
      // A refusal caused by a wrong byte must never be reported as cut short.
      EXPECT_FALSE(reader.cut_short());
    }
  }
}

// A large text is given up once the command of the calling thread is interrupted, by the
// building reader and the checking one alike.
TEST(JsonReader, AnInterruptedCommandGivesALargeTextUp) {
  // 20000 small objects make a text large enough that reading it runs long enough for the
  // interrupt to be noticed.
  std::string text = "[";
  for (int i = 0; i < 20000; ++i) text += i == 0 ? "{\"a\":[1,2]}" : ",{\"a\":[1,2]}";
  text += "]";
  {
    // The interrupt raised below is tied to this scope; once the scope ends, the same text parses
    // in full.
    const InterruptScope scope;
    // raise returns 0 when the signal was sent.
    ASSERT_EQ(std::raise(SIGINT), 0);
    const Result<JsonValue> parsed = parse_json(text);
    ASSERT_FALSE(parsed.ok());
    // The refusal carries the same message as interrupted_error(), not a parse error.
    EXPECT_EQ(parsed.error().message, interrupted_error().message);
    std::size_t pos = 0;
    // skip_json_value, which checks the text without building a tree, gives up as well.
    EXPECT_FALSE(skip_json_value(text, pos, 0));
  }
  // Outside the scope the interrupt no longer applies, so all 20000 elements are read.
  const Result<JsonValue> parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->size(), 20000u);
}

}  // namespace
}  // namespace quarvel
