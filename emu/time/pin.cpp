/*
 * Formats port and pin in unpadded decimal: {0, 4} gives P0.4.
 */
#include "time/pin.h"

namespace halcyra::emu {

std::string to_string(ChipPin p) {
    return "P" + std::to_string(p.port) + "." + std::to_string(p.pin);
}

} // namespace halcyra::emu
