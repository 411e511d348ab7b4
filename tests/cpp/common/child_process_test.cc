#include "common/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

// GCC 12 warns about members left out of designated initializers, which is how these tests
// build options on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace quarvel {
namespace {

ChildOptions shell(std::string script) {
  ChildOptions options;
  options.argv = {"/bin/sh", "-c", std::move(script)};
  return options;
}

ChildOutput run_ok(const ChildOptions& options, std::string_view input = {}) {
  Result<ChildOutput> out = run_child(options, input);
  EXPECT_TRUE(out.ok()) << out.error().message;
  return out.ok() ? std::move(out).value() : ChildOutput{};
}

// The descriptor numbers open in the shell, one a line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(ChildProcess, ExitCodesAndSignalsAreTold) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  const Case cases[] = {
      {"exit 0", {ExitStatus::Kind::kExited, 0}},
      {"exit 3", {ExitStatus::Kind::kExited, 3}},
      {"exit 255", {ExitStatus::Kind::kExited, 255}},
      {"kill -KILL $$", {ExitStatus::Kind::kSignaled, SIGKILL}},
      {"kill -TERM $$", {ExitStatus::Kind::kSignaled, SIGTERM}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildOutput out = run_ok(shell(c.script));
    EXPECT_EQ(out.status, c.expected);
    EXPECT_EQ(succeeded(out.status), c.expected.kind == ExitStatus::Kind::kExited && c.expected.value == 0);
  }
}

TEST(ChildProcess, BothPipesDrainTogetherWithLargeInput) {
  // The child echoes 4 MiB back on standard output while writing 4 MiB to standard error: with
  // either pipe read only after the other ended, or the input written before reading, all three
  // would block on full pipe buffers.
  std::string input(4 << 20, '\0');
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>((i * 7 + i / 4093) & 0xFF);
  ChildOutput out = run_ok(
      {.argv = {"/bin/sh", "-c", "head -c 4194304 /dev/zero >&2 & cat; wait"},
       .stdin_mode = StdioMode::kPipe},
      input);
  EXPECT_TRUE(succeeded(out.status));
  EXPECT_EQ(out.stdout_bytes.size(), input.size());
  EXPECT_TRUE(out.stdout_bytes == input);
  EXPECT_EQ(out.stderr_bytes, std::string(4 << 20, '\0'));
}

TEST(ChildProcess, StandardInputIsTheNullDeviceOrAnEndedPipe) {
  // No pipe: the null device, never the parent's own input.
  ChildOutput null_input = run_ok(shell("cat; readlink /proc/self/fd/0 >&2"));
  EXPECT_EQ(null_input.stdout_bytes, "");
  EXPECT_EQ(null_input.stderr_bytes, "/dev/null\n");
  // A pipe with no input: closed at once, so the child reads an empty input.
  ChildOutput empty_pipe = run_ok({.argv = {"wc", "-c"}, .stdin_mode = StdioMode::kPipe}, "");
  EXPECT_EQ(empty_pipe.stdout_bytes, "0\n");
}

TEST(ChildProcess, AChildThatStopsReadingDoesNotHurtTheHost) {
  // SIGPIPE keeps its default (fatal) action in this test process, as in a plain C++ host: a
  // write to the closed pipe must come back as EPIPE, never as the signal.
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  ASSERT_EQ(current.sa_handler, SIG_DFL);
  const std::string input(8 << 20, 'x');
  ChildOutput out = run_ok({.argv = {"/bin/sh", "-c", "head -c 10 >/dev/null; echo read; exit 4"},
                            .stdin_mode = StdioMode::kPipe},
                           input);
  EXPECT_EQ(out.status, (ExitStatus{ExitStatus::Kind::kExited, 4}));
  EXPECT_EQ(out.stdout_bytes, "read\n");
  // No SIGPIPE is left pending for this thread either.
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(ChildProcess, EnvironmentWorkingDirectoryAndProgramLookup) {
  testing::ScopedEnv inherited("QUARVEL_TEST_INHERITED", "from-parent");
  testing::ScopedEnv replaced("QUARVEL_TEST_REPLACED", "old");
  testing::TempDir dir;
  ChildOptions options = shell(
      "pwd; echo \"$QUARVEL_TEST_INHERITED|$QUARVEL_TEST_REPLACED|$QUARVEL_TEST_ADDED\"");
  options.working_directory = dir.path().string();
  options.env = {{"QUARVEL_TEST_REPLACED", "first"},
                 {"QUARVEL_TEST_ADDED", "a b=c"},
                 {"QUARVEL_TEST_REPLACED", "new"}};
  ChildOutput out = run_ok(options);
  EXPECT_EQ(out.stdout_bytes, dir.path().string() + "\nfrom-parent|new|a b=c\n");
  // The parent's own environment is unchanged.
  EXPECT_STREQ(std::getenv("QUARVEL_TEST_REPLACED"), "old");
  EXPECT_EQ(std::getenv("QUARVEL_TEST_ADDED"), nullptr);
  // An argument with spaces and quotes stays one argument; a bare name is found on PATH.
  ChildOutput args = run_ok({.argv = {"printf", "[%s]", "a b", "\"c\"", ""}});
  EXPECT_EQ(args.stdout_bytes, "[a b][\"c\"][]");
}

TEST(ChildProcess, StartFailuresCarryTheSystemText) {
  struct Case {
    ChildOptions options;
    const char* message;
  };
  const Case cases[] = {
      {{.argv = {"quarvel-no-such-program-here"}}, "No such file or directory"},
      {{.argv = {"/bin/sh", "-c", "true"}, .working_directory = "/nonexistent/quarvel"},
       "No such file or directory"},
      {{.argv = {"/tmp"}}, "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.argv[0]);
    Result<ChildProcess> child = ChildProcess::spawn(c.options);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().message, c.message);
  }
}

TEST(ChildProcess, NoDescriptorOfTheHostLeaks) {
  // A descriptor opened without close-on-exec, as a careless host library would.
  const int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  ChildOutput out = run_ok(shell("ls /proc/$$/fd"));
  ::close(leaky);
  EXPECT_EQ(lines_of(out.stdout_bytes), (std::vector<std::string>{"0", "1", "2"}));
}

TEST(ChildProcess, ConcurrentSpawnsFromThreadsKeepTheirPipesApart) {
  // Each thread feeds `cat` through a pipe. Should a write end of one thread's pipe reach another
  // thread's child, the first `cat` would never see the end of its input and the test would hang.
  constexpr int kThreads = 6;
  constexpr int kRounds = 40;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &failures] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string input = "thread " + std::to_string(t) + " round " + std::to_string(round);
        Result<ChildOutput> out = run_child({.argv = {"cat"}, .stdin_mode = StdioMode::kPipe}, input);
        if (!out.ok() || out->stdout_bytes != input || !succeeded(out->status)) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST(ChildProcess, SignalStateOfTheHostIsNotInherited) {
  // A Python host ignores SIGPIPE and SIGXFSZ; some hosts block signals in their threads.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  struct sigaction old_xfsz {};
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGXFSZ, &ignore, &old_xfsz);
  sigset_t block;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigaddset(&block, SIGTERM);
  sigset_t old_mask;
  pthread_sigmask(SIG_BLOCK, &block, &old_mask);

  // The child itself reports (no shell in between, which would set its own mask).
  ChildOutput out = run_ok({.argv = {"grep", "-E", "^Sig(Blk|Ign):", "/proc/self/status"}});

  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGXFSZ, &old_xfsz, nullptr);
  const std::vector<std::string> lines = lines_of(out.stdout_bytes);
  ASSERT_EQ(lines.size(), 2u) << out.stdout_bytes;
  EXPECT_EQ(lines[0], "SigBlk:\t0000000000000000");
  const std::uint64_t ignored = std::stoull(lines[1].substr(lines[1].find('\t') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGPIPE - 1)), 0u) << lines[1];
  EXPECT_EQ(ignored & (std::uint64_t{1} << (SIGXFSZ - 1)), 0u) << lines[1];
}

TEST(ChildProcess, TryWaitPollsAndWaitBlocks) {
  Result<ChildProcess> child =
      ChildProcess::spawn({.argv = {"/bin/sh", "-c", "read line; exit 7"}, .stdin_mode = StdioMode::kPipe});
  ASSERT_TRUE(child.ok()) << child.error().message;
  Result<std::optional<ExitStatus>> running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());
  child->close_stdin();
  Result<ExitStatus> status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::kExited, 7}));
  // Once reaped, the status stays and nothing is signalled any more.
  Result<std::optional<ExitStatus>> again = child->try_wait();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(**again, *status);
  EXPECT_TRUE(child->terminate().ok());
}

TEST(ChildProcess, TryWaitOrStopTellsEachStopOnceThenTheEnd) {
  Result<ChildProcess> child = ChildProcess::spawn(
      {.argv = {"/bin/sh", "-c", "kill -STOP $$; exit 7"}, .stdout_mode = StdioMode::kNull});
  ASSERT_TRUE(child.ok()) << child.error().message;
  ChildPoll stop;
  for (int i = 0; i < 2000 && !stop.stopped_by; ++i) {
    Result<ChildPoll> polled = child->try_wait_or_stop();
    ASSERT_TRUE(polled.ok());
    ASSERT_FALSE(polled->ended);
    stop = *polled;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(stop.stopped_by, SIGSTOP);
  Result<ChildPoll> again = child->try_wait_or_stop();
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again->stopped_by || again->ended);  // told once
  // try_wait never tells a stop: a stopped child still runs.
  Result<std::optional<ExitStatus>> running = child->try_wait();
  ASSERT_TRUE(running.ok());
  EXPECT_FALSE(running->has_value());

  ASSERT_TRUE(child->terminate(SIGCONT).ok());
  ASSERT_TRUE(child->wait().ok());
  Result<ChildPoll> ended = child->try_wait_or_stop();
  ASSERT_TRUE(ended.ok());
  EXPECT_EQ(ended->ended, (ExitStatus{ExitStatus::Kind::kExited, 7}));
  EXPECT_FALSE(ended->stopped_by);
}

// A child of this test that exits with `exit_code` at once, or without one waits until it is
// killed.
pid_t fork_child(std::optional<int> exit_code) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (exit_code) ::_exit(*exit_code);
    for (;;) ::pause();
  }
  return pid;
}

TEST(WaitForChild, ReapsTheChildOrSaysWhyNot) {
  using std::chrono::milliseconds;
  int status = 0;
  {
    SCOPED_TRACE("a child that ends within the limit");
    const pid_t pid = fork_child(7);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for_child(pid, status, milliseconds(10000)), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
    errno = 0;
    EXPECT_EQ(wait_for_child(pid, status, milliseconds(10)), -1);  // reaped already
    EXPECT_EQ(errno, ECHILD);
  }
  {
    SCOPED_TRACE("a child that runs past the limit");
    const pid_t pid = fork_child(std::nullopt);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(wait_for_child(pid, status, milliseconds(20)), 0);
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    EXPECT_EQ(wait_for_child(pid, status), pid);  // no limit: until it has ended
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
}

TEST(ChildProcess, TerminatingTheGroupReachesWhatTheChildStarted) {
  // The shell leads its own group and starts a grandchild that holds the output pipe open.
  Result<ChildProcess> child = ChildProcess::spawn(
      {.argv = {"/bin/sh", "-c", "sleep 60 & echo started; wait"},
       .stderr_mode = StdioMode::kInherit,
       .new_process_group = true});
  ASSERT_TRUE(child.ok()) << child.error().message;
  EXPECT_EQ(::getpgid(child->pid()), child->pid());
  EXPECT_NE(::getpgid(child->pid()), ::getpgrp());
  char first[8] = {};
  ASSERT_EQ(::read(child->stdout_fd(), first, 8), 8);  // "started\n": the grandchild is running

  ASSERT_TRUE(child->terminate(SIGTERM, /*whole_group=*/true).ok());
  Result<ExitStatus> status = child->wait();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, (ExitStatus{ExitStatus::Kind::kSignaled, SIGTERM}));
  // The grandchild died too, so the pipe ends. (Left alive it would hold it for a minute.)
  pollfd end{child->stdout_fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&end, 1, 20000), 1);
  char byte;
  EXPECT_EQ(::read(child->stdout_fd(), &byte, 1), 0);
}

TEST(ChildProcess, TheHandleWaitsForItsChildAndMovesOwnership) {
  pid_t pid = -1;
  {
    Result<ChildProcess> child = ChildProcess::spawn({.argv = {"true"}});
    ASSERT_TRUE(child.ok());
    ChildProcess moved = std::move(child).value();
    pid = moved.pid();
    ChildProcess target = ChildProcess::spawn({.argv = {"true"}}).value();
    target = std::move(moved);  // waits for the child `target` held before
    EXPECT_EQ(target.pid(), pid);
  }
  // Reaped by the destructor: no zombie is left to wait for.
  int raw = 0;
  EXPECT_EQ(::waitpid(pid, &raw, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

}  // namespace
}  // namespace quarvel
