// Text the programs and their tests all write the same way: printf-style formatting into a
// string, addresses and words in hex, counts with their thousands grouped, as the summaries
// and the README give them, and lines wrapped to the width every program's own output keeps.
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

// The width of every line the programs print by default (their summaries, verdicts and
// messages; not the live view, nor --help): it fits a narrow terminal, and a pipe, which has
// no width, gets the same lines.
inline constexpr std::size_t line_width = 60;
// How much further than its own indent a wrapped line's continuation starts.
inline constexpr std::size_t hanging_indent = 4;

// The columns a string takes: its UTF-8 characters.
inline std::size_t columns(std::string_view s) {
    std::size_t n = 0;
    for (const char c : s) {
        n += (static_cast<unsigned char>(c) & 0xC0) == 0x80 ? 0 : 1;
    }
    return n;
}

// Each line of `text` folded to at most `width` columns: broken at a space (the spaces there
// go), each continuation indented `hang` columns more than the line it continues. A word
// longer than a continuation holds is cut, at a character's start. Lines that fit, and the
// line ends, stay as they are.
inline std::string wrap(std::string_view text, std::size_t width = line_width,
                        std::size_t hang = hanging_indent) {
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
        // A continuation keeps at least half the width for its words.
        const std::string continuation(std::min(indent + hang, width / 2), ' ');
        std::string current(line.substr(0, indent));
        std::size_t at = indent;
        bool first = true; // the current line has no word yet
        while (at < line.size()) {
            const std::size_t word_start = std::min(line.find_first_not_of(' ', at), line.size());
            const std::size_t word_end = std::min(line.find(' ', word_start), line.size());
            const std::string_view gap = line.substr(at, word_start - at);
            std::string_view word = line.substr(word_start, word_end - word_start);
            at = word_end;
            if (word.empty()) { // spaces at the end of the line
                if (columns(current) + gap.size() <= width) {
                    current += gap;
                }
                break;
            }
            if (!first && columns(current) + gap.size() + columns(word) > width) {
                out += current + '\n';
                current = continuation;
            } else if (!first) {
                current += gap;
            }
            // A word that does not fit a line of its own is cut where the line is full.
            while (columns(current) + columns(word) > width && columns(current) < width) {
                std::size_t take = 0;
                for (std::size_t room = width - columns(current); take < word.size(); ++take) {
                    if ((static_cast<unsigned char>(word[take]) & 0xC0) != 0x80 && room-- == 0) {
                        break;
                    }
                }
                out += current + std::string(word.substr(0, take)) + '\n';
                word.remove_prefix(take);
                current = continuation;
            }
            current += word;
            first = false;
        }
        out += current;
        if (end != std::string_view::npos) {
            out += '\n';
        }
    }
    return out;
}

} // namespace halcyra::text
