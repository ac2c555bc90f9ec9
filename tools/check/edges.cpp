#include "edges.h"

#include <algorithm>
#include <limits>

namespace halcyra::capture::detail {

Edges::Edges(double sample_s, Out out)
    : ring_s_(3.01 * sample_s), out_(std::move(out)) {} // 3 samples, whatever the rounding

void Edges::change(double t, std::size_t pin, bool level, bool known) {
    Pin& p = pin_[pin];
    if (!p.seen) { // the level at the capture's start: no edge
        p.level = level;
        p.known = known;
        p.seen = true;
        ready_.push_back({t, pin, level, known, true});
        release(t);
        return;
    }
    if (known == p.known && (!known || level == p.level)) {
        return;
    }
    if (!known || !p.known) { // a hole begins or ends: no edge, and no ringing across it
        settle(pin, std::numeric_limits<double>::infinity());
        ready_.push_back({t, pin, level, known, false});
    } else {
        p.pending.push_back({t, level});
    }
    p.level = level;
    p.known = known;
    advance(t);
}

void Edges::settle(std::size_t pin, double now) {
    auto& pending = pin_[pin].pending;
    // Kept in time order: another pin's edge still pending may come before this one's.
    const auto insert = [this](const Edge& e) {
        const auto at = std::upper_bound(ready_.begin(), ready_.end(), e.t,
                                         [](double t, const Edge& x) { return t < x.t; });
        ready_.insert(at, e);
    };
    // The transitions within the ringing window after transition `i`, and whether they leave
    // the level where it put it (it rings, or stands alone): it is then an edge.
    const auto window_end = [&](std::size_t i) {
        std::size_t end = i + 1;
        while (end < pending.size() && pending[end].t - pending[i].t <= ring_s_) {
            ++end;
        }
        return end;
    };
    const auto holds = [&](std::size_t i) {
        return pending[window_end(i) - 1].level == pending[i].level;
    };
    while (!pending.empty() && now - pending.front().t > ring_s_) {
        const Transition edge = pending.front();
        const std::size_t last = window_end(0);
        // A transition back within the window that holds its own level is the end of a short
        // pulse (a notch before a period's start, or a glitch), not ringing: the earliest such.
        std::optional<std::size_t> back;
        for (std::size_t i = 1; i < last && !back; ++i) {
            if (pending[i].level != edge.level) {
                if (now - pending[i].t <= ring_s_) {
                    return; // its own window is still open: settled later
                }
                if (holds(i)) {
                    back = i;
                }
            }
        }
        insert({edge.t, pin, edge.level, true, false});
        if (back) {
            merged_ += *back - 1;
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(*back));
        } else if (pending[last - 1].level == edge.level) {
            merged_ += last - 1; // ringing: counted as this one edge
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(last));
        } else {
            pending.erase(pending.begin()); // the next is an edge of its own
        }
    }
}

void Edges::advance(double t) {
    double earliest = t;
    for (std::size_t n = 0; n < pin_count; ++n) {
        settle(n, t);
        if (!pin_[n].pending.empty()) {
            earliest = std::min(earliest, pin_[n].pending.front().t);
        }
    }
    release(earliest);
}

void Edges::release(double before) {
    std::size_t n = 0;
    while (n < ready_.size() && ready_[n].t <= before) {
        out_(ready_[n]);
        ++n;
    }
    ready_.erase(ready_.begin(), ready_.begin() + static_cast<std::ptrdiff_t>(n));
}

void Edges::end() {
    for (std::size_t n = 0; n < pin_count; ++n) {
        settle(n, std::numeric_limits<double>::infinity());
    }
    release(std::numeric_limits<double>::infinity());
}

} // namespace halcyra::capture::detail
