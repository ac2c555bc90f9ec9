#include "front/front.h"

#include <cmath>
#include <cstdio>
#include <iostream>
#include <utility>

#include "front/debug_target.h"
#include "front/exit.h"
#include "front/uart_pty.h"
#include "gdb/server.h"
#include "halcyra/svg.h"
#include "halcyra/text.h"
#include "image/loader.h"
#include "observers/trace.h"
#include "observers/vcd.h"

namespace halcyra::emu::front {

namespace {

using text::format;
using text::grouped;

const cycle::Wire* wire_at(ChipPin pin) {
    for (const cycle::Wire& w : cycle::wiring) {
        if (w.port == pin.port && w.pin == pin.pin) {
            return &w;
        }
    }
    return nullptr;
}

PinNames pin_names() {
    PinNames names;
    names.board_name = board_name;
    names.rank = [](ChipPin p) {
        for (std::size_t i = 0; i < cycle::wiring.size(); ++i) {
            if (cycle::wiring[i].port == p.port && cycle::wiring[i].pin == p.pin) {
                return static_cast<int>(i);
            }
        }
        return 100 + static_cast<int>(p.port * 32 + p.pin);
    };
    return names;
}

double us(std::uint64_t ns) {
    return static_cast<double>(ns) / 1e3;
}

view::Show::Options show_options(const Options& o) {
    view::Show::Options s;
    s.view = o.live;
    s.colour = o.no_colour ? view::ColourMode::never : view::ColourMode::automatic;
    s.speed = o.speed;
    if (o.cycles) {
        s.cycles = *o.cycles;
    } else if (!o.duration_s && !o.max_steps && !o.forever && o.gdb.empty()) {
        s.cycles = 1; // without a bound: one cycle (under a debugger: none)
    }
    s.max_steps = o.max_steps;
    s.progress = o.gdb.empty(); // under a debugger the terminal is GDB's
    return s;
}

} // namespace

std::string board_name(ChipPin pin) {
    const cycle::Wire* w = wire_at(pin);
    return w != nullptr ? std::string(w->board_pin) : std::string();
}

Steps::Steps(Machine& machine, const Options& options)
    : machine_(machine), options_(options), show_(stdout, show_options(options)) {}

void Steps::pwm_duty(Cycles at, ChipPin pin, unsigned /*channel*/, std::uint32_t /*match*/,
                     double duty) {
    if (const cycle::Wire* w = wire_at(pin)) {
        builder_.duty(us(machine_.clock().ns(at)), w->colour, duty);
    }
}

// The step begins with the duties the pins will show once what the image wrote is latched.
void Steps::wait_begin(Cycles at, unsigned /*timer*/) {
    const Chip& chip = machine_.chip();
    cycle::Duties duty{};
    for (const cycle::Wire& w : cycle::wiring) {
        const unsigned channel = chip.pincon.pwm1_channel({w.port, w.pin});
        if (channel != 0) {
            duty[cycle::index(w.colour)] = chip.pwm1.upcoming_duty(channel);
        }
    }
    if (!show_.begin(us(machine_.clock().ns(at)), duty)) {
        machine_.request_stop();
    }
}

void Steps::wait_end(const Wait& wait) {
    const double length = us(wait.length_ns());
    builder_.wait(us(machine_.clock().ns(wait.start)), length);
    instructions_.push_back(wait.instructions);
    if (!show_.end(length)) {
        machine_.request_stop();
    }
}

void Steps::uart_byte(Cycles /*at*/, std::uint8_t byte) {
    if (!options_.uart_pty) {
        std::fputc(byte, stderr);
    }
}

// A line per pin of the LED, the first after "pins:".
std::string Steps::pins_line() const {
    const Chip& chip = machine_.chip();
    std::string lines;
    for (std::size_t i = 0; i < cycle::wiring.size(); ++i) {
        const cycle::Wire& w = cycle::wiring[i];
        const ChipPin p{w.port, w.pin};
        const unsigned c = chip.pincon.pwm1_channel(p);
        lines += std::string(i == 0 ? "  pins: " : "        ") + std::string(w.board_pin) + " (" +
                 to_string(p) + ") " +
                 (c != 0 ? format("driven by PWM1 channel %u", c)
                         : "as " + std::string(chip.pincon.signal(p)));
        if (c != 0) {
            lines += chip.pwm1.running() && chip.pwm1.output_enabled(c) ? ", output enabled"
                                                                        : ", output not enabled";
        }
        lines += "\n";
    }
    return lines;
}

namespace {

Summary::Application step_lines_for(const cycle::Follower& f,
                                    const std::vector<std::uint64_t>& instructions) {
    Summary::Application app;
    // Per step, from the end of one wait to the end of the next; the first step also carries
    // the start-up and is left out. Steps from a departure on are not the cycle's.
    const std::int64_t followed =
        f.departed_at().value_or(static_cast<std::int64_t>(instructions.size()));
    struct Kind {
        const char* name = "";
        std::uint64_t total = 0, lo = ~std::uint64_t{0}, hi = 0;
        int n = 0;
    };
    Kind kinds[3] = {{"sweep step"}, {"test-pattern step"}, {"step from the departure on"}};
    const auto kind_of = [&](std::int64_t step) -> Kind& {
        return step >= followed ? kinds[2] : cycle::place(step).sweep ? kinds[0] : kinds[1];
    };
    const Kind& left_out = kind_of(0);
    for (std::size_t i = 1; i < instructions.size(); ++i) {
        Kind& k = kind_of(static_cast<std::int64_t>(i));
        k.total += instructions[i];
        k.lo = std::min(k.lo, instructions[i]);
        k.hi = std::max(k.hi, instructions[i]);
        ++k.n;
    }
    for (const Kind& k : kinds) {
        if (k.n > 0) {
            const auto mean =
                static_cast<std::uint64_t>(std::llround(static_cast<double>(k.total) / k.n));
            app.step_lines.push_back(
                format("  instructions per %s: %s on average (%s to %s) over %d step%s\n%s", k.name,
                       grouped(mean).c_str(), grouped(k.lo).c_str(), grouped(k.hi).c_str(), k.n,
                       k.n == 1 ? "" : "s",
                       &k == &left_out
                           ? "    (the run's first step also runs the start-up: it is left out)\n"
                           : ""));
        }
    }
    return app;
}

} // namespace

Summary::Application Steps::summary_lines() const {
    const cycle::Follower& f = follower();
    Summary::Application app = step_lines_for(f, instructions_);
    const std::string steps = grouped(static_cast<std::uint64_t>(f.steps()));
    app.run = f.following() ? grouped(static_cast<std::uint64_t>(f.cycles())) + " halcyra cycle" +
                                  (f.cycles() == 1 ? "" : "s") + " (" + steps + " steps)"
                            : steps + " steps, departing from the halcyra cycle";
    app.pins = pins_line();
    if (options_.cycles && !f.following()) {
        app.verdict.emplace_back("  --cycles counted spans of 72 steps: the image does not follow "
                                 "the halcyra cycle\n");
    }
    app.verdict.push_back("  " + f.verdict() + "\n");
    return app;
}

std::string Steps::draw(const std::string& path) const {
    std::vector<cycle::Step> steps = builder_.steps();
    const auto per_cycle = static_cast<std::size_t>(cycle::shape.steps());
    if (steps.size() < per_cycle) {
        return "no whole cycle to draw in " + path;
    }
    steps.resize(per_cycle);
    svg::Options options;
    if (const auto departed = follower().departed_at();
        departed && *departed < static_cast<std::int64_t>(per_cycle)) {
        options.departed_at = static_cast<std::size_t>(*departed);
    }
    return svg::write_cycle_file(path, steps, options);
}

// ---- The run ------------------------------------------------------------------------------

namespace {

struct File {
    std::FILE* f = nullptr;
    std::string path;
    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { close(); }
    std::string close() {
        std::FILE* open = std::exchange(f, nullptr);
        return open != nullptr ? trace::close_output(open, path) : std::string();
    }
};

int status(Exit e) {
    return static_cast<int>(e);
}

Femtos bound(const Options& o) {
    const bool unbounded = o.forever || !o.gdb.empty();
    const double s = o.duration_s ? *o.duration_s : unbounded ? longest_run_s(o) : o.max_duration_s;
    return static_cast<Femtos>(s * 1e6) * 1'000'000'000ULL; // whole microseconds are enough
}

int outcome(const Machine& m, const Steps& steps, const Options& o) {
    // Under a debugger the report was given as the core stopped.
    const bool debugged = !o.gdb.empty();
    switch (m.stop()) {
    case Stop::fault:
        if (!debugged) {
            std::cerr << "halcyra-emu: fault: " << m.fault()->report() << "\n";
        }
        return status(Exit::fault);
    case Stop::halted:
        if (!debugged) {
            std::cerr << "halcyra-emu: " << m.fault()->report() << "\n";
        }
        return status(Exit::halted);
    default:
        break;
    }
    if (view::interrupted()) {
        return view::interrupted_status;
    }
    if (m.stop() == Stop::bound && !o.duration_s && !o.forever && !debugged) {
        const cycle::Follower& f = steps.follower();
        std::cerr << "halcyra-emu: "
                  << (o.max_steps
                          ? format("%lld of %lld step(s)", static_cast<long long>(f.steps()),
                                   static_cast<long long>(*o.max_steps))
                          : format("%lld of %lld cycle(s)", static_cast<long long>(f.cycles()),
                                   static_cast<long long>(o.cycles.value_or(1))))
                  << " after " << o.max_duration_s << " s of virtual time; giving up\n";
        return status(Exit::no_cycle);
    }
    const bool departed = !steps.follower().following();
    const bool warned = !m.chip().sc.warnings().empty();
    if (!o.check || !(departed || warned)) {
        return status(Exit::ok);
    }
    if (o.quiet) { // the summary that says why is not printed: say it here
        if (departed) {
            std::cerr << "halcyra-emu: " << steps.follower().verdict() << "\n";
        }
        for (const std::string& w : m.chip().sc.warnings()) {
            std::cerr << "halcyra-emu: " << w << "\n";
        }
    }
    return 1;
}

// Halted at the reset vector, the machine runs as one GDB client has it run, to the end of its
// session (detach, kill, or the connection gone). Under a debugger only the bounds given on
// the command line end the run; reaching one is a stop like the halt (DebugTarget).
int serve_gdb(Machine& machine, const Options& options) {
    const gdb::Endpoint where = *gdb::parse_endpoint(options.gdb);
    DebugTarget target(machine, bound(options), std::cerr);
    gdb::Server server(target);
    try {
        const std::uint16_t port = server.listen(where);
        const bool v6 = where.host.find(':') != std::string::npos;
        // On a line of its own, flushed at once: scripts read the port from here.
        std::printf("halcyra-emu: GDB server on %s:%u\n",
                    (v6 ? "[" + where.host + "]" : where.host).c_str(), port);
        std::fflush(stdout);
        server.serve();
    } catch (const gdb::ServerError& e) {
        std::cerr << "halcyra-emu: " << e.what() << "\n";
        return status(Exit::io);
    }
    return 0;
}

// The files a run writes as it goes, opened before it starts.
struct Files {
    File trace, vcd;
    // "" or the file that cannot be opened.
    std::string open(const Options& o) {
        for (auto [file, path] : {std::pair{&trace, &o.trace_path}, {&vcd, &o.vcd_path}}) {
            file->path = *path;
            if (!path->empty() && (file->f = std::fopen(path->c_str(), "w")) == nullptr) {
                return "cannot write " + *path;
            }
        }
        return {};
    }
    // "" or the first file the disk did not take in full.
    std::string close() {
        const std::string error = trace.close();
        const std::string other = vcd.close();
        return error.empty() ? other : error;
    }
};

// The observers that write those files.
struct Writers {
    std::optional<TraceObserver> trace;
    std::optional<VcdObserver> vcd;
    Writers(Machine& machine, const Files& files) {
        if (files.trace.f != nullptr) {
            trace.emplace(files.trace.f, machine.clock(), pin_names());
            machine.observe(&*trace);
        }
        if (files.vcd.f != nullptr) {
            std::vector<VcdObserver::Signal> signals;
            signals.reserve(cycle::wiring.size());
            for (const cycle::Wire& w : cycle::wiring) {
                signals.push_back({{w.port, w.pin}, std::string(w.board_pin)});
            }
            vcd.emplace(files.vcd.f, machine.clock(), std::move(signals));
            machine.observe(&*vcd);
        }
    }
};

MachineOptions machine_options(const Options& o) {
    MachineOptions m;
    m.fast_poll = o.fast_poll;
    m.fast_forward = o.fast_forward;
    m.debug = !o.gdb.empty();
    return m;
}

// UART0 on a pseudo-terminal, its path printed on a line of its own (for a script to read),
// and the run held until something opens it. False when interrupted first.
bool open_pty(std::optional<UartPty>& pty, Machine& machine) {
    pty.emplace();
    machine.observe(&*pty);
    pty->announce();
    if (!pty->wait_for_reader()) {
        std::cerr << "halcyra-emu: interrupted before anything opened " << pty->path() << "\n";
        return false;
    }
    return true;
}

// After the run: the summary, the picture, the files closed. 0, or the status to end with.
int report(Machine& machine, Steps& steps, const Summary& summary, Files& files,
           const Options& options) {
    machine.finish();
    std::fflush(stderr);
    steps.finish(options.quiet ? std::string() : summary.text(machine, steps.summary_lines()));
    if (!options.svg_path.empty()) {
        if (const std::string error = steps.draw(options.svg_path); !error.empty()) {
            std::cerr << "halcyra-emu: " << error << "\n";
            return status(error.rfind("no whole cycle", 0) == 0 ? Exit::no_cycle : Exit::io);
        }
    }
    if (const std::string error = files.close(); !error.empty()) {
        std::cerr << "halcyra-emu: " << error << "\n";
        return status(Exit::io);
    }
    return 0;
}

} // namespace

int run(const Options& options) {
    const Image image = load_image(options.image);
    Files files;
    if (const std::string error = files.open(options); !error.empty()) {
        std::cerr << "halcyra-emu: " << error << "\n";
        return status(Exit::io);
    }
    Machine machine(image, machine_options(options));
    const Writers writers(machine, files); // cppcheck-suppress unreadVariable ; they observe
    Summary summary;
    machine.observe(&summary);
    Steps steps(machine, options);
    machine.observe(&steps);
    if ((options.live || options.forever || options.uart_pty) && options.gdb.empty()) {
        view::install_interrupt_handler(view::InterruptAction::flag);
    }
    std::optional<UartPty> pty;
    if (options.uart_pty && !open_pty(pty, machine)) {
        return view::interrupted_status;
    }

    if (options.gdb.empty()) {
        machine.run(bound(options));
    } else if (const int failed = serve_gdb(machine, options); failed != 0) {
        return failed;
    }
    if (const int failed = report(machine, steps, summary, files, options); failed != 0) {
        return failed;
    }
    const int result = outcome(machine, steps, options);
    // A chip that has stopped still shows its serial port, as a board would, until the reader
    // is done with it.
    if (pty && (machine.stop() == Stop::halted || machine.stop() == Stop::fault) &&
        !pty->hold_until_closed()) {
        return view::interrupted_status;
    }
    return result;
}

} // namespace halcyra::emu::front
