// The capture against the cycle, in stages that each keep only what the next needs:
//
//   levels ─► first seconds: which edge starts a period, where the periods fall
//          ─► periods: each pin's high time and edges in every 20 ms period of the board
//          ─► steps: runs of periods with one duty per pin, step changes one period apart
//             on different pins joined (a boundary among the three writes)
//          ─► the cycle: where the capture starts in it, then cycle::Follower step by step
//
// PWM1 sets every pin at the start of a period and clears it at the pin's match value, so the
// rising edges of all three pins fall on one grid of the board's period: that grid measures the
// board's clock. A pin takes a new duty only at a period boundary (the firmware latches its
// writes), so every whole period shows either its step's duty or, at a step change, the
// previous step's; anything else is a glitch.
#include "halcyra/capture.h"

#include "halcyra/cycle.h"
#include "halcyra/text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>
#include <optional>
#include <sstream>

namespace halcyra::capture {

namespace {

using cycle::Colour;
using text::format;

constexpr std::size_t pin_count = cycle::wiring.size();
constexpr unsigned all_pins = (1u << pin_count) - 1;

const double nominal_period_s = cycle::pwm_period_us * 1e-6;

std::string pin_name(std::size_t pin) {
    return format("%s (%s)", std::string(cycle::wiring[pin].board_pin).c_str(),
                  std::string(cycle::name(cycle::wiring[pin].colour)).c_str());
}

// The pins' names together: "p22, p23 and p24".
std::string pins_named(unsigned mask) {
    std::vector<std::string> names;
    for (std::size_t n = 0; n < pin_count; ++n) {
        if ((mask >> n) & 1u) {
            names.emplace_back(cycle::wiring[n].board_pin);
        }
    }
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return out;
}

// The longest the cycle holds a pin at one level, in microseconds: its longest run of steps
// with the same duty of 0 or 1 (the test pattern's steady windows), round the cycle's end.
double longest_steady_us(Colour c) {
    double longest = 0, run = 0;
    double last = -1;
    for (int n = 0; n < 2 * cycle::shape.steps(); ++n) {
        const cycle::Expected e = cycle::expected(cycle::place(n));
        const double d = e.duty[cycle::index(c)];
        if ((d == 0 || d == 1) && d == last) {
            run += e.wait_us;
        } else {
            run = (d == 0 || d == 1) ? e.wait_us : 0;
        }
        last = d;
        longest = std::max(longest, run);
    }
    return longest;
}

// How long a pin may go without an edge before it counts as stuck: the cycle's longest steady
// window on any pin and its longest step besides (a pin wired to another's place holds that
// one's windows; an edited application may join a window to the next step), and a period at
// each end for the writes' drift.
double stuck_after_s() {
    double longest = 0, step = 0;
    for (const Colour c : cycle::colours) {
        longest = std::max(longest, longest_steady_us(c));
    }
    for (int n = 0; n < cycle::shape.steps(); ++n) {
        step = std::max<double>(step, cycle::expected(cycle::place(n)).wait_us);
    }
    return (longest + step) * 1e-6 + 2 * nominal_period_s;
}

double cycle_us() {
    double total = 0;
    for (int n = 0; n < cycle::shape.steps(); ++n) {
        total += cycle::expected(cycle::place(n)).wait_us;
    }
    return total;
}

// ---- Problems -----------------------------------------------------------------------------

// The problems found, in the order found, a bounded number of them listed.
class Problems {
public:
    enum class Kind { wiring, clock, glitch, departure, other };
    void add(Kind kind, std::string what) {
        ++count_;
        if (!first_[static_cast<std::size_t>(kind)]) {
            first_[static_cast<std::size_t>(kind)] = what;
        }
        if (listed_.size() < limit) {
            listed_.push_back(std::move(what));
        }
    }
    std::vector<std::string> listed() const {
        std::vector<std::string> out = listed_;
        if (count_ > listed_.size()) {
            out.push_back(format("(%zu more problems not listed)", count_ - listed_.size()));
        }
        return out;
    }
    // The one that says most: a wiring fault first, then the clock, then a glitch (which
    // moves its step's duty too), then where the run departs from the cycle, then the rest.
    std::optional<std::string> headline() const {
        for (const auto& f : first_) {
            if (f) {
                return f;
            }
        }
        return std::nullopt;
    }
    bool empty() const { return count_ == 0; }

private:
    static constexpr std::size_t limit = 20;
    std::vector<std::string> listed_;
    std::size_t count_ = 0;
    std::array<std::optional<std::string>, 5> first_{};
};
using Kind = Problems::Kind;

// ---- Periods ------------------------------------------------------------------------------

struct Change {
    double t;
    unsigned high, known;
};

// One pin through one period of the board.
struct Cell {
    double duty = 0;    // high time over the period
    bool whole = false; // the level known all through
    double known_s = 0; // how much of the period's end the level is known for
    double high_s = 0;  // high time in that part
    int interior = 0;   // edges inside the period (not at its boundaries)
    int rising = 0;     // of them rising: a period has one rising edge, at its start
    double first = 0, second = 0, third = 0; // the times of the first three
    bool glitched = false; // its edges are not a pulse's: left out of its step's duty
};

struct Row {
    std::int64_t k = 0;
    double start = 0;
    std::array<Cell, pin_count> cell{};
    bool whole() const {
        return std::all_of(cell.begin(), cell.end(), [](const Cell& c) { return c.whole; });
    }
};

// Where the periods fall: a grid through the latest rising edge that met it, at the period
// measured from the first such edge to the latest.
struct Grid {
    double period = nominal_period_s;
    double first_t = 0, last_t = 0;
    std::int64_t first_n = 0, last_n = 0;
    double boundary(std::int64_t k) const {
        return last_t + static_cast<double>(k - last_n) * period;
    }
    void met(double t, std::int64_t n) {
        if (n > last_n) {
            last_t = t;
            last_n = n;
            period = (last_t - first_t) / static_cast<double>(last_n - first_n);
        }
    }
};

// Cuts each pin's levels into the grid's periods. An edge near a boundary (within `zone`)
// belongs to it; a rising edge there moves the grid on.
class Slicer {
public:
    Slicer(const Grid& grid, double zone, std::int64_t first_k)
        : grid_(grid), zone_(zone), k_(first_k) {
        for (Pin& p : pin_) {
            p.start = p.seg = grid_.boundary(k_);
        }
    }

    // Rows of the periods that `t` has closed.
    template <typename Out> void change(const Change& c, Out&& out) {
        close_before(c.t, out);
        const double next = grid_.boundary(k_ + 1);
        for (std::size_t n = 0; n < pin_count; ++n) {
            Pin& p = pin_[n];
            const bool level = (c.high >> n) & 1u;
            const bool known = (c.known >> n) & 1u;
            if (level == p.level && known == p.known) {
                continue;
            }
            if (c.t >= next - zone_) {
                if (p.zone.size() < 8) {
                    p.zone.push_back({c.t, level, known});
                } else {
                    ++p.zone_overflow;
                }
                p.level = level; // what the pin shows now, for the next change's comparison
                p.known = known;
                p.pending = true;
            } else {
                apply(p, c.t, level, known);
            }
        }
    }

    template <typename Out> void close_before(double t, Out&& out) {
        while (t > grid_.boundary(k_ + 1) + zone_) {
            close(out);
        }
    }

    const Grid& grid() const { return grid_; }
    struct Rises {
        bool any = false;
        double first_t = 0, last_t = 0;
        std::int64_t first_n = 0, last_n = 0;
    };
    const Rises& rises(std::size_t pin) const { return pin_[pin].rises; }

private:
    struct Event {
        double t;
        bool level, known;
    };
    struct Pin {
        // what the period has seen so far
        bool level = false, known = false;
        bool period_level = false, period_known = false; // before the zone's events
        double start = 0, seg = 0, high = 0;
        bool known_all = false;
        double known_from = 0;
        int interior = 0, rising = 0;
        double first = 0, second = 0, third = 0;
        // the next boundary's zone
        std::vector<Event> zone;
        int zone_overflow = 0;
        bool pending = false;
        Rises rises;
    };

    void apply(Pin& p, double t, bool level, bool known) {
        if (p.pending) { // not reached: zone events come after the period's own
            return;
        }
        if (p.period_known && p.period_level) {
            p.high += t - p.seg;
        }
        if (p.period_known && known && level != p.period_level) {
            if (p.interior == 0) {
                p.first = t;
            } else if (p.interior == 1) {
                p.second = t;
            } else if (p.interior == 2) {
                p.third = t;
            }
            ++p.interior;
            p.rising += level ? 1 : 0;
        }
        if (!known) {
            p.known_all = false;
        } else if (!p.period_known) {
            p.known_from = t;
        }
        p.seg = t;
        p.level = p.period_level = level;
        p.known = p.period_known = known;
    }

    template <typename Out> void close(Out&& out) {
        const double end = grid_.boundary(k_ + 1);
        Row row;
        row.k = k_;
        row.start = grid_.boundary(k_);
        for (std::size_t n = 0; n < pin_count; ++n) {
            Pin& p = pin_[n];
            std::vector<Event> zone;
            zone.swap(p.zone);
            p.pending = false;
            std::size_t used = 0;
            // The level first known just before the boundary's rise (the capture starting a
            // hair before it, or an unknown stretch ending there): the period's own, cut short,
            // so that the rise still starts the next period rather than falling inside it.
            bool rise_follows = false;
            for (std::size_t i = 1; i < zone.size(); ++i) {
                rise_follows = rise_follows || (zone[i - 1].known && !zone[i - 1].level &&
                                                zone[i].known && zone[i].level);
            }
            if (!p.period_known && rise_follows && zone[0].known) {
                apply(p, zone[0].t, zone[0].level, true);
                used = 1;
            }
            // The end of a pulse just before the boundary, then the next pulse's start.
            if (zone.size() >= used + 2 && p.period_known && zone[used].known &&
                !zone[used].level && p.period_level && zone[used + 1].known &&
                zone[used + 1].level) {
                apply(p, zone[used].t, false, true);
                ++used;
            }
            const double stop = zone.size() > used ? zone[used].t : end;
            if (p.period_known && p.period_level) {
                p.high += stop - p.seg;
            }
            Cell& cell = row.cell[n];
            cell.duty = p.high / grid_.period;
            cell.whole = p.known_all && p.period_known;
            cell.known_s = p.period_known ? stop - (p.known_all ? p.start : p.known_from) : 0;
            cell.high_s = p.high;
            cell.interior = p.interior;
            cell.rising = p.rising;
            cell.first = p.first;
            cell.second = p.second;
            cell.third = p.third;

            // The next period, from the boundary's edge.
            const bool was_level = p.period_level, was_known = p.period_known;
            p.start = p.seg = stop;
            p.high = 0;
            p.interior = p.rising = 0;
            p.known_all = was_known;
            p.known_from = stop;
            p.level = was_level;
            p.known = was_known;
            if (zone.size() > used) {
                const Event& e = zone[used];
                if (was_known && e.known && e.level && !was_level) {
                    grid_.met(e.t, k_ + 1);
                    Rises& r = p.rises;
                    if (!r.any) {
                        r = {true, e.t, e.t, k_ + 1, k_ + 1};
                    } else if (k_ + 1 > r.last_n) {
                        r.last_t = e.t;
                        r.last_n = k_ + 1;
                    }
                }
                p.known_all = e.known;
                p.level = p.period_level = e.level;
                p.known = p.period_known = e.known;
                for (std::size_t i = used + 1; i < zone.size(); ++i) {
                    apply(p, zone[i].t, zone[i].level, zone[i].known);
                }
            }
            p.interior += p.zone_overflow;
            p.zone_overflow = 0;
        }
        ++k_;
        out(row);
    }

    Grid grid_;
    double zone_;
    std::int64_t k_;
    std::array<Pin, pin_count> pin_{};
};

// ---- Steps --------------------------------------------------------------------------------

struct Step {
    std::int64_t first_row = 0; // the period it begins with
    double start = 0;           // that period's start
    std::int64_t periods = 0;   // its length; 0 for the capture's last, cut short
    std::array<double, pin_count> value{};
    std::array<std::int64_t, pin_count> edges{}; // inside its periods (less its first)
    unsigned skew = 0; // pins that took the step's duty a period after the others
};

// Groups whole periods into steps. Each pin's run of one duty ends where two periods in a row
// differ from it; a single period that differs is a glitch. Changes on different pins one
// period apart are one step change.
class Segmenter {
public:
    explicit Segmenter(double tolerance) : tol_(tolerance) {}

    template <typename Glitch, typename Out>
    void row(const Row& r, const Row* partial_before, Glitch&& glitch, Out&& out) {
        if (!r.whole()) {
            flush(out);
            reset();
            return;
        }
        Entry e{r, {}, {}, {}, 0};
        for (std::size_t n = 0; n < pin_count; ++n) {
            const bool counts = !r.cell[n].glitched;
            e.sum[n] = (rows_.empty() ? 0 : rows_.back().sum[n]) + (counts ? r.cell[n].duty : 0);
            e.counted[n] = (rows_.empty() ? 0 : rows_.back().counted[n]) + (counts ? 1 : 0);
            e.edges[n] = (rows_.empty() ? 0 : rows_.back().edges[n]) + r.cell[n].interior;
        }
        if (rows_.empty()) {
            for (std::size_t n = 0; n < pin_count; ++n) {
                run_[n] = {r.cell[n].duty, 0};
                // A step begins here if the period before, cut by the capture's start, shows
                // something this one's duty cannot.
                if (partial_before != nullptr &&
                    shows_other(partial_before->cell[n], r.cell[n].duty)) {
                    e.mask |= 1u << n;
                }
            }
            if (e.mask != 0) {
                e.decided = true;
            }
            rows_.push_back(e);
            return;
        }
        rows_.push_back(e);
        decide(rows_.size() - 2, glitch);
        assemble(rows_.size() - 3, out);
        while (rows_.size() > 6) {
            rows_.pop_front();
        }
    }

    template <typename Out> void flush(Out&& out) {
        if (rows_.empty()) {
            return;
        }
        assemble(rows_.size() - 2, out);
        assemble(rows_.size() - 1, out);
        if (is_open_) {
            Step s;
            s.first_row = open_.first_row;
            s.start = open_.start;
            s.periods = 0;
            s.value = current_values();
            s.skew = open_.skew;
            out(s);
            is_open_ = false;
        }
    }

    void reset() {
        rows_.clear();
        is_open_ = false;
    }

private:
    struct Run {
        double value;
        int count; // periods averaged; 0: the value is only provisional
    };
    struct Entry {
        Row row;
        std::array<double, pin_count> sum;           // duties summed over the rows up to this one
        std::array<std::int64_t, pin_count> counted; // the rows in those sums
        std::array<std::int64_t, pin_count> edges;   // and edges inside them
        unsigned mask = 0;                           // pins whose run changes here
        bool decided = false;                        // mask final (the first row)
        bool assembled = false;
    };
    bool differs(double a, double b) const { return !(std::fabs(a - b) <= tol_); }

    // What the known end of a period shows against a steady duty: a pulse from the period's
    // start to `duty` of it.
    bool shows_other(const Cell& c, double duty) const {
        const double period = grid_period_;
        if (c.known_s < period / 2) {
            return false;
        }
        const double unknown = period - c.known_s;
        const double want = std::max(0.0, duty * period - unknown);
        return std::fabs(c.high_s - want) > tol_ * period;
    }

    template <typename Glitch> void decide(std::size_t i, Glitch&& glitch) {
        Entry& e = rows_[i];
        const Entry& next = rows_[i + 1];
        if (e.decided) {
            for (std::size_t n = 0; n < pin_count; ++n) {
                add(n, e.row.cell[n].duty);
            }
            e.decided = false; // its mask stays
            return;
        }
        for (std::size_t n = 0; n < pin_count; ++n) {
            const double x = e.row.cell[n].duty;
            const double y = next.row.cell[n].duty;
            Run& run = run_[n];
            if (!differs(x, run.value)) {
                add(n, x);
            } else if (run.count > 0 && (!differs(y, run.value) || differs(x, y))) {
                // A period off its run's duty and back, or neither the old duty nor the new (the
                // change then comes with the period after it): a glitch, left out of the duty.
                glitch(n, e.row, x, run.value);
                if (!e.row.cell[n].glitched) {
                    for (std::size_t j = i; j < rows_.size(); ++j) {
                        rows_[j].sum[n] -= x;
                        rows_[j].counted[n] -= 1;
                    }
                }
            } else {
                e.mask |= 1u << n;
                run = {x, 0};
                add(n, x);
            }
        }
    }

    void add(std::size_t n, double x) {
        Run& run = run_[n];
        run.value = (run.value * run.count + x) / (run.count + 1);
        ++run.count;
    }

    template <typename Out> void assemble(std::size_t i, Out&& out) {
        if (i >= rows_.size() || rows_[i].assembled) {
            return;
        }
        Entry& e = rows_[i];
        e.assembled = true;
        if (e.mask == 0) {
            return;
        }
        unsigned skew = 0;
        if (i + 1 < rows_.size()) {
            Entry& next = rows_[i + 1];
            skew = next.mask & ~e.mask;
            next.mask &= ~skew;
        }
        const auto& before = i > 0 ? rows_[i - 1].sum : std::array<double, pin_count>{};
        const auto& counted_before =
            i > 0 ? rows_[i - 1].counted : std::array<std::int64_t, pin_count>{};
        const auto& edges_before =
            i > 0 ? rows_[i - 1].edges : std::array<std::int64_t, pin_count>{};
        if (is_open_) {
            Step s;
            s.first_row = open_.first_row;
            s.start = open_.start;
            s.periods = e.row.k - open_.first_row;
            s.skew = open_.skew;
            // The step's own periods, less its first (a skewed pin still shows the step before).
            const bool later = s.periods > 1;
            const std::array<double, pin_count> from =
                later ? open_.sum_before_next : open_.sum_before;
            const std::array<std::int64_t, pin_count> counted_from =
                later ? open_.counted_before_next : open_.counted_before;
            const std::array<std::int64_t, pin_count> edges_from = open_.edges_before_next;
            for (std::size_t n = 0; n < pin_count; ++n) {
                const std::int64_t rows = counted_before[n] - counted_from[n];
                s.value[n] =
                    rows > 0 ? (before[n] - from[n]) / static_cast<double>(rows) : run_[n].value;
                s.edges[n] = s.periods > 1 ? edges_before[n] - edges_from[n] : 0;
            }
            out(s);
        }
        open_ =
            OpenStep{e.row.k, e.row.start, before, e.sum, counted_before, e.counted, e.edges, skew};
        is_open_ = true;
    }

    std::array<double, pin_count> current_values() const {
        std::array<double, pin_count> v{};
        for (std::size_t n = 0; n < pin_count; ++n) {
            v[n] = run_[n].value;
        }
        return v;
    }

public:
    double grid_period_ = nominal_period_s;

private:
    struct OpenStep {
        std::int64_t first_row;
        double start;
        std::array<double, pin_count> sum_before;      // the sums before its first row
        std::array<double, pin_count> sum_before_next; // ... and including it
        std::array<std::int64_t, pin_count> counted_before, counted_before_next;
        std::array<std::int64_t, pin_count> edges_before_next;
        unsigned skew;
    };
    double tol_;
    std::deque<Entry> rows_;
    std::array<Run, pin_count> run_{};
    OpenStep open_{};
    bool is_open_ = false;
};

// ---- The capture against the cycle --------------------------------------------------------

// How the pins may be wired other than as the cycle has them: which colour each shows, and
// whether every level is the opposite.
struct Wiring {
    std::array<std::size_t, pin_count> shows{0, 1, 2}; // pin n shows wiring[shows[n]]'s colour
    bool inverted = false;
    bool as_wired() const { return shows == std::array<std::size_t, pin_count>{0, 1, 2}; }
    cycle::Duties duties(const std::array<double, pin_count>& value) const {
        cycle::Duties d{};
        for (std::size_t n = 0; n < pin_count; ++n) {
            d[cycle::index(cycle::wiring[shows[n]].colour)] = inverted ? 1 - value[n] : value[n];
        }
        return d;
    }
};

class Analyzer : public Sink {
public:
    explicit Analyzer(const Options& options) : options_(options), segmenter_(0) {}

    std::array<std::size_t, 3> begin(const Header& header) override {
        header_ = header;
        const std::array<std::size_t, 3> pins = map_pins(header);
        if (!(header.rate_hz >= minimum_rate_hz)) {
            throw Error(format("a capture at %s%s: halcyra-check needs at least %s, to time "
                               "the cycle's shortest pulses",
                               describe_rate(header.rate_hz).c_str(),
                               header.rate_stated ? "" : " (its timescale)",
                               describe_rate(minimum_rate_hz).c_str()));
        }
        sample_s_ = 1 / header.rate_hz;
        // One sample's uncertainty on each edge of a pulse, and the PWM's own: the firmware
        // rounds a duty to a whole tick (half a tick), and where a period's count starts (at
        // 0 or at 1) moves every pulse by one more.
        tolerance_ = 2 * sample_s_ / nominal_period_s + 1.5 / cycle::pwm_period_ticks;
        segmenter_ = Segmenter(tolerance_);
        // Edges this close to a period boundary belong to it: a few samples, and the grid's
        // own uncertainty. The shortest pulse of the sweep is several microseconds.
        zone_ = 3 * sample_s_ + 100e-9;
        return pins;
    }

    void levels(double t, unsigned high, unsigned known) override {
        too_long(t);
        known &= all_pins;
        high &= known;
        if (options_.inverted) {
            high ^= known;
        }
        if (std::isnan(t_first_)) {
            t_first_ = t;
        }
        if (slicer_) {
            feed({t, flipped_ ? high ^ known : high, known});
            return;
        }
        if (!buffer_.empty()) {
            const Change& last = buffer_.back();
            const unsigned both = last.known & known;
            buffer_edges_ += static_cast<std::size_t>(std::popcount((last.high ^ high) & both));
        }
        buffer_.push_back({t, high, known});
        if ((t - t_first_ >= prescan_s && buffer_edges_ >= 8) || buffer_.size() >= prescan_limit) {
            prescan();
        }
    }

    void end(double t) override {
        too_long(t);
        t_end_ = t;
        if (std::isnan(t_first_)) {
            t_first_ = t;
        }
        if (!slicer_) {
            prescan();
        }
        slicer_->close_before(t, [this](const Row& r) { row(r); });
        segmenter_.flush([this](const Step& s) { step(s); });
        if (!aligned_) {
            align();
        }
        for (std::size_t n = 0; n < pin_count; ++n) {
            PinStats& p = stats_[n];
            if (p.known) {
                gap(p, t);
            }
        }
    }

    Result result(const std::string& path) {
        std::uint64_t edges = 0;
        for (const PinStats& p : stats_) {
            edges += p.edges;
        }
        if (edges == 0) {
            throw Error(format("no level changes on %s: nothing was captured",
                               pins_named(all_pins).c_str()));
        }
        Result r;
        const double span = t_end_ - t_first_;
        std::string channels;
        for (std::size_t n = 0; n < pin_count; ++n) {
            channels += format("%s%s on '%s'", n == 0 ? "" : ", ",
                               std::string(cycle::wiring[n].board_pin).c_str(),
                               header_.channels[pins_[n]].c_str());
        }
        r.lines.push_back(format(
            "capture: %s, a %s of %.6f s, %s; %s", path.c_str(), header_.format.c_str(), span,
            header_.rate_stated ? ("at " + describe_rate(header_.rate_hz)).c_str()
                                : format("its timescale %.3g s", sample_s_).c_str(),
            channels.c_str()));
        clock(r);
        wiring_faults();
        if (follower_) {
            summary(r);
        }
        if (follower_ && !follower_->following()) {
            problems_.add(Kind::departure, follower_->verdict());
        }
        if (!follower_) {
            problems_.add(Kind::other,
                          format("no whole step: %.6f s hold no step from one step change to "
                                 "the next",
                                 span));
        }
        r.problems = problems_.listed();
        const auto headline = problems_.headline();
        r.verdict = headline ? "FAILED: " + *headline
                             : "ok: " + follower_->verdict() + ", board clock " + ppm_text();
        return r;
    }

private:
    // Every period of a capture is looked at, steady or not: a time stamp days on would take
    // as long as a capture of those days. Longer than this is refused.
    static constexpr double longest_s = 1e6;
    static void too_long(double t) {
        if (!(t <= longest_s)) {
            throw Error(format("a time of %.6g s: a capture longer than %.0f s (11 days) is not "
                               "checked",
                               t, longest_s));
        }
    }

    static constexpr double prescan_s = 3.0;
    static constexpr std::size_t prescan_limit = 250'000;

    struct PinStats {
        std::uint64_t edges = 0;
        bool known = false, level = false;
        double since = 0; // the last edge, or the level's first being known
        double longest = 0, longest_from = 0;
        bool longest_level = false;
    };

    std::array<std::size_t, 3> map_pins(const Header& header) {
        std::array<std::optional<std::size_t>, 3> pins{};
        const auto channel = [&](const std::string& name) -> std::optional<std::size_t> {
            for (std::size_t i = 0; i < header.channels.size(); ++i) {
                if (header.channels[i] == name) {
                    return i;
                }
            }
            return std::nullopt;
        };
        std::string found;
        for (std::size_t i = 0; i < header.channels.size() && i < 16; ++i) {
            found += (i == 0 ? "" : ", ") + header.channels[i];
        }
        if (header.channels.size() > 16) {
            found += format(" and %zu more", header.channels.size() - 16);
        }
        if (found.empty()) {
            found = "none";
        }
        if (options_.pins.empty()) {
            for (std::size_t n = 0; n < pin_count; ++n) {
                pins[n] = channel(std::string(cycle::wiring[n].board_pin));
            }
            if (!pins[0] || !pins[1] || !pins[2]) {
                std::string example;
                for (std::size_t n = 0; n < pin_count; ++n) {
                    example += format("%sCHANNEL%zu=%s", n == 0 ? "" : ",", n,
                                      std::string(cycle::wiring[n].board_pin).c_str());
                }
                throw Error("the capture's channels are " + found +
                            ", not p22, p23 and p24: say which carries which pin with --pins, "
                            "e.g. --pins " +
                            (header.channels.size() >= 3
                                 ? header.channels[0] + "=p22," + header.channels[1] + "=p23," +
                                       header.channels[2] + "=p24"
                                 : example));
            }
        } else {
            std::stringstream list(options_.pins);
            std::string item;
            while (std::getline(list, item, ',')) {
                const auto eq = item.find('=');
                if (eq == std::string::npos) {
                    throw Error("--pins takes CHANNEL=PIN pairs, such as D0=p22: not '" + item +
                                "'");
                }
                const std::string ch = item.substr(0, eq), pin = item.substr(eq + 1);
                const auto c = channel(ch);
                if (!c) {
                    throw Error(format("--pins names channel '%s', which the capture has not "
                                       "(its channels are %s)",
                                       ch.c_str(), found.c_str()));
                }
                std::optional<std::size_t> n;
                for (std::size_t i = 0; i < pin_count; ++i) {
                    if (cycle::wiring[i].board_pin == pin) {
                        n = i;
                    }
                }
                if (!n) {
                    throw Error("--pins names pin '" + pin +
                                "': the LED's pins are p22, p23 "
                                "and p24");
                }
                if (pins[*n]) {
                    throw Error("--pins names " + pin + " twice");
                }
                pins[*n] = c;
            }
            for (std::size_t n = 0; n < pin_count; ++n) {
                if (!pins[n]) {
                    throw Error(format("--pins does not say which channel carries %s",
                                       std::string(cycle::wiring[n].board_pin).c_str()));
                }
            }
        }
        for (std::size_t n = 0; n < pin_count; ++n) {
            pins_[n] = *pins[n];
        }
        return pins_;
    }

    // Which edge starts a period, and where the periods fall, from the capture's first
    // seconds; then those seconds again, through the periods.
    void prescan() {
        // Where PWM pulses run, the three pins start their pulses together and end them apart:
        // the edges that coincide across pins are the ones that start a period.
        std::array<double, pin_count> last_rise{}, last_fall{};
        std::array<bool, pin_count> any_rise{}, any_fall{};
        std::array<std::array<double, pin_count>, 2> last_edge{}; // [rising][pin]
        std::array<std::array<bool, pin_count>, 2> seen{};
        std::size_t together_rising = 0, together_falling = 0;
        const double window = 3 * sample_s_ + 1e-9;
        for (std::size_t i = 1; i < buffer_.size(); ++i) {
            const Change& a = buffer_[i - 1];
            const Change& b = buffer_[i];
            const unsigned edges = (a.high ^ b.high) & a.known & b.known;
            for (std::size_t n = 0; n < pin_count; ++n) {
                if (((edges >> n) & 1u) == 0) {
                    continue;
                }
                const bool rising = (b.high >> n) & 1u;
                double& previous = rising ? last_rise[n] : last_fall[n];
                bool& any = rising ? any_rise[n] : any_fall[n];
                const bool pulsing =
                    any && std::fabs(b.t - previous - nominal_period_s) < 0.05 * nominal_period_s;
                previous = b.t;
                any = true;
                bool together = false;
                for (std::size_t m = 0; m < pin_count; ++m) {
                    if (m != n && seen[rising][m] && b.t - last_edge[rising][m] <= window) {
                        together = true;
                    }
                }
                last_edge[rising][n] = b.t;
                seen[rising][n] = true;
                if (pulsing && together) {
                    ++(rising ? together_rising : together_falling);
                }
            }
        }
        flipped_ = together_falling >= 6 && together_falling > 2 * together_rising;
        if (flipped_) {
            for (Change& c : buffer_) {
                c.high ^= c.known;
            }
        }

        // The period: from rising edges a period apart on one pin, or failing those (a capture
        // that starts in the test pattern) from rising edges whole periods apart.
        std::vector<std::pair<double, std::size_t>> rises; // time, pin
        for (std::size_t i = 1; i < buffer_.size(); ++i) {
            const Change& a = buffer_[i - 1];
            const Change& b = buffer_[i];
            const unsigned up = b.high & ~a.high & a.known & b.known;
            for (std::size_t n = 0; n < pin_count; ++n) {
                if ((up >> n) & 1u) {
                    rises.emplace_back(b.t, n);
                }
            }
        }
        std::vector<double> periods;
        {
            std::array<std::optional<double>, pin_count> previous{};
            for (const auto& [t, n] : rises) {
                if (previous[n]) {
                    const double dt = t - *previous[n];
                    if (std::fabs(dt - nominal_period_s) < 0.05 * nominal_period_s) {
                        periods.push_back(dt);
                    }
                }
                previous[n] = t;
            }
        }
        if (periods.empty()) {
            for (std::size_t i = 1; i < rises.size(); ++i) {
                const double dt = rises[i].first - rises[i - 1].first;
                const double whole = std::round(dt / nominal_period_s);
                if (whole >= 1 &&
                    std::fabs(dt / whole - nominal_period_s) < 0.01 * nominal_period_s) {
                    periods.push_back(dt / whole);
                }
            }
        }
        double period = nominal_period_s;
        if (!periods.empty()) {
            std::nth_element(periods.begin(),
                             periods.begin() + static_cast<std::ptrdiff_t>(periods.size() / 2),
                             periods.end());
            period = periods[periods.size() / 2];
        }
        // The grid's anchor: of the first rising edges, the one most others fall in step with.
        double anchor = t_first_;
        if (!rises.empty()) {
            std::size_t best = 0, best_count = 0;
            for (std::size_t a = 0; a < rises.size() && a < 64; ++a) {
                std::size_t count = 0;
                for (const auto& [t, n] : rises) {
                    const double whole = std::round((t - rises[a].first) / period);
                    const double off = std::fabs(t - rises[a].first - whole * period);
                    if (off <= zone_ + std::fabs(whole) * period * 2e-4) {
                        ++count;
                    }
                }
                if (count > best_count) {
                    best = a;
                    best_count = count;
                }
            }
            anchor = rises[best].first;
        } else {
            // No rising edge: any edge will do for a grid of nothing but steady levels.
            for (std::size_t i = 1; i < buffer_.size(); ++i) {
                if ((buffer_[i - 1].high ^ buffer_[i].high) & buffer_[i - 1].known &
                    buffer_[i].known) {
                    anchor = buffer_[i].t;
                    break;
                }
            }
        }
        Grid grid;
        grid.period = period;
        grid.first_t = grid.last_t = anchor;
        const auto first_k = static_cast<std::int64_t>(std::floor((t_first_ - anchor) / period));
        slicer_.emplace(grid, zone_, first_k);
        std::vector<Change> replay;
        replay.swap(buffer_);
        for (const Change& c : replay) {
            feed(c);
        }
    }

    void gap(PinStats& p, double t) {
        if (t - p.since > p.longest) {
            p.longest = t - p.since;
            p.longest_from = p.since;
            p.longest_level = p.level;
        }
    }

    void feed(const Change& c) {
        for (std::size_t n = 0; n < pin_count; ++n) {
            PinStats& p = stats_[n];
            const bool known = (c.known >> n) & 1u;
            const bool level = (c.high >> n) & 1u;
            if (known && p.known && level != p.level) {
                gap(p, c.t);
                ++p.edges;
                p.since = c.t;
            } else if (known && !p.known) {
                p.since = c.t;
            } else if (!known && p.known) {
                gap(p, c.t);
            }
            p.known = known;
            p.level = level;
        }
        slicer_->change(c, [this](const Row& r) { row(r); });
    }

    void row(const Row& seen) {
        segmenter_.grid_period_ = slicer_->grid().period;
        Row r = seen;
        if (r.whole()) {
            ++whole_periods_;
            for (std::size_t n = 0; n < pin_count; ++n) {
                Cell& c = r.cell[n];
                if (c.rising > 0 || c.interior >= 2) {
                    c.glitched = true;
                    // The glitch is the closer pair of edges: a pulse's own fall, then an extra
                    // pulse, or a notch, then the pulse's fall.
                    const bool later = c.interior >= 3 && c.third - c.second < c.second - c.first;
                    const double at = later ? c.second : c.first;
                    const double width = later ? c.third - c.second : c.second - c.first;
                    glitch_at(n, r.k,
                              format("%s: a glitch at %.6f s: %d edges inside one period, %d of "
                                     "them rising, where a pulse rises only at the period's "
                                     "start and falls once (an extra, doubled or cut pulse%s)",
                                     pin_name(n).c_str(), at, c.interior, c.rising,
                                     c.interior >= 2 ? format(", %.3f us long", width * 1e6).c_str()
                                                     : ""));
                }
            }
        }
        const Row* before = previous_ && !previous_->whole() ? &*previous_ : nullptr;
        segmenter_.row(
            r, before,
            [this](std::size_t n, const Row& at, double duty, double want) {
                glitch_at(n, at.k,
                          format("%s: a glitch at %.6f s: a period of duty %.6f in a run of "
                                 "%.6f (%s)",
                                 pin_name(n).c_str(), at.start, duty, want,
                                 duty < want
                                     ? (duty <= tolerance_ ? "a missing pulse" : "a short pulse")
                                     : "a long pulse"));
            },
            [this](const Step& s) { step(s); });
        previous_ = r;
    }

    void glitch_at(std::size_t n, std::int64_t k, std::string what) {
        if (last_glitch_[n] && *last_glitch_[n] == k) {
            return;
        }
        last_glitch_[n] = k;
        ++glitches_;
        problems_.add(Kind::glitch, std::move(what));
    }

    void step(const Step& s) {
        if (aligned_) {
            follow(s);
            return;
        }
        pending_.push_back(s);
        const auto whole = std::count_if(pending_.begin(), pending_.end(),
                                         [](const Step& p) { return p.periods > 0; });
        if (whole >= 8) {
            align();
        }
    }

    // Where the capture starts in the cycle, and how the pins are wired: the place and wiring
    // under which the most of the first steps show the cycle's duties. The pins that have not
    // moved yet (a dead probe) are left out of the comparison.
    void align() {
        aligned_ = true;
        if (pending_.empty()) {
            return;
        }
        unsigned live = 0;
        for (std::size_t n = 0; n < pin_count; ++n) {
            live |= stats_[n].edges > 0 ? 1u << n : 0u;
        }
        std::array<std::size_t, pin_count> shows{0, 1, 2};
        std::size_t best_count = 0;
        Wiring best;
        std::int64_t best_place = 0;
        do {
            for (const bool inverted : {false, true}) {
                Wiring w{shows, inverted};
                for (std::int64_t p = 0; p < cycle::shape.steps(); ++p) {
                    std::size_t count = 0;
                    while (count < pending_.size()) {
                        const cycle::Duties d = w.duties(pending_[count].value);
                        const cycle::Expected e =
                            cycle::expected(cycle::place(p + static_cast<std::int64_t>(count)));
                        bool match = true;
                        for (std::size_t n = 0; n < pin_count; ++n) {
                            const std::size_t c = cycle::index(cycle::wiring[shows[n]].colour);
                            if (((live >> n) & 1u) &&
                                !(std::fabs(d[c] - e.duty[c]) <= tolerance_)) {
                                match = false;
                            }
                        }
                        if (!match) {
                            break;
                        }
                        ++count;
                    }
                    if (count > best_count) {
                        best_count = count;
                        best = w;
                        best_place = p;
                    }
                }
            }
        } while (std::next_permutation(shows.begin(), shows.end()));
        wiring_ = best;
        first_place_ = best_place;
        follower_.emplace(tolerance_, best_place);
        first_start_ = pending_.front().start;
        std::vector<Step> steps;
        steps.swap(pending_);
        for (const Step& s : steps) {
            follow(s);
        }
    }

    void follow(const Step& s) {
        cycle::Follower& f = *follower_;
        const std::int64_t number = f.steps();
        const cycle::Place at = f.place();
        const cycle::Expected want = cycle::expected(at);
        const cycle::Duties duty = wiring_.duties(s.value);
        const bool following = f.following();
        const std::string name =
            format("step %lld (%s)", static_cast<long long>(number), at.describe().c_str());
        f.begin(duty);
        if (f.following()) {
            for (std::size_t n = 0; n < pin_count; ++n) {
                const double d = want.duty[cycle::index(cycle::wiring[wiring_.shows[n]].colour)];
                if (d == 0 || d == 1) {
                    ++steady_windows_;
                    if (s.edges[n] > 0) {
                        problems_.add(Kind::glitch,
                                      format("%s: %lld edges in %s, which holds it fully %s",
                                             pin_name(n).c_str(),
                                             static_cast<long long>(s.edges[n]), name.c_str(),
                                             (d == 1) != wiring_.inverted ? "on" : "off"));
                    }
                }
            }
        }
        if (s.periods == 0) {
            return; // cut short by the capture's end: its duties are checked, not its length
        }
        const auto want_periods = static_cast<std::int64_t>(want.wait_us / cycle::pwm_period_us);
        double wait_us = static_cast<double>(s.periods) * cycle::pwm_period_us;
        if (s.skew != 0) {
            ++skewed_steps_;
        }
        if (s.periods == want_periods || s.periods == want_periods + 1) {
            longer_steps_ += s.periods == want_periods ? 0 : 1;
            wait_us = want.wait_us;
        } else if (following && f.following()) {
            problems_.add(Kind::other,
                          format("%s lasts %lld ms (%lld periods) where the cycle has %u ms (%lld "
                                 "periods, or one more where a period boundary falls among its "
                                 "writes)",
                                 name.c_str(),
                                 static_cast<long long>(s.periods * cycle::pwm_period_us / 1000),
                                 static_cast<long long>(s.periods), want.wait_us / 1000,
                                 static_cast<long long>(want_periods)));
        }
        f.end(wait_us);
        ++whole_steps_;
    }

    double ppm() const { return (nominal_period_s / slicer_->grid().period - 1) * 1e6; }
    std::string ppm_text() const {
        const double p = std::round(ppm());
        return p == 0 ? std::string("0 ppm") : format("%+.0f ppm", p);
    }

    void clock(Result& r) {
        const Grid& g = slicer_->grid();
        const auto periods = g.last_n - g.first_n;
        std::string each;
        for (std::size_t n = 0; n < pin_count; ++n) {
            const auto& rises = slicer_->rises(n);
            each +=
                format("%s%s", n == 0 ? "" : ", ", std::string(cycle::wiring[n].board_pin).c_str());
            if (rises.any && rises.last_n > rises.first_n) {
                each +=
                    format(" %.6f ms", (rises.last_t - rises.first_t) /
                                           static_cast<double>(rises.last_n - rises.first_n) * 1e3);
            } else {
                each += " none";
            }
        }
        if (periods < 1) {
            problems_.add(Kind::clock, "no PWM period: no two rising edges a whole number of "
                                       "periods apart");
            r.lines.emplace_back("period: none found");
            return;
        }
        r.lines.push_back(format("period: %.6f ms over %lld periods (%s), where the board's is "
                                 "%u ms: board clock %s (allowed: %.0f ppm either way)",
                                 g.period * 1e3, static_cast<long long>(periods), each.c_str(),
                                 cycle::pwm_period_us / 1000, ppm_text().c_str(), options_.ppm));
        if (!(std::fabs(ppm()) <= options_.ppm)) {
            problems_.add(Kind::clock,
                          format("the board's clock is %s off (a period of %.6f ms where the "
                                 "board's is %u ms), beyond the %.0f ppm allowed (--ppm)",
                                 ppm_text().c_str(), g.period * 1e3, cycle::pwm_period_us / 1000,
                                 options_.ppm));
        }
    }

    void wiring_faults() {
        const double span = t_end_ - t_first_;
        for (std::size_t n = 0; n < pin_count; ++n) {
            const PinStats& p = stats_[n];
            const double allowed = stuck_after_s();
            const char* level = p.longest_level ? "high" : "low";
            if (p.edges == 0 && span > allowed) {
                problems_.add(Kind::wiring,
                              format("%s never toggles: %s for the whole %.3f s, where the cycle "
                                     "changes it at least every %.3f s (a dead channel, a loose "
                                     "probe or a pin stuck %s)",
                                     pin_name(n).c_str(), level, span, allowed, level));
            } else if (p.edges > 0 && p.longest > allowed) {
                problems_.add(Kind::wiring,
                              format("%s stuck %s from %.6f s for %.3f s, where the cycle changes "
                                     "it at least every %.3f s",
                                     pin_name(n).c_str(), level, p.longest_from, p.longest,
                                     allowed));
            }
        }
        const bool inverted = flipped_ || wiring_.inverted;
        if (inverted) {
            problems_.add(
                Kind::wiring,
                options_.inverted
                    ? format("%s look not inverted: with --inverted every level is the opposite "
                             "of the cycle's; check the capture without --inverted",
                             pins_named(all_pins).c_str())
                    : format("%s look inverted: every level is the opposite of the cycle's (an "
                             "inverting driver or buffer between the pins and the probes?); "
                             "check such a capture with --inverted",
                             pins_named(all_pins).c_str()));
        }
        if (!wiring_.as_wired()) {
            std::vector<std::size_t> moved;
            for (std::size_t n = 0; n < pin_count; ++n) {
                if (wiring_.shows[n] != n) {
                    moved.push_back(n);
                }
            }
            const auto colour = [](std::size_t n) {
                return std::string(cycle::name(cycle::wiring[n].colour));
            };
            if (moved.size() == 2) {
                problems_.add(Kind::wiring,
                              format("%s look swapped: %s follows %s's values",
                                     pins_named((1u << moved[0]) | (1u << moved[1])).c_str(),
                                     colour(moved[0]).c_str(),
                                     colour(wiring_.shows[moved[0]]).c_str()));
            } else {
                std::string follows;
                for (std::size_t i = 0; i < moved.size(); ++i) {
                    follows +=
                        format("%s%s follows %s's values", i == 0 ? "" : ", ",
                               colour(moved[i]).c_str(), colour(wiring_.shows[moved[i]]).c_str());
                }
                problems_.add(Kind::wiring, format("%s look swapped round: %s",
                                                   pins_named(all_pins).c_str(), follows.c_str()));
            }
        }
    }

    void summary(Result& r) {
        const double cycle_s = cycle_us() * 1e-6;
        const double span = t_end_ - t_first_;
        // The capture's start, counted back from its first whole step at nominal lengths.
        double into = 0;
        for (std::int64_t n = 0; n < first_place_; ++n) {
            into += cycle::expected(cycle::place(n)).wait_us * 1e-6;
        }
        const double lead = first_start_ - t_first_;
        double at = std::fmod(into - lead, cycle_s);
        if (at < 0) {
            at += cycle_s;
        }
        std::int64_t in_step = 0;
        for (double t = 0; in_step < cycle::shape.steps(); ++in_step) {
            t += cycle::expected(cycle::place(in_step)).wait_us * 1e-6;
            if (t > at) {
                break;
            }
        }
        std::string place = cycle::place(in_step).describe();
        place = place.substr(place.find(", ") + 2);
        std::string first = cycle::place(first_place_).describe();
        first = first.substr(first.find(", ") + 2);
        r.lines.push_back(format("begins: %.6f s before its first whole step, %s (at %.6f s of "
                                 "the capture): about %.3f s into a cycle, in %s",
                                 lead, first.c_str(), first_start_, at, place.c_str()));
        r.lines.push_back(format("holds: %lld whole steps in %.6f s, %.0f %% of a cycle (%.1f s)%s",
                                 static_cast<long long>(whole_steps_), span, span / cycle_s * 100,
                                 cycle_s,
                                 span < cycle_s ? ": less than a cycle, so only what it holds "
                                                  "is checked"
                                                : ""));
        r.lines.push_back(format(
            "duties: %lld whole periods, each within %.7f of its step's duty "
            "and each step's within %.7f of the cycle's (one sample on each "
            "edge, %.3f us, and 1.5 PWM ticks of %s)%s",
            static_cast<long long>(whole_periods_), tolerance_, tolerance_, sample_s_ * 1e6,
            text::grouped(cycle::pwm_period_ticks).c_str(),
            glitches_ == 0 ? "; no glitch"
                           : format("; %lld glitches", static_cast<long long>(glitches_)).c_str()));
        r.lines.push_back(format("steps: lengths in whole periods of the measured period; %lld a "
                                 "period longer and %lld with the pins a period apart, where a "
                                 "period boundary fell among or before the step's writes",
                                 static_cast<long long>(longer_steps_),
                                 static_cast<long long>(skewed_steps_)));
        r.lines.push_back(format("steady windows: %lld, each pin fully on or off for a step",
                                 static_cast<long long>(steady_windows_)));
    }

    Options options_;
    Header header_;
    std::array<std::size_t, 3> pins_{};
    double sample_s_ = 1e-6;
    double tolerance_ = 0;
    double zone_ = 0;
    double t_first_ = std::nan("");
    double t_end_ = 0;
    bool flipped_ = false;
    std::vector<Change> buffer_;
    std::size_t buffer_edges_ = 0;
    std::optional<Slicer> slicer_;
    Segmenter segmenter_;
    std::optional<Row> previous_;
    std::array<PinStats, pin_count> stats_{};
    std::array<std::optional<std::int64_t>, pin_count> last_glitch_{};
    std::vector<Step> pending_;
    bool aligned_ = false;
    Wiring wiring_;
    std::int64_t first_place_ = 0;
    double first_start_ = 0;
    std::optional<cycle::Follower> follower_;
    std::int64_t whole_periods_ = 0, whole_steps_ = 0, longer_steps_ = 0, skewed_steps_ = 0,
                 steady_windows_ = 0, glitches_ = 0;
    Problems problems_;
};

} // namespace

Result check(const std::string& path, const Options& options) {
    Analyzer analyzer(options);
    read(path, analyzer);
    return analyzer.result(path);
}

} // namespace halcyra::capture
