#include "cli/output.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>

#include "common/descriptor_write.h"
#include "common/interrupt.h"
#include "common/style.h"

namespace quarvel {
namespace {

// Standard output takes whole buffers of about this size, or whole lines on a terminal.
constexpr std::size_t kBufferBytes = BUFSIZ;

// One standard stream as the command line writes it. The descriptor and what its writes have met
// are the process's; the bytes not yet written belong to the thread that wrote them, that is to
// its run, so that one run's interrupt drops nothing of another's.
//
// The streams are written with write(2) rather than through stdio: a write that a signal breaks
// fails with EINTR, and stdio then drops what it had buffered. Here such a write is made again,
// unless the writing thread's run was interrupted (common/interrupt.h), and a descriptor that
// another process left non-blocking is waited for as a blocking one; once the run ends on a
// signal, no write waits long for a reader that stopped reading (common/descriptor_write.h).
struct Stream {
  int fd;
  std::atomic<std::uint64_t> failures{0};
  std::atomic<int> last_error{0};
};

constinit Stream out_stream{STDOUT_FILENO};
constinit Stream err_stream{STDERR_FILENO};

// What one thread has buffered for one stream.
struct Pending {
  std::string bytes;
  bool to_terminal = false;  // looked at when the buffer starts to fill
};

Pending& pending_of(const Stream& stream) {
  thread_local Pending out_pending;
  thread_local Pending err_pending;
  return &stream == &out_stream ? out_pending : err_pending;
}

bool note_failure(Stream& stream, int error_number) {
  stream.last_error.store(error_number != 0 ? error_number : EIO);
  stream.failures.fetch_add(1);
  return false;
}

// Once the run is interrupted nothing more goes to standard output, and what it had buffered is
// dropped: a reader that does not read (a full pipe) must hold up neither the run nor the
// process's exit. Not a failure of the stream: the run ends as interrupted whatever it wrote,
// and another run of the process must not take it for a failed write of its own.
bool out_closed_by_interrupt(const Stream& stream) {
  if (&stream != &out_stream || !interrupt_requested()) return false;
  pending_of(stream).bytes.clear();
  return true;
}

// Writes what the calling thread has buffered for `stream`; false when that failed (the bytes
// are dropped, as stdio drops them). A pipe may take part of a write and then wait: standard
// output is looked at again between the parts. `after` says what an interrupt of the run does to
// the write (common/descriptor_write.h).
bool flush(Stream& stream, AfterInterrupt after = AfterInterrupt::kGiveUp) {
  std::string& pending = pending_of(stream).bytes;
  std::string_view left = pending;
  int error_number = 0;
  while (!left.empty()) {
    if (out_closed_by_interrupt(stream)) return false;
    const iovec piece{.iov_base = const_cast<char*>(left.data()), .iov_len = left.size()};
    const ssize_t n = write_some(stream.fd, {&piece, 1}, after);
    if (n > 0) {
      left.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      // This run's own interrupt: the rest is dropped, as out_closed_by_interrupt drops it.
      pending.clear();
      return false;
    } else {
      error_number = n < 0 ? errno : EIO;
      break;
    }
  }
  pending.clear();
  return error_number == 0 || note_failure(stream, error_number);
}

// Once the run is interrupted, what the command still says of its failure is the interrupt's
// doing ("Interrupted system call", a git remote that "cannot be reached"): standard error takes
// none of it, with no failure noted, and the dispatcher says "Interrupted." in its place.
bool err_silenced_by_interrupt(const Stream& stream) {
  return &stream == &err_stream && interrupt_requested();
}

// Buffers `text`; standard output is written once its buffer is full, or at each line on a
// terminal (standard error at each flush).
bool put(Stream& stream, std::string_view text, bool after_interrupt_too = false) {
  if (out_closed_by_interrupt(stream)) return false;
  if (!after_interrupt_too && err_silenced_by_interrupt(stream)) return true;
  Pending& pending = pending_of(stream);
  if (&stream != &out_stream) {
    pending.bytes.append(text);
    return true;
  }
  if (pending.bytes.empty()) pending.to_terminal = ::isatty(stream.fd) == 1;
  pending.bytes.append(text);
  if (pending.bytes.size() >= kBufferBytes ||
      (pending.to_terminal && text.find('\n') != std::string_view::npos)) {
    return flush(stream);
  }
  return true;
}

void write_line(Stream& stream, std::string_view text) {
  if (put(stream, text)) put(stream, "\n");
}

}  // namespace

void print_out_line(std::string_view text) { write_line(out_stream, text); }

void print_err_line(std::string_view text) {
  flush(out_stream);
  write_line(err_stream, text);
  flush(err_stream);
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

bool write_out(std::string_view text) { return put(out_stream, text); }

bool write_err(std::string_view text) {
  flush(out_stream);
  const bool written = put(err_stream, text);
  return flush(err_stream) && written;
}

void flush_out() { flush(out_stream); }

void print_interrupted() {
  flush(out_stream);
  put(err_stream, paint_text(kRed, "Interrupted.") + "\n", /*after_interrupt_too=*/true);
  flush(err_stream, AfterInterrupt::kWrite);
}

OutputMark mark_output() {
  return {out_stream.failures.load(), err_stream.failures.load()};
}

OutputFailures finish_output(const OutputMark& mark) {
  flush(out_stream);
  flush(err_stream);
  OutputFailures failed;
  if (out_stream.failures.load() != mark.out_failures) {
    failed.out_error = out_stream.last_error.load();
  }
  failed.err_failed = err_stream.failures.load() != mark.err_failures;
  return failed;
}

}  // namespace quarvel
