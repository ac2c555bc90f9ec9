#include "observers/vcd.h"

#include <algorithm>

namespace halcyra::emu {

std::vector<std::string> VcdObserver::names(const std::vector<Signal>& signals) {
    std::vector<std::string> n;
    n.reserve(signals.size());
    for (const Signal& s : signals) {
        n.push_back(s.name);
    }
    return n;
}

VcdObserver::VcdObserver(std::FILE* out, const Clock& clock, std::vector<Signal> signals)
    : writer_(out, names(signals)), clock_(clock), signals_(std::move(signals)) {}

// Changes that fall on one picosecond are written in the signals' order.
void VcdObserver::flush_moment() {
    std::stable_sort(pending_.begin(), pending_.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [signal, level] : pending_) {
        writer_.level(moment_, signal, vcd_char(level));
    }
    pending_.clear();
}

void VcdObserver::pin_level(Cycles at, ChipPin pin, Level level) {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (signals_[i].pin == pin) {
            const std::uint64_t ps = picoseconds(clock_.fs(at));
            if (!pending_.empty() && ps != moment_) {
                flush_moment();
            }
            moment_ = ps;
            pending_.emplace_back(i, level);
        }
    }
}

void VcdObserver::reset(Cycles at) {
    for (const Signal& s : signals_) {
        pin_level(at, s.pin, Level::undriven);
    }
}

void VcdObserver::finished(Cycles at) {
    flush_moment();
    writer_.finish(picoseconds(clock_.fs(at)));
}

} // namespace halcyra::emu
