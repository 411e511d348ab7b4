// A small process of ours inside another process group that tells us of the terminal's signals
// sent to that group. Once the terminal has been given to a child's group, the keys that send
// signals (Ctrl-C, Ctrl-\) and a hang-up reach that group only; the sentinel is one of its
// members, so it hears them too, whatever the child does with them.
//
//   Result<ChildProcess> child = ChildProcess::spawn({..., .new_process_group = true});
//   TerminalSignalSentinel sentinel(child->pid());   // in the group before the terminal is
//   TerminalForeground terminal(child->pid());       // handed over, so that no key is missed
//   while (...) {
//     if (sentinel.reported()) ...;                  // an interrupt reached the group
//   }
//   std::optional<int> last_word = sentinel.finish();  // ended and reaped; what it heard
//
// The sentinel reports SIGINT, SIGQUIT and SIGHUP that the terminal sent, as one byte each on a
// socket: the kernel's own (si_code SI_KERNEL: a key, or a hang-up), each only where this
// process does not ignore it (a signal inherited as ignored stays ignored in the sentinel too).
// One that a process sent (kill, sigqueue, tgkill) is not reported, even to the whole group: an
// evaluation that stops its workers with SIGINT to its own group was not interrupted. It
// ignores every other signal, so that one sent to the whole group (`kill -TERM 0`) leaves it in
// place, but for the job control ones: a terminal stop (Ctrl-Z) stops it with the group, and the
// group's SIGCONT continues it. It ends when we shut our end of the socket down, its last
// reports written first, and it dies with the thread that made it (PR_SET_PDEATHSIG), so it
// never outlives us; it is ended and reaped on every path. While it lives it is a member of the
// group: a caller that waits for the group to empty ends the sentinel first.
//
// The host may be a multi-threaded interpreter: between fork and its end the sentinel calls
// only async-signal-safe functions and runs none of the host's signal handlers (those go back
// to their default action in it). Right after fork it closes every descriptor but its end of
// the socket, so that it holds none of the host's files and pipes: a reader of a pipe that the
// host closes sees its end while the sentinel lives.
#pragma once

#include <sys/types.h>

#include <optional>

namespace quarvel {

class TerminalSignalSentinel {
 public:
  // Starts the sentinel as a member of process group `group`, which must be in our session.
  // Nothing starts when the group has gone or no process can be made (running() is false).
  explicit TerminalSignalSentinel(pid_t group) noexcept;
  TerminalSignalSentinel(const TerminalSignalSentinel&) = delete;
  TerminalSignalSentinel& operator=(const TerminalSignalSentinel&) = delete;
  ~TerminalSignalSentinel() { finish(); }

  // Whether the sentinel is in the group (it has not been finished).
  bool running() const noexcept { return pid_ > 0; }
  pid_t pid() const noexcept { return pid_; }

  // The first signal it reported so far, reading its reports without waiting.
  std::optional<int> reported() noexcept;

  // Ends the sentinel (shuts our end of the socket down, and SIGCONT should it be stopped;
  // SIGKILL if it has not gone a second later), reaps it and reads its last reports: a signal
  // that reached it before is reported. Returns reported(); later calls only return it again.
  std::optional<int> finish() noexcept;

 private:
  void read_reports() noexcept;

  pid_t pid_ = -1;
  int channel_ = -1;  // our end of the socket, non-blocking; -1 once it reached its end
  int first_reported_ = 0;
};

}  // namespace quarvel
