#include "cli/signal_relay.h"

#include <signal.h>

#include <array>

#include "common/signal_handlers.h"

namespace quarvel {
namespace {

constexpr std::array<int, 4> kRelayedSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

std::optional<int> signal_if_any(int signal) {
  if (signal == 0) return std::nullopt;
  return signal;
}

}  // namespace

bool is_relayed_signal(int signal) noexcept {
  for (int relayed : kRelayedSignals) {
    if (relayed == signal) return true;
  }
  return false;
}

SignalRelay::SignalRelay() : slot_(open_relay_slot(kRelayedSignals)) {}

SignalRelay::~SignalRelay() { close_relay_slot(slot_); }

void SignalRelay::follow_group(pid_t group) noexcept { set_relay_group(slot_, group); }

std::optional<int> SignalRelay::take_unsent() noexcept {
  return signal_if_any(take_relay_unsent(slot_));
}

std::optional<int> SignalRelay::received() const noexcept {
  return signal_if_any(relay_received(slot_));
}

}  // namespace quarvel
