/*
 * Runs the external emulator and checker programs for the tests and reads back what they leave. An
 * emulator run is keyed by image and cycle count and kept in a static map, so later calls with the
 * same pair reuse its waveform and events. The text helpers then pick the verdict out of a
 * checker's output.
 */
#include "emulated.h"
#include "run.h"

#include "halcyra/capture.h"
#include "output.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>

namespace halcyra::test {

std::string shipped_image() {
    return std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";
}

std::string edited_image(const std::string& name) {
    return std::string(HALCYRA_FIRMWARE_DIR) + "/fixtures/edited-" + name + ".elf";
}

const Emulated& emulated(const std::string& elf, int cycles) {
    static std::map<std::pair<std::string, int>, std::unique_ptr<Emulated>> runs;
    static std::mutex lock;
    // Held through the whole run, so a second thread asking for the same pair waits instead of
    // starting another.
    const std::lock_guard<std::mutex> hold(lock);
    // A map never moves its elements on insertion, so references handed out earlier stay valid as
    // runs are added.
    auto& slot = runs[{elf, cycles}];
    if (!slot) {
        slot = std::make_unique<Emulated>();
        slot->vcd = temp_path("emu.vcd");
        const std::string trace_path = temp_path("emu.trace");
        const auto ran = run({HALCYRA_EMU, elf, "--cycles", std::to_string(cycles), "--vcd",
                              slot->vcd, "--trace", trace_path, "-q"});
        EXPECT_EQ(ran.exit_code, 0) << ran.err;
        slot->waves = Waves::read(slot->vcd);
        const auto parsed = trace::parse_file(trace_path);
        EXPECT_EQ(parsed.error, "");
        slot->events = parsed.events;
        // Only the trace goes; the VCD stays on disk because callers get its path.
        std::remove(trace_path.c_str());
    }
    return *slot;
}

Run check_capture(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {HALCYRA_CHECK, "--capture", path};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

std::string last_line(const std::string& text) {
    // Trailing newlines are passed over first: "a\nb\n\n" gives end 2, start 1, and so "b".
    const auto end = text.find_last_not_of('\n');
    if (end == std::string::npos) {
        return {};
    }
    const auto start = text.rfind('\n', end);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    return text.substr(from, end - from + 1);
}

bool names_a_headline(const std::string& verdict) {
    if (verdict.rfind("FAILED: ", 0) != 0) {
        return false;
    }
    for (const capture::Headline& h : capture::headlines()) {
        // A refusal's words don't count, even behind "FAILED: ".
        if (!h.refusal && verdict.find(h.words) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace halcyra::test
