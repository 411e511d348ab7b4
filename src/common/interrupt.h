// Ctrl-C for a command that runs inside this process, whose host may be an interpreter whose own
// SIGINT handler only sets a flag for later.
//
//   InterruptScope interrupt;              // the whole run of a command, on its thread
//   ... blocking calls that give up once interrupt_requested() ...
//   if (interrupt.interrupted()) return 130;
//
// While a scope lives, SIGINT has the process's handler (common/signal_handlers.h), installed
// without SA_RESTART: a SIGINT marks every live scope and breaks the blocking call of each
// scope's thread with EINTR, also when it landed on another thread. The host's own handler is
// called as well, so the host learns of the interrupt too. A SIGINT that is ignored when the
// first scope starts (a background job of a shell without job control) stays ignored.
//
// The blocking primitives of this layer check interrupt_requested() before each call that may
// wait and after each EINTR, and then fail with EINTR ("Interrupted system call"): reads,
// writes and opens of files (a FIFO, a pipe), waits for a child process (which is then ended),
// HTTP exchanges, sleeps. A Ctrl-C in the instant between such a check and the call blocking is
// seen at the next one, or at the next Ctrl-C.
#pragma once

#include <chrono>

namespace quarvel {

class InterruptScope {
 public:
  InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  ~InterruptScope();

  // Whether a SIGINT has come since this scope began (and was not handed to a signal relay).
  bool interrupted() const noexcept;

 private:
  int slot_;        // -1 when the table had no room: nothing is ever interrupted then
  int outer_slot_;  // the scope this thread had before, back in place when this one ends
};

// Whether the innermost scope of the calling thread was interrupted; false without a scope.
bool interrupt_requested() noexcept;

// Sleeps for `duration`, or less when the calling thread's scope is interrupted: false then.
bool sleep_unless_interrupted(std::chrono::nanoseconds duration);

}  // namespace quarvel
