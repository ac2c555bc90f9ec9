// Text the programs and their tests all write the same way: printf-style formatting into a
// string, and counts with their thousands grouped, as the summaries and the README give them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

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

} // namespace halcyra::text
