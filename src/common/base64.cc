/*
 * Decodes Base64 text into bytes through one shared decoder driven by one of two lookup tables
 * built at compile time: the URL alphabet with '-' and '_', or the standard one with '+' and '/'.
 * The decoder strips every trailing '=' and then accumulates 6 bits per character into bytes. It
 * rejects three things: a leftover length, a byte outside the table, and non-zero trailing bits.
 * Each fault is reported with its 0-based position.
 */
#include "common/base64.h"

#include <array>
#include <cstdint>

#include "common/number_text.h"

namespace quarvel {
namespace {

constexpr std::uint8_t kInvalid = 0xFF;

using DecodeTable = std::array<std::uint8_t, 256>;

// Entries map A-Z to 0-25, a-z to 26-51, 0-9 to 52-61, and the two given characters to 62 and 63.
// Every other byte stays kInvalid, which no 6-bit value can equal.
constexpr DecodeTable make_table(char char62, char char63) {
  DecodeTable table{};
  for (auto& entry : table) entry = kInvalid;
  for (int i = 0; i < 26; ++i) {
    table['A' + i] = static_cast<std::uint8_t>(i);
    table['a' + i] = static_cast<std::uint8_t>(26 + i);
  }
  for (int i = 0; i < 10; ++i) table['0' + i] = static_cast<std::uint8_t>(52 + i);
  table[static_cast<unsigned char>(char62)] = 62;
  table[static_cast<unsigned char>(char63)] = 63;
  return table;
}

constexpr DecodeTable kUrlSafe = make_table('-', '_');
constexpr DecodeTable kStandard = make_table('+', '/');

std::string position_text(std::size_t position) {
  return integer_text(static_cast<std::int64_t>(position));
}

// Printable ASCII is quoted as itself and anything else is shown as two hex digits, e.g. a newline
// (10) gives "byte 0x0A".
std::string describe_character(unsigned char c) {
  if (c >= 0x20 && c < 0x7F) return std::string("'") + static_cast<char>(c) + "'";
  static constexpr char kHex[] = "0123456789ABCDEF";
  return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 0xF];
}

// Each 6-bit value is shifted into `bits`, and a byte is emitted whenever 8 or more bits are
// pending. For "aGk" (26, 6, 36): after 'G' 12 bits are pending, so (1670 >> 4) & 0xFF = 104 'h'
// goes out and 4 remain. After 'k' 10 are pending, so (106916 >> 2) & 0xFF = 105 'i' goes out, and
// the 2 bits left are zero.
Result<std::string> decode(std::string_view text, const DecodeTable& table) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  // Remainders 2 and 3 yield 1 and 2 bytes, but a remainder of 1 leaves 6 bits, less than one
  // byte.
  if (text.size() % 4 == 1) {
    return Error{"invalid Base64 length: a single character is left over at position " +
                 position_text(text.size() - 1)};
  }
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::uint8_t value = table[c];
    if (value == kInvalid) {
      return Error{"invalid Base64 character " + describe_character(c) + " at position " +
                   position_text(i)};
    }
    bits = (bits << 6) | value;
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      out.push_back(static_cast<char>((bits >> bit_count) & 0xFF));
    }
  }
  // A canonical encoding leaves the 2 or 4 unused low bits of the last character zero.
  if (bit_count > 0 && (bits & ((1u << bit_count) - 1)) != 0) {
    return Error{"invalid Base64 ending: unused bits are not zero at position " +
                 position_text(text.size() - 1)};
  }
  return out;
}

}  // namespace

Result<std::string> decode_base64_url(std::string_view text) { return decode(text, kUrlSafe); }

Result<std::string> decode_base64_standard(std::string_view text) {
  return decode(text, kStandard);
}

}  // namespace quarvel
