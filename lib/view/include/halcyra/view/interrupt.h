// Ctrl-C during a run: the terminal restored, and the run ended at once or at the end of its
// step.
#pragma once

namespace halcyra::view {

// Writes the restore sequence (attributes reset, cursor shown, newline) to the descriptor of
// the live view that has a colour frame on screen, if any. Async-signal-safe (write(2) only):
// hosts with a SIGINT handler of their own call it from there.
void restore_terminal() noexcept;

// Installs a SIGINT handler (and SIGTERM) that calls restore_terminal(), then:
//  - InterruptAction::exit: ends the process at once with _exit(130);
//  - InterruptAction::flag: sets the flag interrupted() returns, so the host can stop at the
//    end of the step, flush its trace and exit with status 130 itself; a second interrupt
//    exits at once with _exit(130).
enum class InterruptAction { exit, flag };
void install_interrupt_handler(InterruptAction action);
bool interrupted() noexcept;
inline constexpr int interrupted_status = 130;

} // namespace halcyra::view
