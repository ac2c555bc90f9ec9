// Value change dump of the board pins, for GTKWave or PulseView.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "timebase.h"

namespace halcyra::emu {

class VcdWriter {
public:
    // Timescale 1 ps. Levels start as 'z'.
    VcdWriter(std::FILE* out, const std::vector<std::string>& signals);
    // Records a level ('0', '1', 'z') from `at` on; repeated levels write nothing. Times must
    // not go backwards.
    void level(Femtos at, std::size_t signal, char value);
    void finish(Femtos at);
    std::uint64_t changes() const { return changes_; }

private:
    std::FILE* out_;
    std::vector<char> levels_;
    std::uint64_t last_ps_ = 0;
    bool stamped_ = false;
    std::uint64_t changes_ = 0;
};

} // namespace halcyra::emu
