// Unicode case mapping, against fixed cases and, when node is installed, against ECMAScript's
// toLowerCase and toUpperCase over every code point.
#include "common/unicode_text.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace quarvel {
namespace {

TEST(UnicodeText, FixedCases) {
  const struct {
    const char* text;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"", "", ""},
      {"Cost (USD) 42", "cost (usd) 42", "COST (USD) 42"},
      // KELVIN SIGN lowers to an ASCII letter; "İ" to "i" and a combining dot above.
      {"\u212A", "k", "\u212A"},
      {"\u0130", "i\u0307", "\u0130"},
      // No language rules: "I" lowers to "i", "ı" uppers to "I".
      {"I\u0131", "i\u0131", "II"},
      // Final sigma depends on its context.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},
      {"\u03A3", "\u03C3", "\u03A3"},
      // Full mappings change the length.
      {"stra\u00DFe", "stra\u00DFe", "STRASSE"},
      {"\uFB01", "\uFB01", "FI"},
      {"\U00010400", "\U00010428", "\U00010400"},
      {"Mixed \u00C9t\u00E9", "mixed \u00E9t\u00E9", "MIXED \u00C9T\u00C9"},
      // Bytes that are not well-formed UTF-8 pass through; the letters around them still map.
      {"A\xFF\xC3", "a\xFF\xC3", "A\xFF\xC3"},
      {"\x80\u00C9z\xED\xA0\x80", "\x80\u00E9z\xED\xA0\x80", "\x80\u00C9Z\xED\xA0\x80"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_lower_unicode(row.text), row.lower);
    EXPECT_EQ(to_upper_unicode(row.text), row.upper);
  }
  // A long text that grows when mapped takes the second, exactly sized attempt.
  std::string many(3000, '\0');
  many.clear();
  for (int i = 0; i < 1000; ++i) many += "\u0130";  // 2 bytes each, 3 bytes lowered
  EXPECT_EQ(to_lower_unicode(many).size(), 3000u);
}

std::string utf8(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
}

// Whether every code point of the UTF-8 text is assigned in ICU's Unicode version. Node may
// carry a later version, whose new characters and new case pairs are left out of the
// comparison.
bool known_to_icu(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c < 0 || u_charType(c) == U_UNASSIGNED) return false;
  }
  return true;
}

// Reads lines of UTF-8 in hex; writes "<lower hex> <upper hex>" per line.
constexpr const char* kNodeScript = R"js(
const fs = require('fs');
const lines = fs.readFileSync(process.argv[2], 'utf8').split('\n').filter((l) => l !== '');
const hex = (s) => Buffer.from(s, 'utf8').toString('hex');
const out = lines.map((l) => {
  const s = Buffer.from(l, 'hex').toString('utf8');
  return hex(s.toLowerCase()) + ' ' + hex(s.toUpperCase());
});
fs.writeFileSync(process.argv[3], out.join('\n') + '\n');
)js";

TEST(UnicodeTextDifferential, AgreesWithNode) {
  std::vector<std::string> texts;
  for (char32_t c = 1; c <= 0x10FFFF; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    texts.push_back(utf8(c));
  }
  // Context-dependent mappings: final sigma after letters, before and after marks and spaces.
  for (const char* text : {"A\u03A3", "A\u03A3 B", "A\u03A3\u0301", "A\u0301\u03A3", "\u03A3A",
                           " \u03A3 ", "A\u03A3.", "I\u0307", "Ii\u0307\u0130"}) {
    texts.push_back(text);
  }

  testing::TempDir temp_dir;
  ASSERT_FALSE(temp_dir.path().empty());
  const std::filesystem::path& dir = temp_dir.path();
  {
    std::ofstream(dir / "case.js") << kNodeScript;
    std::ofstream input(dir / "input.txt");
    for (const std::string& text : texts) input << to_hex(text) << '\n';
  }
  std::optional<int> status = testing::run_node(
      {(dir / "case.js").string(), (dir / "input.txt").string(), (dir / "output.txt").string()});
  if (!status) GTEST_SKIP() << "node is not available";
  ASSERT_EQ(*status, 0);
  std::ifstream output(dir / "output.txt");
  std::string line;
  std::size_t index = 0;
  std::size_t mismatches = 0;
  std::size_t compared = 0;
  while (std::getline(output, line) && index < texts.size()) {
    const std::string& text = texts[index++];
    const std::size_t space = line.find(' ');
    if (!known_to_icu(text) || !known_to_icu(from_hex(line.substr(0, space))) ||
        !known_to_icu(from_hex(line.substr(space + 1)))) {
      continue;
    }
    ++compared;
    const std::string ours = to_hex(to_lower_unicode(text)) + ' ' + to_hex(to_upper_unicode(text));
    if (ours != line && ++mismatches <= 10) {
      ADD_FAILURE() << "text " << to_hex(text) << ": node " << line << ", ours " << ours;
    }
  }
  EXPECT_EQ(index, texts.size());
  EXPECT_GT(compared, 280000u);  // every code point assigned in both versions
  EXPECT_EQ(mismatches, 0u);
}

}  // namespace
}  // namespace quarvel
