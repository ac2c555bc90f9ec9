// How the observers name and order the chip's pins: by the board's names where the board has
// them (the front end knows them), else as the trace names any other pin ("P1_18").
#pragma once

#include <functional>
#include <string>

#include "models/pincon.h"

namespace halcyra::emu {

struct PinNames {
    // The board's name for a pin, or empty.
    std::function<std::string(ChipPin)> board_name;
    // Events at the same moment are written in this order: the board's named pins first.
    std::function<int(ChipPin)> rank;

    std::string name(ChipPin p) const;
};

} // namespace halcyra::emu
