/*
 * Holds waveforms of single-bit signals as a list of level changes, reads and writes them as VCD
 * text, derives altered copies and samples them into sigrok session files. Each alteration leaves
 * its source untouched and returns a new value, so alterations can be chained between reading a
 * VCD and writing the result. The changes must stay in time order, because the level lookup stops
 * at the first later change and the sampler only moves forward; methods that could break the order
 * sort again before they return. For a session, libzip pulls the samples chunk by chunk through a
 * callback.
 */
#include "capture_tools.h"

#include "zip_out.h"

#include <zip.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace halcyra::test {

// Works on whitespace-separated words, not lines. Up to $enddefinitions only $var matters; after
// it only times and single-bit values do, so words like $dumpvars and $end fall through. An x
// value is passed over too: the signal keeps the level it had.
Waves Waves::read(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot open " + path);
    }
    Waves w;
    std::vector<std::string> ids;
    std::string word;
    std::uint64_t now = 0;
    bool body = false;
    while (in >> word) {
        if (!body) {
            if (word == "$var") {
                std::string type, width, id, name, end;
                in >> type >> width >> id >> name >> end;
                // ids and names grow together, so a position found in ids is also the signal's
                // index in names.
                ids.push_back(id);
                w.names.push_back(name);
            } else if (word == "$enddefinitions") {
                body = true;
            }
            continue;
        }
        if (word[0] == '#') {
            now = std::stoull(word.substr(1));
            w.end_ps = now;
        } else if (word[0] == '0' || word[0] == '1' || word[0] == 'z') {
            // What follows the level character is the signal's id, so "1!" is a 1 on the signal
            // declared with "!". A value for an undeclared id is dropped.
            const auto found = std::find(ids.begin(), ids.end(), word.substr(1));
            if (found != ids.end()) {
                w.changes.push_back({now, static_cast<std::size_t>(found - ids.begin()), word[0]});
            }
        }
    }
    return w;
}

// Ids are single characters counted up from '!', so signal 0 is "!" and signal 2 is "#". They stay
// printable ASCII for up to 94 signals.
void Waves::write(const std::string& path) const {
    std::ofstream out(path);
    out << "$version halcyra tests $end\n$timescale 1ps $end\n$scope module board $end\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        out << "$var wire 1 " << static_cast<char>('!' + i) << ' ' << names[i] << " $end\n";
    }
    out << "$upscope $end\n$enddefinitions $end\n";
    bool stamped = false;
    std::uint64_t last = 0;
    std::size_t off = 0; // the next stretch left out
    // Writes a time only when it differs from the last one, so changes at the same moment share
    // one # line. The flag lets a first time of 0 through, which would otherwise equal the initial
    // value of last.
    const auto stamp = [&](std::uint64_t ps) {
        if (!stamped || ps != last) {
            out << '#' << ps << '\n';
            last = ps;
            stamped = true;
        }
    };
    for (const Change& c : changes) {
        // Left-out stretches are written just before the first change at or after their start, so
        // dumped_off has to be in time order as well.
        while (off < dumped_off.size() && dumped_off[off].first <= c.ps) {
            const auto [from, to] = dumped_off[off];
            stamp(from);
            out << "$dumpoff\n";
            for (std::size_t i = 0; i < names.size(); ++i) {
                out << 'x' << static_cast<char>('!' + i) << '\n';
            }
            out << "$end\n";
            stamp(to);
            out << "$dumpon\n";
            // The levels at the end of the stretch already include changes made during it and
            // exactly at its end. That is why the test below skips changes at both bounds: they
            // would be written twice or show up inside the gap.
            const std::vector<char> level = levels_at(to);
            for (std::size_t i = 0; i < names.size(); ++i) {
                out << level[i] << static_cast<char>('!' + i) << '\n';
            }
            out << "$end\n";
            ++off;
        }
        if (std::any_of(dumped_off.begin(), dumped_off.end(),
                        [&c](const auto& d) { return c.ps >= d.first && c.ps <= d.second; })) {
            continue;
        }
        stamp(c.ps);
        out << c.value << static_cast<char>('!' + c.signal) << '\n';
    }
    // A closing time keeps a quiet tail after the last change; without it a reader would take the
    // recording to end at that change.
    if (end_ps > last) {
        out << '#' << end_ps << '\n';
    }
}

std::vector<char> Waves::levels_at(std::uint64_t ps) const {
    // A signal counts as 'z' until its first change.
    std::vector<char> level(names.size(), 'z');
    for (const Change& c : changes) {
        if (c.ps > ps) {
            break;
        }
        level[c.signal] = c.value;
    }
    return level;
}

Waves Waves::cut(std::uint64_t from_ps, std::uint64_t to_ps) const {
    Waves w;
    w.names = names;
    // The levels at from_ps become changes at time 0, so the loop below takes only later ones; a
    // change exactly at from_ps is already in them. Cutting 100 to 250 moves a change at 130 to 30
    // and gives an end of 150 if the source runs that far. from_ps must not lie past the end, as
    // the subtraction is unsigned.
    const std::vector<char> start = levels_at(from_ps);
    for (std::size_t i = 0; i < start.size(); ++i) {
        w.changes.push_back({0, i, start[i]});
    }
    for (const Change& c : changes) {
        if (c.ps > from_ps && c.ps < to_ps) {
            w.changes.push_back({c.ps - from_ps, c.signal, c.value});
        }
    }
    w.end_ps = std::min(to_ps, end_ps) - from_ps;
    return w;
}

Waves Waves::stretched(double ppm) const {
    Waves w = *this;
    // At 100 ppm a time of 1'000'000 becomes 1'000'100. Rounding a growing function keeps the
    // order for any ppm above minus a million, so no sort is needed.
    const auto scale = [ppm](std::uint64_t ps) {
        return static_cast<std::uint64_t>(std::llround(static_cast<double>(ps) * (1 + ppm * 1e-6)));
    };
    for (Change& c : w.changes) {
        c.ps = scale(c.ps);
    }
    w.end_ps = scale(end_ps);
    return w;
}

Waves Waves::inverted() const {
    Waves w = *this;
    for (Change& c : w.changes) {
        // A 'z' stays 'z', since an undriven pin has no opposite level.
        c.value = c.value == '0' ? '1' : c.value == '1' ? '0' : c.value;
    }
    return w;
}

Waves Waves::glitched(std::size_t signal, std::uint64_t at_ps, std::uint64_t width_ps) const {
    Waves w = *this;
    // The level is taken after any change at at_ps, and the stable sort puts the appended toggle
    // behind that change, so the glitch wins the tie. The old level comes back at the end of the
    // width, so the signal should have no change of its own in between.
    const char level = levels_at(at_ps)[signal];
    const char other = level == '1' ? '0' : '1';
    w.changes.push_back({at_ps, signal, other});
    w.changes.push_back({at_ps + width_ps, signal, level});
    std::stable_sort(w.changes.begin(), w.changes.end(),
                     [](const Change& a, const Change& b) { return a.ps < b.ps; });
    return w;
}

// With at 100 and length 50, a change at 120 appears at 120 and again at 170, while one at 160
// appears once, at 210. The first loop keeps what comes before 150, the second shifts everything
// from 100 on by 50.
Waves Waves::repeated(std::uint64_t at_ps, std::uint64_t length_ps) const {
    Waves w;
    w.names = names;
    for (const Change& c : changes) {
        if (c.ps < at_ps + length_ps) {
            w.changes.push_back(c); // up to the repeat's end once
        }
    }
    for (const Change& c : changes) {
        if (c.ps >= at_ps) {
            w.changes.push_back({c.ps + length_ps, c.signal, c.value});
        }
    }
    std::stable_sort(w.changes.begin(), w.changes.end(),
                     [](const Change& a, const Change& b) { return a.ps < b.ps; });
    w.end_ps = end_ps + length_ps;
    return w;
}

Waves Waves::delayed(std::uint64_t from_ps, std::uint64_t by_ps, std::uint64_t shorter_ps) const {
    Waves w = *this;
    std::vector<std::uint64_t> rose(names.size(), 0);
    std::vector<bool> high(names.size(), false);
    for (Change& c : w.changes) {
        // Pulse lengths are measured on the original times, because c.ps may be moved further
        // down.
        const std::uint64_t at = c.ps;
        // a pulse's end: a fall within a period of its rise (not a step's steady high ending)
        const bool pulse_end =
            c.value == '0' && high[c.signal] && at - rose[c.signal] < 20'000'000'000ULL;
        if (c.value == '1' && !high[c.signal]) {
            rose[c.signal] = at;
        }
        high[c.signal] = c.value == '1';
        if (at >= from_ps) {
            // If shorter_ps exceeds by_ps the unsigned difference wraps, and the addition wraps it
            // back, so the fall moves earlier as intended. The fall then moves less than its
            // neighbours do and may pass another signal's change, hence the sort.
            c.ps += by_ps - (pulse_end ? shorter_ps : 0);
        }
    }
    std::stable_sort(w.changes.begin(), w.changes.end(),
                     [](const Change& a, const Change& b) { return a.ps < b.ps; });
    w.end_ps += by_ps;
    return w;
}

Waves Waves::held(std::size_t signal, char value) const {
    Waves w;
    w.names = names;
    bool first = true;
    for (const Change& c : changes) {
        if (c.signal != signal) {
            // The signal's changes collapse into one, placed at its first level other than 'z'; it
            // stays undriven before that, and throughout if it was never driven.
            w.changes.push_back(c);
        } else if (first && c.value != 'z') {
            w.changes.push_back({c.ps, c.signal, value});
            first = false;
        }
    }
    w.end_ps = end_ps;
    return w;
}

Waves Waves::held_from(std::size_t signal, std::uint64_t from_ps, char value) const {
    Waves w = *this;
    // Changes exactly at from_ps go too, so the one added below is the signal's last.
    std::erase_if(w.changes,
                  [&](const Change& c) { return c.signal == signal && c.ps >= from_ps; });
    w.changes.push_back({from_ps, signal, value});
    std::stable_sort(w.changes.begin(), w.changes.end(),
                     [](const Change& a, const Change& b) { return a.ps < b.ps; });
    return w;
}

Waves Waves::widened(std::uint64_t by_ps) const {
    Waves w = *this;
    w.changes.clear();
    // Signals are handled one at a time so that own[i + 1] is the same pin's next change. The
    // result comes out grouped by signal, and the final sort puts it back in time order.
    for (std::size_t signal = 0; signal < names.size(); ++signal) {
        std::vector<Change> own;
        for (const Change& c : changes) {
            if (c.signal == signal) {
                own.push_back(c);
            }
        }
        std::uint64_t rose = 0;
        bool high = false;
        for (std::size_t i = 0; i < own.size(); ++i) {
            Change c = own[i];
            const bool pulse_end = c.value == '0' && high && c.ps - rose < 20'000'000'000ULL;
            if (c.value == '1' && !high) {
                rose = c.ps;
            }
            high = c.value == '1';
            if (pulse_end) {
                c.ps += by_ps;
                if (i + 1 < own.size() && c.ps >= own[i + 1].ps) {
                    // The late fall and the rise it reaches are both left out. With a 20 ms period
                    // and falls at 19.5 and 39.5 ms, widening by 1 ms moves the first fall to
                    // 20.5, past the rise at 20. Counting from that swallowed rise makes the next
                    // high 19.5 ms long, still a pulse; counted from 0 it would be 39.5 ms and
                    // would not be widened.
                    ++i; // the pulse now fills its period: the pin stays high
                    high = true;
                    rose = own[i].ps;
                    continue;
                }
            }
            w.changes.push_back(c);
        }
    }
    std::stable_sort(w.changes.begin(), w.changes.end(),
                     [](const Change& a, const Change& b) { return a.ps < b.ps; });
    return w;
}

namespace {

// One chunk of samples, made as libzip reads it.
struct Chunk {
    const Waves* waves;
    double rate;
    std::uint64_t first, count; // samples
    std::uint64_t at = 0;
    std::size_t next_change = 0;
    std::vector<char> level;
};

zip_int64_t chunk_source(void* state, void* data, zip_uint64_t length, zip_source_cmd_t cmd) {
    Chunk& c = *static_cast<Chunk*>(state);
    switch (cmd) {
    case ZIP_SOURCE_OPEN:
        // Opening resets everything, so the source can be read more than once. Each chunk replays
        // the changes from the beginning, which gives it the right levels at its first sample
        // without help from the chunk before.
        c.at = 0;
        c.level.assign(c.waves->names.size(), '0');
        c.next_change = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        auto* out = static_cast<unsigned char*>(data);
        zip_uint64_t n = 0;
        const auto& changes = c.waves->changes;
        for (; n < length && c.at < c.count; ++n, ++c.at) {
            // The time comes from the absolute sample number, so rounding does not build up and
            // chunks join without a gap. At 1 MHz sample 3 lies at 3'000'000 ps, and a change at
            // exactly that time counts.
            const double ps = static_cast<double>(c.first + c.at) / c.rate * 1e12;
            while (c.next_change < changes.size() &&
                   static_cast<double>(changes[c.next_change].ps) <= ps) {
                c.level[changes[c.next_change].signal] = changes[c.next_change].value;
                ++c.next_change;
            }
            unsigned char sample = 0;
            for (std::size_t i = 0; i < c.level.size(); ++i) {
                // Signal i is bit i, so levels 1, 0, 1 give 5, and 'z' reads as 0. One byte per
                // sample leaves room for eight signals.
                sample |= static_cast<unsigned char>((c.level[i] == '1' ? 1u : 0u) << i);
            }
            out[n] = sample;
        }
        return static_cast<zip_int64_t>(n);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = static_cast<zip_stat_t*>(data);
        zip_stat_init(st);
        // One byte per sample makes the size known before anything is sampled.
        st->size = c.count;
        st->valid |= ZIP_STAT_SIZE;
        return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
        return 2 * sizeof(int);
    case ZIP_SOURCE_FREE:
        delete &c;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        // Seeking is not offered, so libzip reads the chunk front to back. The -1 ends the
        // argument list.
        return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                              ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE,
                                              -1);
    default:
        return -1;
    }
}

} // namespace

void write_session(const std::string& path, const Waves& waves, double rate_hz) {
    auto archive = zip_out::create(path);
    zip_out::add_text(archive.get(), "version", "2");
    std::ostringstream meta;
    meta << "[global]\nsigrok version=0.5.2\n\n[device 1]\ncapturefile=logic-1\ntotal probes="
         << waves.names.size() << "\nsamplerate=" << rate_hz / 1e6 << " MHz\ntotal analog=0\n";
    for (std::size_t i = 0; i < waves.names.size(); ++i) {
        meta << "probe" << i + 1 << '=' << waves.names[i] << '\n';
    }
    meta << "unitsize=1\n";
    zip_out::add_text(archive.get(), "metadata", meta.str());
    // The fraction of a last sample is dropped. If nothing remains, the session has metadata but
    // no logic entries.
    const auto samples =
        static_cast<std::uint64_t>(static_cast<double>(waves.end_ps) * 1e-12 * rate_hz);
    constexpr std::uint64_t chunk = 4 << 20;
    // Entries are numbered from 1, as the capturefile name with a suffix. 10'000'000 samples make
    // three: two of 4'194'304 and one of 1'611'392.
    for (std::uint64_t first = 0, n = 1; first < samples; first += chunk, ++n) {
        auto* state = new Chunk{&waves, rate_hz, first, std::min(chunk, samples - first), 0, 0, {}};
        zip_source_t* source = zip_source_function(archive.get(), chunk_source, state);
        if (source == nullptr) {
            delete state;
        }
        zip_out::add(archive.get(), "logic-1-" + std::to_string(n), source);
    }
    zip_out::close(std::move(archive), path);
}

// Metadata and chunks go in exactly as given, with no check that they agree, which is what lets a
// test build an inconsistent session.
void write_session(const std::string& path, const std::string& metadata,
                   const std::vector<std::string>& chunks) {
    auto archive = zip_out::create(path);
    zip_out::add_text(archive.get(), "version", "2");
    zip_out::add_text(archive.get(), "metadata", metadata);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        zip_out::add_text(archive.get(), "logic-1-" + std::to_string(i + 1), chunks[i]);
    }
    zip_out::close(std::move(archive), path);
}

} // namespace halcyra::test
