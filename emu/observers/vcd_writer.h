// Value change dump of pins, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace halcyra::emu {

// The latest time a VCD can hold: waveform viewers read its stamps as signed 64-bit numbers
// of the timescale, 1 ps here, which is about 106.75 days.
inline constexpr std::uint64_t vcd_max_ps = 0x7FFF'FFFF'FFFF'FFFFULL;

class VcdWriter {
public:
    // Timescale 1 ps. Levels start as 'z'.
    VcdWriter(std::FILE* out, const std::vector<std::string>& signals);
    // Records a level ('0', '1', 'z') from `ps` on; repeated levels write nothing. Times must
    // not go backwards.
    void level(std::uint64_t ps, std::size_t signal, char value);
    void finish(std::uint64_t ps);
    std::uint64_t changes() const { return changes_; }

private:
    std::FILE* out_;
    std::vector<char> levels_;
    std::uint64_t last_ps_ = 0;
    bool stamped_ = false;
    std::uint64_t changes_ = 0;
};

} // namespace halcyra::emu
