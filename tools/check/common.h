// What every stage of the capture check shares: the three pins, as lib/cycle wires them, and
// how the report names them. Nothing here knows a file or a level.
#pragma once

#include "halcyra/cycle.h"

#include <cstddef>
#include <string>

namespace halcyra::capture::detail {

constexpr std::size_t pin_count = cycle::wiring.size();
constexpr unsigned all_pins = (1u << pin_count) - 1;

// "p22 (red)"
std::string pin_name(std::size_t pin);
// The pins' names together: "p22, p23 and p24", "p23 and p24".
std::string pins_named(unsigned mask);
// "red", the colour the cycle gives pin n
std::string colour_of(std::size_t pin);

// One pin's level changing: to `level` where `known`, or to no level known (a hole). The first
// of each pin is its level at the capture's start, no edge.
struct Edge {
    double t = 0;
    std::size_t pin = 0;
    bool level = false;
    bool known = true;
    bool start = false;
};

} // namespace halcyra::capture::detail
