// Which of a capture's channels carries each board pin: the channels named p22, p23 and p24,
// or those --pins names, by a channel's name or by where the file puts it ("top.board.p22",
// "probe1"). Knows the channels' names and the pins'; leaves reading files to the readers
// and the levels to the stages after it.
#pragma once

#include "common.h"
#include "halcyra/capture.h"

#include <array>
#include <string>
#include <vector>

namespace halcyra::capture::detail {

class PinMap {
public:
    // Throws Error for a --pins that is not CHANNEL=PIN pairs naming each pin and each channel
    // once.
    explicit PinMap(const std::string& pins_option);
    // A channel of the capture's header, in the file's order: whether it may carry a pin.
    bool offer(std::size_t number, const Channel& channel);
    // The channel of each pin, in the wiring's order. Throws Error when the pins cannot be
    // told: a pin on no channel, or a name that two channels have.
    std::array<std::size_t, 3> resolve() const;
    // The channel that carries pin n, as the file names it (after resolve()).
    std::string channel_of(std::size_t pin) const;

private:
    struct Want {
        std::string channel; // as named: the pin's own name, or what --pins gives
        std::size_t pin;
        std::vector<std::pair<std::size_t, Channel>> found; // the channels of that name
    };
    std::string seen() const; // "D0, D1, D2" or "none": the first channels, for a message
    std::vector<Want> wants_;
    bool by_option_ = false;
    std::vector<std::string> first_names_; // the first channels' names
    std::size_t count_ = 0;
};

} // namespace halcyra::capture::detail
