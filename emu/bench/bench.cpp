// halcyra-emu-bench: how fast the emulator runs the firmware image (emulated seconds per wall
// second over ten cycles), and a soak of many cycles that checks every cycle's steps against
// the first one's. A program to run by hand, not a test.
#include <CLI/CLI.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>

#include "halcyra/cycle.h"
#include "halcyra/trace.h"
#include "loader.h"
#include "machine.h"

namespace emu = halcyra::emu;
namespace tr = halcyra::trace;

namespace {

struct Timed {
    emu::Stop stop;
    double virtual_s;
    double wall_s;
    std::uint64_t instructions;
};

Timed run(const emu::Image& image, int cycles, std::FILE* trace) {
    emu::MachineOptions options;
    options.trace = trace;
    options.echo_uart = false;
    emu::Machine machine(image, options);
    emu::RunLimits limits;
    limits.cycles = cycles;
    limits.max_duration_s = 18'000;
    const auto t0 = std::chrono::steady_clock::now();
    const emu::Stop stop = machine.run(limits);
    const auto t1 = std::chrono::steady_clock::now();
    return {stop, machine.seconds(), std::chrono::duration<double>(t1 - t0).count(),
            machine.instructions()};
}

int run_program(int argc, char** argv) {
    CLI::App app{"Speed and soak of halcyra-emu on the firmware image"};
    std::string image_path = HALCYRA_FIRMWARE_IMAGE;
    int speed_cycles = 10, soak_cycles = 100;
    app.add_option("IMAGE", image_path, "firmware image")->capture_default_str();
    app.add_option("--speed-cycles", speed_cycles, "cycles for the speed run")
        ->capture_default_str();
    app.add_option("--soak-cycles", soak_cycles, "cycles for the soak (0: none)")
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    try {
        const emu::Image image = emu::load_image(image_path);

        const Timed speed = run(image, speed_cycles, nullptr);
        if (speed.stop != emu::Stop::cycles) {
            std::cerr << "speed run did not complete its cycles\n";
            return 1;
        }
        std::printf("speed: %d cycles, %.3f s virtual in %.3f s wall: %.1f emulated s per wall "
                    "s, %.3f s wall per cycle, %.1f M instructions/s\n",
                    speed_cycles, speed.virtual_s, speed.wall_s, speed.virtual_s / speed.wall_s,
                    speed.wall_s / speed_cycles,
                    static_cast<double>(speed.instructions) / speed.wall_s / 1e6);

        if (soak_cycles > 0) {
            std::FILE* trace = std::tmpfile();
            const Timed soak = run(image, soak_cycles, trace);
            std::rewind(trace);
            std::string text;
            char buffer[65536];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, trace)) > 0) {
                text.append(buffer, n);
            }
            std::fclose(trace);
            std::istringstream in(text);
            const tr::ParseResult parsed = tr::parse(in);
            const auto steps = halcyra::cycle::steps(parsed.events);
            const auto per_cycle = static_cast<std::size_t>(halcyra::cycle::shape.steps());
            const std::size_t whole = steps.size() / per_cycle;
            int differing = 0;
            for (std::size_t c = 1; c < whole; ++c) {
                bool same = true;
                for (std::size_t k = 0; same && k < per_cycle; ++k) {
                    same = steps[c * per_cycle + k].duty == steps[k].duty &&
                           std::fabs(steps[c * per_cycle + k].wait_us - steps[k].wait_us) < 1.0;
                }
                differing += same ? 0 : 1;
            }
            const bool ok =
                parsed.error.empty() && static_cast<int>(whole) == soak_cycles && differing == 0;
            std::printf("soak: %d cycles, %.3f s virtual in %.3f s wall, %zu whole cycles in "
                        "the trace, %d differing from the first%s: %s\n",
                        soak_cycles, soak.virtual_s, soak.wall_s, whole, differing,
                        parsed.error.empty() ? "" : (", " + parsed.error).c_str(),
                        ok ? "every cycle equals the first" : "FAILED");
            return ok ? 0 : 1;
        }
        return 0;
    } catch (const emu::LoadError& e) {
        std::cerr << "halcyra-emu-bench: " << e.what() << "\n";
        return static_cast<int>(e.status());
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run_program(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "halcyra-emu-bench: " << e.what() << "\n";
        return 1;
    } catch (...) {
        std::cerr << "halcyra-emu-bench: unknown error\n";
        return 1;
    }
}
