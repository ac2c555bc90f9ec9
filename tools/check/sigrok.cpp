// Reading a sigrok session file (a zip archive of a metadata file and raw sample chunks) as
// it streams past: its probes, offered to the sink, then the three pins' bits of every sample,
// reported where they change. Knows the file format as sigrok and the analysers' drivers write
// it; nothing of the cycle.
//
// probeN names the channel in bit N - 1 of each sample, whether it was enabled or not; a sample
// of `unitsize` bytes holds channels 1 to 8 x unitsize, and `total probes` may name more (an
// fx2lafw's 16 with one-byte samples). Only a pin on a channel beyond the samples is an error.
#include "file_text.h"
#include "halcyra/capture.h"
#include "halcyra/text.h"

#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <string_view>

namespace halcyra::capture {

namespace {

using text::format;

using detail::quoted;
using detail::trim;

// The archive is only read, so it is discarded, which frees it without writing anything back.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
// Entries are held in scopes inside the archive's own, so each is closed before the archive it
// came from.
struct FileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};
using Zip = std::unique_ptr<zip_t, ZipCloser>;
using ZipFile = std::unique_ptr<zip_file_t, FileCloser>;

std::string zip_message(zip_t* archive) {
    return zip_strerror(archive);
}

// The metadata file's sections, each a map of its keys.
using Ini = std::map<std::string, std::map<std::string, std::string>>;

// Splits the text into sections of trimmed keys and values: "samplerate = 4 MHz" gives the key
// "samplerate" and the value "4 MHz". Only the first equals sign splits, a repeated key keeps its
// last value, and a line with neither a section nor an equals sign is passed over.
Ini parse_ini(const std::string& text) {
    Ini ini;
    std::string section;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The last line may lack a newline; it then runs to the end of the text, and the step past
        // it ends the loop.
        if (end == std::string::npos) {
            end = text.size();
        }
        const std::string line = trim(text.substr(at, end - at));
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

// Opens one entry or throws, so callers never hold an empty handle.
ZipFile open_entry(zip_t* archive, const std::string& name) {
    ZipFile f(zip_fopen(archive, name.c_str(), 0));
    if (!f) {
        throw Error("cannot read " + name + " in the session file: " + zip_message(archive));
    }
    return f;
}

} // namespace

// Works in a fixed order: the metadata gives the rate, sample size and probes; the sink is offered
// the probes and answers which channels carry the pins; then the chunks are read as one run of
// samples. Whatever stops this is thrown as an Error, and the handles close themselves.
void read_sigrok(const std::string& path, Sink& sink) {
    int code = 0;
    // The consistency flag makes libzip compare the archive's own records with each other and
    // refuse to open it when they disagree.
    Zip archive(zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, code);
        // Copied into a string because zip_error_fini frees the text it came from.
        const std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw Error("not a readable zip archive (a sigrok session file is one; truncated?): " +
                    why);
    }
    zip_stat_t stat;
    if (zip_stat(archive.get(), "metadata", 0, &stat) != 0) {
        throw Error("a zip archive without a metadata file: not a sigrok session");
    }
    // The size is the archive's own claim and the buffer is made from it, so it is bounded before
    // anything is allocated.
    constexpr zip_uint64_t metadata_limit = 1 << 20;
    if ((stat.valid & ZIP_STAT_SIZE) == 0 || stat.size > metadata_limit) {
        throw Error("its metadata file is larger than 1 MiB: not a sigrok session's");
    }
    std::string text(static_cast<std::size_t>(stat.size), '\0');
    {
        const ZipFile f = open_entry(archive.get(), "metadata");
        // Fewer bytes than stated count as a failure too, not just the -1 that libzip returns for
        // an error.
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
    // Gives a pointer into the parsed metadata, or null for a key that is absent, so that a
    // missing key and an empty value stay apart.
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
    // parse_rate answers -1 for text it cannot take. Every sample's time is divided by this rate,
    // so it must be above zero from here on.
    if (header.rate_hz <= 0) {
        throw Error("its metadata's samplerate " + quoted(*rate_text) +
                    " is not a rate (such as 4 MHz)");
    }
    int unitsize = 1;
    if (const std::string* u = key("unitsize")) {
        unitsize = std::atoi(u->c_str());
        // Text that is no number reads as 0 and is refused with the rest. The upper bound is the
        // 64-bit word into which gather() copies a sample.
        if (unitsize < 1 || unitsize > 8) {
            throw Error("its metadata's unitsize " + quoted(*u) + " is not 1 to 8 bytes");
        }
    }
    // The probes in the order of their bits, offered to the sink.
    std::vector<std::pair<long, std::string>> probes; // N, name
    std::vector<std::string> analog;
    for (const auto& [name, value] : device->second) {
        // The length is tested first, since begin() + 5 would lie outside a shorter name.
        const bool numbered =
            name.size() > 5 && std::all_of(name.begin() + 5, name.end(),
                                           [](unsigned char c) { return std::isdigit(c) != 0; });
        if (numbered && name.rfind("probe", 0) == 0) {
            // More than seven digits count as 0 and are refused below along with probe0, so the
            // conversion cannot overflow.
            const long n = name.size() > 12 ? 0 : std::atol(name.c_str() + 5);
            if (n < 1) {
                throw Error("its metadata names " + quoted(name) + ": probes count from probe1");
            }
            probes.emplace_back(n, value);
        } else if (name.rfind("analog", 0) == 0 && name.size() > 6 &&
                   std::isdigit(static_cast<unsigned char>(name[6])) != 0) {
            analog.push_back(value);
        }
    }
    // Without logic probes nothing can be checked; the message tells a session of analog channels,
    // naming up to eight of them, from one that names no channel.
    if (probes.empty()) {
        const std::string* total_analog = key("total analog");
        if (!analog.empty() || (total_analog != nullptr && std::atoi(total_analog->c_str()) > 0)) {
            std::string names;
            for (std::size_t i = 0; i < analog.size() && i < 8; ++i) {
                names += (i == 0 ? " (" : ", ") + analog[i];
            }
            names += analog.empty() ? "" : analog.size() > 8 ? ", ...)" : ")";
            throw Error(
                "its channels are all analog" + names +
                ": halcyra-check reads the logic channels p22, p23 and p24 are captured on");
        }
        throw Error("its metadata names no channel (no probe1=...)");
    }
    // The map holds its keys in text order, where probe10 comes before probe2; sorting by number
    // puts the probes in the order of their bits.
    std::sort(probes.begin(), probes.end());
    header.channels = probes.size();
    // Channel numbers count the probes listed and are not bit numbers: with probe1, probe2 and
    // probe10, channel 2 is probe10 and so bit 9.
    std::vector<long> probe_of; // by channel number
    for (std::size_t i = 0; i < probes.size(); ++i) {
        const std::string key_name = "probe" + std::to_string(probes[i].first);
        sink.channel(i, {probes[i].second, key_name, key_name, 1});
        probe_of.push_back(probes[i].first);
    }
    const std::array<std::size_t, 3> pins = sink.begin(header);
    std::array<int, 3> bit{};
    for (std::size_t n = 0; n < pins.size(); ++n) {
        const long probe = probe_of.at(pins[n]);
        // With one-byte samples probe8 is the last that fits, as bit 7. This also keeps the shifts
        // in gather() and the mask within the word.
        if (probe > static_cast<long>(unitsize) * 8) {
            throw Error(format("probe%ld (%s) is beyond the %d channels its %d-byte samples "
                               "hold: it cannot carry a pin",
                               probe, quoted(probes[pins[n]].second).c_str(), unitsize * 8,
                               unitsize));
        }
        bit[n] = static_cast<int>(probe - 1);
    }

    std::string capturefile = "logic-1";
    if (const std::string* c = key("capturefile")) {
        capturefile = *c;
    }
    std::vector<std::string> chunks;
    // An entry with the bare name comes first, then -1, -2 and so on up to the first number that
    // is absent. Counting, rather than listing the archive, keeps -10 after -9.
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
    // Packs the pins' bits into the lowest three: with pins on bits 4, 5 and 7, the sample 0x90
    // gives 0b101.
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
    // The multiplication repeats the low byte in all eight: pins on bits 0, 1 and 2 make 0x07 and
    // then 0x0707070707070707. Only one-byte samples use the result.
    mask8 *= 0x0101010101010101ull;

    std::vector<unsigned char> block(1 << 20);
    // Kept outside the loop over the chunks, so a sample split between two chunks is joined as
    // well. It stays below the sample size, so the block has room for the next read.
    std::size_t carried = 0; // bytes of a sample cut by the block's end
    std::uint64_t sample = 0;
    unsigned now = 0;
    bool started = false;
    const double rate = header.rate_hz;
    // How much there is to read, for the sink's progress: the chunks' sizes unpacked.
    double total = 0;
    double read_bytes = 0;
    for (const std::string& name : chunks) {
        zip_stat_t entry;
        zip_stat_init(&entry);
        // A chunk whose size is not stated adds nothing to the total, which is why the fraction is
        // capped at 1 below.
        if (zip_stat(archive.get(), name.c_str(), 0, &entry) == 0 &&
            (entry.valid & ZIP_STAT_SIZE) != 0) {
            total += static_cast<double>(entry.size);
        }
    }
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
            read_bytes += static_cast<double>(got);
            if (total > 0) {
                sink.read_so_far(std::min(1.0, read_bytes / total));
            }
            const std::size_t have = carried + static_cast<std::size_t>(got);
            // With four-byte samples, 10 bytes in hand make 8 whole ones and carry 2 over to the
            // next read.
            const std::size_t whole = have - have % size;
            std::size_t at = 0;
            // The first sample is reported at time 0 whatever its levels, as there is nothing
            // earlier to differ from; later ones are compared with it.
            if (!started && whole > 0) {
                now = gather(block.data());
                sink.levels(0, now, 0b111);
                started = true;
            }
            while (at < whole) {
                if (size == 1) {
                    // The levels now, put back on their bits and repeated in each byte: 0b101 on
                    // bits 0 to 2 gives 0x05 and then 0x0505050505050505. Eight samples that match
                    // it under the mask hold no change and are skipped together.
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
                    // The skipping may have used up the block, and the single look below would
                    // then read past the whole samples.
                    if (at >= whole) {
                        break;
                    }
                }
                const unsigned levels = gather(block.data() + at);
                if (levels != now) {
                    now = levels;
                    // The time comes from the sample's number, not from adding up periods, so
                    // rounding does not build up: sample 6 at 4 MHz is at 1.5 us.
                    const std::uint64_t index = sample + at / size;
                    sink.levels(static_cast<double>(index) / rate, now, 0b111);
                }
                at += size;
            }
            sample += whole / size;
            carried = have - whole;
            // The cut sample moves to the front, where the next read continues it. Before a whole
            // sample has come, source and target are the same bytes, which memmove allows.
            std::memmove(block.data(), block.data() + whole, carried);
        }
    }
    if (!started) {
        throw Error("no samples in the session file");
    }
    // The end lies one sample period after the last sample: 4000000 samples at 4 MHz end at 1 s.
    sink.end(static_cast<double>(sample) / rate, "");
}

} // namespace halcyra::capture
