/*
 * Checks UTF-8 well-formedness, repairs ill-formed text and trims text at character boundaries,
 * all through utf8_sequence_length from the header. first_invalid_utf8 scans forward, skipping
 * pure-ASCII blocks. decode_utf8_lossy alternates between writing one U+FFFD per maximal subpart
 * and copying whole valid runs that first_invalid_utf8 finds. wide_unicode_refusal looks past a
 * UTF-8 mark, then matches the wide marks in table order.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>

namespace quarvel {
namespace {

// U+FFFD encoded as UTF-8, three bytes.
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

struct WideByteOrderMark {
  std::string_view bytes;
  std::string_view encoding;
};

// UTF-32 before UTF-16: FF FE 00 00 opens with FF FE.
constexpr WideByteOrderMark kWideByteOrderMarks[] = {
    {std::string_view("\xFF\xFE\x00\x00", 4), "UTF-32 (little-endian)"},
    {std::string_view("\x00\x00\xFE\xFF", 4), "UTF-32 (big-endian)"},
    {"\xFF\xFE", "UTF-16 (little-endian)"},
    {"\xFE\xFF", "UTF-16 (big-endian)"},
};

}  // namespace

std::size_t first_invalid_utf8(std::string_view text) noexcept {
  std::size_t i = 0;
  std::size_t subpart = 0;
  while (i < text.size()) {
    // ASCII runs 32 bytes at a time.
    if (i + 32 <= text.size()) {
      std::uint64_t words[4];
      // memcpy reads the 32 bytes without alignment demands; the mask tests the high bit of every
      // byte, so a zero result means all 32 are ASCII.
      std::memcpy(words, text.data() + i, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) == 0) {
        i += 32;
        continue;
      }
    }
    const std::size_t length = utf8_sequence_length(text, i, subpart);
    if (length == 0) return i;
    i += length;
  }
  return i;
}

bool is_valid_utf8(std::string_view text) noexcept {
  return first_invalid_utf8(text) == text.size();
}

std::string decode_utf8_lossy(std::string&& bytes) {
  const std::string_view text(bytes);
  const std::size_t valid = first_invalid_utf8(text);
  if (valid == text.size()) return std::move(bytes);

  std::string out;
  // A replacement can be longer than what it replaces: a lone FF byte becomes three bytes.
  out.reserve(text.size() + text.size() / 8 + 3);
  out.append(text.substr(0, valid));
  std::size_t i = valid;
  while (i < text.size()) {
    std::size_t subpart = 0;
    if (utf8_sequence_length(text, i, subpart) == 0) {
      out += kReplacementCharacter;
      // Skips the whole maximal subpart: E2 82 followed by 'a' gives subpart 2, so one U+FFFD,
      // then 'a' is read next.
      i += subpart;
      continue;
    }
    // A valid sequence starts at i, so run is at least its length and the loop always advances.
    const std::size_t run = first_invalid_utf8(text.substr(i));
    out.append(text.substr(i, run));
    i += run;
  }
  return out;
}

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) noexcept {
  if (text.size() <= max_bytes) return text;
  std::size_t cut = max_bytes;
  // The byte at `cut` starts the first character left out; when it continues a character,
  // that character began inside the prefix and is dropped whole.
  while (cut > 0 && is_continuation_byte(text[cut])) --cut;
  return text.substr(0, cut);
}

std::optional<Error> wide_unicode_refusal(std::string_view start) {
  start = without_byte_order_mark(start);
  for (const WideByteOrderMark& mark : kWideByteOrderMarks) {
    if (start.starts_with(mark.bytes)) {
      std::string message = "the file is ";
      message += mark.encoding;
      message += " text; save it as UTF-8";
      return Error{std::move(message)};
    }
  }
  return std::nullopt;
}

}  // namespace quarvel
