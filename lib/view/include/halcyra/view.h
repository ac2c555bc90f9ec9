// How a step of the LED is shown to a person: shared by the simulated board and the emulator
// so the two can be compared by eye.
//
// Two forms: a plain line per step (step_line), and a live terminal view (LiveView) that
// redraws a colour swatch, the three duties as bars, the phase, the cycle and the virtual
// time in place at each step, fitted to the terminal's width at every frame. The live view
// falls back to the plain lines when its output is not a terminal, when TERM is unset or
// "dumb", when NO_COLOR is set to a non-empty value, when the terminal is narrower than
// Renderer::min_columns, or when the host asks for it.
//
// Steps are named as the application numbers them: "sweep step k = 5 of 0..62",
// "test-pattern step i = 3 (red, green on)", cycles from 1; a step after the run has departed
// from the cycle is "step 80 as seen", counted from 0 over the run.
//
// One header a piece, each usable on its own; this one brings them all:
//   view/step.h       a step's phase and its plain line (Frame, phase, step_line)
//   view/escapes.h    the escape sequences and the terminal's colours (esc, Palette)
//   view/terminal.h   what the view learns of its terminal, and the style it draws in
//   view/renderer.h   the text of the live view, frame by frame (pure)
//   view/live_view.h  the live view on a stdio stream
//   view/interrupt.h  Ctrl-C: the terminal restored, the run ended
//   view/pacer.h      pacing a run to the wall clock
//   view/progress.h   the progress line of a long unpaced run
//   view/show.h       all of it as the programs use it on the steps of a run (Show)
#pragma once

#include "halcyra/view/escapes.h"
#include "halcyra/view/interrupt.h"
#include "halcyra/view/live_view.h"
#include "halcyra/view/pacer.h"
#include "halcyra/view/progress.h"
#include "halcyra/view/renderer.h"
#include "halcyra/view/show.h"
#include "halcyra/view/step.h"
#include "halcyra/view/terminal.h"
