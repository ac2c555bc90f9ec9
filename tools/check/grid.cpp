#include "grid.h"

#include <algorithm>
#include <cmath>

namespace halcyra::capture::detail {

namespace {

const double nominal_s = cycle::pwm_period_s;

} // namespace

// ---- The evidence -------------------------------------------------------------------------

LockSearch::LockSearch(double sample_s, double range)
    : lo_(nominal_s * (1 - range)), hi_(nominal_s * (1 + range)),
      // Each edge is quantised to a sample and may jitter by one either way: two intervals
      // between edges of one period differ by at most 6 samples, and the PWM's own start
      // (a first period one tick longer) a little more.
      spread_(6 * sample_s + 200e-9),
      // Two pins' edges at one period boundary: within 3 samples of each other.
      together_(3 * sample_s + 100e-9) {}

std::optional<Lock> LockSearch::judge() {
    Lock lock = *found_;
    found_.reset();
    const std::size_t dir = lock.rising ? 1 : 0;
    for (const double t : lock.times) {
        bool with = false;
        for (std::size_t m = 0; m < pin_count && !with; ++m) {
            if (m != lock.pin) {
                for (const double o : recent_[m][dir]) {
                    with = with || std::fabs(o - t) <= together_;
                }
            }
        }
        lock.together += with ? 1 : 0;
    }
    if (2 * lock.together >= evidence_edges) {
        return lock;
    }
    return std::nullopt;
}

std::optional<Lock> LockSearch::end() {
    return found_ ? judge() : std::nullopt;
}

std::optional<Lock> LockSearch::edge(const Edge& e) {
    if (found_ && e.t > found_->times.back() + together_) {
        if (auto lock = judge()) {
            return lock;
        }
    }
    auto& runs = runs_[e.pin];
    if (e.start || !e.known) {
        runs = {}; // no run goes across a hole
        return std::nullopt;
    }
    auto& recent = recent_[e.pin][e.level ? 1 : 0];
    recent.push_back(e.t);
    if (recent.size() > 32) {
        recent.pop_front();
    }
    Run& r = runs[e.level ? 1 : 0];
    const double t = e.t;
    if (r.count == 0) {
        r.count = 1;
        r.t[0] = t;
        return std::nullopt;
    }
    const double d = t - r.t[static_cast<std::size_t>(r.count - 1)];
    if (d < lo_ || d > hi_) {
        r.count = 1;
        r.t[0] = t;
        return std::nullopt;
    }
    if (r.count >= 2 && std::max(r.max_d, d) - std::min(r.min_d, d) > spread_) {
        r.t[0] = r.t[static_cast<std::size_t>(r.count - 1)];
        r.count = 1;
        r.min_d = r.max_d = d;
    } else if (r.count == 1) {
        r.min_d = r.max_d = d;
    } else {
        r.min_d = std::min(r.min_d, d);
        r.max_d = std::max(r.max_d, d);
    }
    r.t[static_cast<std::size_t>(r.count)] = t;
    ++r.count;
    if (r.count == evidence_edges) {
        if (!found_) {
            found_ = Lock{e.pin, e.level, r.t, 0};
        }
        // The run slides on: should the other pins not be with it, the next edge may be.
        std::copy(r.t.begin() + 1, r.t.end(), r.t.begin());
        --r.count;
    }
    return std::nullopt;
}

// ---- The fit ------------------------------------------------------------------------------

void Fit::add(std::int64_t n, double t) {
    // Welford's running means and co-moments: exact enough over any number of edges.
    ++count_;
    const double c = static_cast<double>(count_);
    const double x = static_cast<double>(n);
    const double dx = x - mean_n_;
    mean_n_ += dx / c;
    mean_t_ += (t - mean_t_) / c;
    cnn_ += dx * (x - mean_n_);
    cnt_ += dx * (t - mean_t_);
    min_n_ = count_ == 1 ? n : std::min(min_n_, n);
    max_n_ = count_ == 1 ? n : std::max(max_n_, n);
}

// ---- Periods ------------------------------------------------------------------------------

bool Row::whole() const {
    return std::all_of(cell.begin(), cell.end(), [](const Cell& c) { return c.whole; });
}

bool Row::hole() const {
    return std::any_of(cell.begin(), cell.end(), [](const Cell& c) { return c.unknown; });
}

Slicer::Slicer(const Lock& lock, double sample_s, double t_first, Out out)
    : fit_((lock.times.back() - lock.times.front()) / (evidence_edges - 1)), lock_(lock),
      // Quantisation and ±1 sample of jitter on an edge, and the PWM's start (a first period
      // one tick longer) and the fit's own error.
      base_(3 * sample_s + 100e-9), out_(std::move(out)) {
    for (std::size_t i = 0; i < lock.times.size(); ++i) {
        fit_.add(static_cast<std::int64_t>(i), lock.times[i]);
    }
    k_ = static_cast<std::int64_t>(std::floor((t_first - boundary(0)) / fit_.period()));
    // The capture starting just after a boundary: that boundary's edges are still to come.
    while (t_first <= boundary(k_) + window(k_)) {
        --k_;
    }
    for (Pin& p : pin_) {
        p.start = p.seg = t_first;
    }
}

double Slicer::window(std::int64_t k) const {
    // Periods from the nearest rising edge on the grid: the last one matched, or the evidence
    // (boundaries 0 to 9) when the capture's first seconds are read again.
    std::int64_t m = k < 0 ? -k : std::max<std::int64_t>(k - (evidence_edges - 1), 0);
    if (last_matched_ && *last_matched_ <= k) {
        m = std::min(m, k - *last_matched_);
    }
    const double slope = 2 * base_ / static_cast<double>(std::max<std::int64_t>(fit_.span(), 1)) +
                         fit_.period() * 1e-6;
    return std::min(base_ + static_cast<double>(m) * slope, 0.3 * fit_.period());
}

void Slicer::apply(Pin& p, const Edge& e) {
    if (p.known && p.level) {
        p.high += e.t - p.seg;
    }
    p.seg = e.t;
    if (!e.known || !p.known) {
        p.whole = false;
        p.unknown = true;
    } else if (e.level != p.level) {
        if (p.interior < 3) {
            p.at[static_cast<std::size_t>(p.interior)] = e.t;
        }
        ++p.interior;
        p.rising += e.level ? 1 : 0;
    }
    p.level = e.level;
    p.known = e.known;
}

void Slicer::edge(const Edge& e) {
    Pin& p = pin_[e.pin];
    if (e.start) {
        p.level = e.level;
        p.known = e.known;
        p.unknown = !e.known;
        return;
    }
    while (e.t > boundary(k_ + 1) + window(k_ + 1)) {
        close();
    }
    if (e.t >= boundary(k_ + 1) - window(k_ + 1) && p.window.size() < 64) {
        p.window.push_back(e);
    } else {
        apply(p, e);
    }
}

Cell Slicer::finish(Pin& p, double end_t, bool cut) {
    if (p.known && p.level) {
        p.high += end_t - p.seg;
    }
    Cell c;
    c.whole = p.whole && p.known && !cut;
    c.unknown = p.unknown || !p.known;
    c.starts_high = p.starts_high;
    c.interior = p.interior;
    c.rising = p.rising;
    c.at = p.at;
    c.duty = c.whole && p.interior == 0 ? (p.starts_high ? 1.0 : 0.0) : p.high / fit_.period();
    return c;
}

void Slicer::close() {
    const std::int64_t next = k_ + 1;
    const double b = boundary(next);
    const double w = window(next);
    widest_ = std::max(widest_, w);
    Row row;
    row.k = k_;
    row.start = boundary(k_);
    bool matched = false;
    for (std::size_t n = 0; n < pin_count; ++n) {
        Pin& p = pin_[n];
        std::vector<Edge> edges;
        edges.swap(p.window);
        // The boundary's own edge: the rising edge nearest it, or failing one the falling edge
        // nearest it (a pin falling from fully on into off). The edges before it end the
        // period, those after it are the next period's.
        std::optional<std::size_t> at;
        bool rising_found = false;
        bool level = p.level, known = p.known;
        for (std::size_t i = 0; i < edges.size(); ++i) {
            const Edge& e = edges[i];
            const bool transition = known && e.known && e.level != level;
            if (transition) {
                const bool nearer = !at || std::fabs(e.t - b) < std::fabs(edges[*at].t - b);
                if (e.level && (!rising_found || nearer)) {
                    at = i;
                    rising_found = true;
                } else if (!e.level && !rising_found && nearer) {
                    at = i;
                }
            }
            level = e.level;
            known = e.known;
        }
        std::size_t split = 0; // the edges before the boundary
        if (at) {
            split = *at;
        } else {
            while (split < edges.size() && edges[split].t < b) {
                ++split;
            }
        }
        for (std::size_t i = 0; i < split; ++i) {
            apply(p, edges[i]);
        }
        const double end_t = at ? edges[*at].t : b;
        row.cell[n] = finish(p, end_t, first_);
        // The next period, from the boundary.
        p.start = p.seg = end_t;
        p.high = 0;
        p.interior = p.rising = 0;
        p.unknown = !p.known;
        std::size_t from = split;
        if (at) {
            const Edge& e = edges[*at];
            p.level = e.level;
            from = *at + 1;
            if (e.level) {
                matched = true;
                ++rises_;
                first_rise_ = rises_ == 1 ? e.t : std::min(first_rise_, e.t);
                last_rise_ = std::max(last_rise_, e.t);
                const bool seeded = n == lock_.pin && next >= 0 && next < evidence_edges;
                if (!seeded) {
                    fit_.add(next, e.t);
                }
            }
        }
        p.starts_high = p.level;
        p.whole = p.known;
        for (std::size_t i = from; i < edges.size(); ++i) {
            apply(p, edges[i]);
        }
    }
    if (matched) {
        ++boundaries_;
        if (last_matched_) {
            longest_gap_ = std::max(longest_gap_, next - *last_matched_);
        }
        last_matched_ = next;
    }
    first_ = false;
    ++k_;
    out_(row);
}

void Slicer::end(double t) {
    while (t > boundary(k_ + 1) + window(k_ + 1)) {
        close();
    }
    // The period the capture ends in, cut short: its edges are all its own.
    Row row;
    row.k = k_;
    row.start = boundary(k_);
    for (std::size_t n = 0; n < pin_count; ++n) {
        Pin& p = pin_[n];
        for (const Edge& e : p.window) {
            apply(p, e);
        }
        p.window.clear();
        row.cell[n] = finish(p, t, true);
    }
    out_(row);
}

} // namespace halcyra::capture::detail
