/*
 * Plays a run one step at a time: begin() waits for the step's start time and takes its duties,
 * then end() gives the step its length and decides whether the run goes on. Between the two,
 * current_ holds the step's frame, which is drawn at its start, its end or both. Both return false
 * after an interrupt, and end() also once a step or cycle limit is reached.
 */
#include "halcyra/view/show.h"

#include <algorithm>

#include "halcyra/view/interrupt.h"

namespace halcyra::view {

Show::Show(std::FILE* out, const Options& options)
    : options_(options), out_(out), pacer_(options.speed) {
    if (options_.view) {
        LiveView::Options view_options;
        view_options.colour = options_.colour;
        live_.emplace(out, view_options);
    }
    if (options_.progress && !options_.view && !pacer_.paced()) {
        progress_.emplace(stderr); // drawn only when standard error is a terminal
    }
}

Frame Show::frame_for(double start_us, const cycle::Duties& duty) const {
    Frame frame;
    frame.duty = duty;
    frame.start_us = start_us;
    frame.now_us = start_us;
    frame.number = follower_.steps();
    if (follower_.following()) {
        frame.place = follower_.place();
    }
    return frame;
}

bool Show::begin(double start_us, const cycle::Duties& duty) {
    pacer_.wait_until(start_us);
    // Must come before frame_for(), which reads the step count and place from the follower.
    follower_.begin(duty);
    current_ = frame_for(start_us, duty);
    begun_ = true;
    if (live_ && !live_->draws_at_end(current_)) {
        live_->step(current_);
    }
    return !interrupted();
}

bool Show::end(double wait_us) {
    // After restart() there is no open step to draw, but the wait still reaches the follower.
    if (begun_) {
        current_.length_us = wait_us;
        current_.now_us = current_.start_us + wait_us;
        pacer_.wait_until(current_.start_us + wait_us);
        // With colour, a step outside the cycle is drawn again here, now that its length is known.
        if (live_ && (live_->draws_at_end(current_) || (!current_.place && live_->colour()))) {
            live_->step(current_);
        }
    }
    begun_ = false;
    follower_.end(wait_us);
    const std::int64_t steps = steps_before_ + follower_.steps();
    if (progress_ && progress_->enabled()) {
        // The share of the run done, by the bound that ends it first.
        std::optional<double> share;
        // The largest share wins: 36 steps give 0.25 of 2 cycles but 0.75 of 48 max_steps, so 0.75
        // is shown.
        const auto at_least = [&share](double s) { share = std::max(share.value_or(0), s); };
        if (options_.max_steps) {
            at_least(static_cast<double>(steps) / static_cast<double>(*options_.max_steps));
        }
        if (options_.cycles) {
            at_least(static_cast<double>(steps) / cycle::shape.steps() /
                     static_cast<double>(*options_.cycles));
        }
        if (options_.duration_us) {
            at_least(current_.now_us / *options_.duration_us);
        }
        progress_->update(options_.program, static_cast<int>(follower_.cycles()) + 1,
                          current_.now_us, share);
    }
    if ((options_.max_steps && steps >= *options_.max_steps) ||
        // steps / 72 >= cycles, not steps >= cycles * 72, which overflows for a count of
        // cycles above 2^63 / 72
        (options_.cycles && steps / cycle::shape.steps() >= *options_.cycles)) {
        done_ = true;
        return false;
    }
    return !interrupted();
}

void Show::restart() {
    // Saved before the follower is replaced, so the limits count steps across restarts.
    steps_before_ += follower_.steps();
    follower_ = cycle::Follower();
    begun_ = false;
}

void Show::finish(std::string_view summary) {
    if (progress_) {
        progress_->done();
    }
    // One trailing newline is dropped because the plain output below adds its own.
    if (summary.ends_with('\n')) {
        summary.remove_suffix(1);
    }
    if (live_) {
        live_->finish(summary);
    } else if (!summary.empty()) {
        std::fwrite(summary.data(), 1, summary.size(), out_);
        std::fputc('\n', out_);
    }
    std::fflush(out_);
}

} // namespace halcyra::view
