// Writes to a descriptor shared with other processes: one left non-blocking is waited for as a
// blocking one is, and once the run ends on a signal nothing waits long for a reader that
// stopped reading.
#include "common/descriptor_write.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "common/file_io.h"
#include "common/interrupt.h"
#include "common/signal_handlers.h"
#include "support/interrupt.h"
#include "support/pipe.h"
#include "support/signal_scope.h"

namespace quarvel {
namespace {

extern "C" void host_sigint_handler(int) {}

using testing::numbered_text;
using testing::Pipe;

struct Written {
  std::size_t bytes = 0;
  int error = 0;  // errno of the write that failed, 0 when all was written
};

// Writes `text` with write_some until all is written or a write fails.
Written write_text(int fd, std::string_view text,
                   AfterInterrupt after = AfterInterrupt::kGiveUp) {
  Written written;
  while (written.bytes < text.size()) {
    const iovec piece{.iov_base = const_cast<char*>(text.data() + written.bytes),
                      .iov_len = text.size() - written.bytes};
    const ssize_t n = write_some(fd, {&piece, 1}, after);
    if (n <= 0) {
      written.error = n < 0 ? errno : EIO;
      break;
    }
    written.bytes += static_cast<std::size_t>(n);
  }
  return written;
}

TEST(DescriptorWrite, ANonBlockingPipeIsWaitedForAsABlockingOneIs) {
  Pipe pipe;
  pipe.leave_non_blocking();
  const std::string text = numbered_text(512 * 1024);  // many times what the pipe holds
  std::future<std::string> got = std::async(std::launch::async, [&] { return pipe.read_slowly(); });
  Written written;
  {
    const InterruptScope scope;
    written = write_text(pipe.write_end(), text);
  }
  pipe.close_write_end();
  EXPECT_EQ(written.error, 0) << os_error_text(written.error);
  const std::string read = got.get();
  EXPECT_EQ(read.size(), text.size());
  EXPECT_TRUE(read == text);  // every byte in its place
}

TEST(DescriptorWrite, TheWaitForRoomEndsWithTheInterrupt) {
  const testing::ScopedHandler host(SIGINT, host_sigint_handler);
  Pipe pipe;
  pipe.fill();
  pipe.leave_non_blocking();
  const std::string text = "more\n";
  const std::optional<Written> written = testing::interrupt_while_waiting<Written>(
      [&] { return write_text(pipe.write_end(), text); }, [&] { (void)pipe.drain(); });
  ASSERT_TRUE(written.has_value()) << "still waiting 20 s after the interrupt";
  EXPECT_EQ(written->bytes, 0u);
  EXPECT_EQ(written->error, EINTR);
}

// A relay of the thread (`watch` following its command) takes a signal while a write waits for
// room in a pipe left non-blocking: the run now ends on that signal, and the wait gives way to
// the short one of such a run, which gives up.
TEST(DescriptorWrite, TheWaitForRoomEndsWhenARelayOfTheThreadTakesASignal) {
  const testing::ScopedHandler host(SIGTERM, host_sigint_handler);
  Pipe pipe;
  pipe.fill();
  pipe.leave_non_blocking();
  const std::optional<Written> written = testing::interrupt_while_waiting<Written>(
      [&] {
        const int signals[] = {SIGTERM};
        const int relay = open_relay_slot(signals);
        const Written got = write_text(pipe.write_end(), "more\n");
        close_relay_slot(relay);
        return got;
      },
      [&] { (void)pipe.drain(); }, SIGTERM);
  ASSERT_TRUE(written.has_value()) << "still waiting 20 s after the signal";
  EXPECT_EQ(written->bytes, 0u);
  EXPECT_EQ(written->error, kGaveUpAfterSignal) << os_error_text(written->error);
}

// A run that ends on a signal writes into a pipe that nobody reads any more: the pipe takes what
// it has room for, and the rest is given up rather than waited for, whether the descriptor is
// blocking or not, for the run's "Interrupted." line and for the report of a run that passed its
// signal on alike.
TEST(DescriptorWrite, ARunEndingOnASignalWritesWhatThePipeTakesThenGivesUp) {
  const testing::ScopedHandler host(SIGINT, host_sigint_handler);
  struct Case {
    const char* name;
    bool non_blocking;
    AfterInterrupt after;
    // Ends the run on a signal; gives the relay slot to close once the run is over, -1 for none.
    std::function<int()> end_on_signal;
  };
  const auto interrupted = [] {
    std::raise(SIGINT);
    return -1;
  };
  const auto passed_on = [] {
    note_signal_passed_on();
    return -1;
  };
  // A relay of the thread (`watch` following its command) takes the signal, and the run writes
  // before the relay is gone.
  const auto relayed = [] {
    const int signals[] = {SIGTERM};
    const int slot = open_relay_slot(signals);
    std::raise(SIGTERM);
    return slot;
  };
  const Case cases[] = {
      {"interrupted", false, AfterInterrupt::kWrite, interrupted},
      {"interrupted, non-blocking", true, AfterInterrupt::kWrite, interrupted},
      {"signal passed on", false, AfterInterrupt::kGiveUp, passed_on},
      {"signal passed on, non-blocking", true, AfterInterrupt::kGiveUp, passed_on},
      {"signal taken by a relay", false, AfterInterrupt::kGiveUp, relayed},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    Pipe pipe;
    if (row.non_blocking) pipe.leave_non_blocking();
    const std::string text = numbered_text(pipe.capacity() + 10000);
    std::future<Written> done = std::async(std::launch::async, [&] {
      const InterruptScope scope;
      const int relay = row.end_on_signal();
      Written first = write_text(pipe.write_end(), text, row.after);
      // The run's deadline has passed: a later write gives up at once.
      const Written later = write_text(pipe.write_end(), "later\n", row.after);
      if (later.error != kGaveUpAfterSignal) first.error = later.error;
      close_relay_slot(relay);
      return first;
    });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "still writing 20 s after the signal";
      while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
        (void)pipe.drain();
      }
      continue;
    }
    const Written written = done.get();
    EXPECT_EQ(written.bytes, pipe.capacity());
    EXPECT_EQ(written.error, kGaveUpAfterSignal) << os_error_text(written.error);
    EXPECT_TRUE(pipe.drain() == text.substr(0, pipe.capacity()));
  }
  EXPECT_EQ(os_error_text(kGaveUpAfterSignal), "not read within 1 s of the signal");
}

}  // namespace
}  // namespace quarvel
