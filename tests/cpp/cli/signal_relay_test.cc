// The signal relay: signals this process receives reach a child's process group, arrive later
// when no group is known yet, and the host's own handlers come back when the relays end.
#include "cli/signal_relay.h"

#include <gtest/gtest.h>

#include <csignal>
#include <optional>

#include "common/child_process.h"
#include "support/signal_scope.h"

namespace quarvel {
namespace {

using testing::ended_within_ten_seconds;
using testing::reaches_state;
using testing::shell_group;

extern "C" void host_handler(int) {}

using testing::Handler;
using testing::ScopedHandler;

Handler current_handler(int signal) {
  struct sigaction now{};
  sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(SignalRelay, PassesEachRelayedSignalToTheFollowedGroup) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal);
    ScopedHandler host(signal, host_handler);
    SignalRelay relay;
    // One process: a signal that comes while a shell is starting its child may miss that child,
    // which would outlive the shell's wait.
    ChildProcess child = shell_group("exec sleep 60", StdioMode::kNull);
    relay.follow_group(child.pid());
    ASSERT_EQ(raise(signal), 0);
    Result<ExitStatus> status = child.wait();
    ASSERT_TRUE(status.ok());
    EXPECT_EQ(*status, (ExitStatus{.kind = ExitStatus::Kind::kSignaled, .value = signal}));
    EXPECT_EQ(relay.received(), signal);
    EXPECT_EQ(relay.take_unsent(), std::nullopt);
  }
}

TEST(SignalRelay, ReachesAGroupWhoseMembersAreStopped) {
  ScopedHandler host(SIGTERM, host_handler);
  SignalRelay relay;
  ChildProcess child = shell_group("kill -STOP $$; sleep 60", StdioMode::kNull);
  relay.follow_group(child.pid());
  ASSERT_TRUE(reaches_state(child.pid(), 'T'));
  ASSERT_EQ(raise(SIGTERM), 0);
  const std::optional<ExitStatus> status = ended_within_ten_seconds(child);
  if (!status) (void)child.terminate(SIGKILL, /*whole_group=*/true);
  EXPECT_EQ(status, (ExitStatus{.kind = ExitStatus::Kind::kSignaled, .value = SIGTERM}));
}

TEST(SignalRelay, KeepsASignalThatCameBeforeTheGroupForTheCallerToSend) {
  ScopedHandler host(SIGTERM, host_handler);
  SignalRelay relay;
  EXPECT_EQ(relay.received(), std::nullopt);
  ASSERT_EQ(raise(SIGTERM), 0);
  EXPECT_EQ(relay.take_unsent(), SIGTERM);
  EXPECT_EQ(relay.take_unsent(), std::nullopt);  // taken once
  EXPECT_EQ(relay.received(), SIGTERM);
}

TEST(SignalRelay, TheLastRelayToEndPutsTheHostHandlersBack) {
  ScopedHandler interrupt(SIGINT, host_handler);
  ScopedHandler terminate(SIGTERM, host_handler);
  {
    std::optional<SignalRelay> first(std::in_place);
    EXPECT_NE(current_handler(SIGINT), host_handler);
    {
      SignalRelay second;
      ASSERT_EQ(raise(SIGINT), 0);
      EXPECT_EQ(second.received(), SIGINT);  // every relay hears every signal
      EXPECT_EQ(first->received(), SIGINT);
      first.reset();
      EXPECT_NE(current_handler(SIGINT), host_handler);  // the second still relays
    }
    EXPECT_EQ(current_handler(SIGINT), host_handler);
    EXPECT_EQ(current_handler(SIGTERM), host_handler);
  }
}

TEST(SignalRelay, ASignalIgnoredByTheHostStaysIgnored) {
  ScopedHandler ignored(SIGHUP, SIG_IGN);
  SignalRelay relay;
  ChildProcess child = shell_group("sleep 60; :", StdioMode::kNull);
  relay.follow_group(child.pid());
  EXPECT_EQ(current_handler(SIGHUP), SIG_IGN);
  ASSERT_EQ(raise(SIGHUP), 0);
  EXPECT_EQ(relay.received(), std::nullopt);
  Result<std::optional<ExitStatus>> running = child.try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  ASSERT_TRUE(child.terminate(SIGKILL, /*whole_group=*/true).ok());
}

}  // namespace
}  // namespace quarvel
