// Process groups after their leader: which ones still run, and ending one in two steps, with
// real shells in groups of their own. GroupEnding is given its times, so the grace period is
// stepped through without waiting for it.
#include "common/process_group.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/interrupt.h"
#include "support/child_process.h"
#include "support/signal_scope.h"

namespace quarvel {
namespace {

using testing::ended_within_ten_seconds;
using testing::is_pending;
using testing::process_state;
using testing::reaches_state;
using testing::shell_group;

using namespace std::chrono_literals;
using Clock = GroupEnding::Clock;

// The next line the child writes, without its line feed.
std::string read_line(ChildProcess& child) {
  std::string line;
  char c = 0;
  while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') line += c;
  return line;
}

// The first line the child writes: a pid it reports once its members are in place.
pid_t read_pid_line(ChildProcess& child) { return static_cast<pid_t>(std::stol(read_line(child))); }

// Gone, or ended and waiting for a parent that may never reap it.
bool has_ended(pid_t pid) {
  const std::optional<char> state = process_state(pid);
  return !state || *state == 'Z';
}

bool ends_within_ten_seconds(pid_t pid) {
  for (int i = 0; i < 2000 && !has_ended(pid); ++i) std::this_thread::sleep_for(5ms);
  return has_ended(pid);
}

TEST(ProcessGroup, RunningAndStoppedMembersCountZombiesDoNot) {
  {
    SCOPED_TRACE("running");
    ChildProcess child = shell_group("echo $$; exec sleep 60");
    read_pid_line(child);
    EXPECT_TRUE(process_group_alive(child.pid()));
    ASSERT_TRUE(child.terminate(SIGKILL, /*whole_group=*/true).ok());
  }
  {
    SCOPED_TRACE("stopped");
    ChildProcess child = shell_group("kill -STOP $$; exit 0");
    ASSERT_TRUE(reaches_state(child.pid(), 'T'));
    EXPECT_TRUE(process_group_alive(child.pid()));
    ASSERT_TRUE(child.terminate(SIGKILL, /*whole_group=*/true).ok());
  }
  {
    SCOPED_TRACE("a zombie leader whose background member runs on");
    ChildProcess child = shell_group("sleep 60 & echo $!");
    const pid_t member = read_pid_line(child);
    ASSERT_TRUE(reaches_state(child.pid(), 'Z'));
    EXPECT_TRUE(process_group_alive(child.pid()));
    ASSERT_EQ(::kill(member, SIGKILL), 0);
    ASSERT_TRUE(ends_within_ten_seconds(member));
    // Only zombies are left: one that we have not reaped yet, and one that its new parent may
    // never reap. kill() still finds the group.
    EXPECT_EQ(::kill(-child.pid(), 0), 0);
    EXPECT_FALSE(process_group_alive(child.pid()));
  }
  {
    SCOPED_TRACE("gone");
    ChildProcess child = shell_group("exit 0");
    ASSERT_TRUE(child.wait().ok());
    EXPECT_FALSE(process_group_alive(child.pid()));
  }
}

TEST(GroupEnding, WhatIgnoresSigtermIsKilledOnceTheGraceIsOver) {
  // The shell and its background member both ignore SIGTERM; the member also outlives the
  // shell's own end, which a nested shell that died of SIGTERM would leave behind.
  for (const bool leader_ends_first : {false, true}) {
    SCOPED_TRACE(leader_ends_first ? "the leader ends first" : "the leader holds on");
    ChildProcess child = shell_group(
        "trap '' TERM; sleep 60 & echo $!; " +
        std::string(leader_ends_first ? "exit 0" : "while :; do sleep 1; done"));
    const pid_t member = read_pid_line(child);
    if (leader_ends_first) {
      ASSERT_TRUE(child.wait().ok());
    }

    GroupEnding ending(child.pid(), {.grace = 3s, .kill_wait = 2s});
    EXPECT_FALSE(ending.poll(Clock::now()));  // nothing before begin()
    const Clock::time_point start = Clock::now();
    ending.begin(start);
    ending.begin(start + 1s);  // only the first call counts
    EXPECT_FALSE(ending.poll(start + 2900ms));
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(has_ended(member));  // no SIGKILL within the grace

    EXPECT_FALSE(ending.poll(start + 3s));  // SIGKILL
    const std::optional<ExitStatus> status = ended_within_ten_seconds(child);
    ASSERT_TRUE(status.has_value());
    if (!leader_ends_first) {
      EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::kSignaled, SIGKILL}));
    }
    ASSERT_TRUE(ends_within_ten_seconds(member));
    // Within the wait after SIGKILL, the ending is over once the last of the group has gone:
    // the shell's own foreground sleep may take a moment longer than the member to go.
    bool over = ending.poll(start + 3100ms);
    for (int i = 0; i < 2000 && !over; ++i) {
      std::this_thread::sleep_for(5ms);
      over = ending.poll(start + 3100ms);
    }
    EXPECT_TRUE(over);
  }
}

TEST(GroupEnding, BeginAsksEveryMemberToEndWithSigterm) {
  // The shell ends by SIGTERM; its background member notes it first, and is stopped in one row:
  // it takes the signal once SIGCONT has continued it. (Should the shell's end leave the group
  // orphaned while the member is still stopped, the kernel sends SIGHUP too, which it ignores.)
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "a stopped member" : "a running member");
    ChildProcess child = shell_group(
        "sh -c 'trap \"\" HUP; trap \"echo got-TERM; exit 0\" TERM; echo $$; " +
        std::string(stopped ? "kill -STOP $$; " : "") + "while :; do sleep 0.1; done' & wait");
    const pid_t member = read_pid_line(child);
    if (stopped) {
      ASSERT_TRUE(reaches_state(member, 'T'));
    }
    GroupEnding ending(child.pid(), {.grace = 3s, .kill_wait = 2s});
    const Clock::time_point start = Clock::now();
    ending.begin(start);
    const std::optional<ExitStatus> status = ended_within_ten_seconds(child);
    if (!status) {
      (void)child.terminate(SIGKILL, /*whole_group=*/true);
      FAIL() << "the group was not asked to end";
    }
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::kSignaled, SIGTERM}));
    EXPECT_EQ(read_line(child), "got-TERM");
    ASSERT_TRUE(ends_within_ten_seconds(member));
    EXPECT_TRUE(ending.poll(start + 10ms));  // the wait ends as soon as the group has gone
  }
}

// A caller that has just sent SIGTERM itself (a signal passed on) begins the ending without a
// second one: a program that caught the first and is in its shutdown, its handler gone, would
// die of it. A stopped member shows that nothing came: neither SIGCONT, which would have
// continued it, nor SIGTERM, which would wait for it. SIGKILL still comes after the grace.
TEST(GroupEnding, BeginAfterTheCallersSigtermSendsNoSecond) {
  ChildProcess child = shell_group("kill -STOP $$; exit 0");
  ASSERT_TRUE(reaches_state(child.pid(), 'T'));
  GroupEnding ending(child.pid(), {.grace = 3s, .kill_wait = 2s});
  const Clock::time_point start = Clock::now();
  ending.begin(start, /*sigterm_sent=*/true);
  EXPECT_EQ(process_state(child.pid()), std::optional<char>('T'));
  EXPECT_FALSE(is_pending(child.pid(), SIGTERM));
  EXPECT_TRUE(ending.begun());

  EXPECT_FALSE(ending.poll(start + 3s));  // SIGKILL
  const std::optional<ExitStatus> status = ended_within_ten_seconds(child);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::kSignaled, SIGKILL}));
}

// After a signal of the caller's own (an interrupt passed on), SIGTERM waits: it comes once its
// delay is over, or as soon as begin() is called (the caller's child has ended). A stopped shell
// shows that nothing came before: SIGCONT would have continued it.
TEST(GroupEnding, AfterASignalSigtermWaitsForItsTimeOrForBegin) {
  for (const bool brought_forward : {false, true}) {
    SCOPED_TRACE(brought_forward ? "begin() brings it forward" : "at its time");
    ChildProcess child = shell_group("kill -STOP $$; exit 0");
    ASSERT_TRUE(reaches_state(child.pid(), 'T'));
    GroupEnding ending(child.pid(), {.grace = 3s, .kill_wait = 2s});
    const Clock::time_point start = Clock::now();
    ending.begin_after_signal(start, 1s);
    EXPECT_TRUE(ending.begun());
    EXPECT_FALSE(ending.poll(start + 900ms));
    EXPECT_EQ(process_state(child.pid()), std::optional<char>('T'));
    EXPECT_FALSE(is_pending(child.pid(), SIGTERM));

    if (brought_forward) {
      ending.begin(start + 950ms);
    } else {
      EXPECT_FALSE(ending.poll(start + 1s));
    }
    const std::optional<ExitStatus> status = ended_within_ten_seconds(child);
    if (!status) {
      (void)child.terminate(SIGKILL, /*whole_group=*/true);
      FAIL() << "no SIGTERM came";
    }
    EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::kSignaled, SIGTERM}));
  }
}

// The grace counts from the signal, not from the SIGTERM that follows it; a begin() after that
// SIGTERM sends nothing more and moves nothing.
TEST(GroupEnding, AfterASignalSigkillComesTheGraceAfterIt) {
  ChildProcess child = shell_group("trap '' TERM; echo ready; while :; do sleep 1; done");
  ASSERT_EQ(read_line(child), "ready");
  GroupEnding ending(child.pid(), {.grace = 3s, .kill_wait = 2s});
  const Clock::time_point start = Clock::now();
  ending.begin_after_signal(start, 1s);
  EXPECT_FALSE(ending.poll(start + 1s));  // SIGTERM, which the shell ignores
  ending.begin(start + 2s);
  EXPECT_FALSE(ending.poll(start + 2900ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(has_ended(child.pid()));

  EXPECT_FALSE(ending.poll(start + 3s));  // SIGKILL
  const std::optional<ExitStatus> status = ended_within_ten_seconds(child);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::kSignaled, SIGKILL}));
}

// Two generations below a shell, read once the calling thread's command was interrupted: the
// descendants are what an interrupted child leaves running and what is then ended with it.
TEST(ProcessDescendants, ListsChildrenAndTheirChildrenAlsoOnceInterrupted) {
  ChildProcess child = shell_group("sh -c 'sleep 60 & echo $!; wait' & wait");
  const pid_t grandchild = read_pid_line(child);
  std::vector<pid_t> found;
  std::vector<pid_t> below_grandchild;
  {
    const InterruptScope scope;
    std::raise(SIGINT);
    ASSERT_TRUE(interrupt_requested());
    found = process_descendants(child.pid());
    below_grandchild = process_descendants(grandchild);
  }
  (void)child.terminate(SIGKILL, /*whole_group=*/true);
  EXPECT_EQ(found.size(), 2U);  // the inner shell and its sleep
  EXPECT_NE(std::find(found.begin(), found.end(), grandchild), found.end());
  EXPECT_EQ(std::find(found.begin(), found.end(), child.pid()), found.end());
  EXPECT_TRUE(below_grandchild.empty());
}

}  // namespace
}  // namespace quarvel
