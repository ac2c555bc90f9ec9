/*
 * Turns a run into one line of text per event, and such text back into events, steps and cycles.
 * Each Writer method formats its own value and hands it to line(), which keeps every event line at
 * five fields separated by spaces. parse() reads those fields into events in file order, steps()
 * sorts the events by time and gives each wait the duties in force at its end, and split_cycles()
 * cuts the steps into cycles and checks their waits. CycleCounter stands apart: it counts waits
 * while a run is still going.
 */
#include "halcyra/trace.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <istream>
#include <sstream>

namespace halcyra::trace {

// The position in channel_pins is the Channel value, so the array and the enum must keep the same
// order: "p23" is at index 2, which is blue. Another pin gives nullopt, and steps() then ignores
// the duty.
std::optional<Channel> channel_of_pin(std::string_view pin) {
    for (std::size_t c = 0; c < channel_pins.size(); ++c) {
        if (channel_pins[c] == pin) {
            return static_cast<Channel>(c);
        }
    }
    return std::nullopt;
}

Writer::Writer(std::FILE* out) : out_(out) {
    // Both header lines begin with '#', which parse() skips.
    std::fputs("# halcyra-trace 1\n# time_us event pin value duty\n", out_);
}

void Writer::line(double time_us, std::string_view event, std::string_view pin,
                  std::string_view value, const double* duty) {
    // A string_view need not end in a zero byte, so each is printed with its length as the
    // precision.
    std::fprintf(out_, "%.3f %.*s %.*s %.*s ", time_us, static_cast<int>(event.size()),
                 event.data(), static_cast<int>(pin.size()), pin.data(),
                 static_cast<int>(value.size()), value.data());
    if (duty != nullptr) {
        std::fprintf(out_, "%.9g\n", *duty);
    } else {
        // The dash holds the place of the fifth field, without which parse() would refuse the
        // line.
        std::fputs("-\n", out_);
    }
}

void Writer::open(double time_us, std::string_view pin, std::uint32_t period_us) {
    const double zero = 0;
    // The zero duty is an ordinary one to steps(): opening a channel's pin puts that channel at 0
    // from this time on.
    line(time_us, "open", pin, std::to_string(period_us), &zero);
}

void Writer::write(double time_us, std::string_view pin, float requested, double duty) {
    char value[32];
    // Nine significant digits are enough to read the same float back: 0.1f is written as
    // 0.100000001.
    std::snprintf(value, sizeof value, "%.9g", static_cast<double>(requested));
    line(time_us, "write", pin, value, &duty);
}

void Writer::width(double time_us, std::string_view pin, int ms, double duty) {
    line(time_us, "width", pin, std::to_string(ms), &duty);
}

void Writer::duty(double time_us, std::string_view pin, std::uint32_t match_ticks, double duty) {
    line(time_us, "duty", pin, std::to_string(match_ticks), &duty);
}

// `time_us` is the start of the wait, not its end: steps() adds the length to it to find when the
// wait is over.
void Writer::wait(double time_us, double length_us) {
    char value[32];
    std::snprintf(value, sizeof value, "%.3f", length_us);
    line(time_us, "wait", "-", value, nullptr);
}

void Writer::uart(double time_us, std::string_view text) {
    // parse() splits fields at white space and events at line ends, so "a b" is written as a\x20b.
    // The backslash is doubled so that one in the text can't be taken for the start of an escape.
    std::string escaped;
    for (char ch : text) {
        switch (ch) {
        case ' ':
            escaped += "\\x20";
            break;
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        default:
            escaped += ch;
        }
    }
    // An empty value would leave only spaces between its neighbours, and parse() would count four
    // fields. A text that really is a backslash and a 0 comes out with two backslashes, so the two
    // stay distinct.
    if (escaped.empty()) {
        escaped = "\\0";
    }
    line(time_us, "uart", "-", escaped, nullptr);
}

void Writer::flush() {
    std::fflush(out_);
}

namespace {

Kind kind_of(std::string_view name) {
    if (name == "open") {
        return Kind::open;
    }
    if (name == "write") {
        return Kind::write;
    }
    if (name == "width") {
        return Kind::width;
    }
    if (name == "duty") {
        return Kind::duty;
    }
    if (name == "wait") {
        return Kind::wait;
    }
    if (name == "uart") {
        return Kind::uart;
    }
    // An unknown name is no error: parse() keeps the event, and steps() still applies its duty if
    // it has one.
    return Kind::other;
}

bool parse_number(const std::string& text, double& out) {
    // strtod consumes nothing of an empty text, so the test for the end below would pass and give
    // 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    out = std::strtod(text.c_str(), &end);
    // The whole text must be a finite number: "1.5x", "inf" and "nan" are refused. `out` has been
    // written to even then.
    return end == text.c_str() + text.size() && std::isfinite(out);
}

} // namespace

// Stops at the first bad line. The events before it stay in the result, so a caller must look at
// `error` to know whether the input was read whole.
ParseResult parse(std::istream& in) {
    ParseResult result;
    std::string text;
    int number = 0;
    while (std::getline(in, text)) {
        // Comments and blank lines count too, so the number in a message is the line's number in
        // the file.
        ++number;
        if (text.empty() || text[0] == '#') {
            continue;
        }
        std::istringstream fields(text);
        std::string time, duty, extra;
        Event event;
        // The second read must fail: if it succeeds, the line has a sixth field.
        if (!(fields >> time >> event.name >> event.pin >> event.value >> duty) ||
            (fields >> extra)) {
            result.error = "line " + std::to_string(number) + ": expected 5 fields";
            return result;
        }
        if (!parse_number(time, event.time_us)) {
            result.error = "line " + std::to_string(number) + ": bad time '" + time + "'";
            return result;
        }
        if (duty != "-") {
            double value = 0;
            if (!parse_number(duty, value)) {
                result.error = "line " + std::to_string(number) + ": bad duty '" + duty + "'";
                return result;
            }
            event.duty = value;
        }
        event.kind = kind_of(event.name);
        // Checked here because steps() converts the same text again without looking for errors.
        if (event.kind == Kind::wait) {
            double length = 0;
            if (!parse_number(event.value, length) || length < 0) {
                result.error = "line " + std::to_string(number) + ": bad wait length";
                return result;
            }
        }
        result.events.push_back(std::move(event));
    }
    return result;
}

ParseResult parse_file(const std::string& path) {
    std::ifstream in(path);
    // Reading from an unopened stream would end at once and look like an empty trace without an
    // error.
    if (!in) {
        ParseResult result;
        result.error = "cannot open " + path;
        return result;
    }
    return parse(in);
}

std::vector<Step> steps(const std::vector<Event>& events) {
    // Events are not necessarily in time order: a wait is reported with its start time, but
    // duties latched during it may come before or after it in the file.
    std::vector<const Event*> ordered;
    ordered.reserve(events.size());
    for (const Event& e : events) {
        ordered.push_back(&e);
    }
    // The sort is stable so that events of equal time keep their file order: of two duties for one
    // channel at the same time, the later line wins.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Event* a, const Event* b) { return a->time_us < b->time_us; });

    std::vector<Step> result;
    // Waits may overlap, so several can be open at once. They are held by index because `result`
    // may move its elements as it grows.
    std::vector<std::pair<double, std::size_t>> open_waits; // end time, index in result
    std::array<double, 3> duty{};
    auto close_waits_until = [&](double time_us) {
        // a wait ending at or before `time_us` shows the duties as they are now
        auto it = open_waits.begin();
        while (it != open_waits.end()) {
            if (it->first <= time_us) {
                result[it->second].duty = duty;
                it = open_waits.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (const Event* e : ordered) {
        // Waits are closed before the event takes effect. With a wait from 0 to 100000, a duty at
        // 99999 belongs to that step, while one at exactly 100000 belongs to what follows.
        close_waits_until(e->time_us);
        if (e->kind == Kind::wait) {
            Step step;
            step.start_us = e->time_us;
            step.wait_us = std::strtod(e->value.c_str(), nullptr);
            result.push_back(step);
            open_waits.emplace_back(step.start_us + step.wait_us, result.size() - 1);
        } else if (e->duty) {
            if (auto channel = channel_of_pin(e->pin)) {
                duty[*channel] = *e->duty;
            }
        }
    }
    // Waits that run past the last event never met a later time to close them; they take the final
    // duties.
    for (const auto& [end, index] : open_waits) {
        result[index].duty = duty;
    }
    return result;
}

int CycleCounter::on_wait(double /*length_us*/) {
    // Only the number of calls matters, not the length. With the default shape of 63 + 9 steps,
    // the 72nd call puts the position back to 0 and returns 1.
    if (++position_ == shape_.steps()) {
        position_ = 0;
        ++cycles_;
    }
    return cycles_;
}

// The shape must have at least one step, since the step count is also the stride of the loop. With
// 72 per cycle, 150 steps give two cycles and the last 6 are dropped.
Cycles split_cycles(const std::vector<Step>& steps, CycleShape shape) {
    Cycles result;
    // Lengths less than 1 us apart count as equal, which leaves room for the three decimals of the
    // trace.
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1.0; };
    const auto per_cycle = static_cast<std::size_t>(shape.steps());
    for (std::size_t i = 0; i + per_cycle <= steps.size(); i += per_cycle) {
        std::vector<Step> cycle(steps.begin() + static_cast<std::ptrdiff_t>(i),
                                steps.begin() + static_cast<std::ptrdiff_t>(i + per_cycle));
        // The checks end at the first mismatch of the whole run, but the splitting goes on, so
        // `cycles` is filled even when `error` is set. The step named counts from 0 over the run:
        // k = 3 in the second cycle is step 75.
        for (std::size_t k = 0; k < per_cycle && result.error.empty(); ++k) {
            const double expected = static_cast<int>(k) < shape.sweep_steps ? shape.sweep_wait_us
                                                                            : shape.pattern_wait_us;
            if (!near(cycle[k].wait_us, expected)) {
                result.error = "step " + std::to_string(i + k) + ": wait of " +
                               std::to_string(cycle[k].wait_us) + " us where the cycle has " +
                               std::to_string(expected) + " us";
            }
        }
        result.cycles.push_back(std::move(cycle));
    }
    return result;
}

} // namespace halcyra::trace
