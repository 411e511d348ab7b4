#include "cli/output.h"

#include <cstdio>
#include <string>

#include "common/style.h"

namespace quarvel {
namespace {

void write_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
}

}  // namespace

void print_out_line(std::string_view text) { write_line(stdout, text); }

void print_err_line(std::string_view text) {
  std::fflush(stdout);
  write_line(stderr, text);
  std::fflush(stderr);
}

void print_error(std::string_view message) {
  std::string line = "Error: ";
  line += message;
  print_err_line(paint_text(kRed, line));
}

void print_warnings(std::span<const std::string> warnings) {
  for (const std::string& warning : warnings) print_err_line(paint_text(kYellow, warning));
}

void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void write_err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void flush_out() { std::fflush(stdout); }

}  // namespace quarvel
