#include "sim/board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace halcyra::sim {

Board& Board::instance() {
    static Board board;
    return board;
}

std::string pin_label(PinName pin) {
    switch (pin) {
    case p22:
        return "p22";
    case p23:
        return "p23";
    case p24:
        return "p24";
    default:
        return "P" + std::to_string(pin_port(pin)) + "_" + std::to_string(pin_index(pin));
    }
}

void Board::open(PinName pin) {
    if (listener_ != nullptr) {
        listener_->opened(now_us_, pin, period_us);
    }
}

void Board::write(PinName pin, float requested) {
    // An ideal PWM: the duty is the value asked for, limited to 0 to 1 (NaN acts as 0, as on
    // the board). The board's tick resolution is the board's business; comparing the two
    // shows it.
    const double duty =
        std::isnan(requested) ? 0.0 : std::clamp(static_cast<double>(requested), 0.0, 1.0);
    if (listener_ != nullptr) {
        listener_->written(now_us_, pin, requested, duty);
    }
}

void Board::width(PinName pin, int ms) {
    const double duty = std::clamp(ms * 1000.0 / period_us, 0.0, 1.0);
    if (listener_ != nullptr) {
        listener_->width_set(now_us_, pin, ms, duty);
    }
}

void Board::wait_us(std::uint64_t us) {
    const std::uint64_t start = now_us_;
    now_us_ += us;
    if (listener_ != nullptr && !listener_->waited(start, us)) {
        finish(false);
    }
}

void Board::fatal(const char* message) {
    std::fprintf(stderr, "%s\n", message);
    if (listener_ != nullptr) {
        listener_->fatal(now_us_, message);
    }
    finish(true);
}

void Board::finish(bool fatal) {
    const int status = listener_ != nullptr ? listener_->finished(fatal) : (fatal ? 1 : 0);
    std::fflush(stdout);
    std::fflush(stderr);
    // As on the board, the run ends without the exit-time destructors of the application's
    // static objects.
    std::_Exit(status);
}

} // namespace halcyra::sim
