#include "observers/vcd.h"

namespace halcyra::emu {

std::vector<std::string> VcdObserver::names(const std::vector<Signal>& signals) {
    std::vector<std::string> n;
    n.reserve(signals.size());
    for (const Signal& s : signals) {
        n.push_back(s.name);
    }
    return n;
}

VcdObserver::VcdObserver(std::FILE* out, const Clock& clock, std::vector<Signal> signals,
                         const VcdTimescale& timescale)
    : writer_(out, names(signals), timescale), clock_(clock), signals_(std::move(signals)),
      unit_(timescale.femtos) {}

// Whole units, rounded half up; past what a VCD holds, a stamp the writer refuses.
std::uint64_t VcdObserver::stamp(Cycles at) const {
    const Femtos units = (clock_.fs(at) + unit_ / 2) / unit_;
    return units > vcd_max_stamp ? vcd_max_stamp + 1 : static_cast<std::uint64_t>(units);
}

// The changes that fall on one stamp, in the signals' order. A signal that changed more than
// once in it shows its last level: a pulse shorter than the unit that begins and ends on the
// same stamp is not there at this timescale (at 1 ps none is that short).
void VcdObserver::flush_moment() {
    std::vector<std::optional<Level>> last(signals_.size());
    for (const auto& [signal, level] : pending_) {
        last[signal] = level;
    }
    for (std::size_t i = 0; i < last.size(); ++i) {
        if (last[i]) {
            writer_.level(moment_, i, vcd_char(*last[i]));
        }
    }
    pending_.clear();
}

void VcdObserver::pin_level(Cycles at, ChipPin pin, Level level) {
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (signals_[i].pin == pin) {
            const std::uint64_t now = stamp(at);
            if (!pending_.empty() && now != moment_) {
                flush_moment();
            }
            moment_ = now;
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
    writer_.finish(stamp(at));
}

} // namespace halcyra::emu
