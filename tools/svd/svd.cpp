// halcyra-svd [FILE]: the register description (CMSIS-SVD, 1.3) of the LPC1768 as halcyra-emu
// models it, on standard output or into FILE. Nothing in it is written by hand: each block's
// name, base and size come from the machine's memory map (emu/chip/memory_map), its registers
// (name, offset, reset value, access, fields) from the model's table (emu/models, each
// model's registers()). A block of the memory map without a table here is an error, so that a
// new model cannot be left out unseen. The description says what it is: our model, which
// covers what the halcyra image uses, not the part's whole register set.
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "chip/memory_map.h"
#include "halcyra/text.h"
#include "models/peripheral.h"
#include "models/pincon.h"
#include "models/pwm1.h"
#include "models/register_table.h"
#include "models/scb.h"
#include "models/sysctl.h"
#include "models/timer.h"
#include "models/uart0.h"

namespace {

using namespace halcyra::emu;
using halcyra::text::hex;

// Each block's rows, by its name in the memory map; the four timers share one model.
struct Table {
    std::string_view region;
    std::span<const RegisterRow> rows;
    const char* what;
};
constexpr Table tables[] = {
    {"SC", SysCtl::registers(), "system control: clocks, PLL0, power, peripheral clocks"},
    {"PINCON", PinCon::registers(), "pin connect block: pin functions"},
    {"PWM1", Pwm1::registers(), "pulse width modulator 1, single-edge outputs"},
    {"UART0", Uart0::registers(), "UART0, its transmitter"},
    {"TIMER0", Timer::registers(), "timer 0"},
    {"TIMER1", Timer::registers(), "timer 1"},
    {"TIMER2", Timer::registers(), "timer 2"},
    {"TIMER3", Timer::registers(), "timer 3"},
    {"SCS", Scb::registers(), "the Cortex-M3's system control space (its SCB)"},
};

const Table* table_of(std::string_view region) {
    for (const Table& t : tables) {
        if (t.region == region) {
            return &t;
        }
    }
    return nullptr;
}

const char* access_name(Access a) {
    switch (a) {
    case Access::read_only:
        return "read-only";
    case Access::write_only:
        return "write-only";
    case Access::read_write:
    case Access::reserved: // not described
        break;
    }
    return "read-write";
}

// What the model takes of a register, for its description.
std::string register_description(const RegisterRow& r) {
    if (r.access == Access::read_only) {
        return "As halcyra-emu models it: read-only";
    }
    std::string d = "As halcyra-emu models it: writes keep bits " + hex(r.writable);
    if (r.unmodelled != 0) {
        d += "; setting bits " + hex(r.unmodelled) + " otherwise than at reset is a fault";
    }
    return d;
}

void registers(std::string& out, std::span<const RegisterRow> rows, const char* block) {
    out += "      <registers>\n";
    for (const RegisterRow& r : rows) {
        if (r.access == Access::reserved) {
            continue; // the part has no register there: a debugger is not to read it
        }
        out += "        <register>\n";
        out += "          <name>" + std::string(r.name) + "</name>\n";
        out += "          <description>" + std::string(block) + " " + r.name + ". " +
               register_description(r) + (r.note != nullptr ? ". " + std::string(r.note) : "") +
               "</description>\n";
        out += "          <addressOffset>" + hex(r.offset) + "</addressOffset>\n";
        out += "          <size>32</size>\n";
        out += "          <access>" + std::string(access_name(r.access)) + "</access>\n";
        out += "          <resetValue>" + hex(r.reset) + "</resetValue>\n";
        out += "          <resetMask>0xFFFFFFFF</resetMask>\n";
        if (r.read_action == ReadAction::modify) {
            // An image's read changes the register on the part (a debugger's reads here do not).
            out += "          <readAction>modify</readAction>\n";
        }
        if (!r.fields.empty()) {
            out += "          <fields>\n";
            for (const NamedField& f : r.fields) {
                out += "            <field>\n";
                out += "              <name>" + std::string(f.name) + "</name>\n";
                out +=
                    "              <bitOffset>" + std::to_string(f.field.shift) + "</bitOffset>\n";
                out += "              <bitWidth>" + std::to_string(f.field.width) + "</bitWidth>\n";
                out += "            </field>\n";
            }
            out += "          </fields>\n";
        }
        out += "        </register>\n";
    }
    out += "      </registers>\n";
}

// The SVD, or "" and the reason in `error`.
std::string svd(std::string& error) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<!-- Written by halcyra-svd from halcyra-emu's register tables: do not "
                      "edit. -->\n"
                      "<device schemaVersion=\"1.3\" "
                      "xmlns:xs=\"http://www.w3.org/2001/XMLSchema-instance\" "
                      "xs:noNamespaceSchemaLocation=\"CMSIS-SVD.xsd\">\n"
                      "  <vendor>NXP</vendor>\n"
                      "  <name>LPC1768</name>\n"
                      "  <version>" HALCYRA_VERSION "</version>\n"
                      "  <description>The LPC1768 as halcyra-emu models it: the peripherals and "
                      "registers of its models (emu/models), which cover what the halcyra image "
                      "uses, not the part's whole register set. Generated from the emulator's "
                      "register tables by halcyra-svd.</description>\n"
                      "  <cpu>\n"
                      "    <name>CM3</name>\n"
                      "    <revision>r2p0</revision>\n"
                      "    <endian>little</endian>\n"
                      "    <mpuPresent>true</mpuPresent>\n"
                      "    <fpuPresent>false</fpuPresent>\n"
                      "    <nvicPrioBits>5</nvicPrioBits>\n"
                      "    <vendorSystickConfig>false</vendorSystickConfig>\n"
                      "  </cpu>\n"
                      "  <addressUnitBits>8</addressUnitBits>\n"
                      "  <width>32</width>\n"
                      "  <size>32</size>\n"
                      "  <access>read-write</access>\n"
                      "  <resetValue>0x00000000</resetValue>\n"
                      "  <resetMask>0xFFFFFFFF</resetMask>\n"
                      "  <peripherals>\n";
    std::string first_timer; // the name of the first timer's block, once it is written
    for (const Region& r : memory_map()) {
        if (r.memory != Memory::peripheral) {
            continue;
        }
        const Table* t = table_of(r.name);
        if (t == nullptr) {
            error = "no register table for " + std::string(r.name) + " of the memory map";
            return {};
        }
        // The timers after the first are the first's registers at their own base.
        const bool derived = r.timer && !first_timer.empty();
        out += derived ? "    <peripheral derivedFrom=\"" + first_timer + "\">\n"
                       : std::string("    <peripheral>\n");
        out += "      <name>" + std::string(r.name) + "</name>\n";
        out += "      <description>" + std::string(t->what) + "</description>\n";
        if (r.timer) {
            out += "      <groupName>TIMER</groupName>\n";
        }
        out += "      <baseAddress>" + hex(r.base) + "</baseAddress>\n";
        if (!derived) {
            out += "      <addressBlock>\n"
                   "        <offset>0x0</offset>\n"
                   "        <size>" +
                   hex(r.size) +
                   "</size>\n"
                   "        <usage>registers</usage>\n"
                   "      </addressBlock>\n";
            registers(out, t->rows, std::string(r.name).c_str());
        }
        out += "    </peripheral>\n";
        if (r.timer && first_timer.empty()) {
            first_timer = r.name;
        }
    }
    return out + "  </peripherals>\n</device>\n";
}

} // namespace

int main(int argc, char** argv) {
    const std::string first = argc >= 2 ? argv[1] : "";
    if (first == "-h" || first == "--help") {
        std::printf("usage: halcyra-svd [FILE]\n"
                    "Prints the register description (CMSIS-SVD) of the peripherals halcyra-emu "
                    "models, from the models' own register tables, to FILE or standard output.\n");
        return 0;
    }
    if (first.size() > 1 && first[0] == '-') {
        std::fprintf(stderr,
                     "halcyra-svd: unknown option %s; halcyra-svd --help says what it takes\n",
                     first.c_str());
        return 2;
    }
    if (argc > 2) {
        std::fprintf(stderr, "halcyra-svd: one FILE at most; halcyra-svd --help says what it "
                             "takes\n");
        return 2;
    }
    std::string error;
    const std::string text = svd(error);
    if (text.empty()) {
        std::fprintf(stderr, "halcyra-svd: %s\n", error.c_str());
        return 1;
    }
    if (argc == 1) {
        const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
        if (std::fflush(stdout) != 0 || !written) {
            std::fprintf(stderr, "halcyra-svd: cannot write standard output\n");
            return 1;
        }
        return 0;
    }
    std::FILE* file = std::fopen(argv[1], "w");
    if (file == nullptr) {
        std::fprintf(stderr, "halcyra-svd: cannot write %s\n", argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        std::fprintf(stderr, "halcyra-svd: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
