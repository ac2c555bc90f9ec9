// What the two capture readers (vcd.cpp, sigrok.cpp) share in reading a file's words and
// saying them back in a message. Nothing of a format or of the cycle.
#pragma once

#include <string>
#include <string_view>

namespace halcyra::capture::detail {

// `s` without the spaces, tabs and line ends around it.
std::string trim(const std::string& s);
// What a word or name read from a file is worth quoting in a message: printable (anything else
// as '?'), and not a whole file's worth (40 characters, then "...").
std::string quoted(std::string_view s);

} // namespace halcyra::capture::detail
