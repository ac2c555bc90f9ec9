#include "front/run.h"

#include <cstdio>
#include <iostream>
#include <utility>

#include "front/debug_target.h"
#include "front/exit.h"
#include "front/steps.h"
#include "front/uart_pty.h"
#include "gdb/server.h"
#include "halcyra/cycle.h"
#include "halcyra/text.h"
#include "halcyra/view/interrupt.h"
#include "image/loader.h"
#include "observers/summary.h"
#include "observers/trace.h"
#include "observers/vcd.h"

namespace halcyra::emu::front {

namespace {

using text::format;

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
    const bool departed = !steps.following();
    const bool warned = !m.chip().sc.warnings().empty();
    if (!o.check || !(departed || warned)) {
        return status(Exit::ok);
    }
    if (o.quiet) { // the summary that says why is not printed: say it here
        if (departed) {
            std::cerr << "halcyra-emu: " << steps.verdict() << "\n";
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

// The boot ROM's code read protection, before anything is opened: an image that sets it is
// refused unless --allow-crp says the lock is meant (LoadError::Kind::locked). Under --gdb a
// level that closes the part's SWD port is refused even so: no debugger could attach to it.
// 0, or the status to end with.
int refuse_protected(const Image& image, const Options& options) {
    const CrpLevel* level = crp_level(image);
    if (level == nullptr) {
        return 0;
    }
    if (!options.gdb.empty() && level->closes_swd) {
        std::cerr << "halcyra-emu: --gdb: " << crp_text(*level)
                  << ", which disables the part's SWD port: no debugger could attach to it, "
                     "--allow-crp or not\n";
        return status(Exit::usage);
    }
    if (!options.allow_crp) {
        require_no_crp(image);
    }
    return 0;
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
    if (const int refused = refuse_protected(image, options); refused != 0) {
        return refused;
    }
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
