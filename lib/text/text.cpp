/*
 * Finds the width of the terminal behind a stream, folds text to a given width, and joins a
 * message of several lines into one. A width of 0 from report_width means no folding, and wrap
 * then hands its text back unchanged. one_line works apart from the two, and no state is kept
 * between calls.
 */
#include "halcyra/text.h"

#include <algorithm>
#include <cstdlib>

#include <sys/ioctl.h>
#include <unistd.h>

namespace halcyra::text {

std::size_t report_width(std::FILE* stream) {
    // A null stream becomes -1 here as well, so neither fileno nor isatty is asked about it.
    const int fd = stream != nullptr ? fileno(stream) : -1;
    if (fd < 0 || isatty(fd) != 1) {
        return 0;
    }
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) {
        return size.ws_col;
    }
    // A terminal that gives no size (a serial console, some emulators' pseudo-terminals).
    if (const char* given = std::getenv("COLUMNS"); given != nullptr) {
        char* end = nullptr;
        const long n = std::strtol(given, &end, 10);
        // The whole of COLUMNS must be a number: "80x", an empty value or "-5" falls through to 0,
        // which means no folding.
        if (end != given && *end == '\0' && n > 0 && n < 100'000) {
            return static_cast<std::size_t>(n);
        }
    }
    return 0;
}

std::string wrap(std::string_view text, std::size_t width, std::size_t hang) {
    if (width == 0) {
        return std::string(text);
    }
    std::string out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // On a line of spaces only, npos is cut to the line's size: the whole line counts as
        // indent and the word loop is skipped.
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
            const std::string_view word = line.substr(word_start, word_end - word_start);
            at = word_end;
            if (word.empty()) { // spaces at the end of the line
                if (columns(current) + gap.size() <= width) {
                    current += gap;
                }
                break;
            }
            // With width 10, "aaaa bbbb cccc" fills 9 columns with two words; 9 + 1 + 4 is over
            // 10, so "cccc" starts a new line after 4 spaces.
            if (!first && columns(current) + gap.size() + columns(word) > width) {
                out += current + '\n';
                current = continuation;
            } else if (!first) {
                current += gap;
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

std::string one_line(std::string_view text) {
    while (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // In a "\r\n" pair only the '\n' writes the separator, so "a\r\nb" gives "a; b" and not
        // two separators.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        if (text[i] == '\n' || text[i] == '\r') {
            out += "; ";
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace halcyra::text
