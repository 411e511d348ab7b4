// Well-formedness, lossy decoding and cutting of UTF-8 text.
#include "common/utf8.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

using testing::TempDir;

const std::string kFffd = "\xEF\xBF\xBD";

std::string with_replacements(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part == "?" ? kFffd : std::string(part);
  return out;
}

TEST(DecodeUtf8Lossy, ReplacesEachMaximalSubpartOnce) {
  // "?" stands for one U+FFFD. The mixed row is the example of Unicode chapter 3 (U+FFFD
  // substitution of maximal subparts), which the WHATWG decoder follows.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"plain ascii text", "plain ascii text"},
      {"\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80", "\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80"},
      {"\x80", with_replacements({"?"})},
      {"\xC0\xAF", with_replacements({"?", "?"})},
      {"\xC1\xBF", with_replacements({"?", "?"})},
      {"\xE0\x80\xAF", with_replacements({"?", "?", "?"})},
      {"\xED\xA0\x80", with_replacements({"?", "?", "?"})},
      {"\xF4\x90\x80\x80", with_replacements({"?", "?", "?", "?"})},
      {"\xF5\x80", with_replacements({"?", "?"})},
      {"\xFE\xFF", with_replacements({"?", "?"})},
      {"\xE1\x80", with_replacements({"?"})},
      {"\xE1\x80" "A", with_replacements({"?", "A"})},
      {"\xF0\x9F\x98" "x", with_replacements({"?", "x"})},
      {"\xF0\x9F\x98", with_replacements({"?"})},
      {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80" "c\x80\xBF" "d",
       with_replacements({"a", "?", "?", "?", "b", "?", "c", "?", "?", "d"})},
      {"0123456789abc\xFFxyz0123456789",
       with_replacements({"0123456789abc", "?", "xyz0123456789"})},
      {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.input);
    EXPECT_EQ(decode_utf8_lossy(std::string(row.input)), row.expected);
    // Well-formed exactly when decoding changes nothing (no row holds U+FFFD itself).
    EXPECT_EQ(is_valid_utf8(row.input), row.expected == row.input);
  }
}

// Differential against the WHATWG decoder of Node (new TextDecoder().decode(bytes)).
TEST(DecodeUtf8Lossy, AgreesWithNodeOnRandomBytes) {
  TempDir dir;
  std::mt19937 random(20240611);
  // Bytes drawn mostly from the lead and continuation ranges, where the decoding rules live.
  const unsigned char pool[] = {'a',  '\n', 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0,
                                0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0,
                                0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs;
  std::string hex_lines;
  auto hex = [](std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  };
  for (int n = 0; n < 3000; ++n) {
    std::string bytes;
    std::size_t length = 1 + random() % 12;
    for (std::size_t k = 0; k < length; ++k) {
      bytes += static_cast<char>(pool[random() % sizeof pool]);
    }
    inputs.push_back(bytes);
    hex_lines += hex(bytes) + "\n";
  }
  std::string input_path = dir.write("in.txt", hex_lines);
  std::string script_path = dir.write(
      "decode.js",
      "const lines = require('fs').readFileSync(process.argv[2], 'utf8').trim().split('\\n');\n"
      "const d = new TextDecoder();\n"
      "process.stdout.write(lines.map(h => Buffer.from(d.decode(Buffer.from(h, 'hex')), 'utf8')"
      ".toString('hex')).join('\\n') + '\\n');\n");
  std::string output_path = dir / "out.txt";
  std::optional<int> status = testing::run_node({script_path, input_path}, output_path);
  if (!status) GTEST_SKIP() << "node is absent";
  ASSERT_EQ(*status, 0);
  std::ifstream output(output_path);
  std::string expected;
  int mismatches = 0;
  for (const std::string& bytes : inputs) {
    ASSERT_TRUE(std::getline(output, expected));
    std::string actual = hex(decode_utf8_lossy(std::string(bytes)));
    if (actual != expected && ++mismatches <= 5) {
      ADD_FAILURE() << "input " << hex(bytes) << ": got " << actual << ", node " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(Utf8Prefix, NeverCutsACharacter) {
  struct Case {
    const char* input;
    std::size_t max_bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"2024-06-10T12:00:00Z", 10, "2024-06-10"},
      {"2024-06", 10, "2024-06"},
      {"", 10, ""},
      {"2024-06-1é", 10, "2024-06-1"},       // é takes bytes 10 and 11
      {"2024-06-10é", 10, "2024-06-10"},     // é starts right after the cut
      {"2024-06-€x", 10, "2024-06-"},        // a 3-byte character across the cut
      {"2024-06😀x", 10, "2024-06"},          // a 4-byte character across the cut
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(utf8_prefix(c.input, c.max_bytes), c.expected);
  }
}

// A UTF-16 or UTF-32 byte-order mark at the very start, or after one UTF-8 mark, names its
// encoding; UTF-32 little-endian's FF FE 00 00 is not taken for UTF-16's FF FE. Any other start,
// a UTF-8 mark alone included, is no refusal.
TEST(WideUnicodeRefusal, NamesTheEncodingOfAUtf16OrUtf32Mark) {
  using namespace std::string_view_literals;
  const struct {
    std::string_view start;
    const char* encoding;  // nullptr: no refusal
  } cases[] = {
      {"\xFF\xFE{\0\"\0"sv, "UTF-16 (little-endian)"},
      {"\xFE\xFF\0{\0\""sv, "UTF-16 (big-endian)"},
      {"\xFF\xFE\0\0{\0\0\0"sv, "UTF-32 (little-endian)"},
      {"\0\0\xFE\xFF\0\0\0{"sv, "UTF-32 (big-endian)"},
      {"\xFF\xFE"sv, "UTF-16 (little-endian)"},
      {"\xFF\xFE\0"sv, "UTF-16 (little-endian)"},  // too short for UTF-32's mark
      {"\xFF\xFE\n\0"sv, "UTF-16 (little-endian)"},
      {"\xEF\xBB\xBF\xFF\xFE[\0"sv, "UTF-16 (little-endian)"},
      {"\xEF\xBB\xBF\xFE\xFF\0["sv, "UTF-16 (big-endian)"},
      {"\xEF\xBB\xBF\xFF\xFE\0\0"sv, "UTF-32 (little-endian)"},
      {"\xEF\xBB\xBF\0\0\xFE\xFF"sv, "UTF-32 (big-endian)"},
      {""sv, nullptr},
      {"\xEF\xBB\xBF[]"sv, nullptr},
      {"[{\"a\":1}]"sv, nullptr},
      {"\xFF"sv, nullptr},
      {"\xFE\xFE[]"sv, nullptr},
      {"\0\0\xFE"sv, nullptr},
      {" \xFF\xFE"sv, nullptr},  // a mark counts at the very start only
      {"\xEF\xBB\xBF\xEF\xBB\xBF\xFF\xFE"sv, nullptr},  // after one UTF-8 mark only
      {"\xEF\xBB\xBF"sv, nullptr},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(row.start)));
    const std::optional<Error> refusal = wide_unicode_refusal(row.start);
    if (row.encoding == nullptr) {
      EXPECT_FALSE(refusal.has_value()) << refusal->message;
    } else {
      ASSERT_TRUE(refusal.has_value());
      EXPECT_EQ(refusal->message,
                "the file is " + std::string(row.encoding) + " text; save it as UTF-8");
    }
  }
}

}  // namespace
}  // namespace quarvel
