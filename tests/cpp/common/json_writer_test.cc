/*
 * Tests the JSON writer. Fixed tables cover compact and pretty text in the ECMAScript and
 * round-trip number forms, string escaping, indentation, and whole-file writes with their
 * failures. DocumentMaker then builds seeded random documents, along with a bit-and-hex
 * description of each one. kNodeScript turns every description line into a compact and a pretty
 * text separated by NUL bytes, and one test splits these back into pairs to compare with our
 * writer. The same documents are also read back through parse_json, and streamed through
 * JsonStreamWriter over a TextStream, where the bytes must equal the pretty writer's.
 */
#include "common/json_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

// Parses table input and reports a bad literal as a non-fatal failure. It then returns a default
// JsonValue, which writes as null, so the case table can still be built and the run goes on.
JsonValue parsed(std::string_view text) {
  Result<JsonValue> r = parse_json(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? std::move(*r) : JsonValue();
}

using testing::TempDir;

TEST(JsonWriter, WritesValuesCompactAndPretty) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  JsonValue with_nan = JsonValue::object();
  with_nan.set("costUsd", JsonValue::number(nan));
  with_nan.set("passed", JsonValue::boolean(true));
  // Expected texts: JSON.stringify(v) and JSON.stringify(v, null, 2) in Node, except that
  // 64-bit integers are written digit for digit.
  struct Case {
    const char* name;
    JsonValue value;
    const char* compact;
    const char* pretty;
  };
  // Each row is checked in both layouts. 18446744073709551615.0 is read as a double, which rounds
  // to 2^64, and the shortest digits for that are 18446744073709552000. Exponent form starts at
  // 1e21 and below 1e-6, and negative zero loses its sign.
  const Case cases[] = {
      {"null", JsonValue(), "null", "null"},
      {"true", JsonValue::boolean(true), "true", "true"},
      {"largest unsigned", JsonValue::unsigned_integer(std::numeric_limits<std::uint64_t>::max()),
       "18446744073709551615", "18446744073709551615"},
      {"smallest signed", JsonValue::signed_integer(std::numeric_limits<std::int64_t>::min()),
       "-9223372036854775808", "-9223372036854775808"},
      {"the same literal read as a double", parsed("18446744073709551615.0"), "18446744073709552000",
       "18446744073709552000"},
      {"whole double", JsonValue::number(2.0), "2", "2"},
      {"integer read from text", parsed("2"), "2", "2"},
      {"negative zero", JsonValue::number(-0.0), "0", "0"},
      {"large double", JsonValue::number(1e21), "1e+21", "1e+21"},
      {"small double", JsonValue::number(1.5e-7), "1.5e-7", "1.5e-7"},
      {"NaN", JsonValue::number(nan), "null", "null"},
      {"infinity", JsonValue::number(-inf), "null", "null"},
      {"NaN member keeps its key", with_nan, R"({"costUsd":null,"passed":true})",
       "{\n  \"costUsd\": null,\n  \"passed\": true\n}"},
      {"empty array", JsonValue::array(), "[]", "[]"},
      {"empty object", JsonValue::object(), "{}", "{}"},
      {"nested", parsed(R"({"a":[],"b":{},"c":[1,{"d":null,"e":"x"}],"f":[[]]})"),
       R"({"a":[],"b":{},"c":[1,{"d":null,"e":"x"}],"f":[[]]})",
       "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": null,\n      \"e\": \"x\"\n"
       "    }\n  ],\n  \"f\": [\n    []\n  ]\n}"},
      {"array of scalars", parsed(R"([-1,0.5,"s",false])"), R"([-1,0.5,"s",false])",
       "[\n  -1,\n  0.5,\n  \"s\",\n  false\n]"},
      {"escaped key", parsed(R"({"a\"b\n":1})"), R"({"a\"b\n":1})", "{\n  \"a\\\"b\\n\": 1\n}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(to_json_text(c.value, false), c.compact);
    EXPECT_EQ(to_json_text(c.value, true), c.pretty);
    std::string out = "prefix:";
    // write_json_text appends to what the string already holds rather than replacing it, so the
    // prefix must survive in front of the compact text.
    write_json_text(out, c.value, false);
    EXPECT_EQ(out, std::string("prefix:") + c.compact);
  }
}

// In the round-trip form a double always keeps a fraction or an exponent (2.0, 1e16) so the reader
// sees a double again. Integers stay plain and NaN still becomes null.
TEST(JsonWriter, RoundTripNumberForm) {
  struct Case {
    JsonValue value;
    const char* text;
  };
  const Case cases[] = {
      {JsonValue::number(2.0), "2.0"},
      {JsonValue::number(1e16), "1e16"},
      {JsonValue::number(1.5e-7), "1.5e-7"},
      {JsonValue::number(0.1), "0.1"},
      {JsonValue::number(std::numeric_limits<double>::quiet_NaN()), "null"},
      {JsonValue::unsigned_integer(2), "2"},
      {JsonValue::signed_integer(-7), "-7"},
      {parsed(R"({"a":[3.0,4]})"), R"({"a":[3.0,4]})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(to_json_text(c.value, false, JsonNumberForm::kRoundTrip), c.text);
  }
  // Pretty layout is the same in both number forms; only the number text differs.
  EXPECT_EQ(to_json_text(parsed("[1.0]"), true, JsonNumberForm::kRoundTrip), "[\n  1.0\n]");
}

TEST(JsonWriter, EscapesStringsAsQuoteJsonString) {
  struct Case {
    std::string text;
    std::string literal;
  };
  // Expected: JSON.stringify(text) in Node.
  const Case cases[] = {
      {"", R"("")"},
      {"plain", R"("plain")"},
      {"\t\x1b\xC3\xA9", R"("\t\u001bé")"},
      {"\"\\/", R"("\"\\/")"},
      {"\b\f\n\r", R"("\b\f\n\r")"},
      {std::string("\0\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9F\x98\x80", "\"\x7f \xE2\x80\xA8\xE2\x80\xA9 \xF0\x9F\x98\x80\""},
      {"long text with an escape at its very end\n", R"("long text with an escape at its very end\n")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.literal);
    std::string out;
    write_json_string(out, c.text);
    EXPECT_EQ(out, c.literal);
  }
}

// Without pretty nothing is appended. With pretty, each call appends a newline and then two spaces
// per level, so level 0 gives "\n" and level 2 gives "\n    ".
TEST(JsonWriter, Indent) {
  std::string out;
  write_json_indent(out, false, 3);
  EXPECT_EQ(out, "");
  write_json_indent(out, true, 0);
  write_json_indent(out, true, 2);
  EXPECT_EQ(out, "\n\n    ");
}

TEST(JsonWriter, WriteJsonFileWritesOnePrettyArray) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::string path = dir / "pricing.json";
  // The old content is longer than the new text, so any tail left over from it would show up in
  // the comparison.
  ASSERT_TRUE(write_file_atomic(path, "old content that is longer than the new one").ok());

  std::vector<JsonValue> values = {parsed(R"({"model":"m","rate":1.5})"), JsonValue::unsigned_integer(3)};
  EXPECT_TRUE(write_json_file(path, values).ok());
  Result<std::string> text = read_file(path);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "[\n  {\n    \"model\": \"m\",\n    \"rate\": 1.5\n  },\n  3\n]");

  // An empty list writes "[]" with no line break inside, as JSON.stringify does for an empty
  // array.
  EXPECT_TRUE(write_json_file(path, {}).ok());
  EXPECT_EQ(*read_file(path), "[]");
  // Only the file itself is left in the folder.
  std::size_t entries = 0;
  // Counting entries shows no side file is left next to the target after the two writes.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(JsonWriter, WriteJsonFileReportsAFailure) {
  TempDir dir;
  std::string path = dir / "missing/pricing.json";
  ::testing::internal::CaptureStderr();
  Result<void> written = write_json_file(path, {JsonValue::unsigned_integer(1)});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "the caller prints the failure";
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().message, "could not write " + path + ": No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));

  // A FIFO is refused, not replaced, and not opened either: it has no reader.
  const std::string fifo = dir / "pricing.json";
  // 0600 lets only the owner read and write the FIFO. The test stops here if the platform cannot
  // make one.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Result<void> refused = write_json_file(fifo, {JsonValue::unsigned_integer(1)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, "could not write " + fifo + ": not a regular file");
  // The path is still the same FIFO afterwards, so the writer did not rename a new file over it.
  EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// ---------------------------------------------------------------------------------------------
// Random documents, checked against Node.js and against our own reader.

// Builds seeded random documents and describes them in a form Node can rebuild the same value
// from without our writer's help: doubles as their bits, texts as their UTF-8 bytes in hex, so
// the description itself needs no escaping and no number formatting.
class DocumentMaker {
 public:
  // With finite_only, make_double never returns NaN or an infinity. The seed fixes the whole
  // sequence, so every run builds the same documents.
  explicit DocumentMaker(std::uint64_t seed, bool finite_only) : random_(seed), finite_only_(finite_only) {}

  JsonValue make(int depth) {
    // At depth 4 or more only kinds 0 to 6 can come up, which are all scalars. So containers only
    // start below depth 4, and a document started at depth 4 is a single scalar.
    int kind = static_cast<int>(pick(depth >= 4 ? 7 : 10));
    switch (kind) {
      case 0:
        return JsonValue();
      case 1:
        return JsonValue::boolean(pick(2) == 1);
      case 2: {
        // Integers Node holds exactly: |x| <= 2^53.
        std::int64_t x = static_cast<std::int64_t>(pick(std::uint64_t{1} << 54)) - (std::int64_t{1} << 53);
        if (pick(3) == 0) x %= 1000;
        return JsonValue::signed_integer(x);
      }
      case 3:
      case 4:
        return JsonValue::number(make_double());
      case 5:
      case 6:
        return JsonValue(make_text(false));
      case 7:
      case 8: {
        JsonValue a = JsonValue::array();
        // Up to seven elements, each one level deeper.
        for (std::uint64_t i = 0, n = pick(8); i < n; ++i) a.push_back(make(depth + 1));
        return a;
      }
      default: {
        // Repeated keys leave the first position and the last value.
        JsonValue o = JsonValue::object();
        for (std::uint64_t i = 0, n = pick(8); i < n; ++i) {
          std::string key = make_text(true);
          o.set(key, make(depth + 1));
        }
        return o;
      }
    }
  }

  // The description Node rebuilds `v` from.
  static void describe(const JsonValue& v, std::string& out) {
    // The tags are n, t and f, then i followed by decimal digits, d followed by 16 hex digits of
    // the double's bits, and s followed by the UTF-8 bytes in hex. Arrays are ["a", items...] and
    // objects ["o", hexkey, value, ...].
    switch (v.type()) {
      case JsonType::kNull: out += "\"n\""; return;
      case JsonType::kBool: out += v.as_bool() ? "\"t\"" : "\"f\""; return;
      // Signed and unsigned both become "i" text that Node reads with Number. That is exact only
      // because make keeps integers within 2^53.
      case JsonType::kUnsigned: out += "\"i" + std::to_string(v.as_unsigned()) + "\""; return;
      case JsonType::kSigned: out += "\"i" + std::to_string(v.as_signed()) + "\""; return;
      case JsonType::kDouble: {
        double x = v.as_double();
        std::uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        char hex[17];
        // The most significant nibble is written first, which is the big-endian order the script's
        // readDoubleBE expects.
        for (int i = 0; i < 16; ++i) hex[i] = "0123456789abcdef"[(bits >> (60 - 4 * i)) & 0xF];
        hex[16] = '\0';
        out += "\"d" + std::string(hex) + "\"";
        return;
      }
      case JsonType::kString: out += "\"s" + to_hex(v.as_string()) + "\""; return;
      case JsonType::kArray:
        out += "[\"a\"";
        for (const JsonValue& item : v.elements()) {
          out += ",";
          describe(item, out);
        }
        out += "]";
        return;
      case JsonType::kObject:
        out += "[\"o\"";
        for (std::size_t i = 0; i < v.size(); ++i) {
          // Keys go out in the object's own member order. The script defines them in that same
          // order, so its property order matches ours.
          out += ",\"" + to_hex(v.key_at(i)) + "\",";
          describe(v.value_at(i), out);
        }
        out += "]";
        return;
    }
  }

 private:
  // The remainder keeps the result in [0, n), so n must be at least 1.
  std::uint64_t pick(std::uint64_t n) { return random_() % n; }

  double make_double() {
    // Loops until a value passes both filters below.
    for (;;) {
      double x;
      switch (pick(6)) {
        case 0: {  // any bit pattern: subnormals, huge and tiny values
          std::uint64_t bits = random_();
          std::memcpy(&x, &bits, sizeof x);
          break;
        }
        case 1:  // short decimals, as costs are
          // Up to 999999 divided by 10^0 to 10^11, for example 123456 / 10^4 = 12.3456.
          x = static_cast<double>(pick(1'000'000)) / std::pow(10.0, static_cast<double>(pick(12)));
          break;
        case 2:  // around the exponent-form limits of Number::toString
          // Runs from 10^-25 up to 9 * 10^24, which spans both points where the text switches to
          // exponent form.
          x = std::pow(10.0, static_cast<double>(pick(50)) - 25.0) * (1 + static_cast<double>(pick(9)));
          break;
        case 3:  // whole numbers held as doubles
          // Whole values below 2^60. Past 2^53 these are doubles that no integer type in Node can
          // hold exactly.
          x = static_cast<double>(pick(std::uint64_t{1} << 60));
          break;
        case 4: {
          const double special[] = {0.0, -0.0, 5e-324, 1.7976931348623157e308, 1e21, 1e-7, 0.1, 123e-20,
                                    std::numeric_limits<double>::quiet_NaN(),
                                    std::numeric_limits<double>::infinity()};
          x = special[pick(std::size(special))];
          break;
        }
        default:
          // The top 53 bits give a fraction in [0, 1), which is then scaled by 2^-100 up to 2^99.
          x = (static_cast<double>(random_() >> 11) * 0x1.0p-53) * std::pow(2.0, static_cast<double>(pick(200)) - 100.0);
          break;
      }
      // The sign flip is what also produces -0.0 and -infinity from the special list.
      if (pick(2) == 0) x = -x;
      if (finite_only_ && !std::isfinite(x)) continue;
      // Infinities and NaN have no decimal expansion to test, so only finite values go through
      // is_exact_tie.
      if (std::isfinite(x) && is_exact_tie(x)) continue;
      return x;
    }
  }

  // Whether x lies exactly halfway between two shortest digit strings (1596517329865067.25
  // between ...67.2 and ...67.3). Node takes the even one there while our number text takes
  // the larger, as our own number rules say; number_text's tests pin that case, so the
  // comparison with Node leaves such doubles out.
  static bool is_exact_tie(double x) {
    char shortest[64];
    // Scientific to_chars without a precision gives the shortest digits that read back as x. Only
    // the mantissa digits before 'e' are counted.
    char* end = std::to_chars(shortest, shortest + sizeof shortest, x, std::chars_format::scientific).ptr;
    std::size_t digits = 0;
    for (char* p = shortest; p != end && *p != 'e'; ++p) digits += (*p >= '0' && *p <= '9') ? 1 : 0;
    char exact[1200];
    // With 1100 fractional digits the text holds the double's exact decimal value, since no double
    // needs that many.
    end = std::to_chars(exact, exact + sizeof exact, x, std::chars_format::scientific, 1100).ptr;
    std::string mantissa;
    for (char* p = exact; p != end && *p != 'e'; ++p) {
      if (*p >= '0' && *p <= '9') mantissa.push_back(*p);
    }
    // A tie needs a '5' right after the shortest length and only zeros after it. For
    // 1596517329865067.25 the shortest has 17 digits, and the exact mantissa 159651732986506725
    // has '5' at index 17 with nothing after it.
    if (mantissa.size() <= digits || mantissa[digits] != '5') return false;
    return mantissa.find_first_not_of('0', digits + 1) == std::string::npos;
  }

  // Random UTF-8: control characters, quotes and backslashes, DEL, two-, three- and four-byte
  // characters, U+2028 and U+2029. A key never starts with a digit, so that no key is an array
  // index, which JavaScript objects would move to the front.
  std::string make_text(bool key) {
    std::string text;
    // One time in four a text is 0 to 39 characters long; otherwise it is 0 to 11.
    std::uint64_t n = pick(pick(4) == 0 ? 40 : 12);
    for (std::uint64_t i = 0; i < n; ++i) {
      std::uint32_t c;
      switch (pick(8)) {
        case 0: c = static_cast<std::uint32_t>(pick(0x20)); break;
        case 1: c = "\"\\/\x7f"[pick(4)]; break;
        case 2: c = static_cast<std::uint32_t>(0x80 + pick(0x780)); break;
        case 3:
          // Code points from 0xD800 to 0xDFFF are surrogates, which valid UTF-8 cannot hold, so
          // they are drawn again.
          do c = static_cast<std::uint32_t>(0x800 + pick(0xF800)); while (c >= 0xD800 && c <= 0xDFFF);
          break;
        case 4: c = static_cast<std::uint32_t>(0x10000 + pick(0x100000)); break;
        case 5: c = 0x2028 + static_cast<std::uint32_t>(pick(2)); break;
        default: c = static_cast<std::uint32_t>(0x20 + pick(0x5F)); break;
      }
      // Replacing a leading digit with 'k' keeps every key from being read as an array index.
      if (key && i == 0 && c >= '0' && c <= '9') c = 'k';
      append_code_point(text, c);
    }
    return text;
  }

  // Standard UTF-8 encoding. For example, U+00E9 gives 0xC0|3 = C3 and 0x80|0x29 = A9, which are
  // the bytes of é used in the escaping table.
  static void append_code_point(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  // Two lowercase digits per byte, high nibble first, so "é" becomes "c3a9".
  static std::string to_hex(std::string_view bytes) {
    std::string hex;
    for (unsigned char b : bytes) {
      hex.push_back("0123456789abcdef"[b >> 4]);
      hex.push_back("0123456789abcdef"[b & 0xF]);
    }
    return hex;
  }

  std::mt19937_64 random_;
  bool finite_only_;
};

// Rebuilds each described value and writes JSON.stringify(v) and JSON.stringify(v, null, 2),
// all separated by NUL bytes (which JSON text never holds unescaped).
constexpr const char* kNodeScript = R"JS(
const fs = require('fs');
const [input, output] = process.argv.slice(2);
function build(n) {
  if (typeof n === 'string') {
    const tag = n[0], rest = n.slice(1);
    if (tag === 'n') return null;
    if (tag === 't') return true;
    if (tag === 'f') return false;
    if (tag === 'i') return Number(rest);
    if (tag === 'd') return Buffer.from(rest, 'hex').readDoubleBE(0);
    if (tag === 's') return Buffer.from(rest, 'hex').toString('utf8');
    throw new Error('bad tag ' + tag);
  }
  if (n[0] === 'a') return n.slice(1).map(build);
  const o = {};
  for (let i = 1; i < n.length; i += 2) {
    Object.defineProperty(o, Buffer.from(n[i], 'hex').toString('utf8'),
                          {value: build(n[i + 1]), enumerable: true, writable: true, configurable: true});
  }
  return o;
}
const out = [];
for (const line of fs.readFileSync(input, 'utf8').split('\n')) {
  if (!line) continue;
  const v = build(JSON.parse(line));
  out.push(JSON.stringify(v), JSON.stringify(v, null, 2));
}
fs.writeFileSync(output, out.join('\0'));
)JS";

TEST(JsonWriter, MatchesNodeJsonStringifyOnRandomDocuments) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string script = dir / "stringify.js";
  const std::string input = dir / "documents.txt";
  const std::string output = dir / "expected.txt";

  // A fixed seed, so any mismatch shows up again at the same document number.
  DocumentMaker maker(0x5eed, /*finite_only=*/false);
  std::vector<JsonValue> documents;
  std::string descriptions;
  // About 45,000 values in all.
  for (int i = 0; i < 8000; ++i) {
    // One document in four starts at depth 4 and so is a single top-level scalar.
    documents.push_back(maker.make(i % 4 == 0 ? 4 : 0));
    DocumentMaker::describe(documents.back(), descriptions);
    descriptions.push_back('\n');
  }
  ASSERT_TRUE(write_file_atomic(script, kNodeScript).ok());
  ASSERT_TRUE(write_file_atomic(input, descriptions).ok());
  std::optional<int> status = testing::run_node({script, input, output});
  // run_node gives no status when Node cannot be started, and the test is skipped instead of
  // failed.
  if (!status) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(*status, 0);
  Result<std::string> expected = read_file(output);
  ASSERT_TRUE(expected.ok());

  std::vector<std::string_view> texts;
  std::string_view rest = *expected;
  // N documents give 2N texts joined by 2N - 1 NULs. The loop takes each piece before a NUL, and
  // the piece after the last NUL is pushed once the loop ends.
  for (std::size_t nul; (nul = rest.find('\0')) != std::string_view::npos; rest.remove_prefix(nul + 1)) {
    texts.push_back(rest.substr(0, nul));
  }
  texts.push_back(rest);
  ASSERT_EQ(texts.size(), 2 * documents.size());

  int mismatches = 0;
  for (std::size_t i = 0; i < documents.size(); ++i) {
    for (bool pretty : {false, true}) {
      std::string ours = to_json_text(documents[i], pretty);
      // For each document the script writes its compact text first and its pretty text second.
      std::string_view theirs = texts[2 * i + (pretty ? 1 : 0)];
      // Every mismatch is counted, but only the first five are printed in full.
      if (ours != theirs && ++mismatches <= 5) {
        ADD_FAILURE() << "document " << i << (pretty ? " (pretty)" : " (compact)") << "\n ours: " << ours
                      << "\n node: " << theirs;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(JsonWriter, ReaderReadsBackWhatTheWriterWrites) {
  // In the round-trip number form every value reads back as it was, number forms included;
  // in the ECMAScript form whole doubles come back as integers of the same value.
  DocumentMaker maker(0xfeed, /*finite_only=*/true);
  // finite_only is set because NaN and infinity are written as null, which reads back as null and
  // so could not equal the original value.
  for (int i = 0; i < 3000; ++i) {
    JsonValue doc = maker.make(0);
    for (bool pretty : {false, true}) {
      std::string text = to_json_text(doc, pretty, JsonNumberForm::kRoundTrip);
      Result<JsonValue> back = parse_json(text);
      ASSERT_TRUE(back.ok()) << back.error().message << "\n" << text;
      // In the round-trip form the value must come back identical, number types included.
      ASSERT_EQ(*back, doc) << text;

      std::string ecma = to_json_text(doc, pretty);
      Result<JsonValue> again = parse_json(ecma);
      ASSERT_TRUE(again.ok()) << again.error().message << "\n" << ecma;
      // In the ECMAScript form a whole double reads back as an integer, so the two values may
      // differ. The test compares texts instead: writing the read-back value must give the same
      // text again.
      ASSERT_EQ(to_json_text(*again, pretty), ecma);
    }
  }
}

// Streams `value` through `json`: containers member by member down to `whole_below` levels of
// nesting, anything deeper (and every scalar) as one whole value.
void stream_value(JsonStreamWriter& json, const JsonValue& value, int whole_below) {
  // At whole_below 0, or for a scalar, the entire value is handed over in a single call.
  if (whole_below == 0 || !(value.is_array() || value.is_object())) {
    json.value(value);
    return;
  }
  if (value.is_array()) {
    json.begin_array();
    for (const JsonValue& element : value.elements()) stream_value(json, element, whole_below - 1);
    json.end_array();
    return;
  }
  json.begin_object();
  for (std::size_t i = 0; i < value.size(); ++i) {
    // Each member's key is written before its value, in the object's own order.
    json.key(value.key_at(i));
    stream_value(json, value.value_at(i), whole_below - 1);
  }
  json.end_object();
}

// Streamed in any split between containers and whole values, and handed on in blocks of any
// size, a document comes out as the bytes of the pretty writer.
TEST(JsonStreamWriter, WritesTheBytesOfThePrettyWriter) {
  DocumentMaker maker(0x57ea, /*finite_only=*/false);
  for (int i = 0; i < 2000; ++i) {
    const JsonValue doc = maker.make(i % 4 == 0 ? 4 : 0);
    const std::string expected = to_json_text(doc, /*pretty=*/true);
    // Since no container starts at depth 4 or more, no document nests as deep as 64, so a split of
    // 64 streams every container member by member.
    for (int whole_below : {0, 1, 2, 64}) {
      // A block size of 1 hands the sink every byte separately, and 7 splits text at arbitrary
      // points.
      for (std::size_t block : {std::size_t{1}, std::size_t{7}, TextStream::kDefaultBlockSize}) {
        std::string streamed;
        TextStream out(
            [&](std::string_view piece) {
              streamed += piece;
              return true;
            },
            block);
        JsonStreamWriter json(out);
        stream_value(json, doc, whole_below);
        // finish hands on whatever is still held and returns false once the sink has refused a
        // block.
        ASSERT_TRUE(out.finish());
        ASSERT_EQ(streamed, expected) << "document " << i << ", streamed to depth " << whole_below;
      }
    }
  }
}

// A sink that cannot take a block is given nothing more, and the stream says so.
TEST(TextStream, StopsAfterARefusedBlock) {
  int offered = 0;
  // Blocks are 4 bytes. The first offer returns true (1 < 2) and the second returns false (2 < 2).
  TextStream out(
      [&](std::string_view) {
        ++offered;
        return offered < 2;
      },
      4);
  out.append("abcd");
  EXPECT_FALSE(out.failed());
  out.append("efgh");
  EXPECT_TRUE(out.failed());
  // After the refusal this block never reaches the sink, so offered stays at 2.
  out.append("ijkl");
  EXPECT_FALSE(out.finish());
  EXPECT_EQ(offered, 2);
}

}  // namespace
}  // namespace quarvel
