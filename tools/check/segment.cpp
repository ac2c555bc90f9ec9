/*
 * Moves each row through two stages in a short window: decide() judges, pin by pin, whether its
 * duty continues the run, starts another or is a glitch, and assemble() adds it to the open step.
 * decided_ and assembled_ count from the window's front, so dropping a row lowers both. A row that
 * is not whole, or the end, flushes both stages and forgets the runs, so no step or mean spans a
 * hole. Steps and glitches leave through the callbacks.
 */
#include "segment.h"

#include <cmath>

namespace halcyra::capture::detail {

Segmenter::Segmenter(double threshold, Out out) : threshold_(threshold), out_(std::move(out)) {}

void Segmenter::row(const Row& r, unsigned glitched) {
    if (!r.whole()) {
        stretch_ends();
        return;
    }
    // Both masks start alike. decide() adds duty glitches to the first only; the second keeps what
    // the edges said, which is all that is known of rows not yet decided.
    rows_.push_back({r, glitched, glitched, 0, false});
    // A row is decided with the two after it in sight, and assembled into its step once the
    // row after it is decided (a change there may be its skew).
    while (decided_ + 2 < rows_.size()) {
        decide(decided_++);
    }
    while (assembled_ + 1 < decided_) {
        assemble(assembled_++);
    }
    while (assembled_ > 0 && rows_.size() > 3) {
        rows_.pop_front();
        --assembled_;
        --decided_;
    }
}

void Segmenter::end() {
    stretch_ends();
}

void Segmenter::decide(std::size_t i) {
    Entry& e = rows_[i];
    for (std::size_t n = 0; n < pin_count; ++n) {
        const unsigned bit = 1u << n;
        if (e.edge_glitched & bit) {
            continue;
        }
        const double x = e.row.cell[n].duty;
        std::optional<Run>& run = run_[n];
        if (!run) {
            run = Run{x, 1};
            continue;
        }
        if (same(x, run->value)) {
            // Running mean: a run of one period at 0.50 that takes in 0.52 becomes 0.50 + 0.02 / 2
            // = 0.51.
            run->value += (x - run->value) / static_cast<double>(++run->count);
            continue;
        }
        // The next period that counts: the same duty again is a change.
        std::optional<double> y;
        for (std::size_t j = i + 1; j < rows_.size() && !y; ++j) {
            if ((rows_[j].edge_glitched & bit) == 0) {
                y = rows_[j].row.cell[n].duty;
            }
        }
        // With a run at 0.2, the periods 0.5, 0.5 are a change and 0.5, 0.2 a glitch; in 0.35,
        // 0.5, 0.5 the first is a glitch and the second the change. With no later period to ask,
        // as at a stretch's end, the new duty counts as a change.
        const bool change = !y || same(*y, x);
        if (change) {
            e.change |= bit;
            run = Run{x, 1};
            continue;
        }
        // Off its run and back, or neither the old duty nor the new one (the change then
        // comes with the next period), or nothing that settles: a glitch.
        e.glitched |= bit;
        out_.glitch({n, e.row.k, e.row.start, x, run->value});
    }
    e.decided = true;
}

void Segmenter::emit(bool ends_seen, std::int64_t end_k) {
    if (!open_) {
        return;
    }
    Step& s = open_->step;
    s.ends_seen = ends_seen;
    s.periods = ends_seen ? end_k - s.first_k : 0;
    for (std::size_t n = 0; n < pin_count; ++n) {
        if (s.counted[n] > 0 && !s.steady[n]) {
            s.value[n] = open_->sum[n] / static_cast<double>(s.counted[n]);
        }
    }
    // Copied out first, since s refers into open_, which the reset destroys.
    const Step done = s;
    open_.reset();
    out_.step(done);
}

void Segmenter::assemble(std::size_t i) {
    const Entry& e = rows_[i];
    const unsigned change = e.change;
    unsigned skew = 0;
    if (change != 0 && i + 1 < rows_.size()) {
        Entry& next = rows_[i + 1];
        // If bit 0 changes here and bits 0 and 1 in the next row, only bit 1 is skew. Clearing it
        // there keeps that row from opening a step for it.
        skew = next.change & ~change;
        next.change &= ~skew;
    }
    if (change != 0 || !open_) {
        const bool begins_seen = open_.has_value();
        emit(true, e.row.k);
        Open o;
        o.step.first_k = e.row.k;
        o.step.start_s = e.row.start;
        o.step.begins_seen = begins_seen;
        o.step.skew = skew;
        o.step.steady.fill(true);
        open_ = o;
    }
    Open& o = *open_;
    Step& s = o.step;
    for (std::size_t n = 0; n < pin_count; ++n) {
        const unsigned bit = 1u << n;
        // In the step's first period a skewed pin still shows the previous step's duty, so it is
        // not counted.
        if ((e.glitched & bit) || (e.row.k == s.first_k && (s.skew & bit))) {
            continue;
        }
        const Cell& c = e.row.cell[n];
        // Steady means exactly 0 or 1 in every counted period. Once lost it stays lost, and emit()
        // uses the mean instead.
        const bool held = c.interior == 0 && (c.duty == 0 || c.duty == 1) &&
                          (s.counted[n] == 0 || c.duty == s.value[n]);
        if (s.steady[n] && held) {
            s.value[n] = c.duty;
        }
        s.steady[n] = s.steady[n] && held;
        o.sum[n] += c.duty;
        ++s.counted[n];
    }
}

void Segmenter::stretch_ends() {
    // Every row is decided before the rest are assembled, because assembly takes skew from the row
    // after.
    while (decided_ < rows_.size()) {
        decide(decided_++);
    }
    while (assembled_ < decided_) {
        assemble(assembled_++);
    }
    emit(false, 0);
    rows_.clear();
    decided_ = assembled_ = 0;
    run_ = {};
}

} // namespace halcyra::capture::detail
