#include "common/number_text.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kMinSubnormal = std::numeric_limits<double>::denorm_min();

// Both NaN, or the same bits (so -0 and 0 differ).
bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

std::string describe(double x) {
  std::string text = format_js_number(x);
  if (x == 0 && std::signbit(x)) text = "-0";
  return text;
}

// Expected texts from Node.js: `x.toFixed(d)`.
struct FixedCase {
  double x;
  int digits;
  const char* expected;
};

const FixedCase kFixedCases[] = {
    {1.005, 2, "1.00"},  // the double lies below 1.005
    {0.615, 2, "0.61"},
    {1.45, 1, "1.4"},
    {4.35, 1, "4.3"},
    {1.255, 2, "1.25"},
    {0.125, 2, "0.13"},  // exact half rounds up
    {2.5, 0, "3"},
    {0.5, 0, "1"},
    {-1.5, 0, "-2"},
    {-2.5, 0, "-3"},
    {-0.5, 0, "-1"},
    {0.49999999999999994, 0, "0"},
    {-0.0001, 2, "-0.00"},  // rounds to zero, keeps its sign
    {-0.0, 2, "0.00"},
    {0.0, 0, "0"},
    {9.9999, 2, "10.00"},
    {999.9995, 3, "1000.000"},
    {1e20, 2, "100000000000000000000.00"},
    {1e20 + 65536, 0, "100000000000000065536"},
    {1e21, 2, "1e+21"},
    {-1e21, 0, "-1e+21"},
    {kNaN, 2, "NaN"},
    {kNaN, 0, "NaN"},
    {-kInf, 2, "-Infinity"},
    {kInf, 0, "Infinity"},
    {1e-7, 6, "0.000000"},
    {0.000005, 5, "0.00001"},
    {0.1, 20, "0.10000000000000000555"},
    {123.456, 100,
     "123.4560000000000030695446184836328029632568359375000000000000000000000000000000000000000000"
     "000000000000"},
    {1.23e-20, 25, "0.0000000000000000000123000"},
    // Below 2^-72 the fraction needs more than 128 bits.
    {1e-30, 60, "0.000000000000000000000000000001000000000000000083336420607586"},
    {3e-23, 45, "0.000000000000000000000030000000000000000282409"},
    {1.2345e-50, 100,
     "0.0000000000000000000000000000000000000000000000000123450000000000002869010014836289346351137"
     "052324363"},
    {kMinSubnormal, 100,
     "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
     "000000000"},
};

TEST(IntegerText, WritesEveryInt64) {
  EXPECT_EQ(integer_text(0), "0");
  EXPECT_EQ(integer_text(-42), "-42");
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::max()), "9223372036854775807");
  EXPECT_EQ(integer_text(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(FormatFixed, MatchesToFixed) {
  for (const FixedCase& row : kFixedCases) {
    SCOPED_TRACE(describe(row.x) + " with " + std::to_string(row.digits));
    EXPECT_EQ(format_fixed(row.x, row.digits), row.expected);
  }
}

TEST(FormatFixed, ClampsTheDigitCount) {
  EXPECT_EQ(format_fixed(1.5, -3), "2");
  EXPECT_EQ(format_fixed(0.5, 250), format_fixed(0.5, 100));
}

// Expected texts from Node.js: `String(x)`.
struct JsCase {
  double x;
  const char* expected;
};

const JsCase kJsCases[] = {
    {100, "100"},
    {25.0, "25"},
    {123.0, "123"},
    {0.1, "0.1"},
    {-0.5, "-0.5"},
    {0.0, "0"},
    {-0.0, "0"},
    {kNaN, "NaN"},
    {kInf, "Infinity"},
    {-kInf, "-Infinity"},
    {0.000001, "0.000001"},
    {1.5e-6, "0.0000015"},
    {1e-7, "1e-7"},
    {9.5367431640625e-7, "9.5367431640625e-7"},
    {1.23e-18, "1.23e-18"},
    {1e20, "100000000000000000000"},
    {1e21, "1e+21"},
    {1.5e300, "1.5e+300"},
    {1.2345678901234568e20, "123456789012345680000"},
    {0.3 - 0.1, "0.19999999999999998"},
    {0.1 + 0.2, "0.30000000000000004"},
    {1.0 / 3, "0.3333333333333333"},
    {9007199254740992.0, "9007199254740992"},
    {kMinSubnormal, "5e-324"},
    {3 * kMinSubnormal, "1.5e-323"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
    // Two shortest candidates equally near: the larger is taken. (V8 takes the even one here,
    // "1125899906842624.2".)
    {1125899906842624.25, "1125899906842624.3"},
    {1125899906842624.75, "1125899906842624.8"},
};

TEST(FormatJsNumber, MatchesNumberToString) {
  for (const JsCase& row : kJsCases) {
    SCOPED_TRACE(row.expected);
    EXPECT_EQ(format_js_number(row.x), row.expected);
    std::string appended = "x=";
    append_js_number(appended, row.x);
    EXPECT_EQ(appended, std::string("x=") + row.expected);
  }
}

// Shortest round-trip digits (of two equally near, the even one), plain from 1e-5 up to below
// 1e16 with ".0" after whole values, else an exponent without "+".
const JsCase kRoundTripCases[] = {
    {2.0, "2.0"},
    {-0.0, "-0.0"},
    {0.0, "0.0"},
    {-3.0, "-3.0"},
    {0.1, "0.1"},
    {123.456, "123.456"},
    {1e15, "1000000000000000.0"},
    {9007199254740993.0, "9007199254740992.0"},
    {1e16, "1e16"},
    {1.2345e20, "1.2345e20"},
    {1e-5, "0.00001"},
    {9.999e-6, "9.999e-6"},
    {1.5e-7, "1.5e-7"},
    {-2.5e-300, "-2.5e-300"},
    {kMinSubnormal, "5e-324"},
    {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
    {kNaN, "null"},
    {kInf, "null"},
    {-kInf, "null"},
    // Ties go to the even digit in this form.
    {1125899906842624.25, "1125899906842624.2"},
};

TEST(AppendRoundTripNumber, Layout) {
  for (const JsCase& row : kRoundTripCases) {
    SCOPED_TRACE(row.expected);
    std::string out = "[";
    append_round_trip_number(out, row.x);
    EXPECT_EQ(out, std::string("[") + row.expected);
  }
}

TEST(AppendRoundTripNumber, ReadsBackExactly) {
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    double x = std::bit_cast<double>(rng());
    if (!std::isfinite(x)) continue;
    std::string out;
    append_round_trip_number(out, x);
    std::optional<double> back = parse_decimal(out);
    ASSERT_TRUE(back.has_value()) << out;
    ASSERT_TRUE(same_double(*back, x)) << out;
  }
}

struct ParseCase {
  const char* text;
  double expected;
};

TEST(ParseDecimal, Accepts) {
  const ParseCase cases[] = {
      {"0", 0.0},
      {"-0", -0.0},
      {"1.", 1.0},
      {".5", 0.5},
      {"+.5", 0.5},
      {"007", 7.0},
      {"1E+05", 100000.0},
      {"1e-3", 0.001},
      {"-12.250e1", -122.5},
      {"INF", kInf},
      {"-inf", -kInf},
      {"Infinity", kInf},
      {"-iNfInItY", -kInf},
      {"nan", kNaN},
      {"-nan", kNaN},
      {"NaN", kNaN},
      {"0.1", 0.1},
      {"9007199254740993", 9007199254740992.0},  // ties to even
      {"9007199254740995", 9007199254740996.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"1.7976931348623157e308", std::numeric_limits<double>::max()},
      {"1.7976931348623159e308", kInf},  // rounds beyond the largest double
      {"1e400", kInf},
      {"-1e400", -kInf},
      {"1e99999999999999999999", kInf},
      {"4.9406564584124654e-324", kMinSubnormal},
      {"2.4703282292062328e-324", kMinSubnormal},  // just above half the smallest
      {"2.4703282292062327e-324", 0.0},            // just below it
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.000000000000000000000000000000001e-300", 0.0},
      {"1000000000000000000000e-420", 0.0},
      {"0.0000001e315", 1e308},
      {"0e99999", 0.0},
  };
  for (const ParseCase& row : cases) {
    SCOPED_TRACE(row.text);
    std::optional<double> value = parse_decimal(row.text);
    ASSERT_TRUE(value.has_value());
    EXPECT_TRUE(same_double(*value, row.expected)) << describe(*value);
  }
}

TEST(ParseDecimal, Rejects) {
  const char* const cases[] = {
      "",        // empty
      "+",       // lone sign
      "-",       // lone sign
      ".",       // lone point
      "-.",      // sign and point
      " 1",      // outer white space
      "1 ",      // outer white space
      "1 0",     // inner white space
      "1_000",   // digit separator
      "1,5",     // comma
      "0x10",    // hexadecimal
      "1e",      // exponent without digits
      "1e+",     // exponent without digits
      "e5",      // no significand
      ".e5",     // no significand digit
      "1.2.3",   // two points
      "1e5.5",   // point in the exponent
      "++1",     // two signs
      "infin",   // not a word
      "infinityx",
      "nana",
      "Infinity1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_decimal(text).has_value());
  }
}

TEST(ParseFloatPrefix, ReadsTheLeadingNumber) {
  const ParseCase cases[] = {
      {" \u00a012.5kg", 12.5},
      {"\u3000\u2028\u0085\t-3", -3.0},  // U+0085 is white space here, unlike ECMAScript
      {"-Infinityx", -kInf},
      {"+Infinity", kInf},
      {"Infinity", kInf},
      {"infinity", kNaN},
      {"Inf", kNaN},
      {"1e400", kInf},
      {"0x1A", 0.0},
      {"5.", 5.0},
      {"1e", 1.0},
      {"1e+", 1.0},
      {"1.5.3", 1.5},
      {"1e5.3", 100000.0},
      {"1e5e3", 100000.0},
      {"1.e5", 100000.0},
      {"-.5e-1x", -0.05},
      {"-0", -0.0},
      {"", kNaN},
      {"-", kNaN},
      {".", kNaN},
      {".e5", kNaN},
      {"e5", kNaN},
      {"abc", kNaN},
      {"+-1", kNaN},
      {"\ufeff1", kNaN},  // U+FEFF is not white space here
  };
  for (const ParseCase& row : cases) {
    SCOPED_TRACE(row.text);
    double value = parse_float_prefix(row.text);
    EXPECT_TRUE(same_double(value, row.expected)) << describe(value);
  }
}

TEST(ParseIntPrefix, ReadsTheLeadingInteger) {
  const ParseCase cases[] = {
      {"42px", 42.0},
      {"+7", 7.0},
      {"-12", -12.0},
      {"  -3.9", -3.0},
      {"-0", -0.0},
      {"12.9", 12.0},
      {"1e3", 1.0},
      {"0x10", 0.0},
      {"007", 7.0},
      {"123456789012345678901", 123456789012345680000.0},
      {"9007199254740993", 9007199254740992.0},
      {"", kNaN},
      {"-", kNaN},
      {"+", kNaN},
      {"x1", kNaN},
      {"Infinity", kNaN},
      {".5", kNaN},
      {"- 1", kNaN},
  };
  for (const ParseCase& row : cases) {
    SCOPED_TRACE(row.text);
    double value = parse_int_prefix(row.text);
    EXPECT_TRUE(same_double(value, row.expected)) << describe(value);
  }
}

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpace) {
  // Every character of the set, at both ends.
  const std::string all =
      "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008"
      "\u2009\u200a\u2028\u2029\u202f\u205f\u3000";
  EXPECT_EQ(trim_white_space(all + "a b" + all), "a b");
  EXPECT_EQ(trim_white_space_start(all + "a b" + all), "a b" + all);
  EXPECT_EQ(trim_white_space(all), "");
  EXPECT_EQ(trim_white_space_start(all), "");

  struct Row {
    std::string text;
    std::string trimmed;
  };
  const Row rows[] = {
      {"", ""},
      {"x", "x"},
      {"\ufeffx\ufeff", "\ufeffx\ufeff"},      // U+FEFF is not white space
      {"\u200bx\u200b", "\u200bx\u200b"},      // nor U+200B
      {"\u2010x", "\u2010x"},                  // nor its neighbours in the block
      {"\u00a1x\u00c2", "\u00a1x\u00c2"},      // nor the other two-byte characters
      {"\u3001x\u3000", "\u3001x"},
      {"\xc2", "\xc2"},                        // a cut character stays
      {"x\xe2\x80", "x\xe2\x80"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(trim_white_space(row.text), row.trimmed);
  }
}

// ---------------------------------------------------------------------------------------------
// Differential test against Node.js

// Reads lines "N <bits> <digits>" and "S <utf-8 hex>"; writes for N: String(x), x.toFixed(d)
// for d = 0..6, x.toFixed(digits); for S: the bits of parseFloat(s) and parseInt(s, 10).
constexpr const char* kNodeScript = R"js(
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n');
const buf = Buffer.alloc(8);
const bits = (v) => { buf.writeDoubleBE(v); return buf.toString('hex'); };
const out = [];
for (const line of lines) {
  if (line === '') continue;
  const f = line.split(' ');
  if (f[0] === 'N') {
    const x = Buffer.from(f[1], 'hex').readDoubleBE();
    const row = [String(x)];
    for (let d = 0; d <= 6; d++) row.push(x.toFixed(d));
    row.push(x.toFixed(Number(f[2])));
    out.push(row.join(' '));
  } else {
    const s = Buffer.from(f[1], 'hex').toString('utf8');
    out.push(bits(parseFloat(s)) + ' ' + bits(parseInt(s, 10)));
  }
}
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
)js";

std::string to_hex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string double_hex(double x) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, bits >>= 4) out[static_cast<std::size_t>(i)] = "0123456789abcdef"[bits & 15];
  return out;
}

double hex_double(std::string_view hex) {
  std::uint64_t bits = 0;
  for (char c : hex) bits = bits * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  return std::bit_cast<double>(bits);
}

// A mix that reaches every branch: random bit patterns, small integers, short decimals, halves
// for rounding, values around the layout limits, subnormals and binary fractions of large
// numbers (where two shortest candidates can be equally near).
std::vector<double> random_doubles(std::mt19937_64& rng, int count) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> values;
  for (int i = 0; i < count; ++i) {
    double x = 0;
    switch (kind(rng)) {
      case 0:
      case 1:
        x = std::bit_cast<double>(rng());
        if (std::isnan(x)) x = kNaN;
        break;
      case 2:
        x = static_cast<double>(static_cast<std::int64_t>(rng() % 2000001) - 1000000);
        break;
      case 3: {  // a decimal with few digits, such as 12.345
        double scale = std::pow(10.0, static_cast<int>(rng() % 5));
        x = static_cast<double>(rng() % 1000000) / scale;
        break;
      }
      case 4: {  // halves: x.5, x.x5, x.xx5
        int places = static_cast<int>(rng() % 4);
        double scale = std::pow(10.0, places);
        x = (static_cast<double>(rng() % 100000) + 0.5) / scale;
        break;
      }
      case 5:
        x = 1e21 * (0.99 + 0.02 * unit(rng));
        break;
      case 6:
        x = 1e-7 * (0.5 + 10 * unit(rng));
        break;
      case 7:
        x = std::bit_cast<double>(rng() & ((std::uint64_t{1} << 52) - 1));  // subnormal
        break;
      case 8: {  // an odd multiple of a small power of two near 2^53
        std::uint64_t m = (rng() & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52) | 1;
        x = std::ldexp(static_cast<double>(m), -static_cast<int>(1 + rng() % 12));
        break;
      }
      default:
        x = std::pow(10.0, -30 + 60 * unit(rng)) * (unit(rng) < 0.5 ? -1 : 1);
        break;
    }
    if (rng() % 2 == 0) x = -x;
    values.push_back(x);
  }
  return values;
}

// Texts for the prefix readers: numeric pieces, signs, points, exponents, letters and white
// space (leaving out U+FEFF and U+0085, where the two white-space sets differ).
std::vector<std::string> random_texts(std::mt19937_64& rng, int count) {
  static const char* const kPieces[] = {
      "0", "1", "5", "9", "00", "123", "4567890123456789012", ".", ".", "e", "E", "+", "-", "-",
      " ", "\t", "\n", "\u00a0", "\u2003", "\u3000", "\u2028", "Infinity", "Inf", "x", "a", "_",
      "e308", "e-320", "e400", "0x", ",", "\u00e9",
  };
  std::vector<std::string> texts;
  for (int i = 0; i < count; ++i) {
    std::string text;
    int pieces = static_cast<int>(rng() % 9);
    for (int j = 0; j < pieces; ++j) text += kPieces[rng() % std::size(kPieces)];
    texts.push_back(text);
  }
  return texts;
}

// The exact value of x in plain digits, trailing zeros dropped.
std::string exact_plain(double x) {
  std::string text = format_fixed(x, 100);
  while (text.back() == '0') text.pop_back();
  if (text.back() == '.') text.pop_back();
  return text;
}

// Node's String(x) and ours differ only where two shortest candidates are equally near x:
// Node's ends one below ours and the exact value is Node's text followed by "5".
bool is_shortest_tie(double x, const std::string& node, const std::string& ours) {
  if (node.size() != ours.size() || node.find('.') == std::string::npos) return false;
  std::string bumped = node;
  ++bumped.back();
  return bumped == ours && exact_plain(x) == node + "5";
}

TEST(NumberTextDifferential, AgreesWithNode) {
  quarvel::testing::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::mt19937_64 rng(20251214);
  const std::vector<double> doubles = random_doubles(rng, 100000);
  const std::vector<std::string> texts = random_texts(rng, 50000);
  std::vector<int> extra_digits;
  std::string input;
  for (double x : doubles) {
    int digits = static_cast<int>(rng() % 8 == 0 ? rng() % 101 : 7 + rng() % 14);
    extra_digits.push_back(digits);
    input += "N " + double_hex(x) + ' ' + std::to_string(digits) + '\n';
  }
  for (const std::string& t : texts) input += "S " + to_hex(t) + '\n';
  std::optional<int> status = testing::run_node(
      {dir.write("check.js", kNodeScript), dir.write("input.txt", input), dir / "output.txt"});
  if (!status) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(*status, 0);

  std::ifstream output(dir.path() / "output.txt");
  std::string line;
  int mismatches = 0;
  int ties = 0;
  const auto report = [&](const std::string& what) {
    if (++mismatches <= 10) ADD_FAILURE() << what;
  };
  for (std::size_t i = 0; i < doubles.size(); ++i) {
    ASSERT_TRUE(std::getline(output, line));
    std::istringstream fields(line);
    const double x = doubles[i];
    std::string node;
    fields >> node;
    const std::string ours = format_js_number(x);
    if (ours != node) {
      if (is_shortest_tie(x, node, ours)) {
        ++ties;
      } else {
        report("String(" + double_hex(x) + "): node " + node + ", ours " + ours);
      }
    }
    for (int d = 0; d <= 7; ++d) {
      const int digits = d <= 6 ? d : extra_digits[i];
      fields >> node;
      const std::string fixed = format_fixed(x, digits);
      if (fixed != node) {
        report("toFixed(" + double_hex(x) + ", " + std::to_string(digits) + "): node " + node +
               ", ours " + fixed);
      }
    }
  }
  for (const std::string& text : texts) {
    ASSERT_TRUE(std::getline(output, line));
    const double float_value = hex_double(std::string_view(line).substr(0, 16));
    const double int_value = hex_double(std::string_view(line).substr(17, 16));
    if (!same_double(parse_float_prefix(text), float_value)) {
      report("parseFloat(hex " + to_hex(text) + "): node " + describe(float_value) + ", ours " +
             describe(parse_float_prefix(text)));
    }
    if (!same_double(parse_int_prefix(text), int_value)) {
      report("parseInt(hex " + to_hex(text) + "): node " + describe(int_value) + ", ours " +
             describe(parse_int_prefix(text)));
    }
  }
  EXPECT_EQ(mismatches, 0);
  // The generator makes equally-near candidates often enough that the rule is exercised.
  EXPECT_GT(ties, 0);
}

}  // namespace
}  // namespace quarvel
