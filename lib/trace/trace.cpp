/*
 * Turns events into lines of text, and such lines back into events. The Writer's event methods
 * format their value and pass it to line(), which joins five fields with single spaces; the
 * constructor has by then written the header that parse() demands first. Reading goes through
 * read_line, split, parse_number and, for UART text, unescape, and it ends at the first error. An
 * error tied to a line starts with "line N: ", which located() recognises and rewrites with the
 * path.
 */
#include "halcyra/trace.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <istream>
#include <sstream>
#include <sys/stat.h>

namespace halcyra::trace {

namespace {
constexpr std::string_view header = "# halcyra-trace ";
constexpr std::string_view version = "1";
} // namespace

Writer::Writer(std::FILE* out) : out_(out) {
    std::fprintf(out_, "%.*s%.*s\n# time_us event pin value duty\n",
                 static_cast<int>(header.size()), header.data(), static_cast<int>(version.size()),
                 version.data());
}

std::string microseconds(Nanos ns) {
    char text[32];
    // The remainder is padded to three digits, or 1,005 ns would read as "1.5" instead of "1.005".
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
                  static_cast<unsigned long long>(ns % 1000));
    return text;
}

std::string decimal(unsigned __int128 n) {
    std::string digits;
    // The body runs once even for 0, which gives "0" and not an empty field. Digits come out
    // lowest first, so each goes in at the front.
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(n % 10)));
        n /= 10;
    } while (n != 0);
    return digits;
}

// Joins the fields with one space each, the only separator split() accepts. The fields are not
// escaped here, so a caller must pass text that is neither empty nor holds a space or a line end.
// A null `duty` is written as "-", which parse() reads back as no duty, distinct from a duty of 0.
void Writer::line(Nanos time, std::string_view event, std::string_view pin, std::string_view value,
                  const double* duty) {
    // Written whole, not through "%s": a field is never cut short by a byte in it.
    std::string text = microseconds(time);
    for (const std::string_view field : {event, pin, value}) {
        text += ' ';
        text += field;
    }
    char end[40];
    if (duty != nullptr) {
        std::snprintf(end, sizeof end, " %.9g\n", *duty);
    } else {
        std::snprintf(end, sizeof end, " -\n");
    }
    text += end;
    std::fwrite(text.data(), 1, text.size(), out_);
}

void Writer::open(Nanos time, std::string_view pin, unsigned __int128 period_us) {
    const double zero = 0;
    line(time, "open", pin, decimal(period_us), &zero);
}

void Writer::write(Nanos time, std::string_view pin, float requested, double duty) {
    char value[32];
    // Nine significant digits are enough to get the same float back: 0.1f is written as
    // "0.100000001".
    std::snprintf(value, sizeof value, "%.9g", static_cast<double>(requested));
    line(time, "write", pin, value, &duty);
}

void Writer::width(Nanos time, std::string_view pin, int ms, double duty) {
    line(time, "width", pin, std::to_string(ms), &duty);
}

void Writer::duty(Nanos time, std::string_view pin, std::uint32_t match_ticks, double duty) {
    line(time, "duty", pin, std::to_string(match_ticks), &duty);
}

void Writer::wait(Nanos time, Nanos length) {
    line(time, "wait", "-", microseconds(length), nullptr);
}

void Writer::reset(Nanos time) {
    line(time, "reset", "-", "-", nullptr);
}

// One field whatever the bytes: a space would split it, a line end end it, and NUL is written
// as \x00 since \0 stands for the empty line. Every other byte is written as it is.
std::string escape(std::string_view text) {
    std::string escaped;
    for (const char ch : text) {
        switch (ch) {
        case ' ':
            escaped += "\\x20";
            break;
        case '\0':
            escaped += "\\x00";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += ch;
        }
    }
    // An empty field would leave two spaces in a row, which split() refuses, so the empty line
    // gets a mark of its own.
    return escaped.empty() ? "\\0" : escaped;
}

// Undoes escape(). The mark for the empty line counts only as the whole field; inside a longer one
// it is an unknown escape and gives nullopt.
std::optional<std::string> unescape(std::string_view field) {
    if (field == "\\0") {
        return std::string();
    }
    std::string text;
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            text += field[i];
            continue;
        }
        const std::string_view rest = field.substr(i + 1);
        if (rest.starts_with("x20")) {
            text += ' ';
            // Moves to the last character of the escape; the loop's own ++i then steps past it.
            // The one-character escapes below do the same with a single ++i.
            i += 3;
        } else if (rest.starts_with("x00")) {
            text += '\0';
            i += 3;
        } else if (rest.starts_with('\\')) {
            text += '\\';
            ++i;
        } else if (rest.starts_with('n')) {
            text += '\n';
            ++i;
        } else if (rest.starts_with('r')) {
            text += '\r';
            ++i;
        } else {
            // A backslash at the very end also lands here, since `rest` is then empty and matches
            // no escape.
            return std::nullopt;
        }
    }
    return text;
}

void Writer::uart(Nanos time, std::string_view text) {
    line(time, "uart", "-", escape(text), nullptr);
}

void Writer::uart_cut(Nanos time, std::string_view text) {
    line(time, "uart-cut", "-", escape(text), nullptr);
}

void Writer::flush() {
    std::fflush(out_);
}

std::string close_output(std::FILE* out, const std::string& path) {
    // Cleared first, so that a value left by some earlier call is not reported as the reason for
    // this failure.
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    // Saved at once, because the calls that follow may change errno.
    int why = errno;
    bool ok = flushed && std::ferror(out) == 0;
    // The error flag is read above, while the stream is still open. fclose runs even after a
    // failed flush, so `out` must not be used after this function unless it is stdout. The first
    // reason found is kept over the one from closing.
    if (out != stdout && std::fclose(out) != 0) {
        why = why != 0 ? why : errno;
        ok = false;
    }
    if (ok) {
        return "";
    }
    // A buffered write that failed during the run leaves the stream's error flag, not errno.
    return "cannot write " + path + ": " +
           (why != 0 ? std::string(std::strerror(why)) : "a write to it failed during the run");
}

namespace {

// An unknown name is not an error: it becomes Kind::other and parse() keeps the event. Both UART
// names share one kind, and parse() tells them apart by the name to set `cut`.
Kind kind_of(std::string_view name) {
    if (name == "open") {
        return Kind::open;
    }
    if (name == "write") {
        return Kind::write;
    }
    if (name == "width") {
        return Kind::width;
    }
    if (name == "duty") {
        return Kind::duty;
    }
    if (name == "wait") {
        return Kind::wait;
    }
    if (name == "uart" || name == "uart-cut") {
        return Kind::uart;
    }
    if (name == "reset") {
        return Kind::reset;
    }
    return Kind::other;
}

bool parse_number(const std::string& text, double& out) {
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so "1.5x" fails the end check. It also
    // takes "nan" and "inf", and gives infinity for "1e999"; isfinite turns these away.
    return end == text.c_str() + text.size() && std::isfinite(out);
}

} // namespace

namespace {

// The fields of a line, split at single spaces; false when there are not exactly `n`.
bool split(std::string_view line, std::array<std::string, 5>& fields) {
    std::size_t n = 0;
    std::size_t at = 0;
    // The bound includes line.size() so that a trailing space is caught: `at` then equals the size
    // and the field found is empty. After a proper last field `at` is one past the size and the
    // loop ends.
    while (at <= line.size()) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        if (end == at || n == fields.size()) {
            return false; // an empty field (two spaces, or one at an end), or one too many
        }
        fields[n++] = std::string(line.substr(at, end - at));
        at = end + 1;
    }
    return n == fields.size();
}

std::string at_line(int number, const std::string& what) {
    return "line " + std::to_string(number) + ": " + what;
}

// Must stay the same as the prefix at_line() writes, or located() no longer finds the line number.
constexpr std::string_view line_word = "line ";

// What is wrong with the first line, or nothing.
std::string check_header(const std::string& first) {
    if (first.rfind(header, 0) != 0) {
        return "not a halcyra trace: the first line is not the '" + std::string(header) +
               std::string(version) + "' header";
    }
    const std::string got = first.substr(header.size());
    // The rest of the line must match in full: a first line ending in "12" or "1 " is refused as
    // another version.
    if (got != version) {
        return "trace version '" + got + "', where this reader knows version " +
               std::string(version);
    }
    return {};
}

enum class Line { whole, cut_short, too_long, none };

// The next line into `text`, without its newline, reading at most max_line_bytes of it: an
// endless line (/dev/zero) is refused early, in bounded memory.
Line read_line(std::istream& in, std::string& text) {
    text.clear();
    std::streambuf* buffer = in.rdbuf();
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // Reading straight from the buffer leaves the stream's state alone, so the end is
            // recorded by hand.
            in.setstate(std::ios::eofbit);
            // Bytes without a newline after them are a broken last line; no bytes at all are the
            // normal end of the input.
            return text.empty() ? Line::none : Line::cut_short;
        }
        if (c == '\n') {
            return Line::whole;
        }
        // Tested after the newline, so a line of exactly max_line_bytes is still taken and only
        // one more byte makes it too long.
        if (text.size() == max_line_bytes) {
            return Line::too_long;
        }
        text += static_cast<char>(c);
    }
}

} // namespace

// Returns at the first error with the events read before it still in the result, so a caller has
// to look at `error` before relying on `events`.
ParseResult parse(std::istream& in) {
    ParseResult result;
    std::string text;
    int number = 0;
    std::array<std::string, 5> fields;
    for (Line got = read_line(in, text); got != Line::none; got = read_line(in, text)) {
        ++number;
        if (got == Line::too_long) {
            result.error = at_line(number, "longer than " + std::to_string(max_line_bytes) +
                                               " bytes: not a line of a halcyra trace");
            return result;
        }
        if (got == Line::cut_short) {
            // Refused even when its five fields look complete: a last duty of 0.125 cut to 0.1
            // would still parse as a number.
            result.error = at_line(number, "cut short: the line has no end");
            return result;
        }
        // The header starts with '#' too, so it has to be checked before the test below skips such
        // lines.
        if (number == 1) {
            if (std::string problem = check_header(text); !problem.empty()) {
                result.error = at_line(1, problem);
                return result;
            }
            continue;
        }
        // Skipped lines have already been counted, so later errors still give the line's place in
        // the input.
        if (text.empty() || text[0] == '#') {
            continue;
        }
        if (!split(text, fields)) {
            result.error = at_line(number, "expected 5 fields");
            return result;
        }
        Event event;
        event.name = fields[1];
        event.pin = fields[2];
        event.value = fields[3];
        if (!parse_number(fields[0], event.time_us)) {
            result.error = at_line(number, "bad time '" + fields[0] + "'");
            return result;
        }
        if (fields[4] != "-") {
            double value = 0;
            if (!parse_number(fields[4], value)) {
                result.error = at_line(number, "bad duty '" + fields[4] + "'");
                return result;
            }
            event.duty = value;
        }
        event.kind = kind_of(event.name);
        if (event.kind == Kind::uart) {
            std::optional<std::string> bytes = unescape(event.value);
            if (!bytes) {
                result.error = at_line(number, "bad UART text '" + event.value +
                                                   "': an escape the format does not have");
                return result;
            }
            event.text = std::move(*bytes);
            event.cut = event.name == "uart-cut";
        }
        if (event.kind == Kind::wait) {
            double length = 0;
            // The length is only checked here; the event keeps it as text in `value`.
            if (!parse_number(event.value, length) || length < 0) {
                result.error = at_line(number, "bad wait length");
                return result;
            }
        }
        result.events.push_back(std::move(event));
    }
    // True only for an input without a single byte, since even a blank first line is counted and
    // fails the header check.
    if (number == 0) {
        result.error =
            at_line(1, "empty: no '" + std::string(header) + std::string(version) + "' header");
    }
    return result;
}

ParseResult parse_file(const std::string& path) {
    struct stat s {};
    // Opening a folder for reading can succeed on POSIX systems, so it is ruled out before the
    // stream is made. When stat itself fails, the open below reports the problem.
    if (stat(path.c_str(), &s) == 0 && S_ISDIR(s.st_mode)) {
        ParseResult result;
        result.error = "is a folder";
        return result;
    }
    std::ifstream in(path);
    if (!in) {
        ParseResult result;
        result.error = "cannot open " + path;
        return result;
    }
    return parse(in);
}

std::string located(const std::string& path, const std::string& error) {
    if (error.rfind(line_word, 0) == 0) {
        const std::size_t digits = error.find_first_not_of("0123456789", line_word.size());
        if (digits != std::string::npos && digits > line_word.size() &&
            error.compare(digits, 2, ": ") == 0) {
            return path + ":" + error.substr(line_word.size(), digits - line_word.size()) +
                   error.substr(digits);
        }
    }
    return path + ": " + error;
}

} // namespace halcyra::trace
