// --expect-uart TEXT and --fail-uart TEXT: the run ends as soon as UART0 has sent the text,
// with exit status 0 or 1; when the run's bound comes first, with status 4. The bytes are
// matched as one stream, so a text may run across the image's line ends; a line end is CR
// LF, LF or a lone CR, in the text as in what UART0 sends, and any one matches any other.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "chip/machine.h"

namespace halcyra::emu::front {

class UartWatch : public Observer {
public:
    struct Text {
        std::string option; // "--expect-uart" or "--fail-uart"
        std::string text;
        bool fails = false; // seeing it fails the run
    };
    // Watches for each text that is not empty.
    UartWatch(Machine& machine, const std::vector<Text>& texts);
    void uart_byte(Cycles at, std::uint8_t byte) override;

    bool watching() const { return !texts_.empty(); }
    // The text seen first, once one is; the run stops there.
    const Text* seen() const { return seen_ ? &texts_[*seen_] : nullptr; }
    // The summary's line: which text was seen and when, or that none was.
    std::string verdict() const;

private:
    Machine& machine_;
    std::vector<Text> texts_;
    std::vector<std::string> wanted_; // each text, its line ends as one '\n'
    std::size_t longest_ = 0;
    std::string tail_;      // the end of what UART0 sent, line ends as '\n'
    bool after_cr_ = false; // the last byte was a CR, which a LF then completes
    std::optional<std::size_t> seen_;
    Cycles seen_at_ = 0;
};

// "pinmap not found\nfor" as 'pinmap not found\nfor': a text shown on one line, its
// control characters escaped.
std::string quoted(const std::string& text);

} // namespace halcyra::emu::front
