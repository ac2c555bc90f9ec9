/*
 * Runs a firmware image on a Unicorn Cortex-M3 core in virtual time, counted as one cycle per
 * instruction. The block hook charges each block to cycles_ as it starts; peripheral accesses
 * arrive in on_read and on_write, which hand that time to the models, and PWM and UART events come
 * back through the output methods near the end. Successive counter reads of one timer are gathered
 * into waits, and the waits number the firmware's steps and cycles. Hooks end a run through
 * request_stop or set_fault, a fault overriding an ordinary stop. The order of use is constructor,
 * run, then summary.
 */
#include "machine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <unicorn/unicorn.h>

#include "halcyra/cycle.h"

namespace halcyra::emu {

namespace {

constexpr std::uint32_t sram_base = 0x1000'0000, sram_size = 32 * 1024;
// SRAM holds no defined value at power-up; the machine fills it with this byte, so that how
// deep the stack ever went can be read off at the end (the first byte above the bottom of
// SRAM that is no longer the fill).
constexpr std::uint8_t sram_fill = 0xA5;
constexpr std::uint32_t ahb_base = 0x2007'C000, ahb_size = 32 * 1024; // both 16 KiB banks
constexpr std::uint32_t slot_size = 0x4000;
constexpr std::uint32_t scs_size = 0x1000;
constexpr std::uint32_t page_size = 0x400; // this Unicorn's ARM target page

// The position in this list is the pin index used by the PWM model, the VCD signals and the output
// methods alike, so they must all be given this same list in this order.
const std::vector<BoardPin> board_pins = [] {
    std::vector<BoardPin> pins;
    pins.reserve(cycle::wiring.size());
    for (const cycle::Wire& w : cycle::wiring) {
        pins.push_back({w.board_pin.data(), {w.port, w.pin}});
    }
    return pins;
}();

// Nanoseconds, rounded to nearest with ties to even.
trace::Nanos ns(Femtos fs) {
    // 2'500'000 fs leaves a tie on the even 2 and gives 2 ns; 3'500'000 fs leaves a tie on the odd
    // 3 and gives 4 ns.
    const Femtos whole = fs / 1'000'000, rest = fs % 1'000'000;
    return whole + ((rest > 500'000 || (rest == 500'000 && (whole & 1) != 0)) ? 1 : 0);
}

std::string hex32(std::uint32_t v) {
    return hex(v);
}

// Turns a Unicorn error code into an exception, with `what` naming the step that failed.
void check(uc_err err, const char* what) {
    if (err != UC_ERR_OK) {
        throw std::runtime_error(std::string("unicorn: ") + what + ": " + uc_strerror(err));
    }
}

} // namespace

// What Unicorn hands back to the MMIO callbacks as their user pointer. Its address must therefore
// stay the same for the life of the engine, which is why slots_ holds pointers to slots and not
// the slots themselves.
struct Machine::Slot {
    Machine* machine = nullptr;
    Peripheral* model = nullptr;
    std::uint32_t base = 0;
    // Also the slot's bit number in accessed_.
    int index = 0;  // position in slots_
    int timer = -1; // 0 to 3 for the timers
    Timer* timer_model = nullptr;
    bool sysctl = false;
    bool pincon = false;
};

// A size of 0 means that no memory access was involved, so only the address, if there is one, is
// printed before the PC.
std::string Fault::report() const {
    std::ostringstream out;
    out << what;
    if (address) {
        out << " (address " << hex32(*address);
        if (size != 0) {
            out << ", " << size << "-byte " << (write ? "write" : "read");
        }
        out << ")";
    }
    out << " at PC " << hex32(pc);
    return out.str();
}

// --- Unicorn callbacks --------------------------------------------------------------------

static void block_hook(uc_engine*, std::uint64_t address, std::uint32_t size, void* user) {
    static_cast<Machine*>(user)->on_block(address, size);
}

// Unicorn passes the offset from the start of the mapped region, which is the slot's base for this
// pair of callbacks.
static std::uint64_t mmio_read(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* slot = static_cast<Machine::Slot*>(user);
    return slot->machine->on_read(*slot, offset, size);
}

static void mmio_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                       void* user) {
    auto* slot = static_cast<Machine::Slot*>(user);
    slot->machine->on_write(*slot, offset, size, value);
}

// A timer's second region starts one page above its base, so the page is added back: a read at
// base + 0x404 arrives as offset 4 and goes on as 0x404.
static std::uint64_t mmio_read_upper(uc_engine*, std::uint64_t offset, unsigned size, void* user) {
    auto* slot = static_cast<Machine::Slot*>(user);
    return slot->machine->on_read(*slot, offset + page_size, size);
}

static void mmio_write_upper(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value,
                             void* user) {
    auto* slot = static_cast<Machine::Slot*>(user);
    slot->machine->on_write(*slot, offset + page_size, size, value);
}

// on_unmapped has recorded the fault by the time this returns; false tells Unicorn that the access
// was not made good, so emulation ends there.
static bool unmapped_hook(uc_engine*, uc_mem_type type, std::uint64_t address, int size,
                          std::int64_t, void* user) {
    static_cast<Machine*>(user)->on_unmapped(static_cast<int>(type), address, size);
    return false;
}

static void interrupt_hook(uc_engine*, std::uint32_t number, void* user) {
    static_cast<Machine*>(user)->on_interrupt(number);
}

// --- Set-up -------------------------------------------------------------------------------

Machine::Machine(const Image& image, const MachineOptions& options)
    : options_(options), flash_(flash_size, 0xFF), sram_(sram_size, sram_fill),
      ahb_sram_(ahb_size, 0), image_bytes_(image.flash.size()), image_format_(image.format),
      flash_blocks_(flash_size / 2) {
    // Comes first, because the copy into flash_ below relies on the image fitting.
    if (image.flash.size() > flash_size) {
        throw LoadError(Exit::oversized, "image larger than the 512 KiB flash");
    }
    if (!valid_user_code(image)) {
        std::uint32_t words[8] = {};
        // An image shorter than the table leaves its missing words at zero in this message.
        std::memcpy(words, image.flash.data(), std::min<std::size_t>(32, image.flash.size()));
        std::uint32_t sum = 0;
        for (int i = 0; i < 7; ++i) {
            sum += words[i];
        }
        // 0u - sum is the two's complement, the one value of word 7 that brings the total to 0 mod
        // 2^32.
        throw LoadError(Exit::bad_checksum,
                        "word 7 of the vector table is " + hex32(words[7]) +
                            ", not the valid-user-code checksum " + hex32(0u - sum) +
                            ": the boot ROM would not start this image and stays in its ISP "
                            "bootloader");
    }
    // Flash beyond the image keeps the erased value 0xFF it was constructed with.
    std::copy(image.flash.begin(), image.flash.end(), flash_.begin());

    if (options_.trace != nullptr) {
        trace_.emplace(options_.trace);
    }
    if (options_.vcd != nullptr) {
        std::vector<std::string> names;
        names.reserve(board_pins.size());
        for (const BoardPin& p : board_pins) {
            names.emplace_back(p.name);
        }
        vcd_.emplace(options_.vcd, names);
    }
    // The models must exist before the slots are added, since add_slot stores their addresses.
    pwm_ = std::make_unique<Pwm1>(sc_, pins_, board_pins, *this);
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        timers_[i] = std::make_unique<Timer>(Timer::units[i], sc_);
    }
    uart_ = std::make_unique<Uart0>(sc_, *this);

    check(uc_open(UC_ARCH_ARM, static_cast<uc_mode>(UC_MODE_THUMB | UC_MODE_MCLASS), &uc_), "open");
    // Unicorn accepts a CPU model only before the engine is first put to use, so this has to stay
    // ahead of the memory mappings.
    check(uc_ctl_set_cpu_model(uc_, UC_CPU_ARM_CORTEX_M3), "CPU model");
    // Unicorn works directly on these vectors' storage, so they must not be resized while it is
    // open; in return host and stack_depth see what the firmware wrote. Flash is mapped without
    // write permission, so a store to it ends as a fault in on_unmapped.
    check(uc_mem_map_ptr(uc_, 0, flash_size, UC_PROT_READ | UC_PROT_EXEC, flash_.data()),
          "map flash");
    check(uc_mem_map_ptr(uc_, sram_base, sram_size, UC_PROT_ALL, sram_.data()), "map SRAM");
    check(uc_mem_map_ptr(uc_, ahb_base, ahb_size, UC_PROT_ALL, ahb_sram_.data()), "map AHB SRAM");

    // Registers a model at its address and keeps its slot. Moving the unique_ptr into slots_ at
    // the end leaves the slot where it is, so the pointer already given to Unicorn stays good.
    auto add_slot = [&](Peripheral& model, std::uint32_t base, std::uint32_t size, int timer) {
        auto slot = std::make_unique<Slot>();
        slot->machine = this;
        slot->model = &model;
        slot->base = base;
        slot->index = static_cast<int>(slots_.size());
        slot->timer = timer;
        slot->timer_model = timer >= 0 ? timers_[static_cast<std::size_t>(timer)].get() : nullptr;
        slot->sysctl = &model == &sc_;
        slot->pincon = &model == &pins_;
        if (timer >= 0) {
            // the first page apart, so that it can be swapped for a RAM page (fast polls)
            check(uc_mmio_map(uc_, base, page_size, mmio_read, slot.get(), mmio_write, slot.get()),
                  "map peripheral");
            check(uc_mmio_map(uc_, base + page_size, size - page_size, mmio_read_upper, slot.get(),
                              mmio_write_upper, slot.get()),
                  "map peripheral");
        } else {
            check(uc_mmio_map(uc_, base, size, mmio_read, slot.get(), mmio_write, slot.get()),
                  "map peripheral");
        }
        slots_.push_back(std::move(slot));
    };
    // The order fixes the slot indexes: SysCtl 0, PinCon 1, PWM1 2, UART0 3, then the timers.
    // summary tests bits 2 and 3 of accessed_ by number, so a slot inserted before those would
    // make it report on the wrong peripheral.
    add_slot(sc_, SysCtl::base, slot_size, -1);
    add_slot(pins_, PinCon::base, slot_size, -1);
    add_slot(*pwm_, Pwm1::base, slot_size, -1);
    add_slot(*uart_, Uart0::base, slot_size, -1);
    for (std::size_t i = 0; i < timers_.size(); ++i) {
        add_slot(*timers_[i], Timer::units[i].base, slot_size, static_cast<int>(i));
    }
    // In M-class mode this Unicorn maps nothing at 0xE000E000 itself.
    add_slot(scb_, Scb::base, scs_size, -1);

    uc_hook hook = 0;
    // A begin address above the end address (1, 0) makes Unicorn call the hook for all addresses.
    // The handle is overwritten by the next hook because none is removed before the engine closes.
    check(uc_hook_add(uc_, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(block_hook), this, 1, 0),
          "block hook");
    check(uc_hook_add(uc_, &hook, UC_HOOK_MEM_UNMAPPED | UC_HOOK_MEM_PROT,
                      reinterpret_cast<void*>(unmapped_hook), this, 1, 0),
          "memory hook");
    check(
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(interrupt_hook), this, 1, 0),
        "interrupt hook");

    // Reset: SP from word 0, execution from word 1.
    std::uint32_t sp = 0, reset = 0;
    std::memcpy(&sp, flash_.data(), 4);
    std::memcpy(&reset, flash_.data() + 4, 4);
    check(uc_reg_write(uc_, UC_ARM_REG_SP, &sp), "SP");
    initial_sp_ = sp;
    check(uc_reg_write(uc_, UC_ARM_REG_PC, &reset), "PC");
    // This does not throw: the fault is kept, and run then returns Stop::fault without starting
    // the core.
    if ((reset & 1) == 0) {
        set_fault("reset vector " + hex32(reset) +
                      " without the Thumb bit: the core would lock up on its first fetch",
                  std::nullopt, 0, false, reset);
    }
}

Machine::~Machine() {
    if (uc_ != nullptr) {
        uc_close(uc_);
    }
}

// --- Hot paths ----------------------------------------------------------------------------

std::uint32_t Machine::count_instructions(std::uint64_t address, std::uint32_t size) const {
    // A Thumb-2 instruction is 32 bits wide when its first halfword starts 0b11101, 0b11110
    // or 0b11111.
    std::uint32_t count = 0;
    // Walks the block from its first instruction, since a halfword's meaning depends on where the
    // previous instruction ended. 0xE7FE >> 11 is 0x1C, a 2-byte branch; 0xF3AF >> 11 is 0x1E, the
    // first half of a 4-byte instruction.
    const std::uint8_t* code = host(static_cast<std::uint32_t>(address), size);
    for (std::uint32_t at = 0; at + 1 < size;) {
        std::uint16_t hw = 0;
        std::memcpy(&hw, code + at, 2);
        at += ((hw >> 11) >= 0x1D) ? 4 : 2;
        ++count;
    }
    return count;
}

// Charges a block to virtual time as it starts. The whole block is added at once, so an access in
// its middle already sees the time at the block's end.
void Machine::on_block(std::uint64_t address, std::uint32_t size) {
    BlockCount* entry = nullptr;
    if (address < flash_size) {
        // Instructions lie on even addresses, so one entry per halfword covers the flash without a
        // search; code elsewhere goes through the slower map.
        entry = &flash_blocks_[address >> 1];
    } else {
        entry = &other_blocks_[address];
    }
    // The count is kept per start address and made again when the block there has another length,
    // as on the first visit, when the stored size does not match yet.
    if (entry->size != size) {
        entry->size = size;
        entry->count = count_instructions(address, size);
    }
    cycles_ += entry->count; // one core cycle per instruction
    instructions_ += entry->count;
    last_block_ = address;
    last_block_size_ = size;
    // Stands after the cycle count, because the counter value depends on the time, and before the
    // limit test, because serving a counter read can move the time on.
    if (fast_ != Fast::off) [[unlikely]] {
        fast_poll_block(address, size);
    }
    if (cycles_ >= stop_cycle_) {
        request_stop(limits_.duration_s ? Stop::duration : Stop::time_cap);
    }
}

// Called for accesses that are not part of a busy-wait: they end the wait in progress. SysCtl is
// told about accesses to the other slots but not about those to itself.
void Machine::other_access(const Slot& slot) {
    if (wait_timer_ >= 0) {
        end_wait();
    }
    if (!slot.sysctl) {
        sc_.other_access();
    }
}

// Serves a load from a peripheral in one of two ways. A full-word read of a running timer's
// counter extends the current wait; any other read goes through other_access, which ends it, and
// then to the model.
std::uint64_t Machine::on_read(Slot& slot, std::uint64_t offset, unsigned size) {
    if (slot.timer_model != nullptr && offset == Timer::TC && size == 4 && stop_ == Stop::none &&
        slot.timer_model->counting()) {
        // A counter read: part of a busy-wait while nothing else is touched.
        if (wait_timer_ != slot.timer) {
            if (wait_timer_ >= 0) {
                end_wait();
            }
            sc_.other_access();
            wait_timer_ = slot.timer;
            first_read_ = cycles_;
            reads_ = 0;
            accessed_ |= 1u << slot.index;
        }
        last_read_ = cycles_;
        // Testing for exactly 8 looks at the block once per wait, and only after the wait has
        // lasted long enough to be worth swapping pages for.
        if (++reads_ == 8 && options_.fast_poll) {
            consider_fast_poll(slot);
        }
        const bool first = reads_ == 1;
        const std::uint32_t value = slot.timer_model->read_counter(cycles_);
        last_tc_ = value;
        if (first) {
            first_tc_ = value;
            // The first read marks the point where the firmware has finished setting up a step and
            // begins to wait it out.
            begin_step();
        }
        // The counter read may have carried the time on to the next tick, so the limit is tested
        // here as well as at the next block.
        if (cycles_ >= stop_cycle_) {
            request_stop(limits_.duration_s ? Stop::duration : Stop::time_cap);
        }
        return value;
    }
    // The core can still finish part of a block after a stop was asked for. Once it has faulted or
    // halted, such accesses must no longer change the models.
    if (stop_ == Stop::fault || stop_ == Stop::halted) {
        return 0;
    }
    const auto off = static_cast<std::uint32_t>(offset);
    const std::uint32_t word = off & ~3u;
    try {
        // Access sizes are powers of two, so size - 1 masks the bits that must be zero: a 4-byte
        // access at offset 6 leaves 2 and is refused.
        if ((off & (size - 1)) != 0) {
            throw BusFault("unaligned peripheral read");
        }
        accessed_ |= 1u << slot.index;
        other_access(slot);
        // SysCtl, PinCon and the SCB have no power state to ask about. For the others an unpowered
        // access is only noted here; it still goes on to the model.
        if (!slot.sysctl && !slot.pincon && slot.model != &scb_) {
            const bool powered = slot.timer >= 0            ? timers_[slot.timer]->powered()
                                 : slot.model == pwm_.get() ? pwm_->powered()
                                                            : uart_->powered();
            if (!powered) {
                note_unpowered(slot, off, false);
            }
        }
        const std::uint32_t value = slot.model->read(word, cycles_);
        // Models deal in whole words, and a narrow read picks its bytes out: one byte at offset 5
        // reads the word at 4, shifts it right by 8 and keeps 0xFF. The full word is returned
        // separately because a shift by 32 is undefined.
        return size == 4 ? value : (value >> (8 * (off & 3))) & ((1u << (8 * size)) - 1);
    } catch (const BusFault& e) {
        // The exception must be caught here, since it cannot unwind through Unicorn's C code; it
        // becomes a fault that names the peripheral and the full address.
        set_fault(std::string(slot.model->name()) + ": " + e.what(), slot.base + off, size, false);
        return 0;
    }
}

// Passes a store to its model. Order matters: the wait is ended, the access is checked, the PWM
// waveform is brought up to now under the old settings, and only then does the register change.
void Machine::on_write(Slot& slot, std::uint64_t offset, unsigned size, std::uint64_t value) {
    if (stop_ == Stop::fault || stop_ == Stop::halted) {
        return;
    }
    const auto off = static_cast<std::uint32_t>(offset);
    try {
        other_access(slot);
        accessed_ |= 1u << slot.index;
        if ((off & (size - 1)) != 0) {
            throw BusFault("unaligned peripheral write");
        }
        // Halfword stores are refused everywhere, and byte stores where the model does not declare
        // the register byte-writable.
        if (size != 4 && !(size == 1 && slot.model->byte_writable(off & ~3u))) {
            throw BusFault(std::to_string(size) +
                           "-byte write to a word-wide register: not modelled");
        }
        if (slot.model != &scb_ && !slot.sysctl && !slot.pincon) {
            const bool powered = slot.timer >= 0            ? timers_[slot.timer]->powered()
                                 : slot.model == pwm_.get() ? pwm_->powered()
                                                            : uart_->powered();
            if (!powered) {
                note_unpowered(slot, off, true);
            }
        }
        const auto v = static_cast<std::uint32_t>(value);
        pwm_->advance(cycles_); // the waveform up to now follows the old settings
        if (slot.sysctl) {
            // A SysCtl write can change the timers' clocks. Settling on both sides closes the
            // count so far at the old rate and starts the next stretch at the new one.
            for (auto& t : timers_) {
                t->settle(cycles_);
            }
            sc_.write(off, v, cycles_);
            for (auto& t : timers_) {
                t->settle(cycles_);
            }
            pwm_->reconfigured(cycles_);
            // stop_cycle_ is a time limit expressed in core cycles, so it has to be worked out
            // again once the relation between cycles and time has changed.
            if (time_.generation() != stop_generation_) {
                update_stop_cycle();
            }
        } else {
            slot.model->write(off & ~3u, v, cycles_);
            // Pin routing decides what the PWM outputs drive, so the PWM model must look at it
            // again.
            if (slot.pincon) {
                pwm_->reconfigured(cycles_);
            }
        }
    } catch (const BusFault& e) {
        set_fault(std::string(slot.model->name()) + ": " + e.what(), slot.base + off, size, true);
    }
}

// Counts each such access but describes only the first, which also spares building the text for
// the rest.
void Machine::note_unpowered(const Slot& slot, std::uint32_t offset, bool write) {
    if (unpowered_accesses_++ == 0) {
        first_unpowered_ = std::string(write ? "write to " : "read of ") + slot.model->name() +
                           " at " + hex32(slot.base + offset) + ", PC " + hex32(pc());
    }
}

void Machine::on_unmapped(int type, std::uint64_t address, int size) {
    const char* what = "access to unmapped memory";
    bool write = false;
    switch (type) {
    case UC_MEM_READ_UNMAPPED:
        what = "read of unmapped memory";
        break;
    case UC_MEM_WRITE_UNMAPPED:
        what = "write to unmapped memory";
        write = true;
        break;
    case UC_MEM_FETCH_UNMAPPED:
        what = "instruction fetch from unmapped memory";
        break;
    case UC_MEM_WRITE_PROT:
        what = "write to flash (read-only without IAP)";
        write = true;
        break;
    case UC_MEM_FETCH_PROT:
        what = "instruction fetch from non-executable memory";
        break;
    case UC_MEM_READ_PROT:
        what = "read of protected memory";
        break;
    default:
        break;
    }
    // On a failed fetch the address is itself the place of the fault, so it is passed as the PC.
    // For data accesses nullopt makes set_fault read the PC from the core.
    const bool fetch = type == UC_MEM_FETCH_UNMAPPED || type == UC_MEM_FETCH_PROT;
    set_fault(what, static_cast<std::uint32_t>(address), static_cast<unsigned>(size), write,
              fetch ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(address))
                    : std::nullopt);
}

void Machine::on_interrupt(std::uint32_t number) {
    // Unicorn reports an SVC with the PC past the instruction, a BKPT with the PC on it.
    const std::uint32_t here = pc();
    std::uint32_t at = here;
    std::string what;
    switch (number) {
    case 1:
        what = "undefined instruction";
        break;
    case 2:
        // The instruction is 2 bytes long, so stepping back 2 lands on it. Its low byte is the
        // immediate: 0xDF05 is reported as SVC #5.
        at = here - 2;
        what = "supervisor call (SVC #" + std::to_string(halfword(at) & 0xFF) + ")";
        break;
    case 7:
        what = "breakpoint (BKPT #" + std::to_string(halfword(at) & 0xFF) + ")";
        break;
    default:
        what = "processor exception " + std::to_string(number);
        break;
    }
    set_fault(what + ": exceptions are not taken into the firmware's handlers", std::nullopt, 0,
              false, at);
}

// --- Fast counter polls ------------------------------------------------------------------
//
// A busy-wait costs one MMIO callback per counter tick, and Unicorn's MMIO path is most of
// that cost. When the counter reads keep coming from one translated block that does nothing
// but that load, register arithmetic and a branch back, every run of the block is exactly one
// counter read and nothing else. Such a block is served from the block hook instead: the
// timer's first page is swapped for a RAM page, and before each run of the block the hook
// does what the MMIO read would have done at the same virtual time (value, time to the next
// tick) and puts the value where the load finds it. The first other block swaps the MMIO page
// back before it runs. The reads, their times and values are the same either way.

bool Machine::poll_block_ok(std::uint64_t address, std::uint32_t size,
                            std::uint32_t load_pc) const {
    // The load that made the read has to sit in the block last entered; otherwise that block
    // cannot be the polling loop.
    if (load_pc < address || load_pc >= address + size) {
        return false;
    }
    // Accepts a block only if each instruction is of a known harmless class, and refuses anything
    // else. `written` gathers one bit per low register, to be compared with the load's base
    // register at the end.
    const std::uint8_t* code = host(static_cast<std::uint32_t>(address), size);
    unsigned written = 0; // registers the block writes
    int base = -1;
    int loads = 0;
    for (std::uint32_t at = 0; at + 1 < size; at += 2) {
        std::uint16_t hw = 0;
        std::memcpy(&hw, code + at, 2);
        // A branch is accepted only as the last instruction, so nothing after it can be skipped.
        const bool last = at + 2 >= size;
        if ((hw >> 11) >= 0x1D) {
            return false; // 32-bit instructions are not looked into
        }
        if (hw < 0x2000) { // shifts by immediate, ADDS/SUBS register or imm3
            written |= 1u << (hw & 7);
            // NOLINTNEXTLINE(bugprone-branch-clone): one branch per instruction class, by design
        } else if (hw < 0x2800 || (hw >= 0x3000 && hw < 0x4000)) { // MOVS/ADDS/SUBS imm8
            written |= 1u << ((hw >> 8) & 7);
            // NOLINTNEXTLINE(bugprone-branch-clone): the empty ones name what writes no register
        } else if (hw < 0x3000) { // CMP imm8
        } else if (hw < 0x4400) { // data processing, register
            // The operation is in bits 6 to 9: 0x4208 gives 8, a TST, which sets flags but leaves
            // the registers alone.
            const unsigned op = (hw >> 6) & 0xF;
            if (op != 8 && op != 10 && op != 11) { // all but TST, CMP, CMN write Rd
                written |= 1u << (hw & 7);
            }
        } else if ((hw & 0xFF00) == 0x4500) { // CMP high registers
        } else if ((hw & 0xFF00) == 0x4800) { // LDR literal: a constant from flash
            written |= 1u << ((hw >> 8) & 7);
        } else if ((hw & 0xF800) == 0x6800) { // LDR Rt, [Rn, #imm]: the counter read
            // A second load, or one at another address than the observed read, could touch
            // something other than the counter.
            if (address + at != load_pc || ++loads > 1) {
                return false;
            }
            // 0x6888 is LDR r0, [r1, #8]: base 1, written register 0, acceptable. 0x6800 is LDR
            // r0, [r0]: it overwrites its own base, so the next pass would read elsewhere, and the
            // final test refuses it.
            base = (hw >> 3) & 7;
            written |= 1u << (hw & 7);
        } else if (hw == 0xBF00) {                                               // NOP
        } else if (last && (hw & 0xF000) == 0xD000 && (hw & 0x0E00) != 0x0E00) { // B<cond>
        } else if (last && (hw & 0xF800) == 0xE000) {                            // B
        } else {
            return false;
        }
    }
    // one load, from an address no instruction of the block changes
    return loads == 1 && base >= 0 && (written & (1u << base)) == 0;
}

// Decides whether the polling block can be served from the block hook. Verdicts are kept, refusals
// too, so a loop met in many waits is decoded once.
void Machine::consider_fast_poll(const Slot& slot) {
    // Start and size share one key, the size in the low 16 bits: a block of 8 bytes at 0x1A4
    // becomes 0x1A40008.
    const std::uint64_t key = (last_block_ << 16) | last_block_size_;
    auto verdict = poll_verdicts_.find(key);
    if (verdict == poll_verdicts_.end()) {
        verdict =
            poll_verdicts_.emplace(key, poll_block_ok(last_block_, last_block_size_, pc())).first;
    }
    if (verdict->second) {
        // The page is not swapped yet, because this runs inside an MMIO callback for that very
        // page.
        fast_ = Fast::pending; // from the next run of the block on
        fast_timer_ = slot.timer;
        fast_address_ = last_block_;
        fast_size_ = last_block_size_;
    }
}

// Swaps a timer's first page between plain RAM and its MMIO callbacks; the rest of the timer's
// window stays mapped throughout.
void Machine::map_counter_page(int timer, bool ram) {
    const std::uint32_t base = Timer::units[static_cast<std::size_t>(timer)].base;
    check(uc_mem_unmap(uc_, base, page_size), "unmap counter page");
    if (ram) {
        // Filled only after the unmapping above, since assign may move the storage the old mapping
        // pointed to. The page is read-only to the firmware.
        fast_page_.assign(page_size / 4, 0);
        check(uc_mem_map_ptr(uc_, base, page_size, UC_PROT_READ, fast_page_.data()),
              "map counter page");
    } else {
        // The page goes back to the timer's original slot and to the callbacks that take offsets
        // from the base, exactly as in the constructor.
        Slot* slot = nullptr;
        for (auto& s : slots_) {
            if (s->timer == timer) {
                slot = s.get();
            }
        }
        check(uc_mmio_map(uc_, base, page_size, mmio_read, slot, mmio_write, slot),
              "map counter page");
    }
}

void Machine::fast_poll_block(std::uint64_t address, std::uint32_t size) {
    // Another block, a wait that has ended or moved to another timer, or a pending stop each end
    // the fast path. This happens before the block runs, so its own accesses reach the real
    // callbacks.
    if (address != fast_address_ || size != fast_size_ || wait_timer_ != fast_timer_ ||
        stop_ != Stop::none) {
        fast_poll_off();
        return;
    }
    if (fast_ == Fast::pending) {
        map_counter_page(fast_timer_, true);
        fast_ = Fast::active;
    }
    // what the MMIO read in this run of the block would do
    last_read_ = cycles_;
    ++reads_;
    ++fast_polls_;
    // The page is an array of words, so the byte offset of the register is divided by 4. The load
    // that follows in the block picks the value up from there.
    fast_page_[Timer::TC / 4] =
        timers_[static_cast<std::size_t>(fast_timer_)]->read_counter(cycles_);
    last_tc_ = fast_page_[Timer::TC / 4];
}

// When the swap was still pending nothing has been remapped, and dropping the state is enough.
void Machine::fast_poll_off() {
    if (fast_ == Fast::active) {
        map_counter_page(fast_timer_, false);
    }
    fast_ = Fast::off;
}

// --- Waits, stops, faults -----------------------------------------------------------------

void Machine::end_wait() {
    const int unit = wait_timer_;
    wait_timer_ = -1;
    // A single read is a look at the clock and not a wait, so it leaves no record and its
    // instructions stay counted towards the current step.
    if (reads_ < 2 || unit < 0) {
        return;
    }
    // The length as the timer measured it: the ticks it counted between the first and the
    // last read, at the tick rate the firmware programmed. (The first read falls anywhere
    // within a tick, so the time between the reads is up to a tick shorter.)
    const double start = time_.us(first_read_);
    // The difference is taken in 32 bits, so it holds across a counter wrap: from 0xFFFFFFF0 to
    // 0x10 is 0x20, or 32 ticks.
    const double ticks = static_cast<double>(static_cast<std::uint32_t>(last_tc_ - first_tc_));
    // 20000 ticks at 1 MHz come to 20000 * 1e6 / 1e6 = 20000 us.
    const double length = ticks * 1e6 / timers_[static_cast<std::size_t>(unit)]->tick_rate().hz();
    // Taken before the record is added, so the first wait has position 0; after a full cycle of
    // waits it starts from 0 again.
    const int position = static_cast<int>(waits_.size() % cycle::shape.steps());
    // The instruction count runs from the end of the previous recorded wait to the end of this
    // one, so it includes the polling itself.
    waits_.push_back({start, length, instructions_ - step_start_instructions_, position});
    step_start_instructions_ = instructions_;
    if (trace_) {
        const Frequency rate = timers_[static_cast<std::size_t>(unit)]->tick_rate();
        // The trace length is worked out in integers, with 128 bits to leave room for the factor
        // rate.den. Adding half the divisor rounds to nearest: 20000 ticks at 1'000'000 / 1 Hz
        // give 20'000'000 ns.
        const auto ticks_ns =
            static_cast<unsigned __int128>(static_cast<std::uint32_t>(last_tc_ - first_tc_)) *
            1'000'000'000ULL * rate.den;
        trace_->wait(ns(time_.fs(first_read_)),
                     static_cast<trace::Nanos>((ticks_ns + rate.num / 2) / rate.num));
    }
    // Integer division counts completed cycles only, and a limit of 0 cycles means no such limit.
    const int done = static_cast<int>(waits_.size() / cycle::shape.steps());
    if (limits_.cycles > 0 && done >= limits_.cycles) {
        request_stop(Stop::cycles);
    }
}

void Machine::begin_step() {
    if (!options_.on_step_begin) {
        return;
    }
    // Brings the model up to the present before its channels and duties are read.
    pwm_->advance(cycles_);
    // Finished waits number the step now starting. The cycle counts from 1 and the step from 0:
    // with 10 steps per cycle, 25 finished waits mean cycle 3, step 5.
    const int done = static_cast<int>(waits_.size());
    StepBegin step{
        time_.us(cycles_), {}, done / cycle::shape.steps() + 1, done % cycle::shape.steps()};
    for (std::size_t pin = 0; pin < board_pins.size(); ++pin) {
        const unsigned channel = pwm_->channel_of(pin);
        // Pins without a colour, or not routed to a PWM channel (channel 0), are passed over, and
        // a colour no pin supplies keeps its default duty.
        if (auto c = cycle::colour_of_pin(board_pins[pin].name); c && channel != 0) {
            step.duty[cycle::index(*c)] = pwm_->upcoming_duty(channel);
        }
    }
    if (!options_.on_step_begin(step)) {
        request_stop(Stop::interrupted);
    }
}

// The first reason to stop is kept. uc_emu_stop is a request made from inside a hook, so the
// calling hook still runs to its end.
void Machine::request_stop(Stop why) {
    if (stop_ == Stop::none) {
        stop_ = why;
        uc_emu_stop(uc_);
    }
}

std::uint32_t Machine::pc() const {
    std::uint32_t value = 0;
    uc_reg_read(uc_, UC_ARM_REG_PC, &value);
    return value;
}

// Records a fault and stops the core. It replaces an ordinary stop reason already set, but not an
// earlier fault. `at` is passed when the PC register does not point at the instruction to blame.
void Machine::set_fault(std::string what, std::optional<std::uint32_t> address, unsigned size,
                        bool write, std::optional<std::uint32_t> at) {
    if (fault_) {
        return; // only the first thing that went wrong is reported
    }
    Fault f;
    f.what = std::move(what);
    f.address = address;
    f.size = size;
    f.write = write;
    f.pc = at ? *at : (uc_ != nullptr ? pc() : 0);
    fault_ = std::move(f);
    stop_ = Stop::fault;
    if (uc_ != nullptr) {
        uc_emu_stop(uc_);
    }
}

void Machine::update_stop_cycle() {
    stop_generation_ = time_.generation();
    const double limit = limits_.duration_s ? *limits_.duration_s : limits_.max_duration_s;
    // The limit in seconds becomes femtoseconds, so 0.02 s is 2e13, and then a cycle number under
    // the present clock settings. It therefore holds only for the generation noted above.
    stop_cycle_ = time_.cycle_at(static_cast<Femtos>(limit * 1e15));
}

// Finds the host memory behind a guest range, which must lie wholly inside one region. Peripherals
// and unmapped addresses have none.
const std::uint8_t* Machine::host(std::uint32_t address, std::uint32_t size) const {
    if (address + size <= flash_size) {
        return flash_.data() + address;
    }
    if (address >= sram_base && address + size <= sram_base + sram_size) {
        return sram_.data() + (address - sram_base);
    }
    if (address >= ahb_base && address + size <= ahb_base + ahb_size) {
        return ahb_sram_.data() + (address - ahb_base);
    }
    // With these zeros halfword returns 0 for an unreadable address, which matches none of the
    // opcodes run looks for.
    static const std::uint8_t nothing[4] = {};
    return nothing;
}

std::uint16_t Machine::halfword(std::uint32_t address) const {
    std::uint16_t hw = 0;
    std::memcpy(&hw, host(address, 2), 2);
    return hw;
}

// --- Running ------------------------------------------------------------------------------

Stop Machine::run(const RunLimits& limits) {
    // Starts the core and, when it comes back, settles why. A hook has normally set stop_ by then;
    // otherwise the cause is read from Unicorn's error code and the instructions around the PC.
    limits_ = limits;
    // 1.8e19 fs is 18000 s, or 5 hours, and lies just below 2^64, about 1.845e19.
    if (limits_.duration_s && *limits_.duration_s * 1e15 >= 1.8e19) {
        throw std::invalid_argument("duration beyond the 5 hours virtual time can count");
    }
    update_stop_cycle();
    if (stop_ == Stop::none) {
        // Unicorn takes the Thumb state from bit 0 of the start address, so it must be set. The
        // end address is one the firmware is not meant to reach, and the zeros mean no timeout and
        // no instruction limit: stopping is left to the hooks.
        const std::uint32_t start = pc() | 1;
        const uc_err err = uc_emu_start(uc_, start, 0xFFFF'FFFF, 0, 0);
        // cppcheck-suppress knownConditionTrueFalse ; the hooks run by uc_emu_start set stop_
        if (stop_ == Stop::none) {
            const std::uint32_t at = pc();
            if (err == UC_ERR_INSN_INVALID) {
                set_fault("undefined instruction 0x" + hex32(halfword(at)).substr(6), std::nullopt,
                          0, false, at);
            } else if (err != UC_ERR_OK) {
                set_fault(std::string("emulation error: ") + uc_strerror(err), std::nullopt, 0,
                          false, at);
            } else if (halfword(at - 2) == 0xBF30 || halfword(at - 2) == 0xBF20 ||
                       (halfword(at - 4) == 0xF3AF &&
                        (halfword(at - 2) == 0x8003 || halfword(at - 2) == 0x8002))) {
                // This Unicorn returns from uc_emu_start on WFI/WFE with the PC past it.
                std::uint32_t primask = 0;
                uc_reg_read(uc_, UC_ARM_REG_PRIMASK, &primask);
                // The fault should name the instruction and not the address after it. With the PC
                // at 0x204, a 2-byte WFI is at 0x202 and the 4-byte form at 0x200.
                const std::uint32_t wfi =
                    halfword(at - 2) == 0xBF30 || halfword(at - 2) == 0xBF20 ? at - 2 : at - 4;
                // Sleeping with interrupts masked is how firmware halts for good, so it gets its
                // own stop reason. fault_ is filled by hand because set_fault would make it
                // Stop::fault; the caller still gets a text and a PC.
                if ((primask & 1) != 0) {
                    Fault f;
                    f.what = "core halted with interrupts off (WFI with PRIMASK set)";
                    f.pc = wfi;
                    fault_ = f;
                    stop_ = Stop::halted;
                } else {
                    set_fault("WFI with interrupts enabled: no interrupt source is modelled, the "
                              "core would sleep for ever",
                              std::nullopt, 0, false, wfi);
                }
            } else if ((halfword(at) & 0xFF00) == 0xBE00) {
                set_fault("breakpoint (BKPT #" + std::to_string(halfword(at) & 0xFF) + ")",
                          std::nullopt, 0, false, at);
            } else {
                set_fault("emulation stopped for no known reason", std::nullopt, 0, false, at);
            }
        } else if (stop_ == Stop::fault && err == UC_ERR_INSN_INVALID && fault_ &&
                   fault_->what.rfind("undefined instruction", 0) == 0) {
            // The interrupt hook has already reported this one, with a remark about handlers
            // appended; the shorter text replaces it.
            fault_->what = "undefined instruction";
        }
    }
    // Restores the timer's MMIO page if the run ended in the middle of a fast poll.
    fast_poll_off();
    try {
        // The waveform is complete only up to the last advance, so the rest is produced before the
        // VCD file is closed at the final time. No callback is there to catch a BusFault at this
        // point, hence the local handler.
        pwm_->advance(cycles_);
    } catch (const BusFault& e) {
        set_fault(std::string("PWM1: ") + e.what(), std::nullopt, 0, false);
    }
    if (vcd_) {
        vcd_->finish(time_.fs(cycles_));
    }
    if (trace_) {
        trace_->flush();
    }
    return stop_;
}

// --- Outputs ------------------------------------------------------------------------------

void Machine::pwm_open(Cycles at, std::size_t pin, std::uint32_t period_us) {
    // The event is stamped with `at` and not with cycles_: the PWM model is caught up at writes,
    // step starts and the end of the run, so its events may be reported after they happened.
    if (trace_) {
        trace_->open(ns(time_.fs(at)), board_pins[pin].name, period_us);
    }
}

void Machine::pwm_duty(Cycles at, std::size_t pin, std::uint32_t match, double duty) {
    if (trace_) {
        trace_->duty(ns(time_.fs(at)), board_pins[pin].name, match, duty);
    }
}

void Machine::pin_level(Cycles at, std::size_t pin, char level) {
    if (vcd_) {
        vcd_->level(time_.fs(at), pin, level);
    }
}

void Machine::uart_char(Cycles at, char c) {
    // Function 1 on P0.2 routes TXD0 to the pin. Without it the character is counted but reaches
    // neither the echo, the trace nor the lines.
    if (pins_.function({0, 2}) != 1) {
        ++uart_unrouted_; // TXD0 is not on its pin: nothing leaves the chip
        return;
    }
    if (options_.echo_uart) {
        std::fputc(c, stderr);
    }
    // A line is stored and traced once its newline arrives, with the newline's time; carriage
    // returns are dropped. Text without a final newline stays in uart_line_.
    if (c == '\n') {
        if (trace_) {
            trace_->uart(ns(time_.fs(at)), uart_line_);
        }
        uart_lines_.push_back(uart_line_);
        uart_line_.clear();
    } else if (c != '\r') {
        uart_line_ += c;
    }
}

std::optional<std::uint32_t> Machine::stack_depth() const {
    // The stack grows down from the initial SP, so an SP just past the end of SRAM is valid, while
    // one at the very bottom leaves no room.
    if (initial_sp_ <= sram_base || initial_sp_ > sram_base + sram_size) {
        return std::nullopt;
    }
    std::uint32_t lowest = initial_sp_;
    // The first changed byte from the bottom marks the depth: with SP at 0x10008000 and that byte
    // at 0x10007F00 the result is 0x100. Data kept low in SRAM counts too, which is why summary
    // says "at most". Untouched SRAM gives 0.
    for (std::uint32_t a = sram_base; a < initial_sp_; ++a) {
        if (sram_[a - sram_base] != sram_fill) {
            lowest = a;
            break;
        }
    }
    return initial_sp_ - lowest;
}

std::string Machine::summary() const {
    std::ostringstream out;
    char line[256];
    const auto mhz = [](Frequency f) {
        char t[32];
        std::snprintf(t, sizeof t, "%.6g MHz", f.mhz());
        return std::string(t);
    };
    out << "halcyra-emu summary\n";
    std::snprintf(line, sizeof line, "  run: %d cycle(s) seen, %.6f s virtual, %llu instructions\n",
                  cycles_seen(), seconds(), static_cast<unsigned long long>(instructions_));
    out << line;
    if (const auto depth = stack_depth()) {
        std::snprintf(line, sizeof line, "  stack: at most %u bytes below the initial SP 0x%08X\n",
                      *depth, initial_sp_);
        out << line;
    }
    out << "  core clock: " << mhz(sc_.cclk()) << " ("
        << (sc_.pll_connected()
                ? "PLL0 connected, F_CCO " + mhz(sc_.fcco()) + " from " + sc_.clock_source()
                : "PLL0 not connected, " + sc_.clock_source())
        << ")\n";
    if (sc_.refused_connects() > 0) {
        out << "  PLL0 connect refused before lock: " << sc_.refused_connects() << " time(s)\n";
    }
    out << "  peripheral clocks in use:";
    bool any = false;
    for (const auto& slot : slots_) {
        // Peripherals the firmware never touched are left out. SysCtl, PinCon and the SCB match no
        // branch below, so touching only those still prints "none".
        if ((accessed_ & (1u << slot->index)) == 0) {
            continue;
        }
        if (slot->timer >= 0) {
            const Timer& t = *timers_[slot->timer];
            out << " " << t.name() << " " << mhz(sc_.pclk(t.unit().pclk)) << " (counts at "
                << mhz(t.tick_rate()) << ", PR " << t.prescale() << ")"
                << (t.powered() ? "" : " unpowered") << ";";
            any = true;
        } else if (slot->model == pwm_.get()) {
            out << " PWM1 " << mhz(sc_.pclk(Pclk::pwm1)) << (pwm_->powered() ? "" : " unpowered")
                << ";";
            any = true;
        } else if (slot->model == uart_.get()) {
            out << " UART0 " << mhz(sc_.pclk(Pclk::uart0)) << (uart_->powered() ? "" : " unpowered")
                << ";";
            any = true;
        }
    }
    out << (any ? "\n" : " none\n");
    if ((accessed_ & (1u << 3)) != 0) {
        std::snprintf(line, sizeof line,
                      "  UART0: %.2f baud (DL %u), %u bits per character, %d character(s)%s\n",
                      uart_->baud(), uart_->divisor(), uart_->bits_per_char(), uart_->characters(),
                      uart_unrouted_ > 0 ? ", some sent with TXD0 not routed to P0.2" : "");
        out << line;
    }
    if ((accessed_ & (1u << 2)) != 0) {
        std::snprintf(line, sizeof line, "  PWM1: period %.3f us (MR0 %u), %s\n",
                      pwm_->period_s() * 1e6, pwm_->match(0),
                      pwm_->running() ? "running in PWM mode" : "not running in PWM mode");
        out << line;
    }
    out << "  pins:";
    for (std::size_t i = 0; i < board_pins.size(); ++i) {
        const PortPin p = board_pins[i].where;
        const unsigned c = pwm_->channel_of(i);
        out << " " << board_pins[i].name << " (P" << p.port << "." << p.pin
            << ") = " << pins_.signal(p);
        // Channel 0 means that the pin is not routed to a PWM output, so there is no output state
        // to show.
        if (c != 0) {
            out << (pwm_->running() && pwm_->output_enabled(c) ? " (output on)" : " (output off)");
        }
        out << (i + 1 < board_pins.size() ? ";" : "\n");
    }
    // Waits grouped by their length to the millisecond, with the exact range measured.
    struct Group {
        int count = 0;
        // These starting values make the first wait of a group set both ends of its range.
        double lo = 1e300, hi = 0;
    };
    std::map<long long, Group> lengths;
    for (const WaitRecord& w : waits_) {
        // A wait of 19600 us rounds to 20 ms and shares the group of one of 20000.4 us. The map's
        // order prints the groups from shortest to longest.
        Group& g = lengths[std::llround(w.length_us / 1000)];
        ++g.count;
        g.lo = std::min(g.lo, w.length_us);
        g.hi = std::max(g.hi, w.length_us);
    }
    out << "  waits: " << waits_.size();
    for (const auto& [ms, g] : lengths) {
        std::snprintf(line, sizeof line, ", %d x %lld ms (%.3f to %.3f us)", g.count, ms, g.lo,
                      g.hi);
        out << line;
    }
    out << "\n";
    // Per step: instructions from the end of one wait to the end of the next; the first
    // step also carries the start-up and is left out.
    for (int kind = 0; kind < 2; ++kind) {
        std::uint64_t total = 0, lo = ~0ULL, hi = 0;
        int n = 0;
        for (std::size_t i = 1; i < waits_.size(); ++i) {
            const bool sweep = waits_[i].step_in_cycle < cycle::shape.sweep_steps;
            if (sweep != (kind == 0)) {
                continue;
            }
            total += waits_[i].instructions;
            lo = std::min(lo, waits_[i].instructions);
            hi = std::max(hi, waits_[i].instructions);
            ++n;
        }
        // A run too short to hold this kind of step prints no line, which also keeps the mean from
        // dividing by zero.
        if (n > 0) {
            std::snprintf(line, sizeof line,
                          "  instructions per %s step: %.0f mean (%llu to %llu, %d steps)\n",
                          kind == 0 ? "sweep" : "test-pattern", static_cast<double>(total) / n,
                          static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi),
                          n);
            out << line;
        }
    }
    if (unpowered_accesses_ > 0) {
        out << "  accesses to unpowered peripherals (read 0, writes lost): " << unpowered_accesses_
            << ", the first a " << first_unpowered_ << "\n";
    }
    if (!uart_lines_.empty()) {
        out << "  UART0 lines: " << uart_lines_.size() << "\n";
    }
    if (fast_polls_ > 0) {
        out << "  counter reads served from the block hook (fast polls): " << fast_polls_ << "\n";
    }
    return out.str();
}

} // namespace halcyra::emu
