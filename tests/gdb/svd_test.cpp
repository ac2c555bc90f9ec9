// The register description for debuggers (tools/svd, make svd): it parses as XML, it is the
// machine's memory map and the models' register tables, every register the image touches is
// in it at its address, with an access that allows what the image does there, every reset
// value is what the model reads at reset, and a debugger reads all of it through the GDB
// server as cortex-debug does, without an error.
#include <gtest/gtest.h>

#include <chrono>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "chip/machine.h"
#include "emulator.h"
#include "halcyra/text.h"
#include "output.h"
#include "run.h"
#include "support/support.h"

using namespace halcyra::emu;
using halcyra::text::hex;

namespace {

struct SvdRegister {
    std::string peripheral, name, access;
    std::uint32_t reset = 0;
    std::vector<std::pair<unsigned, unsigned>> fields; // bit offset, width
    std::string read_action, description;
};

struct Svd {
    std::string device, description;
    std::map<std::string, std::uint32_t> bases; // by peripheral
    std::map<std::uint32_t, SvdRegister> at;    // by address, derivedFrom resolved
    // Each peripheral's address blocks (start, size), derivedFrom resolved.
    std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> blocks;
    std::string error;
};

std::string text_of(xmlNode* parent, const char* name) {
    for (xmlNode* n = parent->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) {
            xmlChar* content = xmlNodeGetContent(n);
            std::string text = reinterpret_cast<const char*>(content);
            xmlFree(content);
            return text;
        }
    }
    return {};
}

std::vector<xmlNode*> children(xmlNode* parent, const char* name) {
    std::vector<xmlNode*> found;
    for (xmlNode* n = parent == nullptr ? nullptr : parent->children; n != nullptr; n = n->next) {
        if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST name) == 0) {
            found.push_back(n);
        }
    }
    return found;
}

xmlNode* child(xmlNode* parent, const char* name) {
    const auto found = children(parent, name);
    return found.empty() ? nullptr : found[0];
}

std::uint32_t number(const std::string& text) {
    return static_cast<std::uint32_t>(std::stoul(text, nullptr, 0));
}

// The SVD file as a debugger reads it.
Svd read_svd(const std::string& path) {
    Svd svd;
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
    if (doc == nullptr) {
        svd.error = "not XML";
        return svd;
    }
    xmlNode* device = xmlDocGetRootElement(doc);
    svd.device = text_of(device, "name");
    svd.description = text_of(device, "description");
    std::map<std::string, xmlNode*> by_name;
    for (xmlNode* p : children(child(device, "peripherals"), "peripheral")) {
        by_name[text_of(p, "name")] = p;
    }
    for (const auto& [name, p] : by_name) {
        const std::uint32_t base = number(text_of(p, "baseAddress"));
        svd.bases[name] = base;
        xmlNode* with_registers = p;
        if (xmlChar* from = xmlGetProp(p, BAD_CAST "derivedFrom")) {
            with_registers = by_name[reinterpret_cast<const char*>(from)];
            xmlFree(from);
        }
        for (xmlNode* b : children(with_registers, "addressBlock")) {
            svd.blocks[name].emplace_back(base + number(text_of(b, "offset")),
                                          number(text_of(b, "size")));
        }
        for (xmlNode* r : children(child(with_registers, "registers"), "register")) {
            SvdRegister reg{name,
                            text_of(r, "name"),
                            text_of(r, "access"),
                            number(text_of(r, "resetValue")),
                            {},
                            text_of(r, "readAction"),
                            text_of(r, "description")};
            for (xmlNode* f : children(child(r, "fields"), "field")) {
                reg.fields.emplace_back(number(text_of(f, "bitOffset")),
                                        number(text_of(f, "bitWidth")));
            }
            const std::uint32_t address = base + number(text_of(r, "addressOffset"));
            if (!svd.at.emplace(address, reg).second) {
                svd.error += "two registers at " + hex(address) + "; ";
            }
        }
    }
    xmlFreeDoc(doc);
    return svd;
}

const Svd& the_svd() {
    static const Svd svd = [] {
        const std::string path = emu_test::temp_dir() + "/halcyra.svd";
        const halcyra::test::Run made = halcyra::test::run({HALCYRA_SVD_PROGRAM, path});
        if (made.exit_code != 0) {
            Svd failed;
            failed.error = "halcyra-svd: " + made.err;
            return failed;
        }
        return read_svd(path);
    }();
    return svd;
}

// Every peripheral address the image reads and writes from the reset vector until `bound`
// seconds of virtual time (or its halt), as access watchpoints over every block see them.
struct Accesses {
    std::set<std::uint32_t> reads, writes;
};
Accesses accesses_of(const std::string& image_path, double bound) {
    MachineOptions options;
    options.debug = true;
    Machine m(load_image(image_path), options);
    for (const Region& r : memory_map()) {
        if (r.memory == Memory::peripheral) {
            EXPECT_EQ(m.add_watchpoint(r.base, r.size, Watch::write), "");
            EXPECT_EQ(m.add_watchpoint(r.base, r.size, Watch::read), "");
        }
    }
    Accesses seen;
    for (int stops = 0; stops < 100'000 && m.run(emu_test::femtos(bound)) == Stop::watchpoint;
         ++stops) {
        const auto hit = m.watch_hit();
        EXPECT_TRUE(hit.has_value());
        (hit->kind == Watch::write ? seen.writes : seen.reads).insert(hit->address & ~3u);
    }
    return seen;
}

} // namespace

TEST(Svd, ParsesAndDescribesTheModelsBlocksAtTheirBases) {
    const Svd& svd = the_svd();
    ASSERT_EQ(svd.error, "");
    EXPECT_EQ(svd.device, "LPC1768");
    EXPECT_TRUE(halcyra::test::says(svd.description, "as halcyra-emu models it"))
        << svd.description;
    // Every block of the machine's memory map, at its base; nothing else.
    std::map<std::string, std::uint32_t> expected;
    for (const Region& r : memory_map()) {
        if (r.memory == Memory::peripheral) {
            expected[std::string(r.name)] = r.base;
        }
    }
    EXPECT_EQ(svd.bases, expected);
    for (const char* shown : {"PWM1", "TIMER3", "SC", "PINCON", "UART0"}) {
        EXPECT_EQ(svd.bases.count(shown), 1u) << shown;
    }
    // Fields inside their register, none overlapping another.
    for (const auto& [address, reg] : svd.at) {
        std::uint64_t used = 0;
        for (const auto& [offset, width] : reg.fields) {
            ASSERT_GE(width, 1u) << reg.name;
            ASSERT_LE(offset + width, 32u) << reg.name;
            const std::uint64_t mask = ((std::uint64_t{1} << width) - 1) << offset;
            EXPECT_EQ(used & mask, 0u) << reg.peripheral << " " << reg.name;
            used |= mask;
        }
        EXPECT_TRUE(reg.access == "read-write" || reg.access == "read-only" ||
                    reg.access == "write-only")
            << reg.name << ": " << reg.access;
    }
}

// A debugger reads every register, each as the model shows it (Peripheral::view): at reset,
// its reset value; but where a read shows another register than a write keeps, or none.
TEST(Svd, ResetValuesAreWhatTheModelsReadAtReset) {
    const Svd& svd = the_svd();
    ASSERT_EQ(svd.error, "");
    const Machine m(emu_test::load_with_checksum(emu_test::image_path("wait")));
    int checked = 0;
    std::vector<std::string> unread;
    for (const auto& [address, reg] : svd.at) {
        std::vector<std::uint8_t> bytes;
        if (!m.read_memory(address, 4, bytes)) {
            unread.push_back(reg.peripheral + " " + reg.name);
            continue;
        }
        const std::uint32_t word =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
        // UART0's IIR_FCR is two registers: a read gives IIR (0x01 at reset: no interrupt
        // pending), the row's reset value is FCR's, the word a write keeps. Its RBR_THR_DLL
        // reads as RBR while DLAB is clear, as at reset: 0, no receiver being modelled (the
        // row's reset value is DLL's). A write-only register reads 0.
        std::uint32_t read_side = reg.reset;
        if (reg.peripheral == "UART0" && reg.name == "IIR_FCR") {
            read_side = 0x01;
        } else if ((reg.peripheral == "UART0" && reg.name == "RBR_THR_DLL") ||
                   reg.access == "write-only") {
            read_side = 0;
        }
        EXPECT_EQ(word, read_side) << reg.peripheral << " " << reg.name;
        ++checked;
    }
    EXPECT_GT(checked, 50);
    // The register view never fails, even where the image's own read would fault.
    EXPECT_EQ(unread, std::vector<std::string>{});
}

// The registers whose reads by the image change them on the part say so (readAction), and so
// do those whose meaning LCR's DLAB selects; no other.
TEST(Svd, ReadsThatChangeARegisterAndRegistersThatDlabSelectsAreSaid) {
    const Svd& svd = the_svd();
    ASSERT_EQ(svd.error, "");
    std::vector<std::string> modified, by_dlab;
    for (const auto& [address, reg] : svd.at) {
        if (!reg.read_action.empty()) {
            EXPECT_EQ(reg.read_action, "modify") << reg.name;
            modified.push_back(reg.peripheral + " " + reg.name);
        }
        if (reg.description.find("DLAB clear") != std::string::npos) {
            by_dlab.push_back(reg.peripheral + " " + reg.name);
            EXPECT_NE(reg.description.find("With DLAB set: DL"), std::string::npos)
                << reg.description;
        }
    }
    EXPECT_EQ(modified,
              (std::vector<std::string>{"UART0 RBR_THR_DLL", "UART0 IIR_FCR", "UART0 LSR"}));
    EXPECT_EQ(by_dlab, (std::vector<std::string>{"UART0 RBR_THR_DLL", "UART0 DLM_IER"}));
}

TEST(Svd, EveryRegisterTheImageTouchesIsInItAtItsAddress) {
    const Svd& svd = the_svd();
    ASSERT_EQ(svd.error, "");
    const std::string firmware = HALCYRA_FIRMWARE_DIR;
    // The start-up and the first wait; and the fatal-error path, which alone writes UART0.
    struct Case {
        std::string image;
        double bound;
        const char* peripheral; // one it must have touched
    };
    const Case cases[] = {
        {firmware + "/halcyra.elf", 0.0008, "PWM1"},
        {firmware + "/fixtures/bad-pin.elf", 1, "UART0"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.image);
        const Accesses seen = accesses_of(k.image, k.bound);
        std::set<std::string> blocks;
        for (const bool write : {false, true}) {
            for (const std::uint32_t address : write ? seen.writes : seen.reads) {
                const auto reg = svd.at.find(address);
                ASSERT_NE(reg, svd.at.end())
                    << (write ? "written: " : "read: ") << hex(address) << " is in no register";
                blocks.insert(reg->second.peripheral);
                EXPECT_NE(reg->second.access, write ? "read-only" : "write-only")
                    << reg->second.peripheral << " " << reg->second.name;
            }
        }
        EXPECT_EQ(blocks.count(k.peripheral), 1u);
        EXPECT_GT(seen.writes.size(), 10u);
    }
}

TEST(Svd, MakeSvdWritesTheFileTheEditorsDebugConfigurationReads) {
    // make svd writes build/halcyra.svd, the svdFile of .vscode/launch.json's configuration.
    const halcyra::test::Run dry =
        halcyra::test::run({"/usr/bin/env", "make", "-C", HALCYRA_SOURCE_DIR,
                            "--no-print-directory", "-n", "-o", "host", "svd"},
                           {"MAKEFLAGS=", "MFLAGS=", "MAKELEVEL="});
    ASSERT_EQ(dry.exit_code, 0) << dry.out << dry.err;
    EXPECT_TRUE(halcyra::test::says(dry.out, "/tools/svd/halcyra-svd build/halcyra.svd"))
        << dry.out;
    const std::string launch =
        halcyra::test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/.vscode/launch.json");
    EXPECT_TRUE(
        halcyra::test::says(launch, "\"svdFile\": \"${workspaceFolder}/build/halcyra.svd\""))
        << launch;
}

// Each register of the description through gdb-multiarch, at its address; each peripheral as
// cortex-debug reads it for its register view, in blocks of registers no more than its
// svdAddrGapThreshold (16 bytes by default) apart, holes, write-only and reserved registers
// inside them; and each address block whole. At the reset vector and again in main, with no
// error and no effect on the run (its virtual time as before).
TEST(Svd, ADebuggerReadsEveryRegisterAndEveryBlockWithoutAnError) {
    ASSERT_EQ(::access(GDB_MULTIARCH, X_OK), 0) << GDB_MULTIARCH << " not found";
    const Svd& svd = the_svd();
    ASSERT_EQ(svd.error, "");
    std::vector<std::string> reads;
    for (const auto& [address, reg] : svd.at) {
        reads.push_back("x/1wx " + gdb_test::hex(address));
    }
    // Merged as cortex-debug merges them: by address, a register joining the block before it
    // when the gap between them is at most the threshold.
    constexpr std::uint32_t gap_threshold = 16;
    std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint32_t>>> merged;
    for (const auto& [address, reg] : svd.at) {
        auto& runs = merged[reg.peripheral];
        if (!runs.empty() && address - (runs.back().first + runs.back().second) <= gap_threshold) {
            runs.back().second = address + 4 - runs.back().first;
        } else {
            runs.emplace_back(address, 4);
        }
    }
    std::size_t merged_reads = 0;
    for (const auto& [peripheral, runs] : merged) {
        for (const auto& [start, length] : runs) {
            reads.push_back("x/" + std::to_string(length / 4) + "wx " + gdb_test::hex(start));
            ++merged_reads;
        }
    }
    EXPECT_GT(merged_reads, svd.blocks.size()) << "some peripherals read in more than one block";
    std::size_t blocks = 0;
    for (const auto& [peripheral, list] : svd.blocks) {
        for (const auto& [start, size] : list) {
            reads.push_back("dump binary memory /dev/null " + gdb_test::hex(start) + " " +
                            gdb_test::hex(start + size));
            ++blocks;
        }
    }
    EXPECT_EQ(blocks, svd.bases.size()) << "an address block for each peripheral";

    const std::string image = std::string(HALCYRA_FIRMWARE_DIR) + "/halcyra.elf";
    halcyra::test::Child emu({HALCYRA_EMU_PROGRAM, image, "--gdb", "0", "--quiet"});
    const std::string port = gdb_test::wait_for_port(emu);
    ASSERT_FALSE(port.empty());
    std::vector<std::string> argv = {
        GDB_MULTIARCH, "-batch", "-nx", image, "-ex", "target extended-remote 127.0.0.1:" + port};
    const auto all_reads = [&] {
        argv.insert(argv.end(), {"-ex", "monitor time"});
        for (const std::string& r : reads) {
            argv.insert(argv.end(), {"-ex", r});
        }
        argv.insert(argv.end(), {"-ex", "monitor time"});
    };
    all_reads();
    argv.insert(argv.end(), {"-ex", "break main", "-ex", "continue"});
    all_reads();
    halcyra::test::Child gdb(argv);
    EXPECT_EQ(gdb.wait(std::chrono::seconds(60)), 0) << gdb.err();
    EXPECT_EQ(emu.wait(std::chrono::seconds(10)), 0) << emu.err();
    const std::string out = gdb.out(), err = gdb.err();
    EXPECT_EQ(err.find("Cannot access memory"), std::string::npos) << err;
    EXPECT_EQ(gdb_test::count(err, "error"), 0u) << err;
    // One line of x/1wx a register, twice over: each answered.
    std::size_t answered = 0;
    for (const auto& [address, reg] : svd.at) {
        char line[32];
        std::snprintf(line, sizeof line, "0x%x:\t0x", address);
        answered += gdb_test::count(out, line) >= 2 ? 1 : 0;
    }
    EXPECT_EQ(answered, svd.at.size()) << out;
    const std::vector<double> t = gdb_test::virtual_times(err);
    ASSERT_EQ(t.size(), 4u) << err;
    EXPECT_EQ(t[0], t[1]) << "no time passed in the reads at the reset vector";
    EXPECT_EQ(t[2], t[3]) << "nor in main";
    EXPECT_GT(t[2], t[1]);
}
