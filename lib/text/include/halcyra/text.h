// Text the programs and their tests all write the same way: printf-style formatting into a
// string, addresses and words in hex, counts with their thousands grouped, as the summaries
// and the README give them; messages on one line, and reports wrapped to a terminal only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace halcyra::text {

// snprintf into a string of whatever length it takes.
template <typename... Args> std::string format(const char* pattern, Args... args) {
    const int length = std::snprintf(nullptr, 0, pattern, args...);
    if (length <= 0) {
        return {};
    }
    std::string out(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(out.data(), out.size(), pattern, args...);
    out.pop_back();
    return out;
}

// An address, a register or a word as every message gives it: "0x0001FC40", eight digits at
// least.
inline std::string hex(std::uint64_t value) {
    return format("0x%08llX", static_cast<unsigned long long>(value));
}

// 43481918 as "43,481,918".
inline std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) {
            out += ',';
        }
        out += digits[i];
    }
    return out;
}

// A count and what it counts, grouped and in the plural where it is not one: "1 step",
// "45,264 steps", "2 days" ("s" added unless `plural` is given).
inline std::string counted(std::uint64_t n, std::string_view singular,
                           std::string_view plural = {}) {
    std::string out = grouped(n) + " ";
    if (n == 1) {
        out += singular;
    } else if (plural.empty()) {
        out += singular;
        out += 's';
    } else {
        out += plural;
    }
    return out;
}

// How the programs' lines meet their reader. A message (`program: what: why`, as compilers
// and GNU tools write one) and a verdict are one line each, wherever they go, so that grep, a
// CI log and an editor's problem matcher read them whole. A report (a summary, the checker's
// report, --help) is wrapped to the terminal it is shown on, at a word, with a hanging
// indent; piped or written to a file it is not wrapped at all.

// How much further than its own indent a wrapped line's continuation starts.
inline constexpr std::size_t hanging_indent = 4;

// The columns of the terminal `stream` writes to (TIOCGWINSZ, or COLUMNS where that gives no
// width); 0 when it is not a terminal (a pipe, a file), where a report is not wrapped.
std::size_t report_width(std::FILE* stream);

// The columns a string takes: its UTF-8 characters.
inline std::size_t columns(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    }
    return n;
}

// Each line of `text` folded to at most `width` columns (0: none): broken at a space (the
// spaces there go), each continuation indented `hang` columns more than the line it
// continues, or at half the width where that is less. A word is never cut: a path or a
// number longer than a line holds stands whole on a line of its own. Lines that fit, and the
// line ends, stay as they are.
std::string wrap(std::string_view text, std::size_t width, std::size_t hang = hanging_indent);

// A report for `stream`: wrapped to its terminal's width, as it is in a pipe or a file.
inline std::string fit(std::string_view text, std::FILE* stream) {
    return wrap(text, report_width(stream));
}

// A message on one line, whatever it was given: each line end inside it (a library's text of
// several lines) becomes "; ", and the last line end goes.
std::string one_line(std::string_view text);

// "PROGRAM: TEXT" on one line (one_line), for a message on standard error.
inline std::string message(std::string_view program, std::string_view text) {
    return one_line(std::string(program) + ": " + std::string(text));
}

} // namespace halcyra::text
