// halcyra-emu: runs the halcyra firmware image on an emulated LPC1768.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>
#include <optional>

#include "loader.h"
#include "machine.h"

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

} // namespace

int main(int argc, char** argv) {
    CLI::App app{"Runs a halcyra firmware image (ELF or .bin) on an emulated LPC1768 and "
                 "reports what its pins and UART do"};
    app.set_version_flag("--version", "halcyra-emu " HALCYRA_EMU_VERSION);
    std::string image_path, trace_path, vcd_path;
    std::optional<int> cycles;
    std::optional<double> duration;
    double max_duration = 1000;
    bool quiet = false;
    bool no_fast_poll = false;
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
    app.add_flag("--quiet", quiet, "no summary on standard output");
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

    try {
        const halcyra::emu::Image image = halcyra::emu::load_image(image_path);
        File trace, vcd;
        if (!trace_path.empty() && (trace.f = std::fopen(trace_path.c_str(), "w")) == nullptr) {
            std::cerr << "halcyra-emu: cannot write " << trace_path << "\n";
            return status(Exit::io);
        }
        if (!vcd_path.empty() && (vcd.f = std::fopen(vcd_path.c_str(), "w")) == nullptr) {
            std::cerr << "halcyra-emu: cannot write " << vcd_path << "\n";
            return status(Exit::io);
        }
        halcyra::emu::MachineOptions options;
        options.trace = trace.f;
        options.vcd = vcd.f;
        options.fast_poll = !no_fast_poll;
        halcyra::emu::Machine machine(image, options);
        const halcyra::emu::Stop stop = machine.run(limits);
        std::fflush(stderr);
        if (!quiet) {
            std::cout << machine.summary() << std::flush;
        }
        switch (stop) {
        case halcyra::emu::Stop::fault:
            std::cerr << "halcyra-emu: fault: " << machine.fault()->report() << "\n";
            return status(Exit::fault);
        case halcyra::emu::Stop::halted:
            std::cerr << "halcyra-emu: " << machine.fault()->report() << "\n";
            return status(Exit::halted);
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
