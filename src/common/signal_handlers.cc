#include "common/signal_handlers.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace quarvel {
namespace {

constexpr std::size_t kRelaySlots = 64;
constexpr std::size_t kInterruptSlots = 64;
constexpr int kSignalLimit = 64;  // the signals a slot may name: 1 to 63

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free &&
                  std::atomic<std::uint64_t>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

struct RelaySlot {
  std::atomic<bool> in_use{false};
  std::atomic<std::uint64_t> signals{0};  // the signals it passes on, bit n for signal n
  std::atomic<pid_t> group{0};            // the followed process group, 0 for none
  std::atomic<int> unsent{0};             // a signal that found no group, 0 for none
  std::atomic<int> received{0};           // the last signal seen, 0 for none
  pid_t thread = 0;                       // the thread that opened it; under the mutex
};

struct InterruptSlot {
  std::atomic<bool> in_use{false};
  std::atomic<pid_t> thread{0};  // the kernel's id of the scope's thread
  std::atomic<bool> interrupted{false};
  std::atomic<int> pauses{0};    // relays of its thread alive
};

struct SignalState {
  int users = 0;
  bool installed = false;
  struct sigaction previous{};
};

// The one table of the process. It is constant-initialised (no start-up code) and touched by
// the handler only through lock-free atomics and the `previous` actions, which change only while
// the handler is not installed; everything else changes under `mutex`, outside any handler.
struct HandlerTable {
  std::mutex mutex;
  std::array<SignalState, kSignalLimit> signals{};
  std::array<RelaySlot, kRelaySlots> relays;
  std::array<InterruptSlot, kInterruptSlots> interrupts;
};

constinit HandlerTable table;

std::uint64_t signal_bit(int signal) {
  return signal > 0 && signal < kSignalLimit ? std::uint64_t{1} << signal : 0;
}

// The SIGINT that the handler sends on to a scope's thread: queued, from this process, carrying
// the table's address. The host's raise() or pthread_kill() carry no such value.
bool is_sent_on(int signal, const siginfo_t* info) {
  return signal == SIGINT && info != nullptr && info->si_code == SI_QUEUE &&
         info->si_pid == ::getpid() && info->si_value.sival_ptr == &table;
}

void send_on(pid_t thread) {
  siginfo_t info{};
  info.si_signo = SIGINT;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_ptr = &table;
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), thread, SIGINT, &info);
}

// Passes `signal` on to every followed group; whether some relay took it.
bool relay_to_groups(int signal) {
  bool taken = false;
  for (RelaySlot& slot : table.relays) {
    if (!slot.in_use.load() || (slot.signals.load() & signal_bit(signal)) == 0) continue;
    taken = true;
    slot.received.store(signal);
    const pid_t group = slot.group.load();
    if (group > 0) {
      // A member stopped (by reading the terminal from the background, say) takes the signal
      // only once it runs again.
      ::kill(-group, signal);
      ::kill(-group, SIGCONT);
    } else {
      slot.unsent.store(signal);
    }
  }
  return taken;
}

// Marks every interrupt slot that is not paused, then wakes the threads of those on other
// threads, each once; whether any took the signal. Every mark is made before any thread wakes,
// so that a woken thread finds all of its scopes marked.
bool interrupt_scopes() {
  std::array<pid_t, kInterruptSlots> to_wake{};
  std::size_t waking = 0;
  bool taken = false;
  const pid_t self = ::gettid();
  for (InterruptSlot& slot : table.interrupts) {
    if (!slot.in_use.load() || slot.pauses.load() > 0) continue;
    slot.interrupted.store(true);
    taken = true;
    const pid_t thread = slot.thread.load();
    const auto woken = to_wake.begin() + static_cast<std::ptrdiff_t>(waking);
    if (thread != self && std::find(to_wake.begin(), woken, thread) == woken) {
      to_wake[waking++] = thread;
    }
  }
  for (std::size_t i = 0; i < waking; ++i) send_on(to_wake[i]);
  return taken;
}

extern "C" void on_signal(int signal, siginfo_t* info, void* context);

void call_previous(int signal, siginfo_t* info, void* context) {
  const struct sigaction& previous = table.signals[static_cast<std::size_t>(signal)].previous;
  if (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN) return;
  if ((previous.sa_flags & SA_SIGINFO) != 0) {
    if (previous.sa_sigaction != on_signal) previous.sa_sigaction(signal, info, context);
  } else {
    previous.sa_handler(signal);
  }
}

extern "C" void on_signal(int signal, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  if (!is_sent_on(signal, info)) {  // a SIGINT sent on has done its work by arriving
    const bool relayed = relay_to_groups(signal);
    const bool interrupted = signal == SIGINT && interrupt_scopes();
    if (interrupted || !relayed) call_previous(signal, info, context);
  }
  errno = saved_errno;
}

// A user more for `signal`: the first installs the handler, unless the signal is ignored.
void add_user(int signal) {
  SignalState& state = table.signals[static_cast<std::size_t>(signal)];
  if (state.users++ > 0) return;
  state.installed = false;
  if (::sigaction(signal, nullptr, &state.previous) != 0) return;
  if ((state.previous.sa_flags & SA_SIGINFO) == 0 && state.previous.sa_handler == SIG_IGN) return;
  struct sigaction action{};
  action.sa_sigaction = on_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | (signal == SIGINT ? 0 : SA_RESTART);
  state.installed = ::sigaction(signal, &action, nullptr) == 0;
}

// A user less for `signal`: the last puts back what was there before.
void remove_user(int signal) {
  SignalState& state = table.signals[static_cast<std::size_t>(signal)];
  if (--state.users > 0) return;
  if (state.installed) ::sigaction(signal, &state.previous, nullptr);
  state.installed = false;
}

// The number of relays alive on `thread`.
int relays_on(pid_t thread) {
  int count = 0;
  for (const RelaySlot& slot : table.relays) {
    if (slot.in_use.load() && slot.thread == thread) ++count;
  }
  return count;
}

}  // namespace

int open_interrupt_slot() {
  const std::lock_guard<std::mutex> lock(table.mutex);
  for (std::size_t i = 0; i < kInterruptSlots; ++i) {
    InterruptSlot& slot = table.interrupts[i];
    if (slot.in_use.load()) continue;
    const pid_t thread = ::gettid();
    slot.thread.store(thread);
    slot.interrupted.store(false);
    slot.pauses.store(relays_on(thread));
    slot.in_use.store(true);
    add_user(SIGINT);
    return static_cast<int>(i);
  }
  return -1;
}

void close_interrupt_slot(int slot) {
  if (slot < 0) return;
  const std::lock_guard<std::mutex> lock(table.mutex);
  table.interrupts[static_cast<std::size_t>(slot)].in_use.store(false);
  remove_user(SIGINT);
}

bool interrupt_slot_marked(int slot) noexcept {
  if (slot < 0) return false;
  const InterruptSlot& at = table.interrupts[static_cast<std::size_t>(slot)];
  return at.interrupted.load() && at.pauses.load() == 0;
}

int open_relay_slot(std::span<const int> signals) {
  const std::lock_guard<std::mutex> lock(table.mutex);
  std::uint64_t mask = 0;
  for (int signal : signals) mask |= signal_bit(signal);
  for (std::size_t i = 0; i < kRelaySlots; ++i) {
    RelaySlot& slot = table.relays[i];
    if (slot.in_use.load()) continue;
    slot.thread = ::gettid();
    slot.signals.store(mask);
    slot.group.store(0);
    slot.unsent.store(0);
    slot.received.store(0);
    slot.in_use.store(true);
    for (int signal : signals) {
      if (signal_bit(signal) != 0) add_user(signal);
    }
    // The thread handles these signals itself from now on; an interrupt that came before is its
    // to pass on.
    for (InterruptSlot& scope : table.interrupts) {
      if (!scope.in_use.load() || scope.thread.load() != slot.thread) continue;
      scope.pauses.fetch_add(1);
      if (scope.interrupted.exchange(false) && (mask & signal_bit(SIGINT)) != 0) {
        slot.unsent.store(SIGINT);
        slot.received.store(SIGINT);
      }
    }
    return static_cast<int>(i);
  }
  return -1;
}

void close_relay_slot(int slot) {
  if (slot < 0) return;
  const std::lock_guard<std::mutex> lock(table.mutex);
  RelaySlot& at = table.relays[static_cast<std::size_t>(slot)];
  // What reached a paused scope belonged to the relay; the scope starts afresh.
  for (InterruptSlot& scope : table.interrupts) {
    if (!scope.in_use.load() || scope.thread.load() != at.thread) continue;
    if (scope.pauses.load() == 0) continue;
    scope.interrupted.store(false);
    scope.pauses.fetch_sub(1);
  }
  at.in_use.store(false);
  at.group.store(0);
  const std::uint64_t mask = at.signals.exchange(0);
  for (int signal = 1; signal < kSignalLimit; ++signal) {
    if ((mask & signal_bit(signal)) != 0) remove_user(signal);
  }
}

void set_relay_group(int slot, pid_t group) noexcept {
  if (slot >= 0) table.relays[static_cast<std::size_t>(slot)].group.store(group);
}

int take_relay_unsent(int slot) noexcept {
  return slot < 0 ? 0 : table.relays[static_cast<std::size_t>(slot)].unsent.exchange(0);
}

int relay_received(int slot) noexcept {
  return slot < 0 ? 0 : table.relays[static_cast<std::size_t>(slot)].received.load();
}

}  // namespace quarvel
