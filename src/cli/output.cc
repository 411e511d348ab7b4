#include "cli/output.h"

#include <cstdio>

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

void write_out(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stdout); }

void write_err(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void flush_out() { std::fflush(stdout); }

}  // namespace quarvel
