#include "common/interrupt.h"

#include <cerrno>
#include <ctime>

#include "common/signal_handlers.h"

namespace quarvel {
namespace {

// The slot of the innermost scope of this thread, -1 for none.
thread_local int current_slot = -1;

}  // namespace

InterruptScope::InterruptScope() : slot_(open_interrupt_slot()), outer_slot_(current_slot) {
  current_slot = slot_;
}

InterruptScope::~InterruptScope() {
  current_slot = outer_slot_;
  close_interrupt_slot(slot_);
}

int InterruptScope::signal() const noexcept { return interrupt_slot_signal(slot_); }

bool interrupt_requested() noexcept { return interrupt_slot_signal(current_slot) != 0; }

void hand_interrupt_to_host(int signal) { hand_signal_to_host(signal); }

bool sleep_unless_interrupted(std::chrono::nanoseconds duration) {
  if (duration < std::chrono::nanoseconds::zero()) duration = std::chrono::nanoseconds::zero();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  timespec left{.tv_sec = static_cast<std::time_t>(seconds.count()),
                .tv_nsec = static_cast<long>((duration - seconds).count())};
  while (!interrupt_requested()) {
    if (::nanosleep(&left, &left) == 0) return true;
    if (errno != EINTR) return true;
  }
  return false;
}

}  // namespace quarvel
