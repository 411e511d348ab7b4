// Ctrl-C, and the signals that end a process as it does, for a command that runs inside this
// process, whose host may be an interpreter whose own handlers only set a flag for later.
//
//   {
//     InterruptScope interrupt;              // the whole run of a command, on its thread
//     ... blocking calls that give up once interrupt_requested() ...
//     signal = interrupt.signal();           // SIGINT, SIGTERM, SIGHUP, SIGQUIT or 0
//   }                                        // cleaned up: temporary files, children
//   if (signal != 0) hand_interrupt_to_host(signal);
//   return signal != 0 ? 128 + signal : code;
//
// While a scope lives, the interrupt signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT) have the
// process's handler (common/signal_handlers.h), installed without SA_RESTART: such a signal marks
// every live scope and breaks the blocking call of each scope's thread with EINTR, also when it
// landed on another thread. The host's own SIGINT handler is called at once, so the host learns
// of the interrupt too; for the other three the host's own action (its handler, or the default
// that ends the process by the signal) follows once the run has cleaned up and hands the signal
// on. A signal that is ignored when the first scope starts (a background job of a shell without
// job control, a process started under nohup) stays ignored.
//
// The blocking primitives of this layer check interrupt_requested() before each call that may
// wait and after each EINTR, and then fail with EINTR ("Interrupted system call"): reads,
// writes and opens of files (a FIFO, a pipe), waits for a child process (which is then ended),
// HTTP exchanges, sleeps. An EINTR while the calling thread's scope is not interrupted (a signal
// meant for another command of the process landed on this thread) only makes the call again. An
// interrupt in the instant between such a check and the call blocking is seen at the next one, or
// at the next signal.
//
// A run ends on a signal when its scope is interrupted, and also when it passes a signal on to a
// command it runs (`watch`, whose scope the relay pauses meanwhile): from the moment its thread's
// relay receives the signal, and, once noted (note_signal_passed_on), after the relay is gone,
// while the run goes on to report. Whatever such a run still writes must not hold it up: its
// writes wait only a short while, up to one deadline that they share (common/descriptor_write.h).
#pragma once

#include <cerrno>
#include <chrono>
#include <optional>

namespace quarvel {

// Decides, for the scope of a call that a host runs (a function of the Python module), whether
// an interrupt signal that came ends the call. The host's own handler has heard of the signal
// by then, so the host may run its handlers and tell whether one of them asked to stop; a call
// that does not end goes on as if no signal had come (its wait is made again). It is not asked
// about a signal that came while the host's disposition was the default action: that ends the
// call, even should the host have changed its disposition since (an interpreter that finalises).
class InterruptDecider {
 public:
  // Asked on the scope's thread, at the first look at the interrupt after the signal came.
  virtual bool ends_call(int signal) noexcept = 0;

 protected:
  ~InterruptDecider() = default;
};

class InterruptScope {
 public:
  // A command's scope: every interrupt signal ends it.
  InterruptScope();
  // A call's scope where `decider` decides (it outlives the scope). When the signal that ended the
  // call has the default action, the process ends by it as the scope ends (end_by_default_action).
  explicit InterruptScope(InterruptDecider& decider);
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;
  ~InterruptScope();

  // Whether an interrupt signal has come since this scope began (and was not handed to a signal
  // relay), and, for a call, ended it.
  bool interrupted() const noexcept { return signal() != 0; }
  // The first interrupt signal that came (that ended the call), 0 for none. Only on the scope's
  // thread.
  int signal() const noexcept;

 private:
  explicit InterruptScope(InterruptDecider* decider);  // nullptr: a command's scope

  int slot_;        // -1 when the table had no room: nothing is ever interrupted then
  InterruptDecider* decider_;  // for a call's scope, nullptr for a command's
  mutable int ended_by_ = 0;             // for a call's scope: the signal that ended it
  InterruptScope* outer_;  // the scope this thread had before, back in place when this one ends
  // The outer scope's ending (note_signal_passed_on, run_ending_deadline), back in place too.
  bool outer_passed_on_;
  std::optional<std::chrono::steady_clock::time_point> outer_deadline_;
};

// Whether the innermost scope of the calling thread was interrupted; false without a scope.
bool interrupt_requested() noexcept;

// Notes that the calling thread's run passed a signal on to a command it runs and goes on only to
// report: until its scope ends, the run ends on a signal, though nothing of it is interrupted.
void note_signal_passed_on() noexcept;

// Whether the calling thread's run ends on a signal: its scope was interrupted, a relay of the
// thread (cli/signal_relay.h) received a signal, or the run noted one passed on.
bool run_ends_on_signal() noexcept;

// The moment up to which what a run ending on a signal still writes may wait for its reader:
// `wait` after the first call in the calling thread's scope, the same moment at every later call.
std::chrono::steady_clock::time_point run_ending_deadline(std::chrono::milliseconds wait);

// Does for `signal`, which ended a run whose scope has ended, what the host does with it: nothing
// more for SIGINT; for SIGTERM, SIGHUP and SIGQUIT the host's handler, or its default action,
// which ends the process by the signal.
void hand_interrupt_to_host(int signal);

// Ends the process by the interrupt signal `signal` where its disposition is the default action,
// SIGINT included, once the run it ended has cleaned up (its scope has ended); nothing where the
// process handles or ignores it.
void end_by_default_action(int signal);

// Makes `call`, a system call that may wait (an open, a read or a write of a FIFO or a pipe, a
// poll), and makes it again while a signal breaks it; gives what it gave, -1 with errno set on
// failure. Once this thread's command was interrupted, the call is not made (again): -1 with
// EINTR.
template <class Call>
auto call_retrying(Call call) noexcept -> decltype(call()) {
  for (;;) {
    if (interrupt_requested()) {
      errno = EINTR;
      return -1;
    }
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Sleeps for `duration`, or less when the calling thread's scope is interrupted: false then.
bool sleep_unless_interrupted(std::chrono::nanoseconds duration);

}  // namespace quarvel
