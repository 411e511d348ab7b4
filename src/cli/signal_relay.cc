#include "cli/signal_relay.h"

#include <signal.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>

namespace quarvel {
namespace {

constexpr std::array<int, 4> kRelayedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
constexpr std::size_t kSlots = 64;

static_assert(std::atomic<pid_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
                  std::atomic<bool>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

struct RelaySlot {
  std::atomic<bool> in_use{false};
  std::atomic<pid_t> group{0};    // the followed process group, 0 for none
  std::atomic<int> unsent{0};     // a signal that found no group, 0 for none
  std::atomic<int> received{0};   // the last signal seen, 0 for none
};

// Signal dispositions belong to the process, not to a call, so this one table is shared by
// every relay: the handler can reach nothing else. It is constant-initialised (no start-up
// code) and touched by the handler only through lock-free atomics; `installed` and `previous`
// change only under `mutex`, outside any handler.
struct RelayTable {
  std::mutex mutex;
  int relays = 0;
  std::array<bool, kRelayedSignals.size()> installed{};
  std::array<struct sigaction, kRelayedSignals.size()> previous{};
  std::array<RelaySlot, kSlots> slots;
};

constinit RelayTable relay_table;

extern "C" void relay_signal(int signal) {
  const int saved_errno = errno;
  for (RelaySlot& slot : relay_table.slots) {
    if (!slot.in_use.load()) continue;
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
  errno = saved_errno;
}

// Installs the handler for every relayed signal not ignored now, remembering what was there.
void install_handlers() {
  struct sigaction action{};
  action.sa_handler = relay_signal;
  sigfillset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kRelayedSignals.size(); ++i) {
    struct sigaction& before = relay_table.previous[i];
    relay_table.installed[i] = false;
    if (::sigaction(kRelayedSignals[i], nullptr, &before) != 0) continue;
    if (!(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN) continue;
    relay_table.installed[i] = ::sigaction(kRelayedSignals[i], &action, nullptr) == 0;
  }
}

void restore_handlers() {
  for (std::size_t i = 0; i < kRelayedSignals.size(); ++i) {
    if (relay_table.installed[i]) ::sigaction(kRelayedSignals[i], &relay_table.previous[i], nullptr);
    relay_table.installed[i] = false;
  }
}

}  // namespace

bool is_relayed_signal(int signal) noexcept {
  for (int relayed : kRelayedSignals) {
    if (relayed == signal) return true;
  }
  return false;
}

SignalRelay::SignalRelay() {
  const std::lock_guard<std::mutex> lock(relay_table.mutex);
  for (std::size_t i = 0; i < kSlots; ++i) {
    RelaySlot& slot = relay_table.slots[i];
    if (slot.in_use.load()) continue;
    slot.group.store(0);
    slot.unsent.store(0);
    slot.received.store(0);
    slot.in_use.store(true);
    slot_ = static_cast<int>(i);
    break;
  }
  if (slot_ < 0) return;
  if (relay_table.relays++ == 0) install_handlers();
}

SignalRelay::~SignalRelay() {
  if (slot_ < 0) return;
  const std::lock_guard<std::mutex> lock(relay_table.mutex);
  RelaySlot& slot = relay_table.slots[static_cast<std::size_t>(slot_)];
  slot.in_use.store(false);
  slot.group.store(0);
  if (--relay_table.relays == 0) restore_handlers();
}

void SignalRelay::follow_group(pid_t group) noexcept {
  if (slot_ >= 0) relay_table.slots[static_cast<std::size_t>(slot_)].group.store(group);
}

std::optional<int> SignalRelay::take_unsent() noexcept {
  if (slot_ < 0) return std::nullopt;
  const int signal = relay_table.slots[static_cast<std::size_t>(slot_)].unsent.exchange(0);
  if (signal == 0) return std::nullopt;
  return signal;
}

std::optional<int> SignalRelay::received() const noexcept {
  if (slot_ < 0) return std::nullopt;
  const int signal = relay_table.slots[static_cast<std::size_t>(slot_)].received.load();
  if (signal == 0) return std::nullopt;
  return signal;
}

}  // namespace quarvel
