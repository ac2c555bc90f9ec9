/*
 * Streams a VCD as changes arrive. The constructor prints the header and a dump at time 0 with
 * each signal at z, level() appends changes, putting a stamp line before the first of each later
 * moment, and finish() marks the end time and flushes. Both compare against the last level and
 * stamp written, so calls must come in time order.
 */
#include "observers/vcd_writer.h"

#include <stdexcept>

namespace halcyra::emu {

std::optional<VcdTimescale> vcd_timescale(std::string_view name) {
    for (const VcdTimescale& t : vcd_timescales) {
        if (t.name == name) {
            return t;
        }
    }
    return std::nullopt;
}

double vcd_longest_s(const VcdTimescale& timescale) {
    return static_cast<double>(vcd_max_stamp) * static_cast<double>(timescale.femtos) / 1e15;
}

VcdWriter::VcdWriter(std::FILE* out, const std::vector<std::string>& signals,
                     const VcdTimescale& timescale)
    : out_(out), levels_(signals.size(), 'z') {
    // No $date: the file is the same from run to run, as the trace is.
    std::fprintf(out_,
                 "$version halcyra-emu " HALCYRA_VERSION
                 " $end\n$timescale %.*s $end\n$scope module board $end\n",
                 static_cast<int>(timescale.name.size()), timescale.name.data());
    for (std::size_t i = 0; i < signals.size(); ++i) {
        // The identifier is one character counted from '!', so signal 2 is '#'; level() derives it
        // the same way and needs the same index.
        std::fprintf(out_, "$var wire 1 %c %s $end\n", static_cast<char>('!' + i),
                     signals[i].c_str());
    }
    std::fputs("$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n", out_);
    for (std::size_t i = 0; i < signals.size(); ++i) {
        std::fprintf(out_, "z%c\n", static_cast<char>('!' + i));
    }
    std::fputs("$end\n", out_);
    stamped_ = true;
}

void VcdWriter::level(std::uint64_t stamp, std::size_t signal, char value) {
    // Tested before the stamp, so a repeated level is dropped even where its stamp would throw.
    if (levels_[signal] == value) {
        return;
    }
    if (stamp < last_stamp_ || stamp > vcd_max_stamp) {
        throw std::logic_error("VCD time going backwards or beyond what a VCD holds");
    }
    // Stamp 0 is already in the file from the constructor, so changes at 0 follow the dump
    // directly.
    if (stamp != last_stamp_ || !stamped_) {
        std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(stamp));
        last_stamp_ = stamp;
        stamped_ = true;
    }
    std::fprintf(out_, "%c%c\n", value, static_cast<char>('!' + signal));
    levels_[signal] = value;
    ++changes_;
}

void VcdWriter::finish(std::uint64_t stamp) {
    // An end at or before the last change needs no stamp, and one beyond the limit is left out
    // rather than thrown.
    if (stamp > last_stamp_ && stamp <= vcd_max_stamp) {
        std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(stamp));
        last_stamp_ = stamp;
    }
    std::fflush(out_);
}

} // namespace halcyra::emu
