// The emulated LPC1768 as GDB's server sees it: the machine's registers, memory, breakpoints,
// watchpoints, steps and stops in the terms of halcyra::gdb::Target, and the monitor
// commands, which name the LED's pins from lib/cycle's wiring (the chip does not know them).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "chip/machine.h"
#include "gdb/target.h"
#include "halcyra/text.h"
#include "halcyra/view/pacer.h"

namespace halcyra::emu::front {

class DebugTarget : public gdb::Target {
public:
    // The machine must have been made with MachineOptions::debug. The run never goes past
    // the virtual time `bound`. Fault and halt reports also go to `log` (the emulator's
    // standard error), once each. `pacer`, when given, paces what runs: each resume starts it
    // anew from the time it stopped at, an interrupt ends its wait, and `monitor speed`
    // changes it. Flash written or reset into follows the code read protection rule of an
    // image given with --gdb (`allow_crp`: --allow-crp).
    DebugTarget(Machine& machine, Femtos bound, std::ostream& log, view::Pacer* pacer = nullptr,
                bool allow_crp = false);

    gdb::Registers read_registers() override;
    bool write_register(gdb::Reg reg, std::uint32_t value) override;
    bool read_memory(std::uint32_t address, std::span<std::uint8_t> out) override;
    bool write_memory(std::uint32_t address, std::span<const std::uint8_t> data) override;
    // Flash as GDB's load programs it: erases of whole sectors (the memory map's column),
    // then writes of erased bytes.
    std::vector<gdb::MemoryRegion> memory_map() override;
    gdb::FlashResult erase_flash(std::uint32_t address, std::uint32_t length) override;
    gdb::FlashResult write_flash(std::uint32_t address,
                                 std::span<const std::uint8_t> data) override;
    gdb::PointResult insert_point(gdb::Point kind, std::uint32_t address,
                                  std::uint32_t length) override;
    gdb::PointResult remove_point(gdb::Point kind, std::uint32_t address,
                                  std::uint32_t length) override;
    gdb::StopReply resume(bool step) override;
    void interrupt() override;
    std::string monitor(std::string_view command) override;
    void kill() override { forget_points(); }
    void detach() override { forget_points(); }

    // Whether the run has reached its end (the bound, or the steps or cycles asked for):
    // the machine is not run again.
    bool ended() const { return end_.has_value(); }
    // Whether the fault or halt the machine stopped on has been reported (on `log`).
    bool fault_logged() const { return fault_logged_; }

private:
    // A refusal, and why: said on the emulator's standard error, and kept for `monitor why`
    // (GDB shows no text with an error reply to a breakpoint or watchpoint packet).
    template <typename Result> Result refuse(Result result, const std::string& why) {
        last_refusal_ = why;
        log_ << text::message("halcyra-emu", why) << std::endl;
        return result;
    }
    gdb::StopReply stop_for(Stop why);
    // "" when writing `data` at `address` (none: flash as it is) leaves flash as the code read
    // protection rule allows it under a debugger, else why not.
    std::string crp_refusal(std::uint32_t address, std::span<const std::uint8_t> data) const;
    void forget_points();
    std::string time_text() const;
    std::string pins_text() const;
    std::string speed_text(std::string_view value);

    Machine& machine_;
    Femtos bound_;
    std::ostream& log_;
    view::Pacer* pacer_;
    bool allow_crp_;
    // Breakpoints by address, with how many of each kind GDB has put there.
    std::map<std::uint32_t, std::pair<unsigned, unsigned>> breakpoints_;
    std::vector<std::tuple<gdb::Point, std::uint32_t, std::uint32_t>> watchpoints_;
    std::optional<gdb::StopReply> end_;
    std::string last_refusal_;
    bool fault_logged_ = false;
};

} // namespace halcyra::emu::front
