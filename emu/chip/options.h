// How a machine is to run: which shortcuts it may take, and whether a debugger is attached.
#pragma once

namespace halcyra::emu {

struct MachineOptions {
    // Serve the counter reads of a verified poll loop from the block hook, and skip whole
    // runs of its passes where the loop's exit can be worked out (fastpath/). Off: every read
    // goes through the MMIO callback. The results are the same.
    bool fast_poll = true;
    bool fast_forward = true;
    // A debugger is attached: every instruction is hooked, so that a stop can come at any
    // instruction, and a core spinning on a branch to itself is left to spin.
    bool debug = false;
    // A board whose clocks do not come up (BrokenClocks): a main oscillator that never
    // starts, a PLL0 that never locks.
    bool dead_oscillator = false;
    bool unlocked_pll0 = false;
};

} // namespace halcyra::emu
