// Helpers shared by the emulator's tests: images with a valid boot checksum, running them on
// the machine with an observer that keeps what happened, and running the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/machine.h"
#include "halcyra/trace.h"
#include "image/loader.h"

namespace emu_test {

std::string image_path(const std::string& name); // a test image built with the tests
// The image with its boot checksum set (the test images are linked without one).
halcyra::emu::Image load_with_checksum(const std::string& path);
std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string temp_dir(); // a fresh folder for this test process

// What a run did, as an observer of the machine saw it.
struct Log : halcyra::emu::Observer {
    std::vector<halcyra::emu::Wait> waits;
    std::vector<std::string> lines; // UART0
    std::string line;
    std::vector<halcyra::emu::ExceptionEntry> entries; // exceptions taken into the handlers
    std::vector<halcyra::emu::ExceptionReturn> returns;
    void wait_end(const halcyra::emu::Wait& w) override { waits.push_back(w); }
    void exception_entry(const halcyra::emu::ExceptionEntry& e) override { entries.push_back(e); }
    void exception_return(const halcyra::emu::ExceptionReturn& r) override { returns.push_back(r); }
    void uart_byte(halcyra::emu::Cycles, std::uint8_t b) override;
};

struct Outcome {
    halcyra::emu::Stop stop = halcyra::emu::Stop::none;
    std::optional<halcyra::emu::Fault> fault;
    Log log;
    double seconds = 0;
    double cclk_mhz = 0;
    halcyra::emu::Cycles cycles = 0;
    std::uint64_t instructions = 0;
    std::uint64_t fast_polls = 0, skipped_polls = 0;
};
// Runs a test image (by name) or an image for `seconds` of virtual time.
Outcome run_image(const std::string& name, double seconds = 1.0,
                  halcyra::emu::MachineOptions options = {});
Outcome run_image(const halcyra::emu::Image& image, double seconds,
                  halcyra::emu::MachineOptions options = {});
halcyra::emu::Femtos femtos(double seconds);
// The trace a test image writes in `seconds`, and what the reader makes of it.
halcyra::trace::ParseResult traced(const std::string& name, double seconds);

struct Result {
    int status = -1;
    std::string out, err; // what it printed
};
// Runs halcyra-emu with the arguments (no shell).
Result run_emu(const std::vector<std::string>& args);

// Runs halcyra-emu with the arguments, its output thrown away, and measures the most memory it
// held at once (the child's peak resident set, from the kernel).
struct Peak {
    int status = -1;
    double mb = 0;
};
Peak run_emu_peak(const std::vector<std::string>& args);

} // namespace emu_test
