// Whole files as bytes, for fixtures and for checking what a test wrote.
#pragma once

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

// The file's bytes; empty when it cannot be read.
inline std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace quarvel::testing
