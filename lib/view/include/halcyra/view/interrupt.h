// Ctrl-C or SIGTERM during a run: the terminal restored, and the run ended at once or where the
// host next looks (at the end of its step).
#pragma once

namespace halcyra::view {

// Writes the restore sequence (attributes reset, cursor shown, newline) to the descriptor of
// the live view that has a colour frame on screen, if any. Async-signal-safe (write(2) only):
// hosts with a SIGINT handler of their own call it from there.
void restore_terminal() noexcept;

// Installs a handler for SIGINT (Ctrl-C) and SIGTERM that calls restore_terminal(), then:
//  - InterruptAction::exit: ends the process at once with _exit(128 + the signal's number);
//  - InterruptAction::flag: sets the flag interrupted() returns, so that the host can stop
//    where it next looks, write out its files and its summary, and exit with
//    signal_status() itself; a second signal ends the process at once, with
//    _exit(128 + its number).
// A signal the process was started with ignored (as a shell without job control starts a
// program in the background, where the terminal's Ctrl-C is another program's to take) stays
// ignored.
enum class InterruptAction { exit, flag };
void install_interrupt_handler(InterruptAction action);
bool interrupted() noexcept;
// The status a run ended by a signal exits with: 128 + the signal's number, as a shell reports
// a program the signal killed: 130 for SIGINT, 143 for SIGTERM (130 before any signal came).
int signal_status() noexcept;
inline constexpr int interrupted_status = 130; // SIGINT's
inline constexpr int terminated_status = 143;  // SIGTERM's

} // namespace halcyra::view
