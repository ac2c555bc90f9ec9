// Fuzz target: a trace through the reader, its steps and the checker, as halcyra-check takes
// it. The input is a trace and, after a NUL byte, the reference trace it is compared with
// (itself when there is no NUL).
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "halcyra/check.h"
#include "halcyra/cycle.h"
#include "halcyra/trace.h"

namespace {

bool read_steps(const std::string& text, std::vector<halcyra::cycle::Step>& steps) {
    std::istringstream in(text);
    const halcyra::trace::ParseResult parsed = halcyra::trace::parse(in);
    if (!parsed.error.empty()) {
        return false; // halcyra-check stops here
    }
    steps = halcyra::cycle::steps(parsed.events);
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\0');
    const std::string trace(input.substr(0, cut));
    const std::string reference =
        cut == std::string_view::npos ? trace : std::string(input.substr(cut + 1));
    const double tolerance = halcyra::cycle::default_tolerance; // halcyra-check's default

    std::vector<halcyra::cycle::Step> steps, against;
    if (!read_steps(trace, steps)) {
        return 0;
    }
    halcyra::check::check_cycles(steps, tolerance);
    if (read_steps(reference, against)) {
        halcyra::check::compare(steps, against, tolerance);
    }
    return 0;
}
