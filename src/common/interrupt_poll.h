// Work that runs long without waiting on anything (the parse of a large text) looks now and then
// whether the command of its thread was interrupted (common/interrupt.h), and gives up:
//
//   InterruptPoll poll;
//   for (std::string_view record : records) {
//     if (poll.interrupted()) return interrupted_error();   // "Interrupted system call"
//     ...
//   }
//
// A look is a read of the thread's scope; taking one every so many steps keeps it out of the
// cost of small steps. A thread without a scope (a helper thread of a parallel load) is never
// interrupted: its share of the work is bounded, and the thread that waits for it stops.
#pragma once

#include <cstdint>

#include "common/interrupt.h"
#include "common/result.h"

namespace quarvel {

class InterruptPoll {
 public:
  // Looks at every `every`-th call (1: at every call).
  explicit InterruptPoll(std::uint32_t every = 1024) noexcept : every_(every), left_(every) {}

  // Whether the calling thread's scope was interrupted, as seen at this call or the last look.
  bool interrupted() noexcept {
    if (--left_ != 0) return seen_;
    left_ = every_;
    seen_ = seen_ || interrupt_requested();
    return seen_;
  }

 private:
  std::uint32_t every_;
  std::uint32_t left_;
  bool seen_ = false;
};

// What work that gave up on an interrupt fails with: EINTR's text, as the blocking calls give.
Error interrupted_error();

}  // namespace quarvel
