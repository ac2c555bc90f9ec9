#include "observers/vcd_writer.h"

#include <stdexcept>

namespace halcyra::emu {

VcdWriter::VcdWriter(std::FILE* out, const std::vector<std::string>& signals)
    : out_(out), levels_(signals.size(), 'z') {
    // No $date: the file is the same from run to run, as the trace is.
    std::fputs("$version halcyra-emu " HALCYRA_VERSION
               " $end\n$timescale 1ps $end\n$scope module board $end\n",
               out_);
    for (std::size_t i = 0; i < signals.size(); ++i) {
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

void VcdWriter::level(std::uint64_t ps, std::size_t signal, char value) {
    if (levels_[signal] == value) {
        return;
    }
    if (ps < last_ps_ || ps > vcd_max_ps) {
        throw std::logic_error("VCD time going backwards or beyond what a VCD holds");
    }
    if (ps != last_ps_ || !stamped_) {
        std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(ps));
        last_ps_ = ps;
        stamped_ = true;
    }
    std::fprintf(out_, "%c%c\n", value, static_cast<char>('!' + signal));
    levels_[signal] = value;
    ++changes_;
}

void VcdWriter::finish(std::uint64_t ps) {
    if (ps > last_ps_ && ps <= vcd_max_ps) {
        std::fprintf(out_, "#%llu\n", static_cast<unsigned long long>(ps));
        last_ps_ = ps;
    }
    std::fflush(out_);
}

} // namespace halcyra::emu
