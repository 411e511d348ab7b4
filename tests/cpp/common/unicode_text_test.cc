// Unicode data and case mapping: fixed cases; every code point against ICU when the tests are
// built with it (Debian's libicu-dev); every code point against ECMAScript's toLowerCase and
// toUpperCase when node is installed.
#include "common/unicode_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/internal/unicode_text_tables.h"
#include "support/child_process.h"
#include "support/temp_dir.h"

#ifdef QUARVEL_TEST_WITH_ICU
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#endif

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
      // Final sigma depends on its context: a cased letter before it (case-ignorable marks
      // passed over), none after it.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2", "\u039F\u0394\u039F\u03A3"},
      {"\u03A3", "\u03C3", "\u03A3"},
      {"A\u0301\u03A3 B", "a\u0301\u03C2 b", "A\u0301\u03A3 B"},
      {"A\u03A3\u0301B", "a\u03C3\u0301b", "A\u03A3\u0301B"},
      // Full mappings change the length.
      {"stra\u00DFe", "stra\u00DFe", "STRASSE"},
      {"\uFB01", "\uFB01", "FI"},
      {"\u0390", "\u0390", "\u0399\u0308\u0301"},
      {"\U00010400", "\U00010428", "\U00010400"},
      {"Mixed \u00C9t\u00E9", "mixed \u00E9t\u00E9", "MIXED \u00C9T\u00C9"},
      // Bytes that are not well-formed UTF-8 pass through; the letters around them still map,
      // and they end the final sigma's context.
      {"A\xFF\xC3", "a\xFF\xC3", "A\xFF\xC3"},
      {"\x80\u00C9z\xED\xA0\x80", "\x80\u00E9z\xED\xA0\x80", "\x80\u00C9Z\xED\xA0\x80"},
      {"A\xFF\u03A3", "a\xFF\u03C3", "A\xFF\u03A3"},
      {"A\u03A3\xFF" "B", "a\u03C2\xFF" "b", "A\u03A3\xFF" "B"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(to_lower_unicode(row.text), row.lower);
    EXPECT_EQ(to_upper_unicode(row.text), row.upper);
  }
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "\u0130";  // 2 bytes each, 3 bytes lowered
  EXPECT_EQ(to_lower_unicode(many).size(), 3000u);
}

struct Decoded {
  char32_t code_point;
  std::size_t length;
  bool operator==(const Decoded&) const = default;
};

std::vector<Decoded> decode_all(std::string_view text) {
  std::vector<Decoded> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    const char32_t c = next_code_point(text, at);
    out.push_back({c, at - start});
  }
  return out;
}

TEST(UnicodeText, NextCodePointSplitsIllFormedBytesIntoMaximalSubparts) {
  constexpr char32_t kBad = kNotUtf8;
  const struct {
    const char* name;
    std::string_view text;
    std::vector<Decoded> expected;
  } cases[] = {
      // The example of Unicode's chapter 3 ("U+FFFD substitution of maximal subparts").
      {"standard example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {{'a', 1}, {kBad, 3}, {kBad, 2}, {kBad, 1}, {'b', 1}, {kBad, 1}, {'c', 1}, {kBad, 1},
        {kBad, 1}, {'d', 1}}},
      {"every length", "A\u00E9\u20AC\U0001F600", {{'A', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}}},
      {"last code points", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", {{0xFFFF, 3}, {0x10FFFF, 4}}},
      {"surrogate", "\xED\xA0\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
      {"beyond U+10FFFF", "\xF4\x90\x80", {{kBad, 1}, {kBad, 1}, {kBad, 1}}},
      {"overlong", "\xC0\xAF\xE0\x9F\xBF", {{kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}, {kBad, 1}}},
      {"cut at the end", "\xF0\x9F\x98", {{kBad, 3}}},
      {"no lead", "\xF5\xFF", {{kBad, 1}, {kBad, 1}}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(decode_all(row.text), row.expected);
  }
}

TEST(UnicodeText, CategoriesAndProperties) {
  using C = UnicodeCategory;
  const struct {
    char32_t c;
    UnicodeCategory category;
    bool alphabetic;
    bool grapheme_extend;
  } cases[] = {
      {'A', C::Lu, true, false},          {'a', C::Ll, true, false},
      {0x01C5, C::Lt, true, false},       {'7', C::Nd, false, false},
      {0x2160, C::Nl, true, false},       {' ', C::Zs, false, false},
      {0x2028, C::Zl, false, false},      {0x2029, C::Zp, false, false},
      {0x0009, C::Cc, false, false},      {0x00AD, C::Cf, false, false},
      {0x200C, C::Cf, false, true},       {0x0301, C::Mn, false, true},
      {0x0345, C::Mn, true, true},        {0x20DD, C::Me, false, true},
      {0xD800, C::Cs, false, false},      {0xE000, C::Co, false, false},
      {0x10FFFD, C::Co, false, false},    {0x0378, C::Cn, false, false},
      {0xFFFE, C::Cn, false, false},      {0x4E00, C::Lo, true, false},
      {0x1F600, C::So, false, false},     {0x110000, C::Cn, false, false},
      {0xFFFFFFFF, C::Cn, false, false},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(row.c));
    EXPECT_EQ(unicode_category(row.c), row.category);
    EXPECT_EQ(is_alphabetic(row.c), row.alphabetic);
    EXPECT_EQ(is_grapheme_extend(row.c), row.grapheme_extend);
  }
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

// Every code point except the surrogates, which UTF-8 cannot carry.
std::vector<char32_t> scalar_values() {
  std::vector<char32_t> out;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (c < 0xD800 || c > 0xDFFF) out.push_back(c);
  }
  return out;
}

// Counts mismatches and reports the first few.
class Mismatches {
 public:
  void check(std::string_view what, const std::string& ours, const std::string& theirs) {
    if (ours == theirs) return;
    if (++count_ <= 10) {
      ADD_FAILURE() << what << ": reference " << to_hex(theirs) << ", ours " << to_hex(ours);
    }
  }
  std::size_t count() const { return count_; }

 private:
  std::size_t count_ = 0;
};

#ifdef QUARVEL_TEST_WITH_ICU

// ICU's default full mapping in the root locale ("": no language rules).
std::string icu_case(std::string_view text, bool lower) {
  std::string out;
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
  if (lower) {
    icu::CaseMap::utf8ToLower("", 0, piece, sink, nullptr, status);
  } else {
    icu::CaseMap::utf8ToUpper("", 0, piece, sink, nullptr, status);
  }
  EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  return out;
}

// The exhaustive comparisons hold only for the Unicode version the tables were made from.
bool icu_has_our_unicode_version() {
  UVersionInfo icu_version;
  UVersionInfo our_version;
  u_getUnicodeVersion(icu_version);
  u_versionFromString(our_version, detail::kUnicodeVersion);
  return std::memcmp(icu_version, our_version, sizeof icu_version) == 0;
}

#define QUARVEL_SKIP_UNLESS_SAME_UNICODE()                                       \
  if (!icu_has_our_unicode_version()) {                                          \
    GTEST_SKIP() << "ICU has another Unicode version than the tables ("          \
                 << detail::kUnicodeVersion << ")";                              \
  }

TEST(UnicodeTextAgainstIcu, EveryCodePointHasIcusCategoryAndProperties) {
  QUARVEL_SKIP_UNLESS_SAME_UNICODE();
  std::size_t mismatches = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const auto category = static_cast<int>(unicode_category(c));
    const bool alphabetic = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) != 0;
    const bool extend = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_GRAPHEME_EXTEND) != 0;
    if (category != u_charType(static_cast<UChar32>(c)) || is_alphabetic(c) != alphabetic ||
        is_grapheme_extend(c) != extend) {
      if (++mismatches <= 10) ADD_FAILURE() << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
  }
  EXPECT_EQ(mismatches, 0u);
}

TEST(UnicodeTextAgainstIcu, EveryCodePointMapsAsIcuMapsIt) {
  QUARVEL_SKIP_UNLESS_SAME_UNICODE();
  Mismatches mismatches;
  for (char32_t c : scalar_values()) {
    const std::string text = utf8(c);
    mismatches.check("lower " + to_hex(text), to_lower_unicode(text), icu_case(text, true));
    mismatches.check("upper " + to_hex(text), to_upper_unicode(text), icu_case(text, false));
  }
  EXPECT_EQ(mismatches.count(), 0u);
}

// Every code point X before and after a capital sigma, alone and between letters: what ICU
// takes for cased and case-ignorable decides the final form.
TEST(UnicodeTextAgainstIcu, FinalSigmaContextsMatchIcu) {
  QUARVEL_SKIP_UNLESS_SAME_UNICODE();
  Mismatches mismatches;
  for (char32_t c : scalar_values()) {
    const std::string x = utf8(c);
    for (const std::string& text :
         {x + "\u03A3", "A" + x + "\u03A3", "A\u03A3" + x, "A\u03A3" + x + "B"}) {
      mismatches.check(to_hex(text), to_lower_unicode(text), icu_case(text, true));
    }
  }
  for (std::string_view text : {"A\xFF\u03A3", "A\u03A3\xFF", "A\u03A3\xFF" "B", "A\xCC\u03A3",
                                "\xE2\x82\u03A3", "A\u03A3\xE2\x82", "A\u0301\xF0\u03A3",
                                "A\u03A3\xCC\x81" "B", "\u03A3\u03A3\u03A3"}) {
    mismatches.check(to_hex(text), to_lower_unicode(text), icu_case(text, true));
  }
  EXPECT_EQ(mismatches.count(), 0u);
}

// Random bytes, mostly the ones UTF-8 is made of, decoded by both: the same code points and the
// same maximal subparts.
TEST(UnicodeTextAgainstIcu, NextCodePointMatchesIcusDecoder) {
  std::mt19937 random(20240611);
  const unsigned char kBytes[] = {0x41, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::size_t mismatches = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string text(1 + random() % 8, '\0');
    for (char& b : text) b = static_cast<char>(kBytes[random() % sizeof kBytes]);
    std::vector<Decoded> theirs;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
      const int32_t start = i;
      UChar32 c = 0;
      U8_NEXT(bytes, i, length, c);
      theirs.push_back({c < 0 ? kNotUtf8 : static_cast<char32_t>(c),
                        static_cast<std::size_t>(i - start)});
    }
    if (decode_all(text) != theirs && ++mismatches <= 10) ADD_FAILURE() << to_hex(text);
  }
  EXPECT_EQ(mismatches, 0u);
}

#endif  // QUARVEL_TEST_WITH_ICU

bool assigned_in_our_tables(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = next_code_point(text, at);
    if (c == kNotUtf8 || unicode_category(c) == UnicodeCategory::Cn) return false;
  }
  return true;
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  }
  return out;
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

// Node may carry a later Unicode version, whose new characters and new case pairs are left
// out of the comparison.
TEST(UnicodeTextDifferential, AgreesWithNode) {
  std::vector<std::string> texts;
  for (char32_t c : scalar_values()) {
    if (c != 0) texts.push_back(utf8(c));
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
  std::size_t compared = 0;
  Mismatches mismatches;
  while (std::getline(output, line) && index < texts.size()) {
    const std::string& text = texts[index++];
    const std::size_t space = line.find(' ');
    if (!assigned_in_our_tables(text) || !assigned_in_our_tables(from_hex(line.substr(0, space))) ||
        !assigned_in_our_tables(from_hex(line.substr(space + 1)))) {
      continue;
    }
    ++compared;
    mismatches.check("lower " + to_hex(text), to_lower_unicode(text),
                     from_hex(line.substr(0, space)));
    mismatches.check("upper " + to_hex(text), to_upper_unicode(text),
                     from_hex(line.substr(space + 1)));
  }
  EXPECT_EQ(index, texts.size());
  EXPECT_GT(compared, 280000u);  // every code point assigned in both versions
  EXPECT_EQ(mismatches.count(), 0u);
}

}  // namespace
}  // namespace quarvel
