// Captures for the capture checker's tests, made from the emulator's own VCD of the image just
// built and altered the ways a bench capture differs from it: resampled, cut, stretched,
// swapped, inverted, glitched, lengthened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace halcyra::test {

// A VCD of single-bit signals as halcyra-emu writes it (1 ps), held as its changes.
struct Waves {
    std::vector<std::string> names;
    struct Change {
        std::uint64_t ps;
        std::size_t signal;
        char value; // '0', '1', 'z'
    };
    std::vector<Change> changes; // in time order
    std::uint64_t end_ps = 0;
    // Stretches the VCD leaves out with $dumpoff and $dumpon, from and to (picoseconds).
    std::vector<std::pair<std::uint64_t, std::uint64_t>> dumped_off;

    static Waves read(const std::string& path);
    void write(const std::string& path) const;

    // The levels at `ps` (after the changes at it).
    std::vector<char> levels_at(std::uint64_t ps) const;
    // From `from_ps` to `to_ps`, its times counted from `from_ps`, starting with the levels then.
    Waves cut(std::uint64_t from_ps, std::uint64_t to_ps) const;
    // Every time scaled by 1 + ppm / 1e6: a board whose clock is that much slow.
    Waves stretched(double ppm) const;
    // Every 0 a 1 and every 1 a 0.
    Waves inverted() const;
    // `signal` toggled for `width_ps` from `at_ps`.
    Waves glitched(std::size_t signal, std::uint64_t at_ps, std::uint64_t width_ps) const;
    // What happens from `at_ps` for `length_ps` happens twice over.
    Waves repeated(std::uint64_t at_ps, std::uint64_t length_ps) const;
    // Every change from `from_ps` on `by_ps` later, and every pulse `shorter_ps` shorter.
    Waves delayed(std::uint64_t from_ps, std::uint64_t by_ps, std::uint64_t shorter_ps) const;
    // `signal` at `value` from its first level on.
    Waves held(std::size_t signal, char value) const;
    // `signal` at `value` from `from_ps` to the end.
    Waves held_from(std::size_t signal, std::uint64_t from_ps, char value) const;
    // Every pulse (a rise, and a fall within a period of it) `by_ps` longer: its fall later.
    Waves widened(std::uint64_t by_ps) const;
};

// A sigrok session file sampled from `waves` at `rate_hz`, its 4 MiB chunks written as they
// are sampled (libzip, fast deflate).
void write_session(const std::string& path, const Waves& waves, double rate_hz);
// A session file of the given metadata and chunks, for the broken ones.
void write_session(const std::string& path, const std::string& metadata,
                   const std::vector<std::string>& chunks);

} // namespace halcyra::test
