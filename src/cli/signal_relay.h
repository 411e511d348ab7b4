// Passes the interrupt, termination, hang-up and quit signals that this process receives on to
// the process group of a child it follows, for as long as a SignalRelay lives.
//
//   SignalRelay relay;                                  // handlers installed from here on
//   Result<ChildProcess> child = ChildProcess::spawn({..., .new_process_group = true});
//   relay.follow_group(child->pid());                   // SIGINT to us now reaches the group
//   while (!*child->try_wait()) {
//     if (std::optional<int> early = relay.take_unsent()) child->terminate(*early, true);
//     ...
//   }
//   relay.follow_group(0);                              // the group is gone
//   // ~SignalRelay: the last relay alive puts back the handlers that were there before
//
// A child in a process group of its own no longer gets the Ctrl-C of the terminal, which goes
// to the foreground group: ours, unless the terminal was handed to the child's group
// (common/terminal_foreground.h). The relay passes on the signals that reach us: its handler
// sends each to the followed group at once, then SIGCONT for members that are stopped (kill is
// async-signal-safe); a signal that comes before the group is known is kept for take_unsent
// (the caller sends it).
// A signal ignored when the first relay starts stays ignored and is not passed on. Several
// relays may live at once, on any threads (two commands run in one Python process): each signal
// goes to every followed group. The handlers are the process's own, shared with the interrupt
// scopes (common/signal_handlers.h): while a relay lives, the interrupt scope of its thread takes
// no SIGINT, which the relay's thread handles itself, and an interrupt that scope had already
// taken comes to the relay as a signal not yet sent. When all the table's relay slots are taken,
// a relay passes nothing on.
#pragma once

#include <sys/types.h>

#include <optional>

namespace quarvel {

// Whether a relay passes `signal` on: SIGINT, SIGTERM, SIGHUP or SIGQUIT.
bool is_relayed_signal(int signal) noexcept;

class SignalRelay {
 public:
  SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;
  ~SignalRelay();

  // Signals from now on go to process group `group`; 0 stops passing them on.
  void follow_group(pid_t group) noexcept;
  // A signal that came while no group was followed and has not been taken yet (the last one).
  std::optional<int> take_unsent() noexcept;
  // The last signal received while this relay lived, passed on or not.
  std::optional<int> received() const noexcept;

 private:
  int slot_ = -1;  // index into the shared table, -1 when none was free
};

}  // namespace quarvel
