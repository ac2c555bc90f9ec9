// What both readers share: the rates and times as a person writes them, and which reader a
// file takes. Nothing of the cycle.
#include "halcyra/capture.h"
#include "halcyra/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

namespace halcyra::capture {

namespace {

// Cuts white space from both ends and lowers the case; text of nothing but white space gives an
// empty string.
std::string lower_trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    std::string t = s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
    std::transform(t.begin(), t.end(), t.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return t;
}

// A number with up to `decimals` places, its trailing zeros gone: "2.5", "250", "41.667".
std::string trimmed(double v, int decimals) {
    std::string s = text::format("%.*f", decimals, v);
    // Only zeros after a point may go: "250.000" becomes "250." and then "250", while a "250"
    // printed without places would wrongly shrink to "25".
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') {
            s.pop_back();
        }
    }
    return s;
}

} // namespace

// Reads a number and an optional unit, in any case and with or without a space: "4 MHz" gives 4 x
// 1e6 = 4000000. Returns -1 for whatever is not a finite rate above zero.
double parse_rate(const std::string& text) {
    const std::string t = lower_trimmed(text);
    std::size_t used = 0;
    double number = 0;
    try {
        number = std::stod(t, &used);
    } catch (const std::exception&) {
        return -1;
    }
    const std::string unit = lower_trimmed(t.substr(used));
    // An unknown unit leaves the scale at 0, so the rate fails the test at the end and needs no
    // branch of its own.
    double scale = 0;
    if (unit.empty() || unit == "hz") {
        scale = 1;
    } else if (unit == "khz") {
        scale = 1e3;
    } else if (unit == "mhz") {
        scale = 1e6;
    } else if (unit == "ghz") {
        scale = 1e9;
    }
    const double rate = number * scale;
    return std::isfinite(rate) && rate > 0 ? rate : -1;
}

std::string describe_rate(double hz) {
    if (hz >= 1e9) {
        return trimmed(hz / 1e9, 6) + " GHz";
    }
    if (hz >= 1e6) {
        return trimmed(hz / 1e6, 6) + " MHz";
    }
    if (hz >= 1e3) {
        return trimmed(hz / 1e3, 6) + " kHz";
    }
    return trimmed(hz, 6) + " Hz";
}

std::string describe_time(double seconds) {
    // The size alone picks the unit and the sign stays in the number: -0.0025 gives "-2.5 ms".
    // Zero falls through to "0 ps".
    const double s = std::fabs(seconds);
    if (s >= 1) {
        return trimmed(seconds, 3) + " s";
    }
    if (s >= 1e-3) {
        return trimmed(seconds * 1e3, 3) + " ms";
    }
    if (s >= 1e-6) {
        return trimmed(seconds * 1e6, 3) + " us";
    }
    if (s >= 1e-9) {
        return trimmed(seconds * 1e9, 3) + " ns";
    }
    return trimmed(seconds * 1e12, 3) + " ps";
}

// Picks the reader by the file's first bytes, not by its name. A file shorter than four bytes goes
// to the VCD reader.
void read(const std::string& path, Sink& sink) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        throw Error(std::string("cannot open: ") + std::strerror(errno));
    }
    // Closes the file on every way out, also when a reader throws.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, std::fclose);
    std::array<char, 4> magic{};
    const std::size_t got = std::fread(magic.data(), 1, magic.size(), in);
    if (got == 4 && std::memcmp(magic.data(), "PK\3\4", 4) == 0) {
        read_sigrok(path, sink);
        return;
    }
    // The VCD reader takes over this open file, so the four bytes already read must be given back.
    std::rewind(in);
    read_vcd(in, sink);
}

} // namespace halcyra::capture
