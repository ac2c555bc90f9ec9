// Reading the figures the programs print.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "halcyra/text.h"

namespace halcyra::test {

// Whether `text` says `part`: a failure names, in words, what it looked for and did not find
// (a comparison with std::string::npos printed two numbers of twenty digits), and a check that
// it does not, what it found there.
inline testing::AssertionResult says(std::string_view text, std::string_view part) {
    const std::size_t at = text.find(part);
    if (at == std::string::npos) {
        return testing::AssertionFailure() << "it does not say \"" << part << "\"";
    }
    return testing::AssertionSuccess() << "it says \"" << part << "\" at character " << at;
}
inline testing::AssertionResult says(std::string_view text, char part) {
    return says(text, std::string_view(&part, 1));
}

// Whether `text` begins with `start`, said in words: what it begins with instead.
inline testing::AssertionResult begins(std::string_view text, std::string_view start) {
    if (text.substr(0, start.size()) == start) {
        return testing::AssertionSuccess() << "it begins \"" << start << "\"";
    }
    return testing::AssertionFailure()
           << "it begins \"" << text.substr(0, std::max<std::size_t>(start.size(), 40))
           << "\", not \"" << start << "\"";
}

// The lines of `text`, without their line ends; a last line without one is a line too.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The count written right after `label` in `text`, its thousands grouped ("10,799,424") or
// not; nothing when the label is not there or no digit follows it.
inline std::optional<std::uint64_t> count_after(const std::string& text, const std::string& label) {
    const auto at = text.find(label);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    std::string digits;
    for (std::size_t i = at + label.size(); i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
        } else if (text[i] != ',') {
            break;
        }
    }
    return digits.empty() ? std::nullopt : std::optional<std::uint64_t>(std::stoull(digits));
}

// A report as it was before text::wrap folded it to a terminal `width` columns wide: each
// continuation line (indented text::hanging_indent more than the line it continues, or half
// the width where that is less) joined to it again with one space. A report shown on a
// terminal, unwrapped, is the report a pipe gets.
inline std::string unwrapped(const std::string& text, std::size_t width) {
    std::istringstream in(text);
    std::string out, line;
    std::size_t indent = 0; // of the line being continued
    bool open = false;      // a line is being continued (none yet before the first)
    while (std::getline(in, line)) {
        const std::size_t own = std::min(line.find_first_not_of(' '), line.size());
        const std::size_t hang = std::min(indent + text::hanging_indent, width / 2);
        if (open && own == hang && own < line.size()) {
            out += " " + line.substr(own);
            continue;
        }
        if (open) {
            out += "\n";
        }
        out += line;
        indent = own;
        open = true;
    }
    if (open && !text.empty() && text.back() == '\n') {
        out += "\n";
    }
    return out;
}

} // namespace halcyra::test
