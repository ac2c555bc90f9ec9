// The summary printed at the end of a run: what the chip was set up to do and what it did.
// The lines that need the application (cycles seen, the LED's pins, steps, the verdict) come
// from the front end.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "chip/events.h"

namespace halcyra::emu {

class Machine;

class Summary : public Observer {
public:
    void wait_end(const Wait& wait) override;
    void uart_byte(Cycles at, std::uint8_t byte) override;
    void exception_entry(const ExceptionEntry& entry) override;
    void exception_return(const ExceptionReturn& back) override;
    void reset(Cycles at) override;

    struct Application {
        std::string run;                     // "1 halcyra cycle (72 steps)"
        std::string pins;                    // "  pins: ...\n"
        std::vector<std::string> step_lines; // "  instructions per ... step: ...\n"
        std::string uart;                    // where UART0's characters went, if not all out
        std::vector<std::string> verdict;    // last lines, the verdict the very last
    };
    // The summary, wrapped to `width` columns (0: not at all, as in a pipe); its last line, the
    // verdict, is never wrapped.
    std::string text(const Machine& machine, const Application& app, std::size_t width = 0) const;

private:
    struct Group {
        int count = 0;
        std::uint64_t lo = ~std::uint64_t{0}, hi = 0; // ns
    };
    std::map<long long, Group> lengths_; // by length to the millisecond
    std::uint64_t waits_ = 0;
    std::uint64_t wraps_ = 0; // waits across a counter's wrap
    std::uint64_t uart_lines_ = 0;
    // The first exceptions taken, each with what its handler did: returned (where to, when),
    // or not (it ran when the run ended); and how many there were in all.
    static constexpr std::size_t exceptions_kept = 8;
    struct Taken {
        ExceptionEntry entry;
        std::optional<ExceptionReturn> back;
    };
    std::vector<Taken> taken_;
    std::uint64_t exceptions_ = 0;
    std::vector<std::optional<std::size_t>> handlers_; // the active ones, innermost last
};

} // namespace halcyra::emu
