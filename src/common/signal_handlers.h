// The handlers this process's commands put on signals. A signal's disposition belongs to the
// process, not to a call, and the host may run several commands at once (two Python threads), so
// there is one table for the whole process, with one handler, shared by two kinds of users:
//
//   interrupt slots  one per InterruptScope (common/interrupt.h): the interrupt signals (SIGINT,
//                    SIGTERM, SIGHUP, SIGQUIT) mark the command running on that thread as
//                    interrupted and break the wait it is in;
//   relay slots      one per SignalRelay (cli/signal_relay.h): the signals it names go on to a
//                    child's process group.
//
// A signal's handler is installed when its first user comes and the disposition found then is
// put back when its last user leaves, so users that come and go on different threads in any
// order never leave a stale handler behind. A disposition that the host sets in place of the
// handler meanwhile (a Python program's signal.signal while another thread loads) is the host's
// choice: it stays when the last user leaves. A signal that is ignored when its first user comes
// stays ignored for as long as it has users. The handler runs without SA_RESTART for the
// interrupt signals (a blocking call of the interrupted thread returns EINTR; any other thread
// that a signal happens to land on makes its call again) and with it for every other signal.
//
// What the handler does with a signal:
//   - each relay slot that names it sends it to the followed group, then SIGCONT (or keeps it
//     for take_relay_unsent while no group is followed);
//   - for an interrupt signal, each interrupt slot that is not paused is marked with it (a slot
//     keeps the first), and the thread of a slot that is not the one the signal landed on is
//     woken, so that its wait breaks too: by a real-time signal whose handler does nothing,
//     installed with the first scope and never taken away (a wake still pending once the host
//     has put the default action back on the interrupt must not end the process), or, where the
//     host handles each of the real-time signals the table would use, by the interrupt signal
//     itself, queued with a value this table recognises, so that it does nothing more there;
//   - the handler that was there before (the host's own; Python's sets a flag that makes its
//     main thread raise KeyboardInterrupt) is called as well, before any slot is marked, when a
//     command's interrupt slot takes a SIGINT, or when neither a command's slot nor a relay
//     takes the signal. A signal that only relays took is theirs alone. SIGTERM, SIGHUP or
//     SIGQUIT that a command's slot took goes to the host only once the run has cleaned up,
//     through hand_signal_to_host: the host's action may end the process.
//
// The slot of a call whose host decides whether a signal ends it (a Python function: the
// interpreter runs its handlers, and only one that raises ends the call) is marked with every
// interrupt signal that comes, for the host to look at, and the host's handler is called at once
// for each signal (first, so that the call finds it heard once it wakes); it counts for none of
// the rules above. A signal that the table hands to the host's handler later marks such slots
// again, as the host hears of it only then.
//
// A child of fork keeps the slots of the thread that forked, the only thread it has; every
// other slot is gone there, and a signal that none of the kept slots uses has the disposition
// found when its first user came. The table's mutex is held across a fork, so neither process
// finds it taken by a thread that the child does not have.
//
// While a relay lives on a thread, the interrupt slots of that thread are paused: the thread
// handles those signals itself. An interrupt already marked when the relay comes is handed to
// the relay as an unsent signal; one marked meanwhile is dropped when the relay goes.
//
// Each kind has a fixed number of slots; when all are taken, an opening gets -1 and that user
// takes no signals.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

namespace quarvel {

// --- Interrupt slots (used by InterruptScope) ---

// A slot for an interrupt scope of the calling thread, with the handler of the interrupt signals
// installed; -1 when every slot is taken. `host_decides`: the scope of a call whose host decides
// whether a signal ends it (see below).
int open_interrupt_slot(bool host_decides = false);
void close_interrupt_slot(int slot);
// The interrupt signal that marked the slot first, 0 when none did or the slot is paused; for a
// command's slot.
int interrupt_slot_signal(int slot) noexcept;
// For a slot where the host decides: the interrupt signals that came since the last call (bit n
// for signal n), taken; 0 while the slot is paused. `at_default`: those of them that came while
// the host's disposition was the default action.
std::uint64_t take_interrupt_slot_signals(int slot, std::uint64_t& at_default) noexcept;

// end_by_default_action (common/interrupt.h) is the table's too.

// What the host does with SIGTERM, SIGHUP or SIGQUIT, done for a run that the signal ended, once
// the run has cleaned up (its slot closed): the disposition found when the first user came, if it
// is back in place, gets the signal raised on the calling thread; else its handler is called as
// if the signal had just come; its default action, while other users still hold the handler, is
// raised by the last of them as it leaves. Nothing for SIGINT, which the host heard of when it
// came, nor for a signal the host ignores.
void hand_signal_to_host(int signal);

// --- Relay slots (used by SignalRelay) ---

// A slot that passes on `signals` (each below 64), with their handlers installed, pausing the
// calling thread's interrupt slots; -1 when every slot is taken. Closed on the same thread.
int open_relay_slot(std::span<const int> signals);
void close_relay_slot(int slot);
// Signals from now on go to process group `group`; 0 stops passing them on.
void set_relay_group(int slot, pid_t group) noexcept;
// The last signal that found no group and has not been taken yet, 0 for none; taken once.
int take_relay_unsent(int slot) noexcept;
// The last signal the slot received, passed on or not; 0 for none.
int relay_received(int slot) noexcept;
// Whether a relay open on the calling thread received a signal, passed on or not.
bool relay_of_this_thread_received() noexcept;

}  // namespace quarvel
