#include "common/descriptor_write.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>

#include "common/interrupt.h"

namespace quarvel {
namespace {

using Clock = std::chrono::steady_clock;

// How long one wait for room lasts before it looks at the interrupt again: a signal that lands
// between that look and the poll is taken at the next look at the latest.
constexpr int kLookMs = 250;

// At most this many pieces go into one write after a signal.
constexpr std::size_t kPiecesAfterSignal = 16;

// Waits until `fd` has room for more, or its reader went away (the write then says how), or the
// calling thread's run ends on a signal (the caller looks); false with errno when poll fails.
bool wait_for_room(int fd) noexcept {
  pollfd polled{.fd = fd, .events = POLLOUT, .revents = 0};
  while (!run_ends_on_signal()) {
    const int ready = ::poll(&polled, 1, kLookMs);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return true;
}

// The milliseconds from `now` to `deadline`, rounded up; 0 once it has passed.
int ms_until(Clock::time_point deadline, Clock::time_point now) {
  if (now >= deadline) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
  return static_cast<int>(std::min<decltype(left)>(left, INT_MAX));
}

// write_some for a run ending on a signal: at most PIPE_BUF bytes, written once poll found room
// for them, and no wait past the run's ending deadline.
ssize_t write_before_deadline(int fd, std::span<const iovec> pieces) noexcept {
  std::array<iovec, kPiecesAfterSignal> batch;
  std::size_t count = 0;
  std::size_t room = PIPE_BUF;
  for (const iovec& piece : pieces) {
    if (count == batch.size() || room == 0) break;
    const std::size_t taken = std::min(piece.iov_len, room);
    batch[count++] = {.iov_base = piece.iov_base, .iov_len = taken};
    room -= taken;
  }
  const Clock::time_point deadline = run_ending_deadline(kWaitAfterSignal);
  for (;;) {
    const Clock::time_point now = Clock::now();
    pollfd polled{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&polled, 1, ms_until(deadline, now));
    if (ready < 0 && errno != EINTR) return -1;
    if (ready > 0) {
      const ssize_t n = ::writev(fd, batch.data(), static_cast<int>(count));
      if (n >= 0) return n;
      if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
    // The last look, made without waiting, found no room: what is left is not written.
    if (now >= deadline) {
      errno = kGaveUpAfterSignal;
      return -1;
    }
  }
}

}  // namespace

ssize_t write_some(int fd, std::span<const iovec> pieces, AfterInterrupt after) noexcept {
  const int count = static_cast<int>(std::min<std::size_t>(pieces.size(), IOV_MAX));
  for (;;) {
    if (after == AfterInterrupt::kGiveUp && interrupt_requested()) {
      errno = EINTR;
      return -1;
    }
    if (run_ends_on_signal()) return write_before_deadline(fd, pieces);
    const ssize_t n = ::writev(fd, pieces.data(), count);
    if (n >= 0) return n;
    // A signal: the look above tells whose it was.
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // A descriptor left non-blocking: wait for room as a blocking write would.
    if (!wait_for_room(fd)) return -1;
  }
}

}  // namespace quarvel
