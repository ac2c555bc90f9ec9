// Reading a VCD as it streams past (libsigrok's export, halcyra-emu's --vcd, any timescale):
// its header's channels, offered to the sink one by one and kept only when the sink may want
// them, then the levels of the three pins. Knows the file format; nothing of the cycle.
//
// A stretch in $dumpoff, or where a pin is x, is a hole: its level is not known. z (a pin not
// driven, as halcyra-emu's VCD starts) is no hole: nothing drives the LED, which is off.
#include "file_text.h"
#include "halcyra/capture.h"
#include "halcyra/text.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <string_view>
#include <sys/stat.h>

namespace halcyra::capture {

namespace {

using text::format;

using detail::quoted;
using detail::trim;

bool space(char c) {
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

// Whitespace-separated words of a file, read a block at a time, with the line each starts on
// and whether the file ended inside it (a file still being written ends so).
class Words {
public:
    // `sink` is told how much of the file has been read as each block is.
    Words(std::FILE* in, Sink& sink) : in_(in), sink_(sink) {
        struct stat s {};
        if (::fstat(fileno(in), &s) == 0 && S_ISREG(s.st_mode)) {
            total_ = static_cast<double>(s.st_size);
        }
    }
    // The next word, or false at the end of the file.
    bool next(std::string& word) {
        word.clear();
        cut_ = false;
        for (;;) {
            if (at_ == size_ && !fill()) {
                cut_ = !word.empty();
                return !word.empty();
            }
            const char c = buffer_[at_];
            if (space(c)) {
                ++at_;
                if (c == '\n') {
                    ++line_;
                }
                if (!word.empty()) {
                    return true;
                }
                continue;
            }
            if (word.empty()) {
                line_of_word_ = line_;
            }
            // A word runs to the next space; copy the stretch of it in this block at once.
            std::size_t end = at_;
            while (end < size_ && !space(buffer_[end])) {
                ++end;
            }
            if (word.size() + (end - at_) > max_word) {
                throw Error("a word of more than 4096 characters: not a VCD");
            }
            word.append(buffer_.data() + at_, end - at_);
            at_ = end;
        }
    }
    // The line the last word began on, from 1.
    std::size_t line() const { return line_of_word_; }
    // The file ended inside the last word: it may be cut short.
    bool cut() const { return cut_; }

private:
    static constexpr std::size_t max_word = 4096;
    bool fill() {
        size_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
        at_ = 0;
        if (size_ == 0 && std::ferror(in_)) {
            throw Error(std::string("cannot read: ") + std::strerror(errno));
        }
        read_ += static_cast<double>(size_);
        if (total_ > 0) {
            sink_.read_so_far(std::min(1.0, read_ / total_));
        }
        return size_ > 0;
    }
    std::FILE* in_;
    Sink& sink_;
    double total_ = 0; // the file's size, when it is a file
    double read_ = 0;
    std::array<char, 1 << 16> buffer_{};
    std::size_t size_ = 0, at_ = 0;
    std::size_t line_ = 1, line_of_word_ = 1;
    bool cut_ = false;
};

// "1ps", "10 ns", "100us": seconds.
double parse_timescale(const std::string& text) {
    std::size_t used = 0;
    double number = 0;
    try {
        number = std::stod(text, &used);
    } catch (const std::exception&) {
        throw Error("a timescale of " + quoted(text) + ": not a number and a unit");
    }
    const std::string unit = trim(text.substr(used));
    static const std::map<std::string, double> units = {{"s", 1},     {"ms", 1e-3},  {"us", 1e-6},
                                                        {"ns", 1e-9}, {"ps", 1e-12}, {"fs", 1e-15}};
    const auto found = units.find(unit);
    if (found == units.end() || !(number == 1 || number == 10 || number == 100)) {
        throw Error("a timescale of " + quoted(text) +
                    ": a VCD's is 1, 10 or 100 s, ms, us, ns, ps or fs");
    }
    return number * found->second;
}

// libsigrok states its rate in a comment: "Acquisition with 3/3 channels at 4 MHz".
double rate_in_comment(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "at") {
            const std::string text = words[i + 1] + (i + 2 < words.size() ? words[i + 2] : "");
            const double rate = parse_rate(text);
            if (rate > 0) {
                return rate;
            }
        }
    }
    return -1;
}

struct Variable {
    std::string id, name;
    int width = 1;
};

} // namespace

void read_vcd(std::FILE* in, Sink& sink) {
    Words words(in, sink);
    std::string w;
    double timescale = 0;
    double stated_rate = -1;
    std::vector<std::string> scopes;
    std::map<std::size_t, Variable> wanted; // by channel number: those the sink may map
    std::size_t channels = 0;
    const auto until_end = [&](const char* what) {
        std::vector<std::string> got;
        for (;;) {
            if (!words.next(w)) {
                throw Error(std::string("cut short in its ") + what);
            }
            if (w == "$end") {
                return got;
            }
            if (got.size() < 64) {
                got.push_back(w);
            }
        }
    };
    bool definitions = false;
    while (!definitions) {
        if (!words.next(w)) {
            throw Error("no $enddefinitions: not a VCD, or cut short in its header");
        }
        if (w == "$timescale") {
            std::string text;
            for (const std::string& part : until_end("timescale")) {
                text += part;
            }
            timescale = parse_timescale(text);
        } else if (w == "$scope") {
            const auto s = until_end("scopes");
            scopes.push_back(s.size() >= 2 ? s[1] : s.empty() ? "" : s[0]);
        } else if (w == "$upscope") {
            until_end("scopes");
            if (!scopes.empty()) {
                scopes.pop_back();
            }
        } else if (w == "$var") {
            const auto v = until_end("variables");
            if (v.size() < 4) {
                throw Error(format("line %zu: a $var with less than a type, a width, an id and a "
                                   "name",
                                   words.line()));
            }
            Variable var{v[2], v[3], 0};
            try {
                var.width = std::stoi(v[1]);
            } catch (const std::exception&) {
                throw Error(format("line %zu: a $var whose width is %s", words.line(),
                                   quoted(v[1]).c_str()));
            }
            std::string qualified;
            for (const std::string& s : scopes) {
                qualified += s + ".";
            }
            if (sink.channel(channels, {var.name, qualified + var.name, var.id, var.width})) {
                wanted[channels] = var;
            }
            ++channels;
        } else if (w == "$comment") {
            const double rate = rate_in_comment(until_end("comment"));
            if (rate > 0) {
                stated_rate = rate;
            }
        } else if (w == "$enddefinitions") {
            until_end("header");
            definitions = true;
        } else if (!w.empty() && w[0] == '$') {
            until_end("header");
        } else {
            throw Error(format("line %zu: not a VCD: %s where its header should be", words.line(),
                               quoted(w).c_str()));
        }
    }
    if (timescale == 0) {
        throw Error("no $timescale in the VCD's header");
    }
    Header header;
    header.format = "VCD";
    header.rate_stated = stated_rate > 0;
    header.rate_hz = header.rate_stated ? stated_rate : 1 / timescale;
    header.channels = channels;
    const std::array<std::size_t, 3> pins = sink.begin(header);
    std::map<std::string, unsigned> bit_of; // id -> the pin bits it carries
    for (std::size_t n = 0; n < pins.size(); ++n) {
        const Variable& v = wanted.at(pins[n]);
        if (v.width != 1) {
            throw Error(format("%s is %d bits wide: a pin is one", v.name.c_str(), v.width));
        }
        bit_of[v.id] |= 1u << n;
    }
    unsigned mapped = 0;
    for (const auto& [id, bits] : bit_of) {
        mapped |= bits;
    }

    unsigned high = 0, known = 0;
    unsigned shown_high = 0, shown_known = 0;
    bool any_shown = false;
    bool dumpoff = false;
    std::uint64_t now = 0;
    bool stamped = false;
    std::string cut;
    const auto show = [&] {
        if (!any_shown || high != shown_high || known != shown_known) {
            sink.levels(static_cast<double>(now) * timescale, high, known);
            shown_high = high;
            shown_known = known;
            any_shown = true;
        }
    };
    const auto set = [&](char value, const std::string& id) {
        const auto found = bit_of.find(id);
        if (found == bit_of.end() || dumpoff) {
            return;
        }
        const unsigned bits = found->second;
        switch (value) {
        case '1':
            high |= bits;
            known |= bits;
            break;
        case 'x':
            high &= ~bits;
            known &= ~bits;
            break;
        default: // 0, and z: nothing drives the pin
            high &= ~bits;
            known |= bits;
            break;
        }
    };
    const auto cut_at = [&](const std::string& word) {
        cut = "it ends inside its last word, " + quoted(word) +
              ", as a file still being written does";
    };
    std::string id;
    while (cut.empty() && words.next(w)) {
        if (words.cut()) {
            cut_at(w);
            break;
        }
        const char c = w[0];
        if (c == '#') {
            if (w.size() > 1 && w[1] == '-') {
                throw Error(format("line %zu: a negative time, %s: a VCD's times count from 0",
                                   words.line(), quoted(w).c_str()));
            }
            char* end = nullptr;
            errno = 0;
            const unsigned long long t = std::strtoull(w.c_str() + 1, &end, 10);
            if (end == w.c_str() + 1 || *end != '\0' || errno == ERANGE ||
                !std::isdigit(static_cast<unsigned char>(w[1]))) {
                throw Error(format("line %zu: a time of %s", words.line(), quoted(w).c_str()));
            }
            if (stamped && t < now) {
                throw Error(format("line %zu: times going backwards: #%llu after #%llu",
                                   words.line(), t, static_cast<unsigned long long>(now)));
            }
            if (stamped && t > now) {
                show();
            }
            now = t;
            stamped = true;
        } else if (c == '$') {
            if (w == "$comment") {
                until_end("comment");
            } else if (w == "$dumpoff") {
                // Every value is unknown until $dumpon gives them again; the section's own
                // values are all x.
                known &= ~mapped;
                high &= ~mapped;
                dumpoff = true;
            } else if (w == "$dumpon") {
                dumpoff = false;
            } // $dumpvars, $dumpall, $end: their changes count as any
        } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
            set(static_cast<char>(std::tolower(c)), w.substr(1));
        } else if (c == 'b' || c == 'B') {
            if (!words.next(id) || words.cut()) {
                cut_at(w.append(" ").append(id));
                break;
            }
            set(static_cast<char>(std::tolower(w.back())), id);
        } else if (c == 'r' || c == 'R') {
            if (!words.next(id) || words.cut()) {
                cut_at(w.append(" ").append(id));
                break;
            }
        } else {
            throw Error(
                format("line %zu: not a value change: %s", words.line(), quoted(w).c_str()));
        }
    }
    show();
    sink.end(static_cast<double>(now) * timescale, cut);
}

} // namespace halcyra::capture
