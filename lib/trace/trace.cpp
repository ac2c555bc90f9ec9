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
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(ns / 1000),
                  static_cast<unsigned long long>(ns % 1000));
    return text;
}

void Writer::line(Nanos time, std::string_view event, std::string_view pin, std::string_view value,
                  const double* duty) {
    const std::string at = microseconds(time);
    std::fprintf(out_, "%s %.*s %.*s %.*s ", at.c_str(), static_cast<int>(event.size()),
                 event.data(), static_cast<int>(pin.size()), pin.data(),
                 static_cast<int>(value.size()), value.data());
    if (duty != nullptr) {
        std::fprintf(out_, "%.9g\n", *duty);
    } else {
        std::fputs("-\n", out_);
    }
}

void Writer::open(Nanos time, std::string_view pin, std::uint32_t period_us) {
    const double zero = 0;
    line(time, "open", pin, std::to_string(period_us), &zero);
}

void Writer::write(Nanos time, std::string_view pin, float requested, double duty) {
    char value[32];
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

void Writer::uart(Nanos time, std::string_view text) {
    std::string escaped;
    for (char ch : text) {
        switch (ch) {
        case ' ':
            escaped += "\\x20";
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
    if (escaped.empty()) {
        escaped = "\\0";
    }
    line(time, "uart", "-", escaped, nullptr);
}

void Writer::flush() {
    std::fflush(out_);
}

std::string close_output(std::FILE* out, const std::string& path) {
    errno = 0;
    const bool flushed = std::fflush(out) == 0;
    int why = errno;
    bool ok = flushed && std::ferror(out) == 0;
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
    if (name == "uart") {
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
    return end == text.c_str() + text.size() && std::isfinite(out);
}

} // namespace

namespace {

// The fields of a line, split at single spaces; false when there are not exactly `n`.
bool split(std::string_view line, std::array<std::string, 5>& fields) {
    std::size_t n = 0;
    std::size_t at = 0;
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

// What is wrong with the first line, or nothing.
std::string check_header(const std::string& first) {
    if (first.rfind(header, 0) != 0) {
        return "not a halcyra trace: the first line is not the '" + std::string(header) +
               std::string(version) + "' header";
    }
    const std::string got = first.substr(header.size());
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
            in.setstate(std::ios::eofbit);
            return text.empty() ? Line::none : Line::cut_short;
        }
        if (c == '\n') {
            return Line::whole;
        }
        if (text.size() == max_line_bytes) {
            return Line::too_long;
        }
        text += static_cast<char>(c);
    }
}

} // namespace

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
            result.error = at_line(number, "cut short: the line has no end");
            return result;
        }
        if (number == 1) {
            if (std::string problem = check_header(text); !problem.empty()) {
                result.error = at_line(1, problem);
                return result;
            }
            continue;
        }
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
        if (event.kind == Kind::wait) {
            double length = 0;
            if (!parse_number(event.value, length) || length < 0) {
                result.error = at_line(number, "bad wait length");
                return result;
            }
        }
        result.events.push_back(std::move(event));
    }
    if (number == 0) {
        result.error =
            at_line(1, "empty: no '" + std::string(header) + std::string(version) + "' header");
    }
    return result;
}

ParseResult parse_file(const std::string& path) {
    struct stat s {};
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

} // namespace halcyra::trace
