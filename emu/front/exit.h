// halcyra-emu's exit statuses (the table in emu/README.md). Each kind of load error has its
// own, so that a script can tell a missing file from an image the boot ROM would refuse.
#pragma once

#include "image/loader.h"

namespace halcyra::emu {

enum class Exit : int {
    ok = 0,
    usage = 2,
    failed = 1,       // --check found a departure or a warning; --fail-uart's text was sent
    no_cycle = 3,     // the run ended on its time limit before the cycles asked for
    no_uart_text = 4, // the run's bound came before the text --expect-uart or --fail-uart waits for
    missing = 10,     // no such file, or it cannot be read
    empty = 11,       // nothing to load
    truncated = 12,   // ends early, or malformed: a bad HEX record, inconsistent ELF headers
    oversized = 13,   // does not fit the flash: too large, or bytes placed outside it
    not_arm = 14,     // not an ARM executable
    bad_checksum = 15, // the boot ROM would stay in its ISP bootloader
    locked = 16,       // the image sets code read protection (and --allow-crp is not given)
    fault = 20,        // the machine stopped on something it cannot or may not do
    halted = 21,       // the core halted with interrupts off: the image's own fatal-error halt
    lockup = 22,       // the core locked up: a fault at the priority of HardFault
    io = 30,           // trace or VCD file could not be written
};

constexpr Exit exit_status(LoadError::Kind kind) {
    switch (kind) {
    case LoadError::Kind::missing:
        return Exit::missing;
    case LoadError::Kind::empty:
        return Exit::empty;
    case LoadError::Kind::truncated:
        return Exit::truncated;
    case LoadError::Kind::oversized:
        return Exit::oversized;
    case LoadError::Kind::not_arm:
        return Exit::not_arm;
    case LoadError::Kind::bad_checksum:
        return Exit::bad_checksum;
    case LoadError::Kind::locked:
        return Exit::locked;
    }
    return Exit::fault;
}

} // namespace halcyra::emu
