// What the tests that run a debugger against halcyra-emu --gdb share: the emulator started on
// a free port and the port read from the line it prints for scripts, the image's symbols,
// and the pieces of a debugger's output they look for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "run.h"

namespace gdb_test {

// A symbol's value in an ELF file (a function's without the Thumb bit), or 0.
std::uint32_t symbol(const std::string& path, const std::string& name);

// "0x1a2b"
std::string hex(std::uint32_t v);

// The port from the line the emulator prints for scripts, or "" before it has.
std::string port_line(const std::string& out);

// The port `emu` (halcyra-emu ... --gdb 0) serves on, once it says so: "" with a test failure
// when it ends or 10 s pass first.
std::string wait_for_port(halcyra::test::Child& emu);

std::size_t count(const std::string& text, const std::string& what);

// Every run of `allowed` characters that follows `prefix` in the text, in order.
std::vector<std::string> all_after(const std::string& text, const std::string& prefix,
                                   const char* allowed);

// The seconds of every "virtual time S s" (monitor time) in the text, in order.
std::vector<double> virtual_times(const std::string& text);

// The passes the emulator's summary says fast-forward worked out instead of running them.
std::uint64_t skipped_polls(const std::string& summary);

} // namespace gdb_test
