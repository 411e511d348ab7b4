// Line writers of the command line: every printed line is written whole, with its line feed.
//
//   print_out_line(paint_text(kGrey, "Re-priced 3/4 trials using catalog rates."));
//   print_error(message);   // "Error: {message}" in red on standard error
//
// Standard output is buffered (the dispatcher flushes it before returning); standard error is
// flushed after every line so that messages keep their order with the other layers' output.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace quarvel {

void print_out_line(std::string_view text);
void print_err_line(std::string_view text);
// "Error: {message}" in red on standard error.
void print_error(std::string_view message);
// Each warning in yellow on standard error, one line each.
void print_warnings(std::span<const std::string> warnings);
// Writes the text as it is, without adding a line feed.
void write_out(std::string_view text);
void write_err(std::string_view text);
void flush_out();

}  // namespace quarvel
