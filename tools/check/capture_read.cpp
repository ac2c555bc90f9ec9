// Reading a capture as it streams past: a VCD (libsigrok's export, halcyra-emu's --vcd, any
// timescale) or a sigrok session file (a zip archive of a metadata file and raw sample chunks).
// Neither reader keeps more than one block of the file and the levels now.
#include "halcyra/capture.h"

#include "halcyra/text.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

namespace halcyra::capture {

namespace {

using text::format;

// ---- Text ---------------------------------------------------------------------------------

std::string lower(std::string s) {
    // The lambda takes an unsigned char because tolower on a negative char is undefined, and bytes
    // above 127 are negative where char is signed.
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string trim(const std::string& s) {
    // An empty or all-blank string has no first non-blank character; that case must return before
    // the substr below, whose start would otherwise be npos and throw.
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// What a name is worth quoting in a message: printable, and not a whole file's worth.
std::string quoted(std::string_view s) {
    // Works byte by byte, so a multi-byte character comes out as several question marks. A string
    // of up to 40 bytes keeps its closing quote directly; a longer one gets three dots first.
    std::string out;
    for (const char c : s.substr(0, 40)) {
        out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    }
    return "'" + out + (s.size() > 40 ? "...'" : "'");
}

// ---- VCD ----------------------------------------------------------------------------------

// Whitespace-separated words of a file, read a block at a time.
class Words {
public:
    explicit Words(std::FILE* in) : in_(in) {}
    // The next word, or false at the end of the file.
    bool next(std::string& word) {
        // A word is built up in the caller's string across as many blocks as it spans. Ending a
        // block in mid-word does not end the word: the loop refills and appends the rest. At the
        // end of the file a word with no space after it still counts, and the call after that
        // returns false. A true result therefore means a non-empty word, which lets read_vcd look
        // at w[0] unchecked.
        word.clear();
        for (;;) {
            if (at_ == size_ && !fill()) {
                return !word.empty();
            }
            const char c = buffer_[at_];
            const bool space =
                c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
            if (space) {
                ++at_;
                if (!word.empty()) {
                    return true;
                }
                continue;
            }
            // A word runs to the next space; copy the stretch of it in this block at once.
            std::size_t end = at_;
            while (end < size_ && !std::isspace(static_cast<unsigned char>(buffer_[end]))) {
                ++end;
            }
            // Checked before appending, so a binary file with no spaces in it fails here instead
            // of growing the string to the size of the file.
            if (word.size() + (end - at_) > max_word) {
                throw Error("a word of more than 4096 characters: not a VCD");
            }
            word.append(buffer_.data() + at_, end - at_);
            at_ = end;
        }
    }

private:
    static constexpr std::size_t max_word = 4096;
    // Replaces the whole block, so it may be called only when at_ has reached size_. A short read
    // is fine; zero bytes means the end unless the stream reports an error.
    bool fill() {
        size_ = std::fread(buffer_.data(), 1, buffer_.size(), in_);
        at_ = 0;
        if (size_ == 0 && std::ferror(in_)) {
            throw Error(std::string("cannot read: ") + std::strerror(errno));
        }
        return size_ > 0;
    }
    std::FILE* in_;
    std::array<char, 1 << 16> buffer_{};
    std::size_t size_ = 0, at_ = 0;
};

// "1ps", "10 ns", "100us": seconds.
double parse_timescale(const std::string& text) {
    std::size_t used = 0;
    double number = 0;
    try {
        // stod leaves in used where the number stopped, and the rest is the unit. The caller joins
        // the words between $timescale and $end without spaces, so "10 ns" arrives as "10ns" and
        // gives 10 * 1e-9 = 1e-8 seconds.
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
                    ": a VCD's is 1, 10 or 100 s, ms, us, "
                    "ns, ps or fs");
    }
    return number * found->second;
}

// libsigrok states its rate in a comment: "Acquisition with 3/3 channels at 4 MHz".
double rate_in_comment(const std::vector<std::string>& words) {
    // Tries each "at" in turn, since ordinary prose may hold one that no rate follows. The two
    // words after it are joined: "at 4 MHz" becomes "4MHz", which parse_rate turns into 4000000.
    // Returns -1 when nothing parses.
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

// A $var declaration: the short id that value changes refer to, the readable name given to the
// sink, and the width in bits.
struct Variable {
    std::string id, name;
    int width = 1;
};

} // namespace

// Returns hertz, or -1 for whatever is not a positive finite rate. The text is lowercased first,
// so units match in any case, and a bare number counts as hertz.
double parse_rate(const std::string& text) {
    const std::string t = lower(trim(text));
    std::size_t used = 0;
    double number = 0;
    try {
        number = std::stod(t, &used);
    } catch (const std::exception&) {
        return -1;
    }
    const std::string unit = trim(t.substr(used));
    // An unknown unit leaves the scale at 0, so the product is 0 and the final test turns it into
    // -1.
    double scale = 0;
    if (unit.empty() || unit == "hz") {
        scale = 1;
    } else if (unit == "khz") {
        scale = 1e3;
    } else if (unit == "mhz") {
        scale = 1e6;
    } else if (unit == "ghz") {
        scale = 1e9;
    }
    const double rate = number * scale;
    return std::isfinite(rate) && rate > 0 ? rate : -1;
}

std::string describe_rate(double hz) {
    const auto part = [](double v, const char* unit) {
        std::string s = format("%.6f", v);
        // Strips trailing zeros, then a bare point: 4000000 Hz gives "4.000000", "4.", "4" and so
        // "4 MHz". The point stops the stripping, so "100.000000" keeps the zeros of its 100.
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.') {
            s.pop_back();
        }
        return s + " " + unit;
    };
    if (hz >= 1e9) {
        return part(hz / 1e9, "GHz");
    }
    if (hz >= 1e6) {
        return part(hz / 1e6, "MHz");
    }
    if (hz >= 1e3) {
        return part(hz / 1e3, "kHz");
    }
    return part(hz, "Hz");
}

// Runs in two stages: the header up to $enddefinitions, which yields the channels and the
// timescale, then the value changes. The sink gets begin once, levels at rising times, and end
// last. The stream stays open; closing it is the caller's job.
void read_vcd(std::FILE* in, Sink& sink) {
    Words words(in);
    std::string w;
    double timescale = 0;
    double stated_rate = -1;
    std::vector<Variable> variables;
    // Collects the words up to $end, overwriting w as it goes. Words past the 64th are read but
    // dropped, so a huge comment costs no memory.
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
        } else if (w == "$var") {
            // The words are type, width, id and name, as in "wire 1 ! D0". Anything after the
            // name, such as a bit range, is ignored.
            const auto v = until_end("variables");
            if (v.size() < 4) {
                throw Error("a $var with less than a type, a width, an id and a name");
            }
            Variable var{v[2], v[3], 0};
            try {
                var.width = std::stoi(v[1]);
            } catch (const std::exception&) {
                throw Error("a $var whose width is " + quoted(v[1]));
            }
            variables.push_back(var);
        } else if (w == "$comment") {
            const double rate = rate_in_comment(until_end("comment"));
            if (rate > 0) {
                // A later comment that states a rate replaces an earlier one.
                stated_rate = rate;
            }
        } else if (w == "$enddefinitions") {
            until_end("header");
            definitions = true;
        } else if (!w.empty() && w[0] == '$') {
            // Other sections, $scope and $upscope among them, are skipped whole, so channel names
            // carry no scope.
            until_end("header");
        } else {
            throw Error("not a VCD: " + quoted(w) + " where its header should be");
        }
    }
    if (timescale == 0) {
        throw Error("no $timescale in the VCD's header");
    }
    Header header;
    header.format = "VCD";
    for (const Variable& v : variables) {
        header.channels.push_back(v.name);
    }
    header.rate_stated = stated_rate > 0;
    // Without a stated rate, one tick of the timescale stands for one sample: 1 ns gives 1e9 Hz.
    // Event times below come from the timescale in either case, so a stated rate does not shift
    // them.
    header.rate_hz = header.rate_stated ? stated_rate : 1 / timescale;
    // The sink answers with three indexes into header.channels, which has the same order as
    // variables. Position n in the answer becomes bit n of the level masks.
    const std::array<std::size_t, 3> pins = sink.begin(header);
    std::map<std::string, unsigned> bit_of; // id -> the pin bits it carries
    for (std::size_t n = 0; n < pins.size(); ++n) {
        const Variable& v = variables.at(pins[n]);
        if (v.width != 1) {
            throw Error(format("%s is %d bits wide: a pin is one", v.name.c_str(), v.width));
        }
        // Or-ed in rather than assigned, because several variables may share one id; a single
        // change then moves each pin that carries it.
        bit_of[v.id] |= 1u << n;
    }

    // Bit n of known says whether pin n has a definite level, and bit n of high says that the
    // level is 1. A bit is set in high only along with known, so an unknown pin reads as 0 in
    // high.
    unsigned high = 0, known = 0;
    unsigned shown_high = 0, shown_known = 0;
    bool any_shown = false;
    std::uint64_t now = 0;
    bool stamped = false;
    // Reports the state as of now, but only if it differs from the last one reported. any_shown
    // forces the first report even when all pins are still unknown and the masks equal their
    // initial zeros.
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
        if (found == bit_of.end()) {
            // Changes of variables that are not among the three pins end here.
            return;
        }
        const unsigned bits = found->second;
        switch (value) {
        case '0':
            high &= ~bits;
            known |= bits;
            break;
        case '1':
            high |= bits;
            known |= bits;
            break;
        default: // x, z: no level
            high &= ~bits;
            known &= ~bits;
            break;
        }
    };
    std::string id;
    while (words.next(w)) {
        const char c = w[0];
        if (c == '#') {
            char* end = nullptr;
            // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE
            // would reject a good time.
            errno = 0;
            const unsigned long long t = std::strtoull(w.c_str() + 1, &end, 10);
            // Rejects a lone "#", trailing characters as in "#12x", and numbers beyond 64 bits.
            if (end == w.c_str() + 1 || *end != '\0' || errno == ERANGE) {
                throw Error("a time of " + quoted(w) + " in the VCD");
            }
            if (stamped && t < now) {
                throw Error(format("times going backwards: #%llu after #%llu", t,
                                   static_cast<unsigned long long>(now)));
            }
            // Levels are reported when time moves on, not at each change, so all changes under one
            // stamp count as simultaneous. With "#0 1! #10 0! #20", reaching #10 reports high at
            // 0, and reaching #20 reports low at 10. This must come before now is updated, as show
            // uses the old time.
            if (stamped && t > now) {
                show();
            }
            now = t;
            stamped = true;
        } else if (c == '$') {
            // A comment's text has to be skipped, since its words would be parsed as value
            // changes.
            if (w == "$comment") {
                until_end("comment");
            } // $dumpvars, $dumpall, $dumpon, $dumpoff, $end: their changes count as any
        } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
            set(static_cast<char>(std::tolower(c)), w.substr(1));
        } else if (c == 'b' || c == 'B') {
            // A vector's value and id are separate words, unlike a scalar's "1!". The chosen pins
            // are one bit wide, so the last digit, the least significant, is the level.
            if (!words.next(id)) {
                throw Error("cut short in a vector's change");
            }
            set(static_cast<char>(std::tolower(w.back())), id);
        } else if (c == 'r' || c == 'R') {
            // The id is read just to consume it; left in place it would be taken for the next
            // change.
            if (!words.next(id)) {
                throw Error("cut short in a real's change");
            }
        } else {
            throw Error("not a value change: " + quoted(w));
        }
    }
    // The changes under the last stamp have no later time to trigger their report.
    show();
    sink.end(static_cast<double>(now) * timescale);
}

// ---- sigrok session -----------------------------------------------------------------------

namespace {

// zip_discard closes the archive without writing anything back, which suits one opened for
// reading.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

// Copies the text into a string, because libzip's message belongs to the archive and must outlive
// it inside an Error.
std::string zip_message(zip_t* archive) {
    return zip_strerror(archive);
}

// The metadata file's sections, each a map of its keys.
using Ini = std::map<std::string, std::map<std::string, std::string>>;

// Keys before the first section header go under an empty section name, and a repeated key keeps
// its last value. Lines without "=" are dropped. The split is at the first "=", so a value may
// contain more of them.
Ini parse_ini(const std::string& text) {
    Ini ini;
    std::string section;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = trim(text.substr(at, end - at));
        // When the last line has no newline, end is the text's size and this steps past it, which
        // ends the loop.
        at = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') {
            continue;
        }
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq != std::string::npos) {
            ini[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
        }
    }
    return ini;
}

ZipFile open_entry(zip_t* archive, const std::string& name) {
    ZipFile f(zip_fopen(archive, name.c_str(), 0));
    if (!f) {
        throw Error("cannot read " + name + " in the session file: " + zip_message(archive));
    }
    return f;
}

} // namespace

// Reads the metadata first to learn the rate, the sample size and each channel's bit, then streams
// the chunks in order as one run of samples. The archive is declared before any entry opened from
// it, so entries are closed first, also when an Error is thrown.
void read_sigrok(const std::string& path, Sink& sink) {
    int code = 0;
    Zip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Copied to a string before zip_error_fini, which may free the message.
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("not a readable zip archive (a sigrok session file is one; truncated?): " +
                    why);
    }
    zip_stat_t stat;
    if (zip_stat(archive.get(), "metadata", 0, &stat) != 0) {
        throw Error("a zip archive without a metadata file: not a sigrok session");
    }
    constexpr zip_uint64_t metadata_limit = 1 << 20;
    // The size must be known and bounded before it is used to allocate the buffer. Exactly 1048576
    // bytes is still accepted.
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > metadata_limit) {
        throw Error("its metadata file is larger than 1 MiB: not a sigrok session's");
    }
    std::string text(static_cast<std::size_t>(stat.size), '\0');
    {
        const ZipFile f = open_entry(archive.get(), "metadata");
        if (zip_fread(f.get(), text.data(), text.size()) != static_cast<zip_int64_t>(text.size())) {
            throw Error("cannot read its metadata file: " +
                        std::string(zip_file_strerror(f.get())));
        }
    }
    const Ini ini = parse_ini(text);
    const auto device = ini.find("device 1");
    if (device == ini.end()) {
        throw Error("its metadata has no [device 1] section: not a sigrok session's");
    }
    // Returns a pointer into ini, valid as long as ini is, or null when the key is absent.
    const auto key = [&](const std::string& name) -> const std::string* {
        const auto found = device->second.find(name);
        return found == device->second.end() ? nullptr : &found->second;
    };
    const std::string* rate_text = key("samplerate");
    if (rate_text == nullptr) {
        throw Error("its metadata names no samplerate: the samples' times are unknown");
    }
    Header header;
    header.format = "sigrok session";
    header.rate_hz = parse_rate(*rate_text);
    header.rate_stated = true;
    if (header.rate_hz <= 0) {
        throw Error("its metadata's samplerate " + quoted(*rate_text) +
                    " is not a rate (such as 4 MHz)");
    }
    int unitsize = 1;
    if (const std::string* u = key("unitsize")) {
        // atoi gives 0 for text that is not a number, which the range check refuses. The limit of
        // 8 bytes lets a sample fit the 64-bit word in gather.
        unitsize = std::atoi(u->c_str());
        if (unitsize < 1 || unitsize > 8) {
            throw Error("its metadata's unitsize " + quoted(*u) + " is not 1 to 8 bytes");
        }
    }
    int total = 0;
    if (const std::string* t = key("total probes")) {
        total = std::atoi(t->c_str());
    }
    // probeN names the channel in bit N - 1 of each sample.
    std::vector<int> bit_of_channel;
    for (const auto& [name, value] : device->second) {
        if (name.rfind("probe", 0) == 0 && name.size() > 5 &&
            std::all_of(name.begin() + 5, name.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; })) {
            const int n = std::atoi(name.c_str() + 5);
            if (n < 1 || n > 64) {
                throw Error("its metadata names " + name + ": a sample holds 64 channels at most");
            }
            header.channels.push_back(value);
            bit_of_channel.push_back(n - 1);
            // The highest probe number counts even if "total probes" is missing or smaller.
            total = std::max(total, n);
        }
    }
    // Keeps each channel's bit inside the sample. With unitsize 1, probe8 is bit 7 and passes,
    // while probe9 makes the total 9 and fails. The one-byte fast path below depends on this,
    // since its masks must fit in one byte.
    if (total > unitsize * 8) {
        throw Error(format("its metadata has %d channels, more than its %d-byte samples hold "
                           "(%d bits)",
                           total, unitsize, unitsize * 8));
    }
    // Channels in the order of their bits.
    {
        // The map iterates its keys as text, which puts probe10 before probe2. Sorting an index
        // list by bit lets the names and the bits be rearranged together, so that entry i of both
        // still describes the same channel.
        std::vector<std::size_t> order(header.channels.size());
        for (std::size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return bit_of_channel[a] < bit_of_channel[b];
        });
        Header sorted = header;
        std::vector<int> bits;
        sorted.channels.clear();
        for (const std::size_t i : order) {
            sorted.channels.push_back(header.channels[i]);
            bits.push_back(bit_of_channel[i]);
        }
        header = sorted;
        bit_of_channel = bits;
    }
    const std::array<std::size_t, 3> pins = sink.begin(header);
    std::array<int, 3> bit{};
    for (std::size_t n = 0; n < pins.size(); ++n) {
        bit[n] = bit_of_channel.at(pins[n]);
    }

    std::string capturefile = "logic-1";
    if (const std::string* c = key("capturefile")) {
        capturefile = *c;
    }
    std::vector<std::string> chunks;
    // A chunk with the plain name comes first if there is one, then those numbered from 1 up to
    // the first number missing. Counting, rather than listing the archive, puts chunk 10 after
    // chunk 9.
    if (zip_name_locate(archive.get(), capturefile.c_str(), 0) >= 0) {
        chunks.push_back(capturefile);
    }
    for (int n = 1;; ++n) {
        const std::string name = capturefile + "-" + std::to_string(n);
        if (zip_name_locate(archive.get(), name.c_str(), 0) < 0) {
            break;
        }
        chunks.push_back(name);
    }
    if (chunks.empty()) {
        throw Error("no sample chunks (" + capturefile + "-1, ...) in the session file");
    }

    // The three pins' bits gathered from each sample; the reader reports only changes.
    const auto size = static_cast<std::size_t>(unitsize);
    // Moves the pins' bits down to bits 0 to 2. With bit = {2, 0, 5} and a sample of 0b00100100,
    // pins 0 and 2 are high and the result is 0b101.
    const auto gather = [&](const unsigned char* sample) {
        std::uint64_t word = 0;
        std::memcpy(&word, sample, size); // little-endian, as sigrok writes and this host is
        unsigned levels = 0;
        for (std::size_t n = 0; n < bit.size(); ++n) {
            levels |= static_cast<unsigned>((word >> bit[n]) & 1u) << n;
        }
        return levels;
    };
    // With one-byte samples, eight at a time compare at once against the level now.
    std::uint64_t mask8 = 0;
    for (const int b : bit) {
        mask8 |= 1ull << b;
    }
    // Repeats the one-byte mask in all eight bytes: pins on bits 0, 1 and 2 give 0x07, then
    // 0x0707070707070707. It is used only when samples are one byte.
    mask8 *= 0x0101010101010101ull;

    std::vector<unsigned char> block(1 << 20);
    // Stays below the sample size, so there is room left in the block for each read. It lives
    // outside the chunk loop, so a sample split between two chunks is joined too.
    std::size_t carried = 0; // bytes of a sample cut by the block's end
    // Index of the block's first sample, counted from the start of the capture across all chunks.
    std::uint64_t sample = 0;
    unsigned now = 0;
    bool started = false;
    const double rate = header.rate_hz;
    for (const std::string& name : chunks) {
        const ZipFile f = open_entry(archive.get(), name);
        for (;;) {
            const zip_int64_t got =
                zip_fread(f.get(), block.data() + carried, block.size() - carried);
            if (got < 0) {
                throw Error("cannot read " + name +
                            " in the session file (damaged or cut "
                            "short?): " +
                            zip_file_strerror(f.get()));
            }
            if (got == 0) {
                break;
            }
            const std::size_t have = carried + static_cast<std::size_t>(got);
            const std::size_t whole = have - have % size;
            std::size_t at = 0;
            // The first sample is reported at time 0 whatever its levels, which gives the loop a
            // state to compare with. The known mask is 0b111 throughout, as a logic sample has no
            // undefined level.
            if (!started && whole > 0) {
                now = gather(block.data());
                sink.levels(0, now, 0b111);
                started = true;
            }
            while (at < whole) {
                if (size == 1) {
                    // The reverse of gather: puts the current levels back at their bits and
                    // repeats the byte eight times. Pins on bits 0, 1 and 2 with levels 0b101 give
                    // 0x05 in each byte. Eight samples whose masked bytes equal this contain no
                    // change and are skipped together.
                    std::uint64_t spread = 0;
                    for (std::size_t n = 0; n < bit.size(); ++n) {
                        spread |= static_cast<std::uint64_t>((now >> n) & 1u) << bit[n];
                    }
                    spread *= 0x0101010101010101ull;
                    while (at + 8 <= whole) {
                        std::uint64_t eight = 0;
                        std::memcpy(&eight, block.data() + at, 8);
                        if ((eight & mask8) != spread) {
                            break;
                        }
                        at += 8;
                    }
                    // The skipping may have used up the block; gather would then read beyond the
                    // whole samples.
                    if (at >= whole) {
                        break;
                    }
                }
                // Reached for wider samples, for the last few bytes of a block, and for a group of
                // eight holding a change. It steps one sample at a time until the changed one is
                // found, so the time is exact.
                const unsigned levels = gather(block.data() + at);
                if (levels != now) {
                    now = levels;
                    const std::uint64_t index = sample + at / size;
                    // Dividing the index avoids the drift of adding up periods: sample 8 at 4 MHz
                    // is at 2 microseconds.
                    sink.levels(static_cast<double>(index) / rate, now, 0b111);
                }
                at += size;
            }
            sample += whole / size;
            // With 2-byte samples and 5 bytes in the block, 4 are used and 1 moves to the front;
            // the next read goes in right behind it. Bytes still left over after the last chunk
            // are not counted as a sample.
            carried = have - whole;
            std::memmove(block.data(), block.data() + whole, carried);
        }
    }
    if (!started) {
        throw Error("no samples in the session file");
    }
    // The count of samples over the rate, so the capture ends one period after its last sample
    // began.
    sink.end(static_cast<double>(sample) / rate);
}

// Chooses the reader by content, not by file name: a zip's first four bytes mean a session file,
// and anything else is tried as a VCD, whose reader reports what does not fit.
void read(const std::string& path, Sink& sink) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        throw Error(std::string("cannot open: ") + std::strerror(errno));
    }
    // Closes the file on each way out, including an Error from either reader.
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(in, std::fclose);
    std::array<char, 4> magic{};
    const std::size_t got = std::fread(magic.data(), 1, magic.size(), in);
    if (got == 4 && std::memcmp(magic.data(), "PK\3\4", 4) == 0) {
        read_sigrok(path, sink);
        return;
    }
    // The four bytes read for the test are the start of the VCD's first word and have to be read
    // again.
    std::rewind(in);
    read_vcd(in, sink);
}

} // namespace halcyra::capture
