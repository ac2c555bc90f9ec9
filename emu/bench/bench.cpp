// halcyra-emu-bench: how fast the emulator runs the firmware image, a soak of many cycles
// that checks every cycle's steps against the first one's, and with the soak the peak memory
// of the program over a virtual hour and over 30 virtual days, which must be the same within
// 10 %. A program to run by hand (make bench), not a test: its figures depend on the machine.
// On a terminal a progress line says which part runs and about how long it has left; the
// 30 days' run, some four minutes, is most of the whole.
#include <CLI/CLI.hpp>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "chip/layer.h"
#include "chip/machine.h"
#include "front/exit.h"
#include "halcyra/cycle.h"
#include "halcyra/options.h"
#include "halcyra/text.h"
#include "halcyra/view/progress.h"

namespace emu = halcyra::emu;
namespace cycle = halcyra::cycle;

namespace {

// Counts the steps of a run, stops it after `steps`, and checks every cycle against the first.
class Soak : public emu::Observer {
public:
    // `cycle_done` is told the cycles done as each ends.
    Soak(emu::Machine& machine, std::int64_t steps, std::function<void(std::int64_t)> cycle_done)
        : machine_(machine), stop_after_(steps), cycle_done_(std::move(cycle_done)) {}
    // A step shows the duties the pins take once what was written for it is latched.
    void wait_begin(emu::Cycles, unsigned) override {
        const emu::Chip& chip = machine_.chip();
        for (const cycle::Wire& w : cycle::wiring) {
            const unsigned c = chip.pincon.pwm1_channel({w.port, w.pin});
            duties_[cycle::index(w.colour)] = c != 0 ? chip.pwm1.upcoming_duty(c) : 0.0;
        }
    }
    void wait_end(const emu::Wait& wait) override {
        const std::uint64_t ns = wait.length_ns();
        const auto k = static_cast<std::size_t>(steps_ % cycle::shape.steps());
        if (steps_ < cycle::shape.steps()) {
            first_.emplace_back(ns, duties_);
        } else if (first_[k].first != ns || first_[k].second != duties_) {
            differs_ = true;
        }
        // Exact: one of the cycle's waits (lib/cycle), to the nanosecond.
        exact_ += ns == cycle::shape.sweep_wait_us * 1000ULL ||
                          ns == cycle::shape.pattern_wait_us * 1000ULL
                      ? 1
                      : 0;
        wraps_ += wait.wrapped() ? 1 : 0;
        if (++steps_ == stop_after_) {
            machine_.request_stop();
        }
        if (steps_ % cycle::shape.steps() == 0) {
            differing_ += differs_ ? 1 : 0; // cycles that differ from the first somewhere
            differs_ = false;
            if (cycle_done_) {
                cycle_done_(steps_ / cycle::shape.steps());
            }
        }
    }
    std::int64_t steps() const { return steps_; }
    std::int64_t exact() const { return exact_; }
    std::int64_t differing() const { return differing_; }
    std::int64_t wraps() const { return wraps_; }

private:
    emu::Machine& machine_;
    std::int64_t stop_after_;
    std::function<void(std::int64_t)> cycle_done_;
    std::int64_t steps_ = 0, exact_ = 0, differing_ = 0, wraps_ = 0;
    bool differs_ = false; // the cycle under way differs from the first
    cycle::Duties duties_{};
    std::vector<std::pair<std::uint64_t, cycle::Duties>> first_;
};

// A sampling profiler: every 0.1 ms of CPU time, the layer the emulator is in (layer.h).
volatile std::sig_atomic_t samples[emu::layer::count];

// Runs in the middle of whatever code the signal interrupts, so it does no more than add to one
// counter: no allocation, no lock, no output. The counter is volatile sig_atomic_t so that the
// ordinary code which reads it later sees what the handler stored.
extern "C" void take_sample(int /*signal*/) {
    samples[emu::layer::current] = samples[emu::layer::current] + 1;
}

// Switching on installs the handler before the timer is armed, since SIGPROF without a handler
// ends the program. Switching off sets SIG_IGN first for the same reason: a signal that arrives
// before the timer is disarmed is dropped.
void profile(bool on) {
    struct sigaction act {};
    act.sa_handler = on ? take_sample : SIG_IGN;
    sigemptyset(&act.sa_mask);
    sigaction(SIGPROF, &act, nullptr);
    itimerval every{};
    // In microseconds, so 100 is the 0.1 ms between samples. A zero it_value disarms the timer; a
    // zero interval alone would still let one signal through.
    every.it_interval.tv_usec = on ? 100 : 0;
    every.it_value.tv_usec = on ? 100 : 0;
    setitimer(ITIMER_PROF, &every, nullptr);
}

struct Timed {
    emu::Stop stop;
    double virtual_s, wall_s;
    std::uint64_t instructions;
    std::int64_t steps, exact, differing, wraps;
};

using halcyra::text::format;
using halcyra::text::grouped;

// The line of the part that runs, on standard error when it is a terminal.
halcyra::view::Progress& progress() {
    static halcyra::view::Progress line(stderr);
    return line;
}

// `cycles` of the image; the progress line names the part, `name`.
Timed run(const emu::Image& image, std::int64_t cycles, const char* name) {
    emu::Machine machine(image);
    progress().restart();
    Soak soak(machine, cycles * cycle::shape.steps(), [&](std::int64_t done) {
        progress().show(format("%s: cycle %s of %s", name,
                               grouped(static_cast<std::uint64_t>(done)).c_str(),
                               grouped(static_cast<std::uint64_t>(cycles)).c_str()),
                        static_cast<double>(done) / static_cast<double>(cycles));
    });
    machine.observe(&soak);
    const auto t0 = std::chrono::steady_clock::now();
    profile(true);
    const emu::Stop stop = machine.run();
    machine.finish();
    profile(false);
    const auto t1 = std::chrono::steady_clock::now();
    progress().done();
    return {stop,
            machine.seconds(),
            std::chrono::duration<double>(t1 - t0).count(),
            machine.instructions(),
            soak.steps(),
            soak.exact(),
            soak.differing(),
            soak.wraps()};
}

// The most memory the emulator holds at once over a run of `seconds` of virtual time: the
// program itself, in a child process of its own, on the image, printing nothing. The kernel
// keeps the child's peak resident set, and wait4 hands it over.
struct Memory {
    bool ok = false;
    double mb = 0;
    double wall_s = 0;
};

// `name` says the run on the progress line; `expected_s` is about how long it takes.
Memory peak_memory(const std::string& emulator, const std::string& image, double seconds,
                   const std::string& name, double expected_s) {
    std::vector<std::string> argv = {emulator, image, "--duration", format("%.0f", seconds),
                                     "--quiet"};
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    Memory m;
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, emulator.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        std::cerr << "halcyra-emu-bench: cannot start " << emulator << "\n";
        return m;
    }
    int status = 0;
    rusage usage{};
    progress().restart();
    for (;;) {
        const pid_t ended = ::wait4(pid, &status, WNOHANG, &usage);
        if (ended == pid) {
            break;
        }
        if (ended < 0) {
            progress().done();
            return m;
        }
        const double so_far =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        progress().show(format("memory: %s in halcyra-emu, %.0f s", name.c_str(), so_far),
                        expected_s > 0 ? std::optional<double>(std::min(0.99, so_far / expected_s))
                                       : std::nullopt);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    progress().done();
    m.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    m.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    m.mb = static_cast<double>(usage.ru_maxrss) / 1024; // kilobytes on Linux
    if (!m.ok) {
        std::cerr << "halcyra-emu-bench: " << emulator << " --duration " << argv[3]
                  << " did not end cleanly (status " << status << ")\n";
    }
    return m;
}

// A virtual hour and a long run: the peaks must be within 10 % of each other. `rate` is the
// speed run's, times real time, from which the hour's run is expected to take its time; the
// long run's is expected from the hour's.
bool memory_row(const std::string& emulator, const std::string& image, double days, double rate,
                std::vector<std::string>& rows) {
    const Memory hour = peak_memory(emulator, image, 3600, "1 virtual hour", 3600 / rate);
    const std::string long_run =
        days == 1 ? std::string("1 virtual day") : format("%g virtual days", days);
    const Memory longer =
        peak_memory(emulator, image, days * 86'400, long_run, hour.wall_s * days * 24);
    const bool ok =
        hour.ok && longer.ok && longer.mb <= hour.mb * 1.1 && hour.mb <= longer.mb * 1.1;
    std::printf("memory: peak resident set %.1f MB for 1 virtual hour (%.1f s wall), %.1f MB for "
                "%s (%.1f s wall): %s\n",
                hour.mb, hour.wall_s, longer.mb, long_run.c_str(), longer.wall_s,
                ok ? "ok" : "FAILED (not within 10 %)");
    rows.push_back(format("| peak memory over long runs | %.1f MB for a virtual hour, %.1f MB for "
                          "%s (%.1f s and %.0f s of wall time): %s (goal: within 10 %%, whatever "
                          "the length) | `make bench` |",
                          hour.mb, longer.mb, long_run.c_str(), hour.wall_s, longer.wall_s,
                          ok ? "the same within 10 %" : "FAILED"));
    return ok;
}

// The counters are never cleared between runs, so the shares cover the speed run and the soak
// together. Sampling is off by the time this is called, so the sum and the shares come from the
// same counts.
std::string layers() {
    double all = 0;
    for (const auto s : samples) {
        all += s;
    }
    // A run too short to be sampled gives no shares, and the division below would be by zero. The
    // caller leaves the row out when the text is empty.
    if (all == 0) {
        return "";
    }
    return format("inside Unicorn (translated code and its runtime) %.1f %%, in the machine's "
                  "hooks (blocks, peripheral accesses, polls) %.1f %%, in the observers of its "
                  "events %.1f %%",
                  100 * samples[emu::layer::unicorn] / all, 100 * samples[emu::layer::hooks] / all,
                  100 * samples[emu::layer::outputs] / all);
}

// The figures as a Markdown table, the README's form of them.
std::string table(const std::vector<std::string>& rows) {
    std::string text = "| what | figure | command |\n|---|---|---|\n";
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

// The table in a file of its own (make bench's build/bench.md), written anew.
bool write_table(const std::string& path, const std::vector<std::string>& rows) {
    std::ofstream out(path);
    out << table(rows);
    // Closed before the check, because a buffered write can fail as late as the flush, for
    // instance on a full disk.
    out.close();
    if (!out) {
        std::cerr << "halcyra-emu-bench: cannot write " << path << "\n";
        return false;
    }
    return true;
}

// The README's table of these figures, between its two marker lines, written anew.
const char* const begin_marker = "<!-- make bench writes the table below -->";
const char* const end_marker = "<!-- make bench wrote the table above -->";

// Replaces what stands between the markers and keeps the rest of the file as it was. The whole
// file is read before it is opened for writing, since opening it that way empties it.
bool write_rows(const std::string& path, const std::vector<std::string>& rows) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string old = text.str();
    const auto begin = old.find(begin_marker);
    const auto end = old.find(end_marker);
    // A file that cannot be opened, a missing marker and markers in the wrong order all end here,
    // before anything is written.
    if (!in || begin == std::string::npos || end == std::string::npos || end < begin) {
        std::cerr << "halcyra-emu-bench: no marker lines for the figures in " << path << "\n";
        return false;
    }
    // Both markers go back in, so the next run finds them again: the first is added by hand, as
    // the text before it stops short of it, and the second is the start of old.substr(end).
    const std::string fresh =
        old.substr(0, begin) + begin_marker + "\n" + table(rows) + old.substr(end);
    std::ofstream(path) << fresh;
    return true;
}

// The one verdict on a run, used for the printed line, the exit status and the soak's table row
// alike. A fault, a missing step, an inexact wait or a difference from the first cycle each fail
// it.
bool passed(std::int64_t cycles, const Timed& t) {
    return t.stop == emu::Stop::requested && t.steps == cycles * cycle::shape.steps() &&
           t.exact == t.steps && t.differing == 0;
}

bool report(const char* name, std::int64_t cycles, const Timed& t) {
    const bool ok = passed(cycles, t);
    const auto n = [](std::int64_t count) { return grouped(static_cast<std::uint64_t>(count)); };
    std::printf("%s: %s, %.3f s virtual (%.2f h) in %.3f s wall: %s times real time, %.3f ms per "
                "cycle; %s, %s exactly 100,000 or 500,000 us, %s differing from the first, %s of "
                "the counter crossed: %s\n",
                name, halcyra::text::counted(static_cast<std::uint64_t>(cycles), "cycle").c_str(),
                t.virtual_s, t.virtual_s / 3600, t.wall_s,
                n(std::llround(t.virtual_s / t.wall_s)).c_str(),
                t.wall_s * 1e3 / static_cast<double>(cycles),
                halcyra::text::counted(static_cast<std::uint64_t>(t.steps), "wait").c_str(),
                n(t.exact).c_str(),
                halcyra::text::counted(static_cast<std::uint64_t>(t.differing), "cycle").c_str(),
                halcyra::text::counted(static_cast<std::uint64_t>(t.wraps), "wrap").c_str(),
                ok ? "ok" : "FAILED");
    return ok;
}

int run_program(int argc, char** argv) {
    CLI::App app{"Speed and soak of halcyra-emu on the firmware image, and its peak memory over "
                 "an hour and over 30 days of virtual time",
                 "halcyra-emu-bench"};
    std::string image_path = HALCYRA_FIRMWARE_IMAGE;
    std::int64_t speed_cycles = 100, soak_cycles = 8000;
    std::string emulator = HALCYRA_EMU_PROGRAM;
    double memory_days = 30;
    app.add_option("IMAGE", image_path, "firmware image")->capture_default_str();
    app.add_option("--speed-cycles", speed_cycles, "cycles for the speed run")
        ->capture_default_str();
    app.add_option("--soak-cycles", soak_cycles, "cycles for the soak (0: none)")
        ->capture_default_str();
    app.add_option("--memory-days", memory_days,
                   "virtual days of the long run whose peak memory is measured beside an hour's, "
                   "with the soak (0: none)")
        ->capture_default_str()
        ->check(CLI::Range(0.0, 3650.0));
    app.add_option("--emulator", emulator, "halcyra-emu, for the memory runs")
        ->capture_default_str();
    std::string readme, table_path;
    app.add_option("--readme", readme,
                   "write the figures as a Markdown table into FILE, between its marker lines");
    app.add_option("--table", table_path,
                   "write the figures as a Markdown table to FILE, a file of their own");
    if (const std::optional<int> status = halcyra::options::parse(app, argc, argv)) {
        return *status;
    }
    // A speed run of no cycles never reaches its end (the soak counts its steps), and neither
    // does one of fewer.
    if (speed_cycles < 1 || soak_cycles < 0) {
        std::cerr << "halcyra-emu-bench: "
                  << (speed_cycles < 1
                          ? "--speed-cycles must be a whole number of 1 or more, not " +
                                std::to_string(speed_cycles)
                          : "--soak-cycles must be a whole number of 0 (none) or more, not " +
                                std::to_string(soak_cycles))
                  << "\n";
        return static_cast<int>(emu::Exit::usage);
    }
    try {
        const emu::Image image = emu::load_image(image_path);
        // The engine first: the figures are its (cmake/unicorn.cmake).
        std::printf("engine: %s\n", HALCYRA_UNICORN_ENGINE);
        const Timed speed = run(image, speed_cycles, "speed");
        bool ok = report("speed", speed_cycles, speed);
        std::vector<std::string> rows = {format(
            "| emulator speed | %s times real time: %s cycles (%s s virtual) in %.3f s, %.2f ms a "
            "cycle (goal: at least 20,000 times on the development host) | `make bench` |",
            grouped(std::llround(speed.virtual_s / speed.wall_s)).c_str(),
            grouped(speed_cycles).c_str(), grouped(std::llround(speed.virtual_s)).c_str(),
            speed.wall_s, speed.wall_s * 1e3 / static_cast<double>(speed_cycles))};
        rows.push_back(format("| engine | %s | `halcyra-emu --version` |", HALCYRA_UNICORN_ENGINE));
        if (soak_cycles > 0) {
            const Timed soak = run(image, soak_cycles, "soak");
            ok = report("soak", soak_cycles, soak) && ok;
            rows.push_back(format(
                "| soak | %s cycles (%.1f h virtual) in %.1f s: %s, all %s waits exact to the "
                "microsecond, %s wraps of the microsecond counter crossed (goal: under 90 s) | "
                "`make bench` |",
                grouped(soak_cycles).c_str(), soak.virtual_s / 3600, soak.wall_s,
                passed(soak_cycles, soak) ? "every cycle equal to the first" : "FAILED",
                grouped(soak.exact).c_str(), grouped(soak.wraps).c_str()));
        }
        if (soak_cycles > 0 && memory_days > 0) {
            ok = memory_row(emulator, image_path, memory_days, speed.virtual_s / speed.wall_s,
                            rows) &&
                 ok;
        }
        if (const std::string where = layers(); !where.empty()) {
            std::printf("where the time went, over both runs: %s\n", where.c_str());
            rows.push_back("| where the emulator's time goes | " + where + " | `make bench` |");
        }
        if (!table_path.empty() && ok && !write_table(table_path, rows)) {
            return 1;
        }
        if (!readme.empty() && ok && !write_rows(readme, rows)) {
            return 1;
        }
        return ok ? 0 : 1;
    } catch (const emu::LoadError& e) {
        std::cerr << "halcyra-emu-bench: " << e.what() << "\n";
        return static_cast<int>(emu::exit_status(e.kind()));
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run_program(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "halcyra-emu-bench: " << e.what() << "\n";
        return 1;
    }
}
