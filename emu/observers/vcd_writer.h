// Value change dump of pins, for GTKWave, PulseView or sigrok-cli.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halcyra::emu {

// The unit of a VCD's time stamps. 1 ps keeps every edge where the chip put it (PWM1 counts
// at 24 MHz, 41.67 ns a tick); a coarser unit makes a file that a sampling viewer such as
// sigrok or PulseView, which takes one sample per unit, can read in seconds, at the price of
// edges rounded to the unit.
struct VcdTimescale {
    std::string_view name; // as the VCD and --vcd-timescale write it: "1ps"
    std::uint64_t femtos;  // the unit in femtoseconds
};
inline constexpr std::array<VcdTimescale, 4> vcd_timescales{
    {{"1ps", 1'000}, {"1ns", 1'000'000}, {"10ns", 10'000'000}, {"1us", 1'000'000'000}}};
inline constexpr VcdTimescale vcd_default_timescale = vcd_timescales[0];
std::optional<VcdTimescale> vcd_timescale(std::string_view name);

// The latest stamp a VCD can hold: waveform viewers read its stamps as signed 64-bit numbers
// of the timescale (at 1 ps about 106.75 days).
inline constexpr std::uint64_t vcd_max_stamp = 0x7FFF'FFFF'FFFF'FFFFULL;
inline constexpr std::uint64_t vcd_max_ps = vcd_max_stamp;
// The longest run, in seconds, whose stamps a VCD of this unit holds.
double vcd_longest_s(const VcdTimescale& timescale);

class VcdWriter {
public:
    // Levels start as 'z'.
    VcdWriter(std::FILE* out, const std::vector<std::string>& signals,
              const VcdTimescale& timescale = vcd_default_timescale);
    // Records a level ('0', '1', 'z') from `stamp` (in the timescale's unit) on; repeated
    // levels write nothing. Times must not go backwards.
    void level(std::uint64_t stamp, std::size_t signal, char value);
    void finish(std::uint64_t stamp);
    std::uint64_t changes() const { return changes_; }
    char current(std::size_t signal) const { return levels_[signal]; }

private:
    std::FILE* out_;
    std::vector<char> levels_;
    std::uint64_t last_stamp_ = 0;
    bool stamped_ = false;
    std::uint64_t changes_ = 0;
};

} // namespace halcyra::emu
