// The terminal on standard input, given to a child's process group while the child runs, as a
// shell gives it to a job: the child can read it (a prompt, a debugger), and the keys that send
// signals (Ctrl-C, Ctrl-Z) reach the child's group instead of ours.
//
//   Result<ChildProcess> child = ChildProcess::spawn({..., .new_process_group = true});
//   TerminalForeground terminal(child->pid());   // nothing unless ours is the foreground group
//   while (...) {
//     Result<ChildPoll> polled = child->try_wait_or_stop();
//     if (polled.ok() && polled->stopped_by) terminal.pass_on_stop(*polled->stopped_by);
//   }
//   // ~TerminalForeground: the terminal is ours again
//
// The terminal is handed over only when standard input is a terminal whose foreground group is
// this process's own: a process without a terminal hands nothing over, and one in the
// background hands it over once it is brought to the foreground (see pass_on_stop). Taking the
// terminal back from the background would stop us with SIGTTOU, so that signal is blocked in the
// calling thread for the call.
#pragma once

#include <sys/types.h>

namespace quarvel {

class TerminalForeground {
 public:
  // Gives the terminal to `group` when ours has it, then continues the group: a member that read
  // the terminal before it was the group's was stopped for it.
  explicit TerminalForeground(pid_t group) noexcept;
  TerminalForeground(const TerminalForeground&) = delete;
  TerminalForeground& operator=(const TerminalForeground&) = delete;
  ~TerminalForeground() { take_back(); }

  // Whether the terminal may be handed over, now or later: standard input is the terminal of our
  // session, whichever group it has in the foreground.
  static bool in_terminal_session() noexcept;

  // Whether the terminal went to the group (it may go later, from the background).
  bool handed_over() const noexcept { return handed_over_; }

  // Gives the terminal back to our group, when the child's group still has it.
  void take_back() noexcept;

  // The child's group was stopped by `signal`. A stop that comes from the terminal (Ctrl-Z, or
  // a read or write while the group is not the foreground) is passed on as the terminal would
  // have passed it if the child were one of our group: the terminal comes back and our own
  // group stops likewise, so that the shell that runs us shows the job stopped and takes the
  // terminal; once we are continued (`fg`, `bg`), the terminal goes to the child's group when
  // ours has it, also when it was never handed over before (we were started in the
  // background), and the child's group is continued. A read or write while ours is the
  // foreground group only needs the terminal handed over. Where the stop would not stop us (our
  // group is orphaned, or the host ignores, catches or blocks the signal), the child's group is
  // continued at once. Nothing without a terminal.
  void pass_on_stop(int signal) noexcept;

 private:
  // Gives the terminal to the child's group when ours is its foreground group. Whether the
  // terminal went to the child's group, now or before.
  bool hand_over_if_ours() noexcept;

  pid_t group_;
  pid_t own_group_ = 0;  // 0 when standard input is not the terminal of our session
  bool handed_over_ = false;
};

}  // namespace quarvel
