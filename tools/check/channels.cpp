/*
 * Pairs each board pin with the number of the capture channel that carries it. The constructor
 * turns the --pins text, or the pins' own names when it is empty, into a list of wants, one for
 * each pin. The capture's channels are then offered one at a time and noted under the wants they
 * match. resolve() judges those notes, so it has to come after the last offer; a pin with no
 * channel, two candidates or a shared channel ends in an Error.
 */
#include "channels.h"

#include "halcyra/text.h"

#include <algorithm>
#include <sstream>

namespace halcyra::capture::detail {

namespace {

using text::format;

std::string board_pin(std::size_t n) {
    return std::string(cycle::wiring[n].board_pin);
}

} // namespace

PinMap::PinMap(const std::string& pins_option) {
    if (pins_option.empty()) {
        for (std::size_t n = 0; n < pin_count; ++n) {
            wants_.push_back({board_pin(n), n, {}});
        }
        return;
    }
    // Set only when pairs were given: resolve() words its errors by it, and treats a named channel
    // that is not found as an error of its own.
    by_option_ = true;
    std::stringstream list(pins_option);
    std::string item;
    while (std::getline(list, item, ',')) {
        const auto eq = item.find('=');
        if (eq == std::string::npos) {
            throw Error("--pins takes CHANNEL=PIN pairs, such as D0=p22: not '" + item + "'");
        }
        // The split is at the first '=': "D0=p22" gives channel "D0" and pin "p22".
        const std::string channel = item.substr(0, eq), pin = item.substr(eq + 1);
        std::optional<std::size_t> n;
        for (std::size_t i = 0; i < pin_count; ++i) {
            if (cycle::wiring[i].board_pin == pin) {
                n = i;
            }
        }
        if (!n) {
            throw Error("--pins names pin '" + pin + "': the LED's pins are p22, p23 and p24");
        }
        // Only earlier pairs are in the list yet, so the second of two clashing pairs is the one
        // that throws.
        for (const Want& w : wants_) {
            if (w.pin == *n) {
                throw Error("--pins names " + pin + " twice");
            }
            if (w.channel == channel) {
                throw Error("--pins names channel " + channel +
                            " twice: a channel carries one pin");
            }
        }
        wants_.push_back({channel, *n, {}});
    }
    // With repeated pins refused above, this leaves exactly one want for each pin, in the order of
    // the option rather than of the wiring.
    for (std::size_t n = 0; n < pin_count; ++n) {
        if (std::none_of(wants_.begin(), wants_.end(), [n](const Want& w) { return w.pin == n; })) {
            throw Error("--pins does not say which channel carries " + board_pin(n));
        }
    }
}

bool PinMap::offer(std::size_t number, const Channel& channel) {
    ++count_;
    // Only 16 names are kept for messages while the count runs on, so 20 channels end in "and 4
    // more".
    if (first_names_.size() < 16) {
        first_names_.push_back(channel.name);
    }
    bool wanted = false;
    for (Want& w : wants_) {
        if (w.channel != channel.name && w.channel != channel.qualified) {
            continue;
        }
        wanted = true;
        // One signal listed under several channels is no ambiguity, so it is noted once. Channels
        // with an empty signal cannot be matched this way and count as different ones.
        const bool same = std::any_of(w.found.begin(), w.found.end(), [&](const auto& f) {
            return !channel.signal.empty() && f.second.signal == channel.signal;
        });
        // Two entries are enough to prove a name ambiguous, and the error quotes just those two; a
        // third is still reported as wanted but not stored.
        if (!same && w.found.size() < 2) {
            w.found.emplace_back(number, channel);
        }
    }
    return wanted;
}

std::string PinMap::seen() const {
    std::string found;
    for (std::size_t i = 0; i < first_names_.size(); ++i) {
        found += (i == 0 ? "" : ", ") + first_names_[i];
    }
    if (count_ > first_names_.size()) {
        found += format(" and %zu more", count_ - first_names_.size());
    }
    return found.empty() ? "none" : found;
}

std::array<std::size_t, 3> PinMap::resolve() const {
    // A name two channels have: the error names both, and how to say which.
    for (const Want& w : wants_) {
        if (w.found.size() < 2) {
            continue;
        }
        const std::string both =
            w.found[0].second.qualified + " and " + w.found[1].second.qualified;
        if (by_option_) {
            throw Error("--pins names channel " + w.channel + ", which is the name of two, " +
                        both + ": name one by where it is, e.g. " + w.found[0].second.qualified +
                        "=" + board_pin(w.pin));
        }
        // The suggested option covers all the pins, since the constructor refuses a partial one;
        // only the ambiguous names are written in their qualified form.
        std::string example;
        for (const Want& o : wants_) {
            example += example.empty() ? "" : ",";
            example += o.found.size() >= 2 ? o.found[0].second.qualified : o.channel;
            example += "=" + board_pin(o.pin);
        }
        std::string message = "two channels are named " + w.channel;
        message.append(", ").append(both).append(
            ": say which carries it with --pins, e.g. --pins ");
        message += example;
        throw Error(message);
    }
    std::array<std::optional<std::size_t>, 3> pins{};
    for (const Want& w : wants_) {
        if (!w.found.empty()) {
            pins[w.pin] = w.found[0].first;
        } else if (by_option_) {
            throw Error(format("--pins names channel '%s', which the capture has not (its "
                               "channels are %s)",
                               w.channel.c_str(), seen().c_str()));
        }
    }
    // Reached with a pin unset only when the pins' own names were looked for: with --pins the loop
    // above has already thrown.
    if (!pins[0] || !pins[1] || !pins[2]) {
        std::string example;
        for (std::size_t n = 0; n < pin_count; ++n) {
            // The example pairs channels with pins merely by position, to show the form. With a
            // single channel D0 it reads D0, CHANNEL1, CHANNEL2 against the three pins.
            example += format("%s%s=%s", n == 0 ? "" : ",",
                              n < first_names_.size() ? first_names_[n].c_str()
                                                      : format("CHANNEL%zu", n).c_str(),
                              board_pin(n).c_str());
        }
        throw Error("the capture's channels are " + seen() +
                    ", not p22, p23 and p24: say which carries which pin with --pins, e.g. "
                    "--pins " +
                    example);
    }
    std::array<std::size_t, 3> out{};
    for (std::size_t n = 0; n < pin_count; ++n) {
        out[n] = *pins[n];
        // The constructor compares names as text, so one channel given once by its name and once
        // by its qualified name gets past it; the channel numbers show the clash here.
        for (std::size_t m = 0; m < n; ++m) {
            if (out[m] == out[n]) {
                throw Error("--pins puts " + board_pin(m) + " and " + board_pin(n) +
                            " on one channel, " + channel_of(n) + ": a channel carries one pin");
            }
        }
    }
    return out;
}

std::string PinMap::channel_of(std::size_t pin) const {
    for (const Want& w : wants_) {
        if (w.pin == pin && !w.found.empty()) {
            return w.found[0].second.name;
        }
    }
    return {};
}

} // namespace halcyra::capture::detail
