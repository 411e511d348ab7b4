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
#include "support/pipe.h"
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

// One standard stream of the process sent into a pipe, read on a thread of its own once reading
// starts; finish() puts the stream back and gives what was read.
class PipedStream {
 public:
  // `write_flags` for the pipe's writing end, O_NONBLOCK as a parent may leave it.
  explicit PipedStream(int stream, int write_flags = 0) : stream_(stream) {
    if (pipe_.write_end() < 0) return;
    ::fcntl(pipe_.write_end(), F_SETFL, write_flags);
    saved_ = ::dup(stream);
    ::dup2(pipe_.write_end(), stream);
    pipe_.close_write_end();
  }
  PipedStream(const PipedStream&) = delete;
  PipedStream& operator=(const PipedStream&) = delete;
  ~PipedStream() { (void)finish(); }

  // Reads to the end, `chunk` bytes at a time, `pause` apart.
  void start_reading(std::size_t chunk = 65536,
                     std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    reader_ = std::thread([this, chunk, pause] { got_ = pipe_.read_to_end(chunk, pause); });
  }

  std::string finish() {
    if (saved_ >= 0) {
      ::dup2(saved_, stream_);  // the pipe's last writing end: the reader sees its end
      ::close(saved_);
      saved_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    return std::move(got_);
  }

 private:
  int stream_;
  testing::Pipe pipe_;
  int saved_ = -1;
  std::thread reader_;
  std::string got_;
};

// A signal of the host's own (installed without SA_RESTART, as Python installs them) lands on a
// run that waits for a full pipe to take its output: the write is made again, nothing is lost.
TEST(Output, AWriteThatASignalForSomebodyElseBreaksIsMadeAgain) {
  testing::ScopedHandler host(SIGUSR1, host_signal_of_its_own);
  const std::string text(256 * 1024, 'x');  // more than a pipe holds
  // Standard output into a pipe that is read only once the writer waits and was broken into.
  PipedStream out(STDOUT_FILENO);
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
  out.start_reading();
  writer.join();
  const std::string got = out.finish();
  EXPECT_FALSE(failed.any()) << failed.out_error;
  EXPECT_EQ(got.size(), text.size());
}

// Standard output and standard error left non-blocking by another process (the flag belongs to
// the open file, which the parent shares), with a reader slower than the writer: everything
// arrives in order, and no write fails.
TEST(Output, AStreamLeftNonBlockingIsWrittenWholeForASlowReader) {
  const std::string text = testing::numbered_text(512 * 1024);
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    SCOPED_TRACE(stream == STDOUT_FILENO ? "standard output" : "standard error");
    PipedStream piped(stream, O_NONBLOCK);
    piped.start_reading(4096, std::chrono::milliseconds(1));
    OutputFailures failed;
    {
      const InterruptScope scope;
      const OutputMark mark = mark_output();
      if (stream == STDOUT_FILENO) {
        write_out(text);
      } else {
        write_err(text);
      }
      failed = finish_output(mark);
    }
    const std::string got = piped.finish();
    EXPECT_FALSE(failed.any()) << failed.out_error;
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text);  // every byte in its place
  }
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
