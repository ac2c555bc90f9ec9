// halcyra-emu: runs the halcyra firmware image on an emulated LPC1768.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

#include "halcyra/svg.h"
#include "halcyra/view.h"
#include "loader.h"
#include "machine.h"

#include <cmath>
#include <fstream>
#include <sstream>

using halcyra::emu::Exit;

namespace {

struct File {
    std::FILE* f = nullptr;
    ~File() {
        if (f != nullptr) {
            std::fclose(f);
        }
    }
};

int status(Exit e) {
    return static_cast<int>(e);
}

int run_program(int argc, char** argv) {
    CLI::App app{"Runs a halcyra firmware image (ELF or .bin) on an emulated LPC1768 and "
                 "reports what its pins and UART do"};
    app.set_version_flag("--version", "halcyra-emu " HALCYRA_EMU_VERSION);
    std::string image_path, trace_path, vcd_path;
    std::optional<int> cycles;
    std::optional<double> duration;
    double max_duration = 1000;
    bool quiet = false;
    bool no_fast_poll = false;
    bool live = false, no_colour = false, forever = false;
    double speed = 0;
    std::string svg_path;
    app.add_option("IMAGE", image_path, "firmware image: ELF file or raw binary")->required();
    app.add_option("--cycles", cycles, "application cycles to run (72 waits each)")
        ->check(CLI::PositiveNumber);
    app.add_option("--duration", duration, "virtual seconds to run")->check(CLI::PositiveNumber);
    app.add_option("--max-duration", max_duration,
                   "virtual seconds after which a run that only asks for cycles gives up")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_option("--trace", trace_path, "write the trace here");
    app.add_option("--vcd", vcd_path, "write the pin waveform (VCD) here");
    app.add_option("--svg", svg_path, "draw the first cycle as an SVG picture here");
    app.add_flag("--live", live,
                 "show the LED live, redrawn at each step (plain lines when standard output is "
                 "not a terminal, NO_COLOR is set or --no-color is given)");
    app.add_flag("--no-color", no_colour, "plain lines, no escape codes");
    app.add_option("--speed", speed, "pace the run at X times real time (default: unpaced)")
        ->check(CLI::NonNegativeNumber);
    app.add_flag("--forever", forever,
                 "run until interrupted (Ctrl-C), or to the end of the five hours of virtual "
                 "time the machine can count");
    app.add_flag("-q,--quiet", quiet, "no summary on standard output");
    app.add_flag("--no-fast-poll", no_fast_poll,
                 "every counter read through the MMIO callback (slower, same results)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e);
        return code == 0 ? 0 : status(Exit::usage);
    }

    halcyra::emu::RunLimits limits;
    limits.max_duration_s = max_duration;
    limits.duration_s = duration;
    limits.cycles = cycles ? *cycles : (duration ? 0 : 1);
    if (forever) {
        // until interrupted, or the end of the machine's virtual clock
        limits.cycles = 0;
        limits.duration_s = 17'999;
    }

    try {
        const halcyra::emu::Image image = halcyra::emu::load_image(image_path);
        File trace, vcd;
        if (!trace_path.empty() && (trace.f = std::fopen(trace_path.c_str(), "w+")) == nullptr) {
            std::cerr << "halcyra-emu: cannot write " << trace_path << "\n";
            return status(Exit::io);
        }
        if (!vcd_path.empty() && (vcd.f = std::fopen(vcd_path.c_str(), "w")) == nullptr) {
            std::cerr << "halcyra-emu: cannot write " << vcd_path << "\n";
            return status(Exit::io);
        }
        // The picture is drawn from the trace: without a trace file, one in memory.
        if (!svg_path.empty() && trace.f == nullptr) {
            trace.f = std::tmpfile();
        }

        namespace view = halcyra::view;
        std::optional<view::LiveView> screen;
        if (live) {
            view::LiveView::Options view_options;
            if (no_colour) {
                view_options.colour = view::ColourMode::never;
            }
            screen.emplace(stdout, view_options);
        }
        if (live || forever) {
            view::install_interrupt_handler(view::InterruptAction::flag);
        }
        view::Pacer pacer(speed);
        std::optional<view::Progress> progress;
        if (!live && !pacer.paced()) {
            progress.emplace(stderr); // only drawn when standard error is a terminal
        }

        halcyra::emu::MachineOptions options;
        options.on_step_begin = [&](const halcyra::emu::StepBegin& s) {
            pacer.wait_until(s.time_us);
            if (screen) {
                view::Frame shown;
                shown.duty = s.duty;
                shown.start_us = s.time_us;
                shown.now_us = s.time_us;
                shown.place = halcyra::cycle::place((s.cycle - 1) * 72 + s.step_in_cycle);
                screen->step(shown);
            }
            if (progress) {
                progress->update(s.cycle, s.time_us);
            }
            return !view::interrupted();
        };
        options.trace = trace.f;
        options.vcd = vcd.f;
        options.fast_poll = !no_fast_poll;
        halcyra::emu::Machine machine(image, options);
        const halcyra::emu::Stop stop = machine.run(limits);
        if (progress) {
            progress->done();
        }
        std::fflush(stderr);
        if (screen) {
            screen->finish();
        }
        if (!quiet) {
            std::cout << machine.summary() << std::flush;
        }
        if (!svg_path.empty()) {
            std::fflush(trace.f);
            std::rewind(trace.f);
            std::string text;
            char buffer[65536];
            for (std::size_t n = 0; (n = std::fread(buffer, 1, sizeof buffer, trace.f)) > 0;) {
                text.append(buffer, n);
            }
            std::istringstream in(text);
            const auto parsed = halcyra::trace::parse(in);
            auto steps = halcyra::cycle::steps(parsed.events);
            if (steps.size() < 72) {
                std::cerr << "halcyra-emu: no whole cycle to draw in " << svg_path << "\n";
                return status(Exit::no_cycle);
            }
            steps.resize(72);
            const std::string error = halcyra::svg::write_cycle_file(svg_path, steps);
            if (!error.empty()) {
                std::cerr << "halcyra-emu: " << error << "\n";
                return status(Exit::io);
            }
        }
        switch (stop) {
        case halcyra::emu::Stop::fault:
            std::cerr << "halcyra-emu: fault: " << machine.fault()->report() << "\n";
            return status(Exit::fault);
        case halcyra::emu::Stop::halted:
            std::cerr << "halcyra-emu: " << machine.fault()->report() << "\n";
            return status(Exit::halted);
        case halcyra::emu::Stop::interrupted:
            return view::interrupted_status;
        case halcyra::emu::Stop::time_cap:
            std::cerr << "halcyra-emu: " << machine.cycles_seen() << " of " << limits.cycles
                      << " cycle(s) after " << max_duration << " s of virtual time; giving up\n";
            return status(Exit::no_cycle);
        default:
            return status(Exit::ok);
        }
    } catch (const halcyra::emu::LoadError& e) {
        std::cerr << "halcyra-emu: " << e.what() << "\n";
        return status(e.status());
    } catch (const std::exception& e) {
        std::cerr << "halcyra-emu: " << e.what() << "\n";
        return status(Exit::fault);
    }
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run_program(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "halcyra-emu: " << e.what() << "\n";
        return status(Exit::fault);
    } catch (...) {
        std::cerr << "halcyra-emu: unknown error\n";
        return status(Exit::fault);
    }
}
