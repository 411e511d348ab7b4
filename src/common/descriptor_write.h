// Writes to a descriptor that the process shares with others: its standard output and standard
// error, or a descriptor named as an output (/dev/stdout).
//
//   const iovec piece{.iov_base = data, .iov_len = size};
//   ssize_t n = write_some(fd, {&piece, 1});   // at least one byte, or -1 with errno set
//
// write_some waits as a blocking write does (for a pipe that a slow reader empties, say), and so
// it does on a descriptor that another process left set to O_NONBLOCK: on EAGAIN it waits with
// poll until the descriptor takes more. The flag is never changed here: it belongs to the open
// file, which the process shares with its parent and whoever else holds it. The wait ends when
// the calling thread's command is interrupted (common/interrupt.h): -1 with EINTR, as for every
// other wait of the command; a signal meant for another command of the process only makes the
// call again.
//
// Once the run ends on a signal (run_ends_on_signal, common/interrupt.h: interrupted, or a signal
// that `watch` passes on to its command), what it still writes must not hold it up, whatever its
// reader does (a pipe that nobody reads any more, standard error included in `cmd 2>&1 | reader`):
// a write waits only up to the run's ending deadline, kWaitAfterSignal after its first such
// write, then takes what the descriptor takes without waiting, and what is left fails with
// kGaveUpAfterSignal. Such a write never blocks in the kernel, without O_NONBLOCK: it polls first
// and then writes at most PIPE_BUF bytes, which a pipe that poll found room in takes at once and
// whole (poll's room is a free page), as a socket with room and a regular file take them. Only a
// writer outside the run that fills that room between the poll and the write (a command sharing
// the pipe) can make it wait for the reader again; a further signal then ends that wait.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>
#include <chrono>
#include <span>

namespace quarvel {

// How long what a run ending on a signal still writes may wait for its readers, all its writes
// together.
inline constexpr std::chrono::milliseconds kWaitAfterSignal{1000};

// The errno of a write that a run ending on a signal gave up. ETIME is the STREAMS timer's, which
// no write gives, so that the message (os_error_text, common/file_io.h) can say what happened.
inline constexpr int kGaveUpAfterSignal = ETIME;

// What a write does once the calling thread's command is interrupted.
enum class AfterInterrupt {
  kGiveUp,  // fails with EINTR, writing nothing more: what the command says then is cut short
  kWrite,   // writes as a run ending on a signal does: the run's "Interrupted." line
};

// One write of `pieces` to `fd`, at the current position, as writev(2) makes it: the count of
// bytes written (0 only when the pieces hold none), or -1 with errno set.
ssize_t write_some(int fd, std::span<const iovec> pieces,
                   AfterInterrupt after = AfterInterrupt::kGiveUp) noexcept;

}  // namespace quarvel
