/*
 * Blocks SIGPIPE in the calling thread while the guard lives; the destructor discards a SIGPIPE
 * raised meanwhile, but not one already pending at construction, then restores the previous mask.
 */
#include "common/internal/sigpipe_guard.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>

namespace quarvel::detail {

SigpipeGuard::SigpipeGuard() noexcept {
  sigemptyset(&pipe_set_);
  sigaddset(&pipe_set_, SIGPIPE);
  active_ = pthread_sigmask(SIG_BLOCK, &pipe_set_, &previous_) == 0;
  sigset_t pending;
  sigemptyset(&pending);
  was_pending_ = active_ && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

SigpipeGuard::~SigpipeGuard() {
  if (!active_) return;
  if (!was_pending_) {
    sigset_t pending;
    sigemptyset(&pending);
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
      const timespec no_wait{0, 0};
      // The zero timeout takes the pending signal without waiting.
      while (sigtimedwait(&pipe_set_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
  }
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quarvel::detail
