#include "chip/machine.h"

#include <algorithm>
#include <unicorn/unicorn.h>

#include "chip/layer.h"

namespace halcyra::emu {

namespace {

MachineOptions normalised(MachineOptions options) {
    if (!options.fast_poll) {
        options.fast_forward = false;
    }
    return options;
}

// The flash as the image programs it, the rest erased.
std::vector<std::uint8_t> flash_of(const Image& image) {
    std::vector<std::uint8_t> flash(region("flash").size, 0xFF);
    if (image.flash.size() > flash.size()) {
        throw LoadError(LoadError::Kind::oversized, "image larger than the 512 KiB flash");
    }
    require_valid_user_code(image);
    std::copy(image.flash.begin(), image.flash.end(), flash.begin());
    return flash;
}

} // namespace

// Who acts on whom, in the order they are made:
//   Core      Unicorn, its hooks, the translated blocks and what each charges (core.*)
//   Debugger  breakpoints, watchpoints, single steps, on the core (debugger.*)
//   Waits     busy-waits: runs of counter reads, published as waits (waits.*)
//   FastPath  the shortcuts through them, on the core and the waits (fastpath/)
//   Bus       peripheral accesses: checks, power, counts, announced to the waits, the fast
//             path and the chip, then on to the models or the waits (bus.*)
//   Events    the observers, and the models' sinks (events.*)

// The block hook: the core charges the block (or stops before it), then the fast path serves
// the counter read of a proven loop's pass. The common case is charged inline, with nothing
// to serve: a flash block the core has counted before, and nothing due.
struct Machine::Hooks {
    static void block(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
        const layer::Scope in(layer::hooks);
        auto& m = *static_cast<Machine*>(user);
        if (!m.fast_.serving() && m.core_.enter_known_block(address, size)) [[likely]] {
            return;
        }
        enter_block(m, address, size);
    }
    [[gnu::noinline]] static void enter_block(Machine& m, std::uint64_t address,
                                              std::uint32_t size) {
        m.core_.guarded([&] {
            if (m.core_.enter_block(address, size) && m.fast_.serving()) [[unlikely]] {
                m.fast_.enter_block(address, size);
            }
        });
    }
};

Machine::Machine(const Image& image, const MachineOptions& options)
    : options_(normalised(options)), clock_(SysCtl::irc), chip_(new_chip()),
      core_(flash_of(image), progress_, options_), debugger_(core_, options_),
      waits_(events_, progress_, *chip_),
      fast_(core_, debugger_, waits_, progress_, *chip_, options_),
      bus_(core_, debugger_, waits_, fast_, progress_, *chip_),
      exceptions_(core_, events_, progress_, *chip_), segments_(image.segments) {
    bus_.listen(&waits_);
    bus_.listen(&fast_);
    bus_.listen(chip_.get());
    core_.add_hook(UC_HOOK_BLOCK, reinterpret_cast<void*>(Hooks::block), this);
    core_.on_code_written([](void* m) { static_cast<Machine*>(m)->fast_.code_changed(); }, this);
}

std::unique_ptr<Chip> Machine::new_chip() {
    auto made = std::make_unique<Chip>(
        clock_, events_, events_,
        BrokenClocks{.oscillator = options_.dead_oscillator, .pll0 = options_.unlocked_pll0});
    made->sc.listen(&bound_);
    return made;
}

Stop Machine::run(Femtos until) {
    if (final_stop(core_.stop())) {
        return core_.stop(); // the core does not go on from there
    }
    progress_.bound(until, clock_);
    core_.begin_run();
    debugger_.begin_run(core_.pc());
    if (core_.exception_pending()) {
        exceptions_.take(); // raised at reset (a reset vector without the Thumb bit)
    }
    while (core_.stop() == Stop::none) {
        debugger_.begin_emulation();
        const int err = core_.emulate();
        if (!core_.stopped_before_block() && debugger_.ran_past_stop(core_.pc())) {
            // The last instruction hooked ran after all (it was in an IT block) and ended
            // the block.
            core_.refund_rest_of_block(core_.block_address() + core_.block_size());
        }
        core_.after_emulation(err);
        if (core_.stop() == Stop::exception) {
            exceptions_.take();
        }
    }
    core_.end_run();
    if (final_stop(core_.stop())) {
        events_.fault(*core_.fault());
    }
    return core_.stop();
}

Stop Machine::step() {
    debugger_.begin_step();
    fast_.stop_serving();
    const Stop result = run(progress_.until_fs);
    debugger_.end_step();
    return result;
}

bool Machine::write_memory(std::uint32_t address, const std::vector<std::uint8_t>& bytes) {
    if (!core_.write(address, bytes)) {
        return false;
    }
    fast_.code_changed(); // and prove its loops again
    return true;
}

void Machine::add_breakpoint(std::uint32_t address) {
    debugger_.add_breakpoint(address);
    fast_.forget_loops(); // a loop with a breakpoint in it is not skipped
}

// ---- The end -----------------------------------------------------------------------------

void Machine::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    fast_.stop_serving();
    catch_up();
    events_.finished(progress_.cycles);
}

// The models brought up to the present outside any access (at the end, before a reset). What
// one meets on the way (PWM1, the model that publishes on its own: MR0 = 0 latched in PWM mode
// at a boundary no access had reached) ends the run as any fault does; its report, or "".
std::string Machine::catch_up() {
    try {
        chip_->advance(progress_.cycles);
    } catch (const std::exception& e) {
        core_.set_fault(std::string(chip_->pwm1.name()) + ": " + e.what(), std::nullopt, 0, false,
                        core_.pc());
        events_.fault(*core_.fault());
        return core_.fault()->report();
    }
    return {};
}

// The lowest byte below the initial SP that no longer holds SRAM's fill, searched down to the
// program's own data (its highest segment ending below the SP), else to SRAM's bottom.
std::optional<std::uint32_t> Machine::stack_depth() const {
    const Region& sram = region("SRAM");
    const std::uint32_t sp = core_.initial_sp();
    if (sp <= sram.base || sp > sram.base + sram.size) {
        return std::nullopt;
    }
    std::uint32_t floor = sram.base;
    for (const Extent& s : segments_) {
        const std::uint64_t end = std::uint64_t{s.address} + s.size;
        if (s.address < sp && end < sp) {
            floor = std::max(floor, static_cast<std::uint32_t>(end));
        }
    }
    const std::span<const std::uint8_t> below = core_.code(floor, sp - floor);
    const auto written =
        std::find_if(below.begin(), below.end(), [](std::uint8_t b) { return b != sram_fill; });
    return static_cast<std::uint32_t>(below.end() - written);
}

std::string Machine::reset() {
    fast_.stop_serving();
    std::string met = catch_up();
    clock_.set_frequency(progress_.cycles, SysCtl::irc);
    std::unique_ptr<Chip> fresh = new_chip();
    bus_.attach(*fresh);
    waits_.attach(*fresh);
    exceptions_.attach(*fresh);
    exceptions_.reset();
    fast_.attach(*fresh);
    chip_ = std::move(fresh);
    core_.fill_ram(region("SRAM"));
    core_.fill_ram(region("AHB SRAM"));
    waits_.reset();
    fast_.reset();
    finished_ = false;
    bus_.reset();
    core_.reset();
    events_.reset(progress_.cycles);
    return met;
}

} // namespace halcyra::emu
