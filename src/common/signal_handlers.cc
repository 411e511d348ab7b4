#include "common/signal_handlers.h"

#include "common/interrupt.h"

#include <pthread.h>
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
#include <utility>

namespace quarvel {
namespace {

constexpr std::size_t kRelaySlots = 64;
constexpr std::size_t kInterruptSlots = 64;
constexpr int kSignalLimit = 64;  // the signals a slot may name: 1 to 63

// The signals that end a command as Ctrl-C does.
constexpr std::array<int, 4> kInterruptSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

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
  std::atomic<pid_t> thread{0};           // the thread that opened it
};

struct InterruptSlot {
  std::atomic<bool> in_use{false};
  std::atomic<bool> host_decides{false};  // the scope of a call whose host decides (see .h)
  std::atomic<pid_t> thread{0};  // the kernel's id of the scope's thread
  std::atomic<int> signal{0};    // the first interrupt signal that marked it, 0 for none
  std::atomic<std::uint64_t> came{0};  // where the host decides: the signals not yet offered
  // Of those, the ones that came while the host's disposition was the default action: the call
  // ends by them, whatever the disposition is by the time the call looks (an interpreter that
  // finalises puts the default action back while a daemon thread's call is still running).
  std::atomic<std::uint64_t> came_at_default{0};
  std::atomic<int> pauses{0};    // relays of its thread alive
};

struct SignalState {
  int users = 0;
  // The default action is owed to the signal once its last user has put it back in place.
  bool raise_when_restored = false;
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
  std::atomic<int> wake{0};  // the signal that wakes a scope's thread, 0 for the interrupt itself
};

constinit HandlerTable table;

std::uint64_t signal_bit(int signal) {
  return signal > 0 && signal < kSignalLimit ? std::uint64_t{1} << signal : 0;
}

bool is_interrupt_signal(int signal) {
  return std::find(kInterruptSignals.begin(), kInterruptSignals.end(), signal) !=
         kInterruptSignals.end();
}

// What a signal that this table queues for one of the process's threads asks of the handler.
// The address it carries tells it from the host's raise() or pthread_kill(), which carry none.
enum class Queued {
  kNone,         // not queued by the table: a signal from outside, or the host's own
  kSentOn,       // the interrupt itself waking a scope's thread where no wake signal is free:
                 // it did its work by arriving
  kForTheHost,   // a signal handed to the host's own handler once a run has cleaned up
};

const void* mark_of(Queued kind) {
  return kind == Queued::kSentOn ? static_cast<const void*>(&table)
                                 : static_cast<const void*>(&table.signals);
}

Queued queued_kind(const siginfo_t* info) {
  if (info == nullptr || info->si_code != SI_QUEUE || info->si_pid != ::getpid()) {
    return Queued::kNone;
  }
  if (info->si_value.sival_ptr == mark_of(Queued::kSentOn)) return Queued::kSentOn;
  if (info->si_value.sival_ptr == mark_of(Queued::kForTheHost)) return Queued::kForTheHost;
  return Queued::kNone;
}

void queue_to_thread(pid_t thread, int signal, Queued kind) {
  siginfo_t info{};
  info.si_signo = signal;
  info.si_code = SI_QUEUE;
  info.si_pid = ::getpid();
  info.si_uid = ::getuid();
  info.si_value.sival_ptr = const_cast<void*>(mark_of(kind));
  ::syscall(SYS_rt_tgsigqueueinfo, ::getpid(), thread, signal, &info);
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

// Whether a command's interrupt slot that is not paused takes `signal`: the command ends by it.
bool a_command_takes(int signal) {
  return is_interrupt_signal(signal) &&
         std::any_of(table.interrupts.begin(), table.interrupts.end(), [](const InterruptSlot& slot) {
           return slot.in_use.load() && !slot.host_decides.load() && slot.pauses.load() == 0;
         });
}

bool is_default(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) == 0 && action.sa_handler == SIG_DFL;
}

// ---- Waking a scope's thread ----
//
// A scope's thread is woken by a signal of its own rather than by a copy of the interrupt: a copy
// still pending when the host has put the default action back (an interpreter that finalises
// while a daemon thread's call runs) would end the process by that signal. The wake's handler
// does nothing, since the slot is marked before the wake is sent: arriving breaks the wait. It
// is installed when a scope first opens and stays for the life of the process and its children
// of fork, so that a wake arriving after every scope has ended finds it. A real-time signal that
// the host handles itself stays the host's: the next one is tried, and when none is free the
// interrupt signal itself wakes the thread.

// Offsets from SIGRTMIN of the signals tried, in order: clear of the ones the C library keeps
// below SIGRTMIN and of the ends of the range that other programs tend to pick.
constexpr std::array<int, 4> kWakeOffsets = {6, 7, 8, 9};

extern "C" void on_wake(int /*signal*/, siginfo_t* /*info*/, void* /*context*/) {}

// Makes sure a wake signal with the table's wake handler is in place, if any can be; under the
// mutex.
void ensure_wake_signal() {
  for (int offset : kWakeOffsets) {
    const int signal = SIGRTMIN + offset;
    if (signal > SIGRTMAX || signal_bit(signal) == 0) break;
    struct sigaction now{};
    if (::sigaction(signal, nullptr, &now) != 0) continue;
    const bool ours = (now.sa_flags & SA_SIGINFO) != 0 && now.sa_sigaction == on_wake;
    if (!ours) {
      if (now.sa_handler != SIG_DFL && now.sa_handler != SIG_IGN) continue;  // the host's
      struct sigaction action{};
      action.sa_sigaction = on_wake;
      sigfillset(&action.sa_mask);
      action.sa_flags = SA_SIGINFO | SA_ONSTACK;  // no SA_RESTART: the woken wait returns EINTR
      if (::sigaction(signal, &action, nullptr) != 0) continue;
    }
    table.wake.store(signal);
    return;
  }
  table.wake.store(0);
}

enum class Marked { kEvery, kWhereTheHostDecides };

// Marks every interrupt slot that is not paused (or only those where the host decides) with
// `signal` (a command's slot keeps the first signal that marked it, a slot where the host
// decides gathers them), then wakes the threads of those on other threads, each once. Every
// mark is made before any thread wakes, so that a woken thread finds all of its scopes marked.
void interrupt_scopes(int signal, Marked which) {
  std::array<pid_t, kInterruptSlots> to_wake{};
  std::size_t waking = 0;
  const pid_t self = ::gettid();
  // The handler runs in the table's place, so the host's disposition is the one found then.
  const bool host_default = is_default(table.signals[static_cast<std::size_t>(signal)].previous);
  for (InterruptSlot& slot : table.interrupts) {
    if (!slot.in_use.load() || slot.pauses.load() > 0) continue;
    if (slot.host_decides.load()) {
      if (host_default) slot.came_at_default.fetch_or(signal_bit(signal));
      slot.came.fetch_or(signal_bit(signal));
    } else if (which == Marked::kEvery) {
      int none = 0;
      slot.signal.compare_exchange_strong(none, signal);
    } else {
      continue;
    }
    const pid_t thread = slot.thread.load();
    const auto woken = to_wake.begin() + static_cast<std::ptrdiff_t>(waking);
    if (thread != self && std::find(to_wake.begin(), woken, thread) == woken) {
      to_wake[waking++] = thread;
    }
  }
  const int wake = table.wake.load();
  for (std::size_t i = 0; i < waking; ++i) {
    queue_to_thread(to_wake[i], wake != 0 ? wake : signal, Queued::kSentOn);
  }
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
  switch (queued_kind(info)) {
    case Queued::kSentOn:
      break;
    case Queued::kForTheHost:
      call_previous(signal, info, context);
      // The host heard of it only now: the calls it decides for ask it again.
      interrupt_scopes(signal, Marked::kWhereTheHostDecides);
      break;
    case Queued::kNone: {
      const bool relayed = relay_to_groups(signal);
      const bool commanded = a_command_takes(signal);
      // The host hears of a SIGINT at once, and only sets a flag for later (Python's handler);
      // one of the others that ends a command reaches it once the run has cleaned up
      // (hand_signal_to_host), since the host's own action may well end the process. The host
      // hears before any scope is marked, so that a call whose host decides finds the host's
      // flag set once it wakes.
      if ((commanded && signal == SIGINT) || (!commanded && !relayed)) {
        call_previous(signal, info, context);
      }
      if (is_interrupt_signal(signal)) interrupt_scopes(signal, Marked::kEvery);
      break;
    }
  }
  errno = saved_errno;
}

// Whether the table's handler is the one installed for `signal` now. It is not where the signal
// was ignored (or could not be handled) when its first user came, nor where the host put an
// action of its own in its place meanwhile (Python's signal.signal, on another thread).
bool table_handler_in_place(int signal) {
  struct sigaction now{};
  return ::sigaction(signal, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
         now.sa_sigaction == on_signal;
}

// A user more for `signal`: the first installs the handler, unless the signal is ignored.
void add_user(int signal) {
  SignalState& state = table.signals[static_cast<std::size_t>(signal)];
  if (state.users++ > 0) return;
  if (::sigaction(signal, nullptr, &state.previous) != 0) return;
  if ((state.previous.sa_flags & SA_SIGINFO) == 0 && state.previous.sa_handler == SIG_IGN) return;
  struct sigaction action{};
  action.sa_sigaction = on_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | (is_interrupt_signal(signal) ? 0 : SA_RESTART);
  ::sigaction(signal, &action, nullptr);
}

// A user less for `signal`: the last puts back what was there before, unless the host put an
// action of its own in place of the table's handler meanwhile, which stays. Whether the signal's
// default action is owed now (to be raised once the table is unlocked).
bool remove_user(int signal) {
  SignalState& state = table.signals[static_cast<std::size_t>(signal)];
  if (--state.users > 0) return false;
  if (table_handler_in_place(signal)) ::sigaction(signal, &state.previous, nullptr);
  return std::exchange(state.raise_when_restored, false);
}

// The signals whose default action the users that just left owe, raised after the table was
// unlocked: each one ends the process (or, for SIGQUIT, dumps its core as well).
class OwedSignals {
 public:
  void add(int signal) { owed_ |= signal_bit(signal); }
  void raise_all() const {
    for (int signal : kInterruptSignals) {
      if ((owed_ & signal_bit(signal)) != 0) ::raise(signal);
    }
  }

 private:
  std::uint64_t owed_ = 0;
};

// The number of relays alive on `thread`.
int relays_on(pid_t thread) {
  int count = 0;
  for (const RelaySlot& slot : table.relays) {
    if (slot.in_use.load() && slot.thread.load() == thread) ++count;
  }
  return count;
}

// ---- Forks ----
//
// A child of fork holds one thread, the one that forked: what other threads had opened belongs
// to nobody there. So the child keeps only the slots of the forking thread and gives every
// signal that no slot of its still uses back to the disposition found when its first user came
// (the host's, Python's handler in a child of multiprocessing); the table's mutex, held by the
// forking thread across the fork, is free again in both processes.

pid_t forking_thread = 0;  // written under the mutex, just before a fork

void before_fork() {
  table.mutex.lock();
  forking_thread = ::gettid();
}

void after_fork_in_parent() { table.mutex.unlock(); }

// In the child: async-signal-safe calls only, as the parent may have had other threads.
void after_fork_in_child() {
  const pid_t self = ::gettid();
  std::array<int, kSignalLimit> users{};
  for (RelaySlot& slot : table.relays) {
    if (!slot.in_use.load()) continue;
    if (slot.thread.load() != forking_thread) {
      slot.in_use.store(false);
      slot.group.store(0);
      slot.signals.store(0);
      continue;
    }
    slot.thread.store(self);
    for (int signal = 1; signal < kSignalLimit; ++signal) {
      if ((slot.signals.load() & signal_bit(signal)) != 0) ++users[static_cast<std::size_t>(signal)];
    }
  }
  for (InterruptSlot& slot : table.interrupts) {
    if (!slot.in_use.load()) continue;
    if (slot.thread.load() != forking_thread) {
      slot.in_use.store(false);
      continue;
    }
    slot.thread.store(self);
    for (int signal : kInterruptSignals) ++users[static_cast<std::size_t>(signal)];
  }
  for (int signal = 1; signal < kSignalLimit; ++signal) {
    SignalState& state = table.signals[static_cast<std::size_t>(signal)];
    state.raise_when_restored = false;
    const int kept = users[static_cast<std::size_t>(signal)];
    if (state.users > 0 && kept == 0 && table_handler_in_place(signal)) {
      ::sigaction(signal, &state.previous, nullptr);
    }
    state.users = kept;
  }
  table.mutex.unlock();
}

void register_fork_handlers() {
  static std::once_flag registered;
  std::call_once(registered,
                 [] { ::pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child); });
}

}  // namespace

int open_interrupt_slot(bool host_decides) {
  register_fork_handlers();
  const std::lock_guard<std::mutex> lock(table.mutex);
  ensure_wake_signal();
  for (std::size_t i = 0; i < kInterruptSlots; ++i) {
    InterruptSlot& slot = table.interrupts[i];
    if (slot.in_use.load()) continue;
    const pid_t thread = ::gettid();
    slot.thread.store(thread);
    slot.signal.store(0);
    slot.came.store(0);
    slot.came_at_default.store(0);
    slot.host_decides.store(host_decides);
    slot.pauses.store(relays_on(thread));
    slot.in_use.store(true);
    for (int signal : kInterruptSignals) add_user(signal);
    return static_cast<int>(i);
  }
  return -1;
}

void close_interrupt_slot(int slot) {
  if (slot < 0) return;
  OwedSignals owed;
  {
    const std::lock_guard<std::mutex> lock(table.mutex);
    table.interrupts[static_cast<std::size_t>(slot)].in_use.store(false);
    for (int signal : kInterruptSignals) {
      if (remove_user(signal)) owed.add(signal);
    }
  }
  owed.raise_all();
}

int interrupt_slot_signal(int slot) noexcept {
  if (slot < 0) return 0;
  const InterruptSlot& at = table.interrupts[static_cast<std::size_t>(slot)];
  return at.pauses.load() == 0 ? at.signal.load() : 0;
}

std::uint64_t take_interrupt_slot_signals(int slot, std::uint64_t& at_default) noexcept {
  at_default = 0;
  if (slot < 0) return 0;
  InterruptSlot& at = table.interrupts[static_cast<std::size_t>(slot)];
  if (at.pauses.load() > 0 || at.came.load(std::memory_order_relaxed) == 0) return 0;
  const std::uint64_t came = at.came.exchange(0);
  // Kept until the slot closes: a signal marks them before `came`.
  at_default = at.came_at_default.load();
  return came;
}

void end_by_default_action(int signal) {
  if (!is_interrupt_signal(signal)) return;
  std::unique_lock<std::mutex> lock(table.mutex);
  SignalState& state = table.signals[static_cast<std::size_t>(signal)];
  if (state.users > 0 && table_handler_in_place(signal)) {
    // Other runs still hold the handler: the last of them to end raises it.
    if (is_default(state.previous)) state.raise_when_restored = true;
    return;
  }
  lock.unlock();
  struct sigaction now{};
  if (::sigaction(signal, nullptr, &now) == 0 && is_default(now)) ::raise(signal);
}

void hand_signal_to_host(int signal) {
  if (signal == SIGINT || !is_interrupt_signal(signal)) return;
  std::unique_lock<std::mutex> lock(table.mutex);
  SignalState& state = table.signals[static_cast<std::size_t>(signal)];
  // The table's handler replaced only a disposition that was not to ignore the signal.
  if (state.users > 0 && table_handler_in_place(signal)) {
    if (is_default(state.previous)) {
      // Other commands still run and hold the handler: the last of them to end raises it.
      state.raise_when_restored = true;
      return;
    }
    // The host's handler, called by the table's own, as if the signal had just come.
    lock.unlock();
    queue_to_thread(::gettid(), signal, Queued::kForTheHost);
    return;
  }
  // The host's own disposition is back in place, or one it set meanwhile.
  lock.unlock();
  ::raise(signal);
}

int open_relay_slot(std::span<const int> signals) {
  register_fork_handlers();
  const std::lock_guard<std::mutex> lock(table.mutex);
  std::uint64_t mask = 0;
  for (int signal : signals) mask |= signal_bit(signal);
  for (std::size_t i = 0; i < kRelaySlots; ++i) {
    RelaySlot& slot = table.relays[i];
    if (slot.in_use.load()) continue;
    slot.thread.store(::gettid());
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
      if (!scope.in_use.load() || scope.thread.load() != slot.thread.load()) continue;
      scope.pauses.fetch_add(1);
      const int came = scope.signal.exchange(0);
      if (came != 0 && (mask & signal_bit(came)) != 0) {
        slot.unsent.store(came);
        slot.received.store(came);
      }
    }
    return static_cast<int>(i);
  }
  return -1;
}

void close_relay_slot(int slot) {
  if (slot < 0) return;
  OwedSignals owed;
  {
    const std::lock_guard<std::mutex> lock(table.mutex);
    RelaySlot& at = table.relays[static_cast<std::size_t>(slot)];
    // What reached a paused scope belonged to the relay; the scope starts afresh.
    for (InterruptSlot& scope : table.interrupts) {
      if (!scope.in_use.load() || scope.thread.load() != at.thread.load()) continue;
      if (scope.pauses.load() == 0) continue;
      scope.signal.store(0);
      scope.pauses.fetch_sub(1);
    }
    at.in_use.store(false);
    at.group.store(0);
    const std::uint64_t mask = at.signals.exchange(0);
    for (int signal = 1; signal < kSignalLimit; ++signal) {
      if ((mask & signal_bit(signal)) != 0 && remove_user(signal)) owed.add(signal);
    }
  }
  owed.raise_all();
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

bool relay_of_this_thread_received() noexcept {
  pid_t self = 0;  // asked of the system only when some relay received a signal
  for (const RelaySlot& slot : table.relays) {
    if (!slot.in_use.load() || slot.received.load() == 0) continue;
    if (self == 0) self = ::gettid();
    // A slot of this thread stays open and this thread's until the thread closes it.
    if (slot.thread.load() == self) return true;
  }
  return false;
}

}  // namespace quarvel
