// Writing to a pipe or FIFO whose reader went away, without dying of it.
//
//   {
//     detail::SigpipeGuard guard;          // SIGPIPE blocked in this thread
//     ::write(fd, data, size);             // -1 with EPIPE instead of the signal
//   }                                      // the SIGPIPE it raised is discarded
#pragma once

#include <csignal>

namespace quarvel::detail {

// While alive, SIGPIPE is blocked in this thread; a SIGPIPE that a write of this thread raised
// meanwhile is taken off the pending set before the old mask comes back, so it is never
// delivered. The write itself reports EPIPE. A SIGPIPE that was pending before is left alone.
class SigpipeGuard {
 public:
  SigpipeGuard() noexcept;
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard();

 private:
  sigset_t pipe_set_;
  sigset_t previous_;
  bool active_ = false;
  bool was_pending_ = false;
};

}  // namespace quarvel::detail
