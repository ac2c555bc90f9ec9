#include "chip/machine.h"

#include <algorithm>
#include <cstring>
#include <unicorn/unicorn.h>

#include "chip/layer.h"
#include "chip/mapped.h"

namespace halcyra::emu {

std::uint64_t Wait::length_ns() const {
    const Femtos scaled = Femtos(ticks) * 1'000'000'000ULL * tick_rate.den;
    return static_cast<std::uint64_t>((scaled + tick_rate.num / 2) / tick_rate.num);
}

Machine::Machine(const Image& image, const MachineOptions& options)
    : options_(options), flash_(region("flash").size, 0xFF), clock_(SysCtl::irc),
      flash_blocks_(region("flash").size / 2) {
    if (!options_.fast_poll) {
        options_.fast_forward = false;
    }
    if (image.flash.size() > flash_.size()) {
        throw LoadError(LoadError::Kind::oversized, "image larger than the 512 KiB flash");
    }
    require_valid_user_code(image);
    std::copy(image.flash.begin(), image.flash.end(), flash_.begin());
    segments_ = image.segments;
    chip_ = std::make_unique<Chip>(clock_, *this, *this);
    open_core();
    map_memory();
    add_hooks();
    reset_core();
}

Machine::~Machine() {
    if (uc_ != nullptr) {
        uc_close(uc_);
    }
}

void Machine::reset_core() {
    // SP from word 0 (its bits 1:0 are ignored: SP is always word aligned), PC from word 1.
    std::memcpy(&initial_sp_, flash_.data(), 4);
    std::memcpy(&reset_vector_, flash_.data() + 4, 4);
    initial_sp_ &= ~3u;
    for (int r = UC_ARM_REG_R0; r <= UC_ARM_REG_R12; ++r) {
        const std::uint32_t zero = 0;
        uc_reg_write(uc_, r, &zero);
    }
    const std::uint32_t zero = 0, lr = 0xFFFF'FFFF;
    uc_reg_write(uc_, UC_ARM_REG_LR, &lr);
    uc_reg_write(uc_, UC_ARM_REG_PRIMASK, &zero);
    uc_reg_write(uc_, UC_ARM_REG_SP, &initial_sp_);
    uc_reg_write(uc_, UC_ARM_REG_PC, &reset_vector_);
    if ((reset_vector_ & 1) == 0) {
        set_fault("reset vector " + hex(reset_vector_) +
                      " without the Thumb bit: the core would lock up on its first fetch",
                  std::nullopt, 0, false, reset_vector_);
    }
}

void Machine::observe(Observer* observer) {
    observers_.push_back(observer);
    wants_levels_ = wants_levels_ || observer->wants_levels();
}

bool Machine::accessed(const Region& r) const {
    return (accessed_ & (1u << static_cast<unsigned>(&r - memory_map().data()))) != 0;
}

// ---- The models' effects, as events ------------------------------------------------------

void Machine::pwm_output(Cycles at, ChipPin pin, unsigned channel, std::uint32_t period_us) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->pwm_output(at, pin, channel, period_us);
    }
}

void Machine::pwm_duty(Cycles at, ChipPin pin, unsigned channel, std::uint32_t match, double duty) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->pwm_duty(at, pin, channel, match, duty);
    }
}

void Machine::pin_level(Cycles at, ChipPin pin, Level level) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->pin_level(at, pin, level);
    }
}

void Machine::uart_byte(Cycles at, std::uint8_t byte) {
    const layer::Scope in(layer::outputs);
    for (Observer* o : observers_) {
        o->uart_byte(at, byte);
    }
}

// ---- The end -----------------------------------------------------------------------------

void Machine::finish() {
    if (finished_) {
        return;
    }
    finished_ = true;
    fast_poll_off();
    try {
        chip_->pwm1.advance(cycles_);
    } catch (const std::exception& e) {
        set_fault(std::string("PWM1: ") + e.what(), std::nullopt, 0, false, pc());
        publish_fault();
    }
    for (Observer* o : observers_) {
        o->finished(cycles_);
    }
}

// SRAM holds no defined value at power-up; the machine fills it with a known byte, so that how
// deep the stack ever went can be read off at the end: the lowest byte below the initial SP
// that is no longer the fill. The search stops at the program's own data: the highest of its
// segments that ends below the SP (a stack section, which ends at the SP, is not one of them).
// Without segments (a binary image), it runs to the bottom of SRAM.
std::optional<std::uint32_t> Machine::stack_depth() const {
    const Region& sram = region("SRAM");
    if (initial_sp_ <= sram.base || initial_sp_ > sram.base + sram.size) {
        return std::nullopt;
    }
    std::uint32_t floor = sram.base;
    for (const Extent& s : segments_) {
        const std::uint64_t end = std::uint64_t{s.address} + s.size;
        if (s.address < initial_sp_ && end < initial_sp_) {
            floor = std::max(floor, static_cast<std::uint32_t>(end));
        }
    }
    const std::span<const std::uint8_t> below = code(floor, initial_sp_ - floor);
    const auto written =
        std::find_if(below.begin(), below.end(), [](std::uint8_t b) { return b != sram_fill; });
    return static_cast<std::uint32_t>(below.end() - written);
}

std::string Machine::reset() {
    fast_poll_off();
    std::string met;
    try {
        chip_->pwm1.advance(cycles_);
    } catch (const std::exception& e) {
        set_fault(std::string("PWM1: ") + e.what(), std::nullopt, 0, false, pc());
        publish_fault();
        met = fault_->report();
    }
    clock_.set_frequency(cycles_, SysCtl::irc);
    chip_ = std::make_unique<Chip>(clock_, *this, *this);
    // The models start counting from the present: their counters are stopped, and what starts
    // them takes the time of that write as its reference.
    for (auto& m : mapped_) {
        m->model = m->region->model(*chip_);
    }
    fill_ram(region("SRAM"));
    fill_ram(region("AHB SRAM"));
    uc_ctl_remove_cache(uc_, 0, 0xFFFF'FFFFull);
    wait_timer_ = -1;
    fast_loop_.reset();
    event_register_ = false;
    resumed_after_hint_.reset();
    fault_.reset();
    stop_ = Stop::none;
    finished_ = false;
    accessed_ = 0;
    reset_core();
    for (Observer* o : observers_) {
        o->reset(cycles_);
    }
    return met;
}

} // namespace halcyra::emu
