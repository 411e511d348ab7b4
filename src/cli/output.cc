#include "cli/output.h"

#include <stdio_ext.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "common/interrupt.h"
#include "common/style.h"

namespace quarvel {
namespace {

// What the writes to one standard stream have met. Kept per process, like the stream itself.
struct StreamStatus {
  std::atomic<std::uint64_t> failures{0};
  std::atomic<int> last_error{0};
};

StreamStatus& status_of(std::FILE* stream) {
  static StreamStatus out_status;
  static StreamStatus err_status;
  return stream == stdout ? out_status : err_status;
}

bool note_failure(std::FILE* stream, int error_number) {
  StreamStatus& status = status_of(stream);
  status.last_error.store(error_number != 0 ? error_number : EIO);
  status.failures.fetch_add(1);
  return false;
}

// Once the run is interrupted nothing more goes to standard output, and what is buffered for it
// is dropped: a reader that does not read (a full pipe) must hold up neither the run nor the
// process's exit.
bool out_closed_by_interrupt(std::FILE* stream) {
  if (stream != stdout || !interrupt_requested()) return false;
  ::flockfile(stream);
  ::__fpurge(stream);
  ::funlockfile(stream);
  note_failure(stream, EINTR);
  return true;
}

// Once the run is interrupted, what the command still says of its failure is the interrupt's
// doing ("Interrupted system call", a git remote that "cannot be reached"): standard error takes
// none of it, with no failure noted, and the dispatcher says "Interrupted." in its place.
bool err_silenced_by_interrupt(std::FILE* stream) {
  return stream == stderr && interrupt_requested();
}

// Writes in pieces of at most PIPE_BUF bytes, with a look at the interrupt between them. stdio then
// never asks for more than that in one write (its buffer for a pipe is a page), and a pipe takes
// such a write whole or not at all: one that a signal breaks fails with EINTR, where a larger one
// would return the part written and stdio would wait again to write the rest.
bool put(std::FILE* stream, std::string_view text, bool after_interrupt_too = false) {
  if (!after_interrupt_too && err_silenced_by_interrupt(stream)) return true;
  do {
    if (out_closed_by_interrupt(stream)) return false;
    const std::string_view piece = text.substr(0, PIPE_BUF);
    errno = 0;
    if (std::fwrite(piece.data(), 1, piece.size(), stream) != piece.size()) {
      return note_failure(stream, errno);
    }
    text.remove_prefix(piece.size());
  } while (!text.empty());
  return true;
}

bool flush(std::FILE* stream) {
  if (out_closed_by_interrupt(stream)) return false;
  errno = 0;
  if (std::fflush(stream) == 0) return true;
  return note_failure(stream, errno);
}

void write_line(std::FILE* stream, std::string_view text) {
  if (put(stream, text)) put(stream, "\n");
}

}  // namespace

void print_out_line(std::string_view text) { write_line(stdout, text); }

void print_err_line(std::string_view text) {
  flush(stdout);
  write_line(stderr, text);
  flush(stderr);
}

void print_error(std::string_view message) {
  std::string line = "Error: ";
  line += terminal_safe(message);
  print_err_line(paint_text(kRed, line));
}

void print_warnings(std::span<const std::string> warnings) {
  for (const std::string& warning : warnings) {
    print_err_line(paint_text(kYellow, terminal_safe(warning)));
  }
}

bool write_out(std::string_view text) { return put(stdout, text); }

bool write_err(std::string_view text) {
  flush(stdout);
  const bool written = put(stderr, text);
  return flush(stderr) && written;
}

void flush_out() { flush(stdout); }

void print_interrupted() {
  flush(stdout);
  put(stderr, paint_text(kRed, "Interrupted.") + "\n", /*after_interrupt_too=*/true);
  flush(stderr);
}

OutputMark mark_output() {
  return {status_of(stdout).failures.load(), status_of(stderr).failures.load()};
}

OutputFailures finish_output(const OutputMark& mark) {
  flush(stdout);
  flush(stderr);
  OutputFailures failed;
  if (status_of(stdout).failures.load() != mark.out_failures) {
    failed.out_error = status_of(stdout).last_error.load();
  }
  failed.err_failed = status_of(stderr).failures.load() != mark.err_failures;
  return failed;
}

}  // namespace quarvel
