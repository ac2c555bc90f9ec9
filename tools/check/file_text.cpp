/*
 * Trims and quotes file text into new strings, leaving the input untouched.
 */
#include "file_text.h"

#include <cctype>

namespace halcyra::capture::detail {

std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    // Empty or all blank: substr would throw with npos as its start.
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::string quoted(std::string_view s) {
    std::string out;
    for (const char c : s.substr(0, 40)) {
        // isprint is undefined for a negative char, hence the cast.
        out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return "'" + out + (s.size() > 40 ? "...'" : "'");
}

} // namespace halcyra::capture::detail
