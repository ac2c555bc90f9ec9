// The built image, as the board would receive it: the boot ROM's checksum, the vector table,
// the three files agreeing with each other, the fit in the chip, and the application's
// object module standing apart from the platform.
#include "run.h"
#include <gtest/gtest.h>

#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string dir = HALCYRA_FIRMWARE_DIR;
constexpr std::uint32_t flash_size = 512 * 1024;
constexpr std::uint32_t sram_start = 0x10000000, sram_size = 32 * 1024;

std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t word(const std::vector<std::uint8_t>& bytes, std::size_t index) {
    std::uint32_t w = 0;
    std::memcpy(&w, bytes.data() + 4 * index, 4);
    return w;
}

// The ELF file through libelf: loadable segments at their load addresses, sections by name,
// symbols by name.
class ElfFile {
public:
    explicit ElfFile(const std::string& path) {
        elf_version(EV_CURRENT);
        fd_ = ::open(path.c_str(), O_RDONLY);
        if (fd_ >= 0) {
            elf_ = elf_begin(fd_, ELF_C_READ, nullptr);
        }
    }
    ~ElfFile() {
        if (elf_ != nullptr) {
            elf_end(elf_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    bool ok() const { return elf_ != nullptr && elf_kind(elf_) == ELF_K_ELF; }

    // The flash contents: every PT_LOAD segment with file data, at its physical address.
    std::vector<std::uint8_t> flash_image() const {
        std::vector<std::uint8_t> image;
        std::size_t count = 0;
        elf_getphdrnum(elf_, &count);
        std::size_t size = 0;
        const char* raw = elf_rawfile(elf_, &size);
        for (std::size_t i = 0; i < count; ++i) {
            GElf_Phdr ph;
            gelf_getphdr(elf_, static_cast<int>(i), &ph);
            if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
                continue;
            }
            if (image.size() < ph.p_paddr + ph.p_filesz) {
                image.resize(ph.p_paddr + ph.p_filesz, 0);
            }
            std::memcpy(image.data() + ph.p_paddr, raw + ph.p_offset, ph.p_filesz);
        }
        return image;
    }

    struct Section {
        std::uint64_t address, size;
    };
    std::map<std::string, Section> sections() const {
        std::map<std::string, Section> result;
        for_each_section([&](const std::string& name, const GElf_Shdr& sh, Elf_Scn*) {
            result[name] = {sh.sh_addr, sh.sh_size};
        });
        return result;
    }

    struct Symbol {
        std::uint64_t value;
        bool defined;
    };
    std::map<std::string, Symbol> symbols() const {
        std::map<std::string, Symbol> result;
        for_each_section([&](const std::string&, const GElf_Shdr& sh, Elf_Scn* scn) {
            if (sh.sh_type != SHT_SYMTAB) {
                return;
            }
            Elf_Data* data = elf_getdata(scn, nullptr);
            for (std::size_t i = 0; i < sh.sh_size / sh.sh_entsize; ++i) {
                GElf_Sym sym;
                gelf_getsym(data, static_cast<int>(i), &sym);
                const char* name = elf_strptr(elf_, sh.sh_link, sym.st_name);
                if (name != nullptr && *name != '\0') {
                    result[name] = {sym.st_value, sym.st_shndx != SHN_UNDEF};
                }
            }
        });
        return result;
    }

    // Every 32-bit word, at every halfword, of the sections that hold code or read-only data.
    std::vector<std::uint32_t> code_words() const {
        std::vector<std::uint32_t> words;
        for_each_section([&](const std::string& name, const GElf_Shdr& sh, Elf_Scn* scn) {
            if (sh.sh_type != SHT_PROGBITS ||
                (name.rfind(".text", 0) != 0 && name.rfind(".rodata", 0) != 0)) {
                return;
            }
            Elf_Data* data = elf_getdata(scn, nullptr);
            const auto* bytes = static_cast<const std::uint8_t*>(data->d_buf);
            for (std::size_t off = 0; off + 4 <= data->d_size; off += 2) {
                std::uint32_t w;
                std::memcpy(&w, bytes + off, 4);
                words.push_back(w);
            }
        });
        return words;
    }

    std::uint16_t machine() const {
        GElf_Ehdr eh;
        gelf_getehdr(elf_, &eh);
        return eh.e_machine;
    }

private:
    template <typename Visit> void for_each_section(Visit visit) const {
        std::size_t names = 0;
        elf_getshdrstrndx(elf_, &names);
        for (Elf_Scn* scn = elf_nextscn(elf_, nullptr); scn != nullptr;
             scn = elf_nextscn(elf_, scn)) {
            GElf_Shdr sh;
            gelf_getshdr(scn, &sh);
            visit(std::string(elf_strptr(elf_, names, sh.sh_name)), sh, scn);
        }
    }

    int fd_ = -1;
    Elf* elf_ = nullptr;
};

// Parses Intel HEX (data, extended linear address, end of file), checking each record's sum.
std::optional<std::vector<std::uint8_t>> parse_hex(const std::string& path, std::string& error) {
    std::ifstream in(path);
    std::vector<std::uint8_t> image;
    std::uint32_t upper = 0;
    std::string line;
    bool end = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty()) {
            continue;
        }
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) {
            error = "malformed record: " + line;
            return std::nullopt;
        }
        std::vector<std::uint8_t> b;
        for (std::size_t i = 1; i + 1 < line.size(); i += 2) {
            b.push_back(static_cast<std::uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
        }
        std::uint8_t sum = 0;
        for (std::uint8_t x : b) {
            sum = static_cast<std::uint8_t>(sum + x);
        }
        if (sum != 0 || b.size() != b[0] + 5u) {
            error = "bad record: " + line;
            return std::nullopt;
        }
        const std::uint32_t address = upper + (std::uint32_t{b[1]} << 8 | b[2]);
        switch (b[3]) {
        case 0x00:
            if (image.size() < address + b[0]) {
                image.resize(address + b[0], 0);
            }
            std::memcpy(image.data() + address, b.data() + 4, b[0]);
            break;
        case 0x01:
            end = true;
            break;
        case 0x04:
            upper = (std::uint32_t{b[4]} << 8 | b[5]) << 16;
            break;
        default:
            break; // start address records carry no data
        }
    }
    if (!end) {
        error = "no end-of-file record";
        return std::nullopt;
    }
    return image;
}

class Image : public ::testing::Test {
protected:
    void SetUp() override {
        bin_ = read_bytes(dir + "/halcyra.bin");
        ASSERT_GE(bin_.size(), 0x40u + 35 * 4) << dir << "/halcyra.bin: build the firmware first";
    }
    std::vector<std::uint8_t> bin_;
};

TEST_F(Image, CarriesTheBootRomsValidUserCodeChecksum) {
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 8; ++i) {
        sum += word(bin_, i);
    }
    EXPECT_EQ(sum, 0u) << "words 0 to 7 must add up to zero";
}

TEST_F(Image, ElfBinAndHexHoldTheSameBytes) {
    ElfFile elf(dir + "/halcyra.elf");
    ASSERT_TRUE(elf.ok());
    EXPECT_EQ(elf.machine(), EM_ARM);
    EXPECT_EQ(elf.flash_image(), bin_) << "the .bin is the ELF's load image";
    std::string error;
    const auto hex = parse_hex(dir + "/halcyra.hex", error);
    ASSERT_TRUE(hex) << error;
    EXPECT_EQ(*hex, bin_);
}

TEST_F(Image, VectorTableStartsTheCoreCorrectly) {
    ElfFile elf(dir + "/halcyra.elf");
    ASSERT_TRUE(elf.ok());
    const auto symbols = elf.symbols();
    const std::uint32_t sp = word(bin_, 0), reset = word(bin_, 1);
    EXPECT_GT(sp, sram_start);
    EXPECT_LE(sp, sram_start + sram_size) << "initial SP in local SRAM";
    EXPECT_EQ(sp % 8, 0u) << "the AAPCS wants an 8-byte aligned stack";
    EXPECT_EQ(reset & 1u, 1u) << "a Thumb address";
    EXPECT_EQ(reset & ~1u, symbols.at("Reset_Handler").value & ~1u);

    const std::uint64_t fault = symbols.at("Default_Handler").value | 1u;
    // Every other exception and interrupt slot leads to the handler that reports it; the
    // checksum word and the reserved slots are not vectors.
    for (std::size_t slot = 2; slot < 16 + 35; ++slot) {
        if (slot == 7 || slot == 8 || slot == 9 || slot == 10 || slot == 13) {
            continue;
        }
        EXPECT_EQ(word(bin_, slot), fault) << "vector " << slot;
    }
}

TEST_F(Image, FitsTheChipWithTheStackBelowTheData) {
    ElfFile elf(dir + "/halcyra.elf");
    ASSERT_TRUE(elf.ok());
    const auto sections = elf.sections();
    EXPECT_LE(bin_.size(), flash_size);
    const auto& stack = sections.at(".stack");
    const auto& data = sections.at(".data");
    const auto& bss = sections.at(".bss");
    // An overflowing stack runs into the unmapped space below SRAM, not into the data.
    EXPECT_EQ(stack.address, sram_start);
    EXPECT_LE(stack.address + stack.size, data.address);
    EXPECT_LE(data.address + data.size, bss.address);
    EXPECT_LE(bss.address + bss.size, sram_start + sram_size);
    EXPECT_EQ(word(bin_, 0), stack.address + stack.size);
}

TEST(MainObject, IsTheApplicationAloneAndNamesNoRegister) {
    ElfFile obj(dir + "/main.o");
    ASSERT_TRUE(obj.ok()) << dir << "/main.o";
    const auto symbols = obj.symbols();
    for (const char* name : {"main", "red", "blue", "green"}) {
        ASSERT_TRUE(symbols.count(name)) << name;
        EXPECT_TRUE(symbols.at(name).defined) << name;
    }
    // Whatever it needs from outside is the platform API, the maths library and the
    // compiler's run-time helpers: nothing of the board's drivers.
    for (const auto& [name, symbol] : symbols) {
        if (symbol.defined || name.find('.') != std::string::npos) {
            continue;
        }
        const bool allowed = name.rfind("_ZN4mbed6PwmOut", 0) == 0 || name == "_Z4waitf" ||
                             name == "cosf" || name.rfind("__aeabi_", 0) == 0 ||
                             name == "__dso_handle";
        EXPECT_TRUE(allowed) << "main.o needs " << name;
    }
    // No address of a peripheral block the platform drives (or of the GPIO block) appears
    // among its code or constants. (Only these blocks: the float 2.0943952f, 0x40060A92,
    // lies in the APB range too.)
    const std::uint32_t blocks[] = {0x40004000, 0x40008000, 0x4000C000, 0x40018000, 0x4002C000,
                                    0x40090000, 0x40094000, 0x400FC000, 0x2009C000};
    for (std::uint32_t w : obj.code_words()) {
        for (std::uint32_t block : blocks) {
            EXPECT_FALSE(w >= block && w < block + 0x4000) << std::hex << w;
        }
    }
}

} // namespace
