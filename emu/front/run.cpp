#include "front/run.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>
#include <utility>

#include "front/debug_target.h"
#include "front/exit.h"
#include "front/gtkw.h"
#include "front/steps.h"
#include "front/uart_pty.h"
#include "front/uart_watch.h"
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

// One of the program's own messages on standard error, on one line.
void say(const std::string& message) {
    std::cerr << text::message("halcyra-emu", message) << "\n";
}

// Where the lines a script reads go (the GDB port, the pseudo-terminal's path) and the summary:
// standard output, or standard error where standard output carries the trace (--trace -).
std::FILE* report_stream(const Options& o) {
    return o.trace_path == "-" ? stderr : stdout;
}

int checked(const Machine& m, const Steps& steps, const Options& o);

// With --expect-uart or --fail-uart, the status the text gives: 0 or 1 once it was sent
// (whatever stopped the chip after it), 4 when the run ended otherwise on its bound; nothing
// when neither option is given, or the run ended on a fault, the halt or a signal first.
std::optional<int> uart_outcome(const Machine& m, const UartWatch& watch, const Options& o) {
    if (!watch.watching()) {
        return std::nullopt;
    }
    const UartWatch::Text* seen = watch.seen();
    const bool stopped = final_stop(m.stop());
    if (seen == nullptr && (stopped || view::interrupted())) {
        return std::nullopt;
    }
    const int result = seen == nullptr ? status(Exit::no_uart_text)
                       : seen->fails   ? status(Exit::failed)
                                       : status(Exit::ok);
    if (o.quiet && result != 0) { // the summary that says why is not printed: say it here
        say(watch.verdict());
    }
    return result;
}

// `reported`: the fault or halt has been reported already (under a debugger, as the core
// stopped).
int outcome(const Machine& m, const Steps& steps, const Options& o, bool reported) {
    switch (m.stop()) {
    case Stop::fault:
    case Stop::halted:
    case Stop::lockup:
        if (!reported) {
            say((m.stop() == Stop::fault ? "fault: " : "") + m.fault()->report());
        }
        // A signal that came after (while a debugger or a reader kept the stopped chip) ended
        // the run.
        if (view::interrupted()) {
            return view::signal_status();
        }
        return status(m.stop() == Stop::fault    ? Exit::fault
                      : m.stop() == Stop::lockup ? Exit::lockup
                                                 : Exit::halted);
    default:
        break;
    }
    if (view::interrupted()) {
        return view::signal_status();
    }
    if (m.stop() == Stop::bound && !o.duration_s && !o.forever && o.gdb.empty()) {
        const cycle::Follower& f = steps.follower();
        std::ostringstream limit;
        limit << o.max_duration_s;
        say((o.max_steps
                 ? text::grouped(static_cast<std::uint64_t>(f.steps())) + " of " +
                       text::counted(static_cast<std::uint64_t>(*o.max_steps), "step")
                 : text::grouped(static_cast<std::uint64_t>(f.cycles())) + " of " +
                       text::counted(static_cast<std::uint64_t>(o.cycles.value_or(1)), "cycle")) +
            " after " + limit.str() + " s of virtual time; giving up");
        return status(Exit::no_cycle);
    }
    return checked(m, steps, o);
}

// What --check makes of a run that ended well: 1 on a departure from the cycle or a warning.
int checked(const Machine& m, const Steps& steps, const Options& o) {
    const bool departed = !steps.following();
    const bool warned = !m.chip().sc.warnings().empty();
    if (!o.check || !(departed || warned)) {
        return status(Exit::ok);
    }
    if (o.quiet) { // the summary that says why is not printed: say it here
        if (departed) {
            say(steps.verdict());
        }
        for (const std::string& w : m.chip().sc.warnings()) {
            say(w);
        }
    }
    return 1;
}

// A signal (Ctrl-C, SIGTERM) during a run or a GDB session, seen from a thread of its own: the
// handler only sets a flag (lib/view), and what ends the run must come from outside it. The
// machine stops at its next instruction boundary, and a GDB session ends as if the client had
// gone; the run then ends as any other, with its files whole and its summary.
class SignalWatch {
public:
    SignalWatch(Machine& machine, gdb::Server* server)
        : machine_(machine), server_(server), thread_([this] { watch(); }) {}
    ~SignalWatch() {
        done_ = true;
        thread_.join();
    }
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

private:
    void watch() {
        while (!done_) {
            if (view::interrupted()) {
                machine_.interrupt();
                if (server_ != nullptr) {
                    server_->stop();
                }
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    Machine& machine_;
    gdb::Server* server_;
    std::atomic<bool> done_{false};
    std::thread thread_; // last: starts once the rest is in place
};

// What a GDB session leaves for the end of the run: 0 or the status to end with, and whether
// the fault or halt the core stopped on has been reported.
struct Served {
    int failed = 0;
    bool reported = false;
};

// Halted at the reset vector, the machine runs as one GDB client has it run, to the end of its
// session (detach, kill, or the connection gone), at the pace of --speed while it runs. Under
// a debugger only the bounds given on the command line end the run; reaching one is a stop
// like the halt (DebugTarget).
Served serve_gdb(Machine& machine, Steps& steps, const Options& options) {
    const gdb::Endpoint where = *gdb::parse_endpoint(options.gdb);
    DebugTarget target(machine, run_bound(options), std::cerr, &steps.pacer(), options.allow_crp);
    gdb::Server server(target);
    try {
        const std::uint16_t port = server.listen(where);
        const bool v6 = where.host.find(':') != std::string::npos;
        // On a line of its own, flushed at once: scripts read the port from here.
        std::fprintf(report_stream(options), "halcyra-emu: GDB server on %s:%u\n",
                     (v6 ? "[" + where.host + "]" : where.host).c_str(), port);
        std::fflush(report_stream(options));
        const SignalWatch watch(machine, &server);
        server.serve();
    } catch (const gdb::ServerError& e) {
        say(e.what());
        return {status(Exit::io), target.fault_logged()};
    }
    return {0, target.fault_logged()};
}

// The files a run writes as it goes, opened before it starts.
struct Files {
    File trace, vcd;
    // "" or the file that cannot be opened.
    std::string open(const Options& o) {
        for (auto [file, path] : {std::pair{&trace, &o.trace_path}, {&vcd, &o.vcd_path}}) {
            file->path = *path;
            if (*path == "-" && file == &trace) {
                file->f = stdout;
                file->path = "standard output";
            } else if (!path->empty() && (file->f = std::fopen(path->c_str(), "w")) == nullptr) {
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
    Writers(Machine& machine, const Files& files, const Options& options) {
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
            vcd.emplace(files.vcd.f, machine.clock(), std::move(signals),
                        vcd_timescale(options.vcd_timescale).value_or(vcd_default_timescale));
            machine.observe(&*vcd);
        }
    }
};

MachineOptions machine_options(const Options& o) {
    MachineOptions m;
    m.fast_poll = o.fast_poll;
    m.fast_forward = o.fast_forward;
    m.debug = !o.gdb.empty();
    m.dead_oscillator = o.dead_oscillator;
    m.unlocked_pll0 = o.unlocked_pll0;
    return m;
}

// UART0 on a pseudo-terminal, its path printed on a line of its own (for a script to read),
// and the run held until something opens it. False when interrupted first.
bool open_pty(std::optional<UartPty>& pty, Machine& machine, const Options& options) {
    pty.emplace();
    machine.observe(&*pty);
    pty->announce(report_stream(options));
    if (!pty->wait_for_reader()) {
        say("interrupted before anything opened " + pty->path());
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
        say("--gdb: " + crp_refusal_with_debugger(level->word, options.allow_crp));
        return status(Exit::usage);
    }
    if (!options.allow_crp) {
        require_no_crp(image);
    }
    return 0;
}

// After the run: the summary, the picture, the files closed. 0, or the status to end with.
int report(Machine& machine, Steps& steps, const Summary& summary, const UartWatch& watch,
           Files& files, const std::optional<UartPty>& pty, const Options& options) {
    machine.finish();
    std::fflush(stderr);
    Summary::Application lines = steps.summary_lines();
    if (watch.watching()) {
        lines.verdict.push_back("  " + watch.verdict() + "\n");
    }
    if (pty) {
        lines.uart = pty->summary_line();
    }
    steps.finish(options.quiet
                     ? std::string()
                     : summary.text(machine, lines, text::report_width(report_stream(options))));
    if (!options.svg_path.empty()) {
        if (const std::string error = steps.draw(options.svg_path); !error.empty()) {
            if (error.rfind("no whole cycle", 0) != 0) {
                say(error);
                return status(Exit::io);
            }
            // A run that ended on a fault or the halt has that to report, with its status
            // (outcome()): that there is no whole cycle to draw follows from it. One that a
            // signal cut short says so, and ends with the signal's status.
            if (!final_stop(machine.stop())) {
                say(error);
                if (!view::interrupted()) {
                    return status(Exit::no_cycle);
                }
            }
        }
    }
    if (const std::string error = files.close(); !error.empty()) {
        say(error);
        return status(Exit::io);
    }
    if (!options.gtkw_path.empty()) {
        if (const std::string error = write_gtkw(options); !error.empty()) {
            say(error);
            return status(Exit::io);
        }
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
        say(error);
        return status(Exit::io);
    }
    Machine machine(image, machine_options(options));
    // cppcheck-suppress unreadVariable ; they observe
    const Writers writers(machine, files, options);
    Summary summary;
    machine.observe(&summary);
    Steps steps(machine, options, report_stream(options));
    machine.observe(&steps);
    UartWatch uart(machine, {{"--expect-uart", options.expect_uart, false},
                             {"--fail-uart", options.fail_uart, true}});
    machine.observe(&uart);
    // Ctrl-C and SIGTERM end any run where it is, with its files whole and its summary; a
    // second one ends the process at once.
    view::install_interrupt_handler(view::InterruptAction::flag);
    std::optional<UartPty> pty;
    if (options.uart_pty && !open_pty(pty, machine, options)) {
        return view::signal_status();
    }

    Served served;
    if (options.gdb.empty()) {
        const SignalWatch signals(machine, nullptr);
        machine.run(run_bound(options));
    } else if (served = serve_gdb(machine, steps, options); served.failed != 0) {
        return served.failed;
    }
    if (const int failed = report(machine, steps, summary, uart, files, pty, options);
        failed != 0) {
        return failed;
    }
    const std::optional<int> by_uart = uart_outcome(machine, uart, options);
    const int result = !by_uart        ? outcome(machine, steps, options, served.reported)
                       : *by_uart == 0 ? checked(machine, steps, options)
                                       : *by_uart;
    // A chip that has stopped still shows its serial port, as a board would, until the reader
    // is done with it.
    if (pty && final_stop(machine.stop()) && !pty->hold_until_closed()) {
        return view::signal_status();
    }
    return result;
}

} // namespace halcyra::emu::front
