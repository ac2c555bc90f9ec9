// Reading the figures the programs print.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace halcyra::test {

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

} // namespace halcyra::test
