/*
 * Words pins for the report from cycle::wiring, which is indexed without a range check, so a pin
 * passed in must be below pin_count.
 */
#include "common.h"

#include "halcyra/text.h"

#include <vector>

namespace halcyra::capture::detail {

std::string colour_of(std::size_t pin) {
    return std::string(cycle::name(cycle::wiring[pin].colour));
}

std::string pin_name(std::size_t pin) {
    return text::format("%s (%s)", std::string(cycle::wiring[pin].board_pin).c_str(),
                        colour_of(pin).c_str());
}

std::string pins_named(unsigned mask) {
    std::vector<std::string> names;
    for (std::size_t n = 0; n < pin_count; ++n) {
        if ((mask >> n) & 1u) {
            names.emplace_back(cycle::wiring[n].board_pin);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Testing for the first name before the last keeps a lone name bare; mask 0b101 gives two
        // names joined by " and ".
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

} // namespace halcyra::capture::detail
