// The capture against the cycle: the stages joined, each keeping only what the next needs.
//
//   reader ─► levels ─► edges (ringing counted as one edge)
//          ─► the evidence of a 20 ms PWM, then the grid: each pin's high time and edges in
//             every period of the board
//          ─► steps: runs of periods with one duty per pin
//          ─► the cycle: where the capture starts in it, the wirings it might show, then
//             cycle::Follower step by step
//          ─► the verdict and its report
//
// Until the evidence is found the edges are kept (a bounded number of them), then read again
// through the grid: a capture that starts in the test pattern's long steady steps is cut into
// periods from its start.
#include "halcyra/capture.h"

#include "channels.h"
#include "edges.h"
#include "grid.h"
#include "halcyra/text.h"
#include "segment.h"
#include "verdict.h"
#include "wiring.h"

#include <cmath>
#include <deque>

namespace halcyra::capture {

namespace {

using namespace detail;
using text::format;

class Analyzer : public Sink {
public:
    explicit Analyzer(const Options& options)
        : options_(options), pins_(options.pins),
          segmenter_(0, {[this](const Step& s) { step(s); },
                         [this](const DutyGlitch& g) { duty_glitch(g); }}) {}

    bool channel(std::size_t number, const Channel& channel) override {
        return pins_.offer(number, channel);
    }
    void read_so_far(double fraction) override {
        if (options_.progress) {
            options_.progress(fraction);
        }
    }

    std::array<std::size_t, 3> begin(const Header& header) override {
        header_ = header;
        const std::array<std::size_t, 3> pins = pins_.resolve();
        if (!(header.rate_hz >= minimum_rate_hz)) {
            throw Error(format("a capture at %s%s: halcyra-check needs at least %s, to time "
                               "the cycle's shortest pulses",
                               describe_rate(header.rate_hz).c_str(),
                               header.rate_stated ? "" : " (its timescale)",
                               describe_rate(minimum_rate_hz).c_str()));
        }
        sample_s_ = 1 / header.rate_hz;
        // A pulse's width as captured: a sample of quantisation and up to one sample of
        // jitter on each of its edges, and the PWM's own: the firmware rounds a duty to a
        // whole tick (half a tick), and where a period's count starts (at 0 or at 1) moves
        // every pulse by one more.
        allowance_ = 3 * sample_s_ / cycle::pwm_period_s + 1.5 / cycle::pwm_period_ticks;
        segmenter_ = Segmenter(2 * allowance_, {[this](const Step& s) { step(s); },
                                                [this](const DutyGlitch& g) { duty_glitch(g); }});
        edges_.emplace(sample_s_, [this](const Edge& e) { edge(e); });
        search_range_ = std::clamp(1.5 * options_.ppm * 1e-6, 0.02, 0.5);
        lock_search_.emplace(sample_s_, search_range_);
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
        holes_.levels(t, known == all_pins);
        for (std::size_t n = 0; n < pin_count; ++n) {
            edges_->change(t, n, ((high >> n) & 1u) != 0, ((known >> n) & 1u) != 0);
        }
        edges_->advance(t);
    }

    void end(double t, const std::string& cut) override {
        too_long(t);
        if (std::isnan(t_first_)) {
            t_first_ = t;
        }
        holes_.levels(t, true);
        edges_->end();
        if (!slicer_) {
            if (const auto lock = lock_search_->end()) {
                locked(*lock);
            }
        }
        t_end_ = t;
        cut_ = cut;
        for (PinStats& p : stats_) {
            p.end(t);
        }
        if (slicer_) {
            slicer_->end(t);
            segmenter_.end();
            tracker_->end();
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
        Facts f;
        f.path = path;
        f.header = header_;
        f.options = options_;
        f.sample_s = sample_s_;
        for (std::size_t n = 0; n < pin_count; ++n) {
            f.channels[n] = pins_.channel_of(n);
        }
        f.t_first = t_first_;
        f.t_end = t_end_;
        f.cut = cut_;
        f.pins = stats_;
        f.merged = edges_->merged();
        f.allowance = allowance_;
        f.search_range = search_range_;
        f.lock = lock_;
        if (slicer_) {
            f.period = slicer_->period();
            f.rises = slicer_->rises();
            f.boundaries = slicer_->boundaries();
            f.first_rise = slicer_->first_rise();
            f.last_rise = slicer_->last_rise();
            f.longest_gap = slicer_->longest_gap();
            f.widest_window = slicer_->widest_window();
        }
        f.whole_periods = whole_periods_;
        f.glitches = glitches_;
        f.holes = holes_.count;
        f.hole_s = holes_.total_s;
        if (tracker_) {
            f.follow = tracker_->follow();
            f.other = tracker_->other() ? &*tracker_->other() : nullptr;
            f.placeless = tracker_->placeless();
        }
        return report(f, problems_);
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

    // The edges kept while no evidence of a 20 ms PWM is found: a healthy capture finds it
    // within its first 5 s (the test pattern's length, and then 0.2 s of the sweep), which
    // hold a few hundred edges; a capture of something else keeps only its latest.
    static constexpr std::size_t kept_limit = 1 << 18;

    void edge(const Edge& e) {
        stats_[e.pin].edge(e, sample_s_);
        if (slicer_) {
            to_grid(e);
            return;
        }
        if (e.start) {
            start_[e.pin] = e;
            return;
        }
        kept_.push_back(e);
        if (kept_.size() > kept_limit) {
            // The oldest go; the levels they leave are the kept edges' start.
            const Edge& old = kept_.front();
            start_[old.pin] = {old.t, old.pin, old.level, old.known, true};
            kept_from_ = old.t;
            kept_.pop_front();
        }
        if (const auto lock = lock_search_->edge(e)) {
            locked(*lock);
        }
    }

    void locked(const Lock& lock) {
        lock_ = lock;
        flipped_ = !lock.rising;
        // As wired: every level as captured, which is the other way round where falling edges
        // start the periods.
        Wiring given;
        given.inverted = flipped_;
        tracker_.emplace(given, allowance_, [this] {
            unsigned live = 0;
            for (std::size_t n = 0; n < pin_count; ++n) {
                live |= stats_[n].edges > 0 ? 1u << n : 0u;
            }
            return live;
        });
        const double from = std::isnan(kept_from_) ? t_first_ : kept_from_;
        slicer_.emplace(lock, sample_s_, from, [this](const Row& r) { row(r); });
        for (Edge s : start_) {
            s.t = from;
            to_grid(s);
        }
        std::deque<Edge> kept;
        kept.swap(kept_);
        for (const Edge& e : kept) {
            to_grid(e);
        }
    }

    void to_grid(Edge e) {
        if (flipped_ && e.known) {
            e.level = !e.level;
        }
        slicer_->edge(e);
    }

    void row(const Row& r) {
        // The steps after a hole are followed afresh: the tracker hears of it, with the times
        // the levels were unknown, before the first of them.
        if (r.hole()) {
            holes_.in_rows = true;
        } else if (r.whole() && holes_.in_rows) {
            holes_.in_rows = false;
            tracker_->hole(holes_.from_s, holes_.to_s);
        }
        unsigned glitched = 0;
        if (r.whole()) {
            ++whole_periods_;
            for (std::size_t n = 0; n < pin_count; ++n) {
                const Cell& c = r.cell[n];
                if (c.rising == 0 && c.interior < 2) {
                    continue;
                }
                glitched |= 1u << n;
                // The glitch is the closer pair of edges: a pulse's own fall, then an extra
                // pulse, or a notch, then the pulse's fall.
                const bool later = c.interior >= 3 && c.at[2] - c.at[1] < c.at[1] - c.at[0];
                const double at = later ? c.at[1] : c.at[0];
                const double width = later ? c.at[2] - c.at[1] : c.at[1] - c.at[0];
                glitch(n, r.k, at,
                       format("%s: a glitch at %.6f s: %d edges inside one period, %d of them "
                              "rising, where a pulse rises only at the period's start and falls "
                              "once (an extra, doubled or cut pulse%s)",
                              pin_name(n).c_str(), at, c.interior, c.rising,
                              c.interior >= 2
                                  ? format(", %s long", describe_time(width).c_str()).c_str()
                                  : ""));
            }
        }
        segmenter_.row(r, glitched);
    }

    void duty_glitch(const DutyGlitch& g) {
        glitch(g.pin, g.k, g.start_s,
               format("%s: a glitch at %.6f s: a period of duty %.6f in a run of %.6f (%s)",
                      pin_name(g.pin).c_str(), g.start_s, g.duty, g.run,
                      g.duty < g.run ? (g.duty <= allowance_ ? "a missing pulse" : "a short pulse")
                                     : "a long pulse"));
    }

    // One glitch a period on a pin, whichever rule found it.
    void glitch(std::size_t pin, std::int64_t k, double at, std::string what) {
        if (last_glitch_[pin] == k) {
            return;
        }
        last_glitch_[pin] = k;
        ++glitches_;
        problems_.add(Finding::glitch, at, std::move(what));
    }

    void step(const Step& s) { tracker_->step(s); }

    Options options_;
    PinMap pins_;
    Header header_;
    double sample_s_ = 1e-6;
    double allowance_ = 0;
    double search_range_ = 0.02;
    double t_first_ = std::nan("");
    double t_end_ = 0;
    std::string cut_;
    std::optional<Edges> edges_;
    std::array<PinStats, pin_count> stats_{};
    std::optional<LockSearch> lock_search_;
    std::array<Edge, pin_count> start_{};
    std::deque<Edge> kept_;
    double kept_from_ = std::nan("");
    std::optional<Lock> lock_;
    bool flipped_ = false;
    std::optional<Slicer> slicer_;
    Segmenter segmenter_;
    std::optional<Tracker> tracker_;
    std::int64_t whole_periods_ = 0, glitches_ = 0;
    std::array<std::optional<std::int64_t>, pin_count> last_glitch_{};
    // Stretches where a pin's level is unknown: how many, how long, the last one's times, and
    // whether the periods are in one.
    struct Holes {
        std::int64_t count = 0;
        double total_s = 0, from_s = 0, to_s = 0;
        bool in = false, in_rows = false;
        void levels(double t, bool all_known) {
            if (!all_known && !in) {
                ++count;
                from_s = t;
            } else if (all_known && in) {
                total_s += t - from_s;
                to_s = t;
            }
            in = !all_known;
        }
    } holes_;
    Problems problems_;
};

} // namespace

Result check(const std::string& path, const Options& options) {
    Analyzer analyzer(options);
    read(path, analyzer);
    return analyzer.result(path);
}

} // namespace halcyra::capture
