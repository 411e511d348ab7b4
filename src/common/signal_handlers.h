// The handlers this process's commands put on signals. A signal's disposition belongs to the
// process, not to a call, and the host may run several commands at once (two Python threads), so
// there is one table for the whole process, with one handler, shared by two kinds of users:
//
//   interrupt slots  one per InterruptScope (common/interrupt.h): SIGINT marks the command
//                    running on that thread as interrupted and breaks the wait it is in;
//   relay slots      one per SignalRelay (cli/signal_relay.h): the signals it names go on to a
//                    child's process group.
//
// A signal's handler is installed when its first user comes and the disposition found then is
// put back when its last user leaves, so users that come and go on different threads in any
// order never leave a stale handler behind. A signal that is ignored when its first user comes
// stays ignored for as long as it has users. The handler runs without SA_RESTART for SIGINT (a
// blocking call of the interrupted thread returns EINTR) and with it for every other signal.
//
// What the handler does with a signal:
//   - each relay slot that names it sends it to the followed group, then SIGCONT (or keeps it
//     for take_relay_unsent while no group is followed);
//   - for SIGINT, each interrupt slot that is not paused is marked, and a slot whose thread is
//     not the one the signal landed on gets the signal sent on to its thread (a queued SIGINT
//     this table recognises, which does nothing more there), so that its wait breaks too;
//   - the handler that was there before (the host's own; Python's sets a flag that makes its
//     main thread raise KeyboardInterrupt) is called as well when an interrupt slot took the
//     signal, or when nobody did. A signal that only relays took is theirs alone.
//
// While a relay lives on a thread, the interrupt slots of that thread are paused: the thread
// handles those signals itself. An interrupt already marked when the relay comes is handed to
// the relay as an unsent SIGINT; one marked meanwhile is dropped when the relay goes.
//
// Each kind has a fixed number of slots; when all are taken, an opening gets -1 and that user
// takes no signals.
#pragma once

#include <sys/types.h>

#include <span>

namespace quarvel {

// --- Interrupt slots (used by InterruptScope) ---

// A slot for an interrupt scope of the calling thread, with the SIGINT handler installed; -1
// when every slot is taken.
int open_interrupt_slot();
void close_interrupt_slot(int slot);
// Whether a SIGINT has marked the slot, and the slot is not paused.
bool interrupt_slot_marked(int slot) noexcept;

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

}  // namespace quarvel
