/*
 * Turns the recorded waveforms of a board into what a logic analyser would have captured of them,
 * and writes that as VCD text or as a sigrok session, which is a zip archive. A capture goes
 * through two stages: sampling gives start levels and a list of level changes, then a writer turns
 * the list into a file. Both writers go through the changes once from front to back, so the list
 * must be sorted by sample. For a session the sample bytes are never held as a whole: a libzip
 * callback makes them from the list as the archive is written, so the capture must outlive that.
 */
#include "analyser.h"

#include "run.h"
#include "zip_out.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace halcyra::test {

// The first three signals of the source become the first three channels, and at() throws if there
// are fewer. One seeded generator serves jitter, ringing and floating channels in turn, so the
// same input gives the same capture, while an added draw changes the random values after it.
Sampled sample(const Waves& source, const Analyser& a) {
    Sampled s;
    s.rate_hz = a.rate_hz;
    const std::size_t pins = 3;
    for (std::size_t i = 0; i < pins; ++i) {
        s.names.push_back(source.names.at(i));
    }
    for (unsigned i = 0; i < a.floating; ++i) {
        s.names.push_back("D" + std::to_string(pins + i));
    }
    // At 50 ppm, 10 board seconds last 10.0005 analyser seconds, which at 1 MHz is 500 samples
    // more.
    const double scale = 1 + a.crystal_ppm * 1e-6; // analyser seconds per board second
    s.samples = static_cast<std::uint64_t>(std::floor(a.length_s * scale * a.rate_hz));
    const auto start_ps = static_cast<std::uint64_t>(std::llround(a.start_s * 1e12));
    const auto end_ps = start_ps + static_cast<std::uint64_t>(std::llround(a.length_s * 1e12));
    std::mt19937_64 random(a.seed);
    std::uniform_real_distribution<double> jitter(-a.jitter, a.jitter);
    std::bernoulli_distribution rings(0.5);

    const std::vector<char> at_start = source.levels_at(start_ps);
    // Floating channels start low, and so does a pin whose level is anything but '1'.
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        s.start.push_back(i < pins && at_start[i] == '1' ? '1' : '0');
    }
    // Each pin's edges as sampled: the first sample at or after the edge as the probe moved it.
    std::vector<std::vector<Sampled::Change>> per(s.names.size());
    std::vector<char> level(s.start.begin(), s.start.end());
    for (const Waves::Change& c : source.changes) {
        // Changes at or before the start are dropped here, which also keeps the unsigned
        // subtraction c.ps - start_ps below from wrapping round.
        if (c.signal >= pins || c.ps <= start_ps || c.ps >= end_ps) {
            continue;
        }
        const char value = c.value == '1' ? '1' : '0'; // undriven: nothing lights the LED
        // A change from low to undriven, for one, leaves the sampled level as it was and makes no
        // edge.
        if (value == level[c.signal]) {
            continue;
        }
        level[c.signal] = value;
        const double analyser_s = static_cast<double>(c.ps - start_ps) * 1e-12 * scale;
        double at = std::ceil(analyser_s * a.rate_hz + (a.jitter > 0 ? jitter(random) : 0));
        auto& edges = per[c.signal];
        // Keeps a pin's edges on separate, rising samples, whatever the jitter: edges at 2.3 and
        // 2.6 samples both round up to 3, and the second moves to 4. The minimum of 1 leaves
        // sample 0 to the start level.
        const double after = edges.empty() ? 1 : static_cast<double>(edges.back().sample) + 1;
        at = std::max(at, after);
        if (at >= static_cast<double>(s.samples)) {
            continue;
        }
        edges.push_back({static_cast<std::uint64_t>(at), c.signal, value});
    }
    // Ringing: back and forth within 3 samples after an edge, where the next edge is further.
    if (a.ringing) {
        for (auto& edges : per) {
            std::vector<Sampled::Change> rung;
            for (std::size_t i = 0; i < edges.size(); ++i) {
                rung.push_back(edges[i]);
                const std::uint64_t at = edges[i].sample;
                // An edge to high at sample 100 may ring low at 101 and high again at 102. It does
                // so only if the pin's next edge is at 105 or later, so the added changes stay in
                // order and the level ends where the edge put it.
                const bool room = i + 1 == edges.size() || edges[i + 1].sample > at + 4;
                if (room && at + 2 < s.samples && rings(random)) {
                    const char back = edges[i].level == '1' ? '0' : '1';
                    rung.push_back({at + 1, edges[i].channel, back});
                    rung.push_back({at + 2, edges[i].channel, edges[i].level});
                }
            }
            edges.swap(rung);
        }
    }
    // Floating channels: toggling at random, every 2 ms or so.
    std::exponential_distribution<double> gap(1 / (2e-3 * a.rate_hz));
    for (std::size_t ch = pins; ch < s.names.size(); ++ch) {
        double at = 0;
        char v = s.start[ch];
        for (;;) {
            // The gap is drawn in samples, with a mean of 2000 at 1 MHz. At least 1 keeps a
            // channel from changing twice in one sample.
            at += std::max(1.0, std::round(gap(random)));
            if (at >= static_cast<double>(s.samples)) {
                break;
            }
            v = v == '1' ? '0' : '1';
            per[ch].push_back({static_cast<std::uint64_t>(at), ch, v});
        }
    }
    for (const auto& edges : per) {
        s.changes.insert(s.changes.end(), edges.begin(), edges.end());
    }
    // The channels were appended one after another. Being stable, the sort leaves changes of the
    // same sample in channel order, so the output does not depend on the library's choice.
    std::stable_sort(
        s.changes.begin(), s.changes.end(),
        [](const Sampled::Change& x, const Sampled::Change& y) { return x.sample < y.sample; });
    return s;
}

namespace {

// Gives "24 MHz" for 24e6 and "500 kHz" for 500e3; the stream's default precision keeps six
// significant digits.
std::string rate_text(double hz) {
    std::ostringstream out;
    if (hz >= 1e6) {
        out << hz / 1e6 << " MHz";
    } else {
        out << hz / 1e3 << " kHz";
    }
    return out.str();
}

void write_vcd(const std::string& path, const Sampled& s) {
    std::ofstream out(path);
    out << "$date Mon Jan  4 09:06:09 2027 $end\n$version libsigrok 0.5.2 $end\n$comment\n"
        << "  Acquisition with " << s.names.size() << "/" << s.names.size() << " channels at "
        << rate_text(s.rate_hz) << "\n$end\n$timescale 1 ps $end\n$scope module libsigrok $end\n";
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        // The identifiers are single characters from '!' on, so channel 2 is '#'. Printable ones
        // end at '~', which leaves room for 94 channels.
        out << "$var wire 1 " << static_cast<char>('!' + i) << ' ' << s.names[i] << " $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n#0";
    for (std::size_t i = 0; i < s.names.size(); ++i) {
        out << ' ' << s.start[i] << static_cast<char>('!' + i);
    }
    // Works from the sample number each time, so rounding does not add up: at 24 MHz sample 1 is
    // at 41667 ps and sample 3 at 125000 ps.
    const auto ps = [&s](std::uint64_t sample) {
        return static_cast<std::uint64_t>(
            std::llround(static_cast<double>(sample) / s.rate_hz * 1e12));
    };
    // Starting from 0 fits the "#0" already written; sample() places no change at sample 0.
    // Changes that share a sample share one time stamp.
    std::uint64_t last = 0;
    for (const Sampled::Change& c : s.changes) {
        if (c.sample != last) {
            out << "\n#" << ps(c.sample);
            last = c.sample;
        }
        out << ' ' << c.level << static_cast<char>('!' + c.channel);
    }
    // A last time stamp without changes records how long the capture went on after its last edge.
    out << "\n#" << ps(s.samples) << "\n";
}

// One chunk of samples, made as libzip reads it: the levels between changes filled in runs.
struct Chunk {
    // Not owned: the capture has to stay alive until libzip has read the chunk.
    const Sampled* s;
    std::size_t unit;
    // A channel without a bit has -1 here, and its changes are passed over.
    std::vector<int> bit; // each channel's bit
    std::uint64_t first, count;
    // Samples of this chunk already handed out; it lets one read go on where the last stopped.
    std::uint64_t at = 0;
    std::size_t next = 0;
    // The levels of the channels at the current sample, one bit each.
    std::uint64_t word = 0;
};

std::uint64_t word_at_start(const Sampled& s, const std::vector<int>& bit) {
    std::uint64_t w = 0;
    for (std::size_t i = 0; i < s.start.size(); ++i) {
        if (s.start[i] == '1' && bit[i] >= 0) {
            w |= 1ull << bit[i];
        }
    }
    return w;
}

// libzip calls this with a command for each stage of reading an entry. Opening sets the position
// and levels, each read carries them forward, and the size is known beforehand from the sample
// count.
zip_int64_t chunk_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    Chunk& c = *static_cast<Chunk*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN: {
        c.at = 0;
        c.word = word_at_start(*c.s, c.bit);
        c.next = 0;
        // the changes before the chunk
        const auto& ch = c.s->changes;
        // Replays the capture from its start, so a chunk does not depend on the one before it. A
        // change on the chunk's first sample is included, as it already holds there.
        while (c.next < ch.size() && ch[c.next].sample <= c.first) {
            const int b = c.bit[ch[c.next].channel];
            if (b >= 0) {
                c.word = ch[c.next].level == '1' ? c.word | (1ull << b) : c.word & ~(1ull << b);
            }
            ++c.next;
        }
        return 0;
    }
    case ZIP_SOURCE_READ: {
        auto* out = static_cast<unsigned char*>(data);
        const auto& ch = c.s->changes;
        // Counts whole samples, so no sample is split between two reads.
        const std::uint64_t room = length / c.unit;
        std::uint64_t n = 0;
        while (n < room && c.at < c.count) {
            const std::uint64_t sample = c.first + c.at;
            // up to the next change, one word
            std::uint64_t until = c.first + c.count;
            if (c.next < ch.size()) {
                until = std::min(until, ch[c.next].sample);
            }
            const std::uint64_t run =
                std::min(room - n, std::max<std::uint64_t>(until - sample, 0));
            // A run of 0 means that a change is due at this very sample. With a change at sample
            // 5, samples 0 to 4 go out with the old word, then the change is applied here and the
            // loop goes on from 5.
            if (run == 0) {
                while (c.next < ch.size() && ch[c.next].sample == sample) {
                    const int b = c.bit[ch[c.next].channel];
                    if (b >= 0) {
                        c.word =
                            ch[c.next].level == '1' ? c.word | (1ull << b) : c.word & ~(1ull << b);
                    }
                    ++c.next;
                }
                continue;
            }
            if (c.unit == 1) {
                std::memset(out + n, static_cast<int>(c.word & 0xFF), run);
            } else {
                for (std::uint64_t i = 0; i < run; ++i) {
                    // Copies the first bytes of the word in memory, which hold its lowest bits on
                    // a little-endian machine.
                    std::memcpy(out + (n + i) * c.unit, &c.word, c.unit);
                }
            }
            n += run;
            c.at += run;
        }
        // Once the chunk is used up the loop does not run and the result is 0, which libzip takes
        // as the end of the data.
        return static_cast<zip_int64_t>(n * c.unit);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        st->size = c.count * c.unit;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        // Ends the life of the state that write_session made with new; nothing may use it after
        // this command.
        delete &c;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return -1;
    }
}

void write_session(const std::string& path, const Sampled& s, Analyser::File file) {
    zip_out::Archive archive = zip_out::create(path);
    zip_out::add_text(archive.get(), "version", "2");
    // The probes as the analyser names them: the pins' channels renamed, the rest D3 on.
    const std::size_t probes = file == Analyser::File::session16   ? 16
                               : file == Analyser::File::session32 ? 32
                                                                   : s.names.size();
    // A 16-probe session still has one byte per sample, so just its first eight channels have
    // data; the 32-probe kind has four bytes.
    const std::size_t unit = file == Analyser::File::session32 ? 4 : 1;
    std::ostringstream meta;
    meta << "[global]\nsigrok version=0.5.2\n\n[device 1]\ndriver="
         << (file == Analyser::File::session ? "demo" : "fx2lafw")
         << "\ncapturefile=logic-1\ntotal probes=" << probes
         << "\nsamplerate=" << rate_text(s.rate_hz) << "\ntotal analog=0\n";
    for (std::size_t i = 0; i < probes; ++i) {
        // Probes are numbered from 1 but the names count from 0, so a ninth probe beyond the
        // captured channels is written as probe9=D8.
        meta << "probe" << i + 1 << '='
             << (i < s.names.size() ? s.names[i] : "D" + std::to_string(i)) << '\n';
    }
    meta << "unitsize=" << unit << "\n";
    zip_out::add_text(archive.get(), "metadata", meta.str());
    std::vector<int> bit(s.names.size(), -1);
    for (std::size_t i = 0; i < s.names.size() && i < unit * 8; ++i) {
        bit[i] = static_cast<int>(i);
    }
    // Several chunks, as sigrok writes them: 4 MiB each.
    const std::uint64_t per_chunk = (std::uint64_t{4} << 20) / unit;
    // With one byte per sample, 10000000 samples make two chunks of 4194304 and one of 1611392,
    // with entry names numbered from 1.
    for (std::uint64_t first = 0, n = 1; first < s.samples; first += per_chunk, ++n) {
        // On the heap because libzip reads a source when the archive is closed, long after this
        // turn of the loop.
        auto* state = new Chunk{&s, unit, bit, first, std::min(per_chunk, s.samples - first)};
        zip_source_t* source = zip_source_function(archive.get(), chunk_source, state);
        // Without a source there is no free command to come, so the state is deleted here.
        if (source == nullptr) {
            delete state;
        }
        zip_out::add(archive.get(), "logic-1-" + std::to_string(n), source);
    }
    zip_out::close(std::move(archive), path);
}

} // namespace

void write_file(const Sampled& capture, Analyser::File file, const std::string& path) {
    if (file == Analyser::File::vcd) {
        write_vcd(path, capture);
    } else {
        write_session(path, capture, file);
    }
}

std::string write(const Sampled& capture, Analyser::File file, const std::string& name) {
    const std::string path = temp_path(name + (file == Analyser::File::vcd ? ".vcd" : ".sr"));
    write_file(capture, file, path);
    return path;
}

std::string capture(const Waves& source, const Analyser& analyser, const std::string& name) {
    return write(sample_as_written(source, analyser), analyser.file, name);
}

// Works on a copy, so the caller's settings stay as they are. Three pins and five floating
// channels fill the byte of a 16-probe session; a number of floating channels set by the caller is
// kept.
Sampled sample_as_written(const Waves& source, const Analyser& analyser) {
    Analyser a = analyser;
    if (a.file == Analyser::File::session16 && a.floating == 0) {
        a.floating = 5; // bits 3 to 7: channels with no probe on them
    }
    return sample(source, a);
}

} // namespace halcyra::test
