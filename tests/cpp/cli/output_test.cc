// The line writers every command prints through: what goes to which stream, in which colour.
#include "cli/output.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "common/interrupt.h"
#include "common/style.h"
#include "support/interrupt.h"
#include "support/signal_scope.h"

namespace quarvel {
namespace {

TEST(Output, ErrorsAndWarningsGoToStandardErrorResultsToStandardOutput) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  write_out("Re-priced 3/4 ");
  print_out_line("trials using catalog rates.");
  print_error("could not write out.json: No such file or directory");
  print_warnings(std::vector<std::string>{"⚠️ first warning", "⚠️ second warning"});
  print_warnings({});
  write_err("raw text\n");
  flush_out();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Re-priced 3/4 trials using catalog rates.\n");
  EXPECT_EQ(err, paint_text(kRed, "Error: could not write out.json: No such file or directory") +
                     "\n" + paint_text(kYellow, "⚠️ first warning") + "\n" +
                     paint_text(kYellow, "⚠️ second warning") + "\nraw text\n");
}

extern "C" void host_signal_of_its_own(int) {}

// A signal of the host's own (installed without SA_RESTART, as Python installs them) lands on a
// run that waits for a full pipe to take its output: the write is made again, nothing is lost.
TEST(Output, AWriteThatASignalForSomebodyElseBreaksIsMadeAgain) {
  testing::ScopedHandler host(SIGUSR1, host_signal_of_its_own);
  const std::string text(256 * 1024, 'x');  // more than a pipe holds
  // Standard output into a pipe that is read only once the writer waits and was broken into.
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int saved = ::dup(STDOUT_FILENO);
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  std::atomic<pid_t> writing_thread{0};
  OutputFailures failed;
  std::thread writer([&] {
    const InterruptScope scope;
    writing_thread = ::gettid();
    const OutputMark mark = mark_output();
    write_out(text);
    failed = finish_output(mark);
  });
  while (writing_thread == 0) std::this_thread::yield();
  testing::wait_until_asleep(writing_thread);
  for (int i = 0; i < 3; ++i) {
    ::syscall(SYS_tgkill, ::getpid(), writing_thread.load(), SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::string got;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(ends[0], buffer, sizeof buffer)) > 0) {
      got.append(buffer, static_cast<std::size_t>(n));
    }
  });
  writer.join();
  ::dup2(saved, STDOUT_FILENO);  // the pipe's last writing end: the reader sees its end
  ::close(saved);
  reader.join();
  ::close(ends[0]);
  EXPECT_FALSE(failed.any()) << failed.out_error;
  EXPECT_EQ(got.size(), text.size());
}

// Two runs of one process on two threads: the one that is interrupted drops what it still had
// to write, and nothing of the other's, which neither fails nor loses a line.
TEST(Output, OneRunsInterruptNeitherFailsNorCutsAnotherRunsOutput) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  std::latch interrupted(1), other_wrote(1), interrupted_wrote(1);
  OutputFailures other_failed;
  std::thread interrupted_run([&] {
    const InterruptScope scope;
    std::raise(SIGINT);  // before the other run began: it is not interrupted
    interrupted.count_down();
    other_wrote.wait();
    write_out("cut short\n");
    print_error("the interrupted run's account of its failure");  // the interrupt's doing
    print_interrupted();
    interrupted_wrote.count_down();
  });
  std::thread other_run([&] {
    interrupted.wait();
    const InterruptScope scope;
    const OutputMark mark = mark_output();
    print_out_line("the other run's line");
    other_wrote.count_down();
    interrupted_wrote.wait();
    other_failed = finish_output(mark);
  });
  interrupted_run.join();
  other_run.join();
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(err, "Interrupted.\n");
  EXPECT_FALSE(other_failed.any()) << other_failed.out_error;
  EXPECT_EQ(out, "the other run's line\n");
}

}  // namespace
}  // namespace quarvel
