// Process groups that outlive the child leading them: whether one still has a member that runs,
// and ending one in two steps: SIGTERM and a grace period for its members to finish on their
// own, then SIGKILL for whatever is left.
//
//   GroupEnding ending(child.pid(), {.grace = 3s, .kill_wait = 2s});
//   ending.begin(Clock::now());                          // SIGTERM to every member
//   while (!child_reaped || !ending.poll(Clock::now())) { ...reap the child...; sleep; }
//
// After a signal of the caller's own to the group (an interrupt passed on), the members act on
// it first and SIGTERM follows later, at once when the caller calls begin():
//
//   ending.begin_after_signal(Clock::now(), 1s);         // SIGTERM a second later at most
//   if (child_reaped) ending.begin(Clock::now());        // what it left gets SIGTERM now
//
// A group's id is not handed out again while any member lives, so the group can still be
// signalled after the child that led it was waited for: SIGKILL goes out only to a group that
// was just seen to have a running member; SIGTERM likewise.
//
// A member that has ended but was not waited for (a zombie) does not count: it runs no more, and
// its new parent may never reap it (the init process of a container often does not). The members
// are told apart through /proc; where /proc cannot be read, every member counts.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <vector>

namespace quarvel {

// Whether process group `group` has a member that has not ended: running, sleeping or stopped.
bool process_group_alive(pid_t group);

// Every process descended from `root`, whatever its group, from the parent pids /proc lists; none
// where /proc cannot be read. Plain calls: it also works once the calling thread's command was
// interrupted (when ending what an interrupted child left running).
std::vector<pid_t> process_descendants(pid_t root);

class GroupEnding {
 public:
  using Clock = std::chrono::steady_clock;

  struct Timing {
    Clock::duration grace;      // from begin() to SIGKILL
    Clock::duration kill_wait;  // from SIGKILL to giving up on members that are still there
  };

  GroupEnding(pid_t group, Timing timing) noexcept : group_(group), timing_(timing) {}

  // The group is asked to end at `now`: SIGTERM goes to every member, then SIGCONT, since a
  // stopped member takes the signal only once it runs again. Only the first call counts, but
  // for one after begin_after_signal while its SIGTERM is still to come: that SIGTERM goes now,
  // and SIGKILL stays where it was due. With `sigterm_sent`, the caller has just sent both
  // itself: only the grace starts, for a second SIGTERM could reach a program that caught the
  // first in its shutdown, when its handler is gone, and end it by the signal instead of its own
  // exit code.
  void begin(Clock::time_point now, bool sigterm_sent = false);

  // The caller has just sent the group a signal at `now` (an interrupt passed on) that its
  // members may catch to finish in their own way (an evaluation that saves its partial results
  // on Ctrl-C): SIGTERM follows only `sigterm_delay` later, for the members that did not end by
  // it (one that ignores it, a background job of a shell), or as soon as begin() is called; the
  // grace, and SIGKILL after it, count from `now`. Nothing once the ending has begun.
  void begin_after_signal(Clock::time_point now, Clock::duration sigterm_delay);

  bool begun() const noexcept { return kill_at_.has_value(); }

  // One look at the group at `now`, which sends SIGTERM once it is due (after
  // begin_after_signal), and SIGKILL to its members once the grace is over (again on every later
  // look, for a member forked meanwhile). True once there is nothing more to wait for: no member
  // runs, or the kill wait is over. A member that outlasts SIGKILL is held in the kernel (a read
  // from a dead network disk, say) and runs no code of its own again. Always false before the
  // ending has begun.
  bool poll(Clock::time_point now);

 private:
  pid_t group_;
  Timing timing_;
  std::optional<Clock::time_point> kill_at_;     // the end of the grace
  std::optional<Clock::time_point> sigterm_at_;  // a SIGTERM still to come, and when
  std::optional<Clock::time_point> killed_at_;
};

}  // namespace quarvel
