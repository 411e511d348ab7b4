#include "common/interrupt.h"

#include <cerrno>
#include <cstdint>
#include <ctime>

#include "common/signal_handlers.h"

namespace quarvel {
namespace {

// The innermost scope of this thread, nullptr for none.
thread_local InterruptScope* current_scope = nullptr;
// Whether the run of that scope passed a signal on, and the deadline of what it writes after.
thread_local bool current_passed_on = false;
thread_local std::optional<std::chrono::steady_clock::time_point> current_deadline;

}  // namespace

InterruptScope::InterruptScope() : InterruptScope(nullptr) {}

InterruptScope::InterruptScope(InterruptDecider& decider) : InterruptScope(&decider) {}

InterruptScope::InterruptScope(InterruptDecider* decider)
    : slot_(open_interrupt_slot(/*host_decides=*/decider != nullptr)),
      decider_(decider),
      outer_(current_scope),
      outer_passed_on_(current_passed_on),
      outer_deadline_(current_deadline) {
  current_scope = this;
  current_passed_on = false;
  current_deadline.reset();
}

InterruptScope::~InterruptScope() {
  current_scope = outer_;
  current_passed_on = outer_passed_on_;
  current_deadline = outer_deadline_;
  close_interrupt_slot(slot_);
  // A call that a signal's default action ended has cleaned up by now: the process ends by it.
  if (decider_ != nullptr && ended_by_ != 0) end_by_default_action(ended_by_);
}

int InterruptScope::signal() const noexcept {
  if (decider_ == nullptr) return interrupt_slot_signal(slot_);
  if (ended_by_ != 0) return ended_by_;
  std::uint64_t at_default = 0;
  const std::uint64_t came = take_interrupt_slot_signals(slot_, at_default);
  if (came == 0) return 0;
  for (int signal = 1; signal < 64 && ended_by_ == 0; ++signal) {
    const std::uint64_t bit = std::uint64_t{1} << signal;
    // A signal that came under the default action ends the call: the host has no say.
    if ((came & bit) != 0 && ((at_default & bit) != 0 || decider_->ends_call(signal))) {
      ended_by_ = signal;
    }
  }
  return ended_by_;
}

bool interrupt_requested() noexcept { return current_scope != nullptr && current_scope->interrupted(); }

void note_signal_passed_on() noexcept { current_passed_on = true; }

bool run_ends_on_signal() noexcept {
  return current_passed_on || interrupt_requested() || relay_of_this_thread_received();
}

std::chrono::steady_clock::time_point run_ending_deadline(std::chrono::milliseconds wait) {
  if (!current_deadline) current_deadline = std::chrono::steady_clock::now() + wait;
  return *current_deadline;
}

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
