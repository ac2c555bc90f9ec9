#include "front/debug_target.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "halcyra/cycle.h"
#include "halcyra/options.h"
#include "halcyra/text.h"
#include "image/loader.h"

namespace halcyra::emu::front {

namespace {

using text::format;

std::optional<Watch> watch_kind(gdb::Point kind) {
    switch (kind) {
    case gdb::Point::write_watch:
        return Watch::write;
    case gdb::Point::read_watch:
        return Watch::read;
    case gdb::Point::access_watch:
        return Watch::access;
    default:
        return std::nullopt;
    }
}

// The sectors an erase must take whole, as a refusal names them: each run's size, and where
// the next begins.
std::string sectors_text(const Region& flash) {
    std::string text;
    for (const SectorRun& s : flash.sectors) {
        const bool last = &s == &flash.sectors.back();
        text += format("%s%u KiB ", text.empty() ? "" : ", ", s.sector / 1024);
        text += last ? "above" : format("below 0x%X", s.offset + s.size);
    }
    return text;
}

bool in_flash(std::uint32_t address, std::size_t length) {
    const Region* r = region_at(address, length == 0 ? 1 : length);
    return r != nullptr && r->memory == Memory::flash;
}

// Code can only be where the core can fetch it: flash and the two SRAMs.
bool executable(std::uint32_t address) {
    const Region* r = region_at(address);
    return r != nullptr && (r->memory == Memory::flash || r->memory == Memory::ram);
}

// The command's words, one space apart: "  reset   halt\n" is "reset halt".
std::string words(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    std::string out;
    bool gap = false;
    for (const char c : text) {
        if (space(c)) {
            gap = !out.empty();
        } else {
            out += gap ? std::string(" ") + c : std::string(1, c);
            gap = false;
        }
    }
    return out;
}

constexpr const char* help_text =
    "monitor time        virtual time, core clock, core cycles and instructions so far\n"
    "monitor pins        each pin routed to PWM1: its channel, the LED colour wired to it, its\n"
    "                    level and duty now\n"
    "monitor speed [X]   the pace a continue runs at, X times real time (0: as fast as it\n"
    "                    goes); without X, the pace now\n"
    "monitor reset       back to the reset vector, peripherals and SRAM reset; virtual time\n"
    "                    runs on, and the trace marks the reset\n"
    "monitor reset halt  the same, the core stopped at the reset vector (as a probe's)\n"
    "monitor reset run   the same, the core running from the reset vector at the next continue\n"
    "monitor halt        nothing to do: the core is stopped whenever a monitor command runs\n"
    "monitor fault       the report of the fault or halt the core stopped on, if any\n"
    "monitor why         why the last watchpoint, breakpoint or flash write was refused\n"
    "monitor help        this list\n";

} // namespace

DebugTarget::DebugTarget(Machine& machine, Femtos bound, std::ostream& log, view::Pacer* pacer,
                         bool allow_crp)
    : machine_(machine), bound_(bound), log_(log), pacer_(pacer), allow_crp_(allow_crp) {}

void DebugTarget::interrupt() {
    machine_.interrupt();
    if (pacer_ != nullptr) {
        pacer_->cut(); // a paced wait ends now, not at its due time
    }
}

gdb::Registers DebugTarget::read_registers() {
    return machine_.registers(); // the machine keeps the server's order
}

bool DebugTarget::write_register(gdb::Reg reg, std::uint32_t value) {
    // The core runs Thumb code only: a PC written without bit 0 (as GDB writes it) stays in
    // Thumb state.
    if (reg == gdb::Reg::pc) {
        value |= 1;
    }
    return machine_.set_register(static_cast<unsigned>(reg), value);
}

bool DebugTarget::read_memory(std::uint32_t address, std::span<std::uint8_t> out) {
    std::vector<std::uint8_t> bytes;
    try {
        if (!machine_.read_memory(address, out.size(), bytes) || bytes.size() != out.size()) {
            return false;
        }
    } catch (const std::exception&) {
        return false; // a model that cannot say what a read would return
    }
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return true;
}

bool DebugTarget::write_memory(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (in_flash(address, data.size())) {
        if (const std::string why = crp_refusal(address, data); !why.empty()) {
            return refuse(false, format("flash write at 0x%08X: ", address) + why);
        }
    }
    return machine_.write_memory(address, std::vector<std::uint8_t>(data.begin(), data.end()));
}

// The word that sets code read protection, as the write would leave it: the image given with
// --gdb is held to the same rule (image/loader.h).
std::string DebugTarget::crp_refusal(std::uint32_t address,
                                     std::span<const std::uint8_t> data) const {
    std::vector<std::uint8_t> now;
    if (!machine_.read_memory(crp_address, 4, now) || now.size() != 4) {
        return {};
    }
    const std::uint32_t word = now[0] | now[1] << 8 | now[2] << 16 | std::uint32_t{now[3]} << 24;
    return crp_refusal_with_debugger(crp_word_after(word, address, data), allow_crp_);
}

// Every region of the machine's memory map: flash as flash, its sectors the erase blocks;
// the SRAMs as RAM; the peripherals' blocks as RAM too, so that GDB reads their registers (it
// reads and writes nothing outside the map's regions).
std::vector<gdb::MemoryRegion> DebugTarget::memory_map() {
    std::vector<gdb::MemoryRegion> regions;
    for (const Region& r : emu::memory_map()) {
        if (r.memory != Memory::flash) {
            regions.push_back(
                {r.base, r.size, gdb::MemoryRegion::Kind::ram, 0, r.memory == Memory::ram});
            continue;
        }
        for (const SectorRun& s : r.sectors) {
            regions.push_back(
                {r.base + s.offset, s.size, gdb::MemoryRegion::Kind::flash, s.sector});
        }
    }
    return regions;
}

gdb::FlashResult DebugTarget::erase_flash(std::uint32_t address, std::uint32_t length) {
    if (!in_flash(address, length)) {
        return gdb::FlashResult::not_flash;
    }
    const Region& flash = *region_at(address);
    if (length == 0 || !flash.sector_boundary(address) ||
        !flash.sector_boundary(std::uint64_t{address} + length)) {
        return refuse(gdb::FlashResult::refused,
                      format("flash erase of 0x%08X to 0x%08X: not whole sectors (%s)", address,
                             address + length, sectors_text(flash).c_str()));
    }
    return machine_.write_memory(address, std::vector<std::uint8_t>(length, 0xFF))
               ? gdb::FlashResult::done
               : gdb::FlashResult::not_flash;
}

// Programming clears bits: only erased bytes take any value.
gdb::FlashResult DebugTarget::write_flash(std::uint32_t address,
                                          std::span<const std::uint8_t> data) {
    if (!in_flash(address, data.size())) {
        return gdb::FlashResult::not_flash;
    }
    std::vector<std::uint8_t> now;
    if (!machine_.read_memory(address, data.size(), now) || now.size() != data.size()) {
        return gdb::FlashResult::not_flash;
    }
    const auto used =
        std::find_if(now.begin(), now.end(), [](std::uint8_t b) { return b != 0xFF; });
    if (used != now.end()) {
        return refuse(gdb::FlashResult::refused,
                      format("flash write at 0x%08X: the byte at 0x%08X is not erased", address,
                             address + static_cast<std::uint32_t>(used - now.begin())));
    }
    if (const std::string why = crp_refusal(address, data); !why.empty()) {
        return refuse(gdb::FlashResult::refused, format("flash write at 0x%08X: ", address) + why);
    }
    return machine_.write_memory(address, std::vector<std::uint8_t>(data.begin(), data.end()))
               ? gdb::FlashResult::done
               : gdb::FlashResult::not_flash;
}

gdb::PointResult DebugTarget::insert_point(gdb::Point kind, std::uint32_t address,
                                           std::uint32_t length) {
    if (const std::optional<Watch> watch = watch_kind(kind)) {
        const std::string why =
            length == 0 ? "it watches no byte" : machine_.add_watchpoint(address, length, *watch);
        if (!why.empty()) {
            return refuse(gdb::PointResult::refused,
                          format("watchpoint on 0x%08X (%u byte%s) refused: ", address, length,
                                 length == 1 ? "" : "s") +
                              why);
        }
        watchpoints_.emplace_back(kind, address, length);
        return gdb::PointResult::done;
    }
    if (!executable(address)) {
        return refuse(gdb::PointResult::refused,
                      format("breakpoint at 0x%08X refused: no code can run there (%s)", address,
                             region_at(address) == nullptr ? "nothing is mapped"
                             : region_at(address)->memory == Memory::bitband
                                 ? "a bit-band alias"
                                 : "a peripheral's registers"));
    }
    auto& [software, hardware] = breakpoints_[address & ~1u];
    (kind == gdb::Point::software ? software : hardware) += 1;
    machine_.add_breakpoint(address);
    return gdb::PointResult::done;
}

gdb::PointResult DebugTarget::remove_point(gdb::Point kind, std::uint32_t address,
                                           std::uint32_t length) {
    if (const std::optional<Watch> watch = watch_kind(kind)) {
        const auto w = std::find(watchpoints_.begin(), watchpoints_.end(),
                                 std::make_tuple(kind, address, length));
        if (w == watchpoints_.end()) {
            return gdb::PointResult::refused;
        }
        watchpoints_.erase(w);
        if (std::find(watchpoints_.begin(), watchpoints_.end(),
                      std::make_tuple(kind, address, length)) == watchpoints_.end()) {
            machine_.remove_watchpoint(address, length, *watch);
        }
        return gdb::PointResult::done;
    }
    const auto b = breakpoints_.find(address & ~1u);
    if (b == breakpoints_.end()) {
        return gdb::PointResult::refused;
    }
    unsigned& count = kind == gdb::Point::software ? b->second.first : b->second.second;
    if (count == 0) {
        return gdb::PointResult::refused;
    }
    --count;
    if (b->second.first + b->second.second == 0) {
        breakpoints_.erase(b);
        machine_.remove_breakpoint(address);
    }
    return gdb::PointResult::done;
}

void DebugTarget::forget_points() {
    for (const auto& [address, counts] : breakpoints_) {
        machine_.remove_breakpoint(address);
    }
    breakpoints_.clear();
    for (const auto& [kind, address, length] : watchpoints_) {
        machine_.remove_watchpoint(address, length, *watch_kind(kind));
    }
    watchpoints_.clear();
}

gdb::StopReply DebugTarget::resume(bool step) {
    if (end_ && !machine_.fault()) {
        // The run is over: nothing more runs, whatever is asked. A reset after the end that
        // left the core on a fault (a reset vector without the Thumb bit) stops on that fault.
        return *end_;
    }
    if (pacer_ != nullptr) {
        // From the moment it goes on: the time the debugger held it stopped is not made up.
        pacer_->restart(machine_.seconds() * 1e6);
    }
    return stop_for(step ? machine_.step() : machine_.run(bound_));
}

gdb::StopReply DebugTarget::stop_for(Stop why) {
    gdb::StopReply s;
    switch (why) {
    case Stop::step:
    case Stop::none:
        s.why = gdb::StopReply::Why::step;
        break;
    case Stop::breakpoint: {
        const auto b = breakpoints_.find(machine_.registers()[15] & ~1u);
        if (b == breakpoints_.end()) {
            // In an IT block the core stops after it: GDB would take a breakpoint stop with
            // none at the PC for one it removed, and go on without a word.
            s.why = gdb::StopReply::Why::step;
        } else {
            s.why = b->second.first == 0 ? gdb::StopReply::Why::hw_breakpoint
                                         : gdb::StopReply::Why::sw_breakpoint;
        }
        break;
    }
    case Stop::watchpoint: {
        const Machine::WatchHit hit = machine_.watch_hit().value_or(Machine::WatchHit{});
        s.why = hit.kind == Watch::write  ? gdb::StopReply::Why::watch_write
                : hit.kind == Watch::read ? gdb::StopReply::Why::watch_read
                                          : gdb::StopReply::Why::watch_access;
        s.address = hit.address;
        break;
    }
    case Stop::interrupted:
        s.why = gdb::StopReply::Why::interrupted;
        break;
    case Stop::fault:
    case Stop::halted:
    case Stop::lockup: {
        Fault f;
        f.what = "stopped for no known reason";
        f = machine_.fault().value_or(f);
        s.why = why == Stop::halted ? gdb::StopReply::Why::halted : gdb::StopReply::Why::fault;
        // A UsageFault (an undefined instruction, an invalid state, ...) is an illegal
        // instruction to GDB; the rest a segmentation fault.
        const bool illegal = f.exception ? f.exception->exception == FaultException::usage
                                         : f.what.rfind("undefined instruction", 0) == 0;
        s.signal = illegal ? gdb::Signal::sigill : gdb::Signal::sigsegv;
        s.report = f.report();
        if (!fault_logged_) {
            fault_logged_ = true;
            log_ << text::message("halcyra-emu", (why == Stop::fault ? "fault: " : "") + f.report())
                 << std::endl;
        }
        break;
    }
    case Stop::exception: // never the end of a run
        s.why = gdb::StopReply::Why::step;
        break;
    case Stop::bound:
    case Stop::requested:
        // The end of the run: a stop like the halt, which leaves everything to inspect.
        s.why = gdb::StopReply::Why::halted;
        s.report = (why == Stop::bound ? "the run's virtual-time bound is reached at "
                                       : "the steps or cycles asked for have run, at ") +
                   format("%.9f s", machine_.seconds()) +
                   ": nothing more runs; detach or quit to end the emulator";
        end_ = s;
        break;
    }
    return s;
}

std::string DebugTarget::monitor(std::string_view command) {
    const std::string c = words(command);
    if (c == "time") {
        return time_text();
    }
    if (c == "pins") {
        return pins_text();
    }
    if (c == "speed" || c.rfind("speed ", 0) == 0) {
        return speed_text(c == "speed" ? std::string_view() : std::string_view(c).substr(6));
    }
    // A probe's server resets and either halts the core at the reset vector or lets it run.
    // Here the core runs only while the debugger has it continue: after either it stands at
    // the reset vector, and runs from there with the next continue.
    if (c == "reset" || c == "reset halt" || c == "reset run") {
        if (const std::string why = crp_refusal(0, {}); !why.empty()) {
            // The boot ROM would lock the part as it starts the image: no debugger after it.
            return refuse(c + " refused: " + why + "\n", c + " refused: " + why);
        }
        const std::string met = machine_.reset();
        fault_logged_ = false;
        const char* where = c == "reset halt"  ? "stopped at"
                            : c == "reset run" ? "to run at the next continue from"
                                               : "at";
        return (met.empty() ? "" : "before the reset: " + met + "\n") +
               format("reset: %s the reset vector 0x%08X, SP 0x%08X; virtual time runs on from "
                      "%.6f s%s (GDB shows the registers from before until the next stop: "
                      "stepi, or maintenance flush register-cache)\n",
                      where, machine_.registers()[15], machine_.registers()[13], machine_.seconds(),
                      end_ ? ", but the run has ended: nothing more runs" : "");
    }
    if (c == "halt") {
        return format("halt: the core is stopped already, at PC 0x%08X (it runs only while the "
                      "debugger has it continue)\n",
                      machine_.registers()[15]);
    }
    if (c == "fault") {
        const std::optional<Fault>& f = machine_.fault();
        return f ? f->report() + "\n" : "no fault\n";
    }
    if (c == "why") {
        return last_refusal_.empty() ? "nothing was refused\n" : last_refusal_ + "\n";
    }
    if (c == "help" || c.empty()) {
        return help_text;
    }
    return "unknown monitor command '" + std::string(c) + "' (monitor help lists them)\n";
}

// The pace, as `--speed` gives it: 0 (unpaced) or a finite factor from 0.001 up.
std::string DebugTarget::speed_text(std::string_view value) {
    if (pacer_ == nullptr) {
        return "speed: this run has no pace to change\n";
    }
    if (!value.empty()) {
        const std::optional<double> x = options::number(std::string(value));
        if (!x || !std::isfinite(*x) || (*x != 0 && *x < options::slowest_speed)) {
            return "speed: '" + std::string(value) +
                   "' is no pace: give 0 (as fast as it goes) or a factor from 0.001 up\n";
        }
        pacer_->set_speed(*x, machine_.seconds() * 1e6);
    }
    return pacer_->paced() ? format("speed: %g times real time while the debugger lets it run\n",
                                    pacer_->speed())
                           : std::string("speed: as fast as it goes (unpaced)\n");
}

// The counts grouped as the summary groups them.
std::string DebugTarget::time_text() const {
    return format("virtual time %.9f s, %s core cycles (core clock %.6g MHz), %s instructions\n",
                  machine_.seconds(), text::grouped(machine_.cycles()).c_str(),
                  machine_.chip().sc.cclk().mhz(), text::grouped(machine_.instructions()).c_str());
}

// Each pin PINSEL routes to a PWM1 output, the LED's first in the board's pin order, as it
// is at the present moment, read as a debugger reads: nothing is advanced (the model catches
// up at the image's next access to PWM1).
std::string DebugTarget::pins_text() const {
    const Chip& chip = machine_.chip();
    const Pwm1& pwm = chip.pwm1;
    const Cycles now = machine_.cycles();
    std::vector<std::pair<int, std::string>> lines;
    for (const PinCon::Route& route : PinCon::routes()) {
        if (route.pwm1 == 0 || chip.pincon.pwm1_channel(route.pin) != route.pwm1) {
            continue;
        }
        const unsigned c = route.pwm1;
        std::string name = to_string(route.pin);
        int rank = 100 + static_cast<int>(route.pin.port * 32 + route.pin.pin);
        if (const auto colour = cycle::colour_of_port_pin(route.pin.port, route.pin.pin)) {
            const cycle::Wire& w = cycle::wire(*colour);
            std::string board(w.board_pin);
            board += " (" + name + ", ";
            board += cycle::name(*colour);
            name = board + ")";
            rank = static_cast<int>(&w - cycle::wiring.data());
        }
        // The level and the period by the model's single-edge rules (PWM mode counts from 1:
        // a period of MR0 ticks).
        const std::uint32_t match = pwm.match_at(c, now);
        const char* level = "low";
        if (!pwm.output_enabled(c)) {
            level = "low (output off)";
        } else if (!pwm.running()) {
            level = "low (PWM1 not running)";
        } else if (pwm.level_at(c, now) == Level::high) {
            level = "high";
        }
        std::string line = name + ": PWM1." + std::to_string(c) + ", " + level +
                           format(", duty %.5f (MR%u %u of %llu ticks)", pwm.duty_at(c, now), c,
                                  match, static_cast<unsigned long long>(pwm.period_ticks_at(now)));
        if (pwm.running() && pwm.match_at(c, ~Cycles{0}) != match) {
            line += format(", %.5f from the next period boundary", pwm.duty_at(c, ~Cycles{0}));
        }
        lines.emplace_back(rank, line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& [rank, line] : lines) {
        out += line;
    }
    return out.empty() ? "no pin is routed to PWM1\n" : out;
}

} // namespace halcyra::emu::front
