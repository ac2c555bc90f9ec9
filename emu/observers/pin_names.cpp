/*
 * Names a pin for output; an unset board_name callback counts the same as an empty answer.
 */
#include "observers/pin_names.h"

namespace halcyra::emu {

std::string PinNames::name(ChipPin p) const {
    std::string board = board_name ? board_name(p) : std::string();
    if (!board.empty()) {
        return board;
    }
    return "P" + std::to_string(p.port) + "_" + std::to_string(p.pin);
}

} // namespace halcyra::emu
