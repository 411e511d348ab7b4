// Whole files as bytes, for fixtures and for checking what a test wrote.
#pragma once

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace quarvel::testing {

// Replaces the file at `path` with `bytes`.
inline void write_bytes(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// `ascii` in UTF-16 (`unit` 2) or UTF-32 (4), either byte order, after the encoding's
// byte-order mark unless `with_mark` is false.
inline std::string wide_text(std::string_view ascii, std::size_t unit, bool big_endian,
                             bool with_mark = true) {
  std::u32string code_points = with_mark ? U"\uFEFF" : U"";
  for (char c : ascii) code_points.push_back(static_cast<unsigned char>(c));
  std::string bytes;
  for (char32_t point : code_points) {
    std::string code(unit, '\0');
    for (std::size_t i = 0; i < unit; ++i) {
      code[unit - 1 - i] = static_cast<char>((point >> (8 * i)) & 0xFF);
    }
    if (!big_endian) std::reverse(code.begin(), code.end());
    bytes += code;
  }
  return bytes;
}

// `ascii` in UTF-16, little-endian, without a byte-order mark: what a tool that writes UTF-16
// and no mark leaves.
inline std::string utf16_le(std::string_view ascii) { return wide_text(ascii, 2, false, false); }

// The file's bytes; empty when it cannot be read.
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quarvel::testing
