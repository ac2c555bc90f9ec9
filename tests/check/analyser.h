// A logic analyser as the tests model one, so that the checker meets captures that look like a
// real analyser's and not like our own ideal files: it samples the board's pins (the emulator's
// VCD of the image, exact to the picosecond) at its own rate and with its own crystal, from any
// start; each edge lands on the first sample after it, moved by the probe's jitter, and may
// ring; the channels no probe is on float; and the file is written as libsigrok writes it (a
// VCD with its rate in a comment, or a session file with an fx2lafw's 16 probes in one-byte
// samples, or 4-byte units, in several chunks).
#pragma once

#include "capture_tools.h"

#include <cstdint>
#include <string>
#include <vector>

namespace halcyra::test {

struct Analyser {
    enum class File {
        vcd,       // libsigrok's VCD export: its rate in a comment, times in picoseconds
        session,   // a session file: 3 probes, one-byte samples
        session16, // as an fx2lafw writes it: 16 probes named, one-byte samples (probes 9 to
                   // 16 beyond them), floating channels in bits 3 to 7
        session32, // 32 probes in 4-byte units
    };
    double rate_hz = 4e6;
    double crystal_ppm = 0; // the analyser's clock off: + runs fast, so the board looks slow
    double start_s = 0;     // where in the source the capture starts
    double length_s = 12;
    double jitter = 0;     // each edge moved by up to this many samples, either way
    bool ringing = false;  // some edges ring: back and forth within 3 samples after them
    unsigned floating = 0; // channels beside the pins, with no probe on them (VCD)
    std::uint64_t seed = 1;
    File file = File::vcd;
};

// The capture as the analyser took it: per channel, the samples where its level changes.
struct Sampled {
    std::vector<std::string> names;
    double rate_hz = 0;
    std::uint64_t samples = 0;
    std::vector<char> start; // each channel's level in the first sample, '0' or '1'
    struct Change {
        std::uint64_t sample;
        std::size_t channel;
        char level;
    };
    std::vector<Change> changes; // in time order
};

// The pins of `source` (its first three signals) as `analyser` samples them.
Sampled sample(const Waves& source, const Analyser& analyser);
// Written as the analyser's file at `path`.
void write_file(const Sampled& capture, Analyser::File file, const std::string& path);
// The same under the test's temporary folder; returns the path.
std::string write(const Sampled& capture, Analyser::File file, const std::string& name);
// As sample(), with the floating channels the file's layout has (an fx2lafw's bits 3 to 7).
Sampled sample_as_written(const Waves& source, const Analyser& analyser);
// Sampled as written, under the test's temporary folder; returns the path.
std::string capture(const Waves& source, const Analyser& analyser, const std::string& name);

} // namespace halcyra::test
