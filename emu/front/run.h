// A run of halcyra-emu from its options: the machine and its observers built, the files
// opened, the run (or a GDB session) carried out, the summary printed and the exit status
// worked out. The steps of the application are front/steps.h's.
#pragma once

#include "front/options.h"

namespace halcyra::emu::front {

// The whole run: builds the machine and its observers, runs it, prints the summary and
// returns the exit status.
int run(const Options& options);

} // namespace halcyra::emu::front
