// A pin of the chip and the level it shows, as the models publish them: below the models, so
// that the pin-connect block, PWM1 and every observer of their events share them.
#pragma once

#include <string>

namespace halcyra::emu {

// Port and pin, as the pin-connect block numbers them: P2.4 is {2, 4}. (The platform layer
// has its own reading of the same numbering, halcyra::PortPin, packed in a byte.)
struct ChipPin {
    unsigned port = 0;
    unsigned pin = 0;
    friend bool operator==(const ChipPin&, const ChipPin&) = default;
};
std::string to_string(ChipPin p); // "P2.4"

// A pin's level as an output shows it: driven low, driven high, or not driven by the block
// that publishes it (the VCD's 'z'). Each level's character is the one a VCD writes for it.
enum class Level : char { low = '0', high = '1', undriven = 'z' };

constexpr char vcd_char(Level level) {
    return static_cast<char>(level);
}

} // namespace halcyra::emu
