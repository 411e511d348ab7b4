// Line writers of the command line: every printed line is written whole, with its line feed.
//
//   print_out_line(paint_text(kGrey, "Re-priced 3/4 trials using catalog rates."));
//   print_error(message);   // "Error: {message}" in red on standard error
//
// Standard output is buffered (the dispatcher flushes it before returning; a terminal gets each
// line at once); standard error is flushed after every line so that messages keep their order
// with the other layers' output. What is not written yet belongs to the thread that wrote it:
// two commands that a host runs at once on two threads buffer apart. A write that a signal breaks
// is made again, unless the writing thread's run was interrupted. A stream that another process
// left non-blocking is written as a blocking one: a slow reader slows the run down, and nothing is
// lost. Once the run ends on a signal (interrupted, or `watch` passed the signal on to its
// command), what it still writes waits for its reader a short while only: a pipe that nobody
// reads any more holds up neither the run nor the process's exit (common/descriptor_write.h).
//
// Every write is checked. A failed one (a full disk, a closed stream, a reader that went away, an
// interrupt) is noted, and the dispatcher turns it into a failure of the run:
//
//   const OutputMark mark = mark_output();
//   ... run the command ...
//   OutputFailures failed = finish_output(mark);   // flushes, then what failed since the mark
//
// Once the run is interrupted (common/interrupt.h), standard output takes nothing more: what the
// run buffered for it is dropped and every later write of the run fails, without counting as a
// failure of the stream (the run ends as interrupted anyway, and another run of the process must
// not take it for a failed write of its own). Standard error takes nothing more from the command
// either (its writes are dropped as if made: what it says then of its failure is the interrupt's
// doing), only the dispatcher's print_interrupted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quarvel {

// Lines are written as given: outside text inside them (names, paths, messages of the layers
// below) goes through terminal_safe (common/style.h) first.
void print_out_line(std::string_view text);
void print_err_line(std::string_view text);
// "Error: {message}" in red on standard error; the message through terminal_safe.
void print_error(std::string_view message);
// Each warning through terminal_safe, in yellow on standard error, one line each.
void print_warnings(std::span<const std::string> warnings);
// Writes the text as it is, without adding a line feed. False when the write failed, so that a
// producer of long output can stop.
bool write_out(std::string_view text);
bool write_err(std::string_view text);
void flush_out();
// "Interrupted." in red on standard error: the one line of a run that an interrupt ended,
// written although the run is interrupted, if its reader takes it in time.
void print_interrupted();

// How many writes to each stream had failed at some moment. The process has one standard
// output and one standard error, shared by every run in it, so the count is the process's (as
// the streams' own error flags are); a run compares the count at its end with its mark.
struct OutputMark {
  std::uint64_t out_failures = 0;
  std::uint64_t err_failures = 0;
};
OutputMark mark_output();

// What failed since a mark.
struct OutputFailures {
  int out_error = 0;        // errno of standard output's last failed write; 0 when none failed
  bool err_failed = false;  // whether a write to standard error failed

  bool any() const { return out_error != 0 || err_failed; }
};
// Flushes standard output and standard error, then gives the failures since `mark`.
OutputFailures finish_output(const OutputMark& mark);

}  // namespace quarvel
