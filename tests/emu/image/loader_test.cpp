// The loader on image files built here byte by byte: what ELF and Intel HEX files load to,
// every refusal with its reason and exit status, the boot checksum, the code read protection
// rules (with a debugger attached too), and the shipped image's three files loading to the
// same flash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "halcyra/text.h"
#include "image/loader.h"
#include "output.h"
#include "run.h"
#include "support/fixtures.h"

using namespace halcyra::emu;
using emu_test::ElfFile;
using emu_test::hex_record;
using emu_test::pattern_byte;
using emu_test::to_bytes;
using halcyra::text::hex;

namespace {

// The ELF segment type of a note. The 1 that opens the other segments here is PT_LOAD, the type
// whose file bytes go to flash.
constexpr std::uint32_t pt_note = 4;

// The flash a segment's file bytes give, at its load address.
void expect_segment(const Image& image, const ElfFile::Segment& s) {
    // The sum is taken in size_t so that a high load address cannot wrap to a small one and pass.
    // A failed ASSERT leaves only this helper, before the loop would index past the flash; the
    // calling test goes on.
    ASSERT_GE(image.flash.size(), std::size_t{s.paddr} + s.filesz);
    for (std::uint32_t i = 0; i < s.filesz; ++i) {
        // The expected byte depends on the offset in the file, not on the address. A loader that
        // put a segment at the right address but copied it from another place in the file would
        // therefore show up here.
        ASSERT_EQ(image.flash[s.paddr + i], pattern_byte(s.offset + i)) << "at " << s.paddr + i;
    }
}

// Puts one record on each line and ends the last line as well, so a record's place in the list,
// counted from 1, is the line number the loader's messages give. A case that needs a last line
// without an end appends its record itself.
std::string lines(const std::vector<std::string>& records, const std::string& end = "\n") {
    std::string text;
    for (const std::string& r : records) {
        text += r + end;
    }
    return text;
}

// An end-of-file record: type 1, address 0, no data, so its checksum is 0xFF and its text is the
// :00000001FF form that one case below spells by hand in lower case.
const std::string eof = hex_record(0x01, 0, {});

// Bytes that go up by one from `from` and wrap after 0xFF. Each byte tells its place within 256,
// so shifted or swapped data does not compare equal: counting(16, 0xA0) runs from 0xA0 to 0xAF.
std::vector<std::uint8_t> counting(std::size_t n, std::uint8_t from = 0) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::uint8_t>(from + i);
    }
    return v;
}

// Reads a file without going through the loader, to give the loader's result something independent
// to be compared with. A file that cannot be opened gives an empty vector, not an error, so the
// caller has to check the size.
std::vector<std::uint8_t> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The word at byte 4 * index, read in the host's byte order, which matches the image's on a
// little-endian host. Nothing checks the range: the flash must hold at least 4 * (index + 1)
// bytes.
std::uint32_t word(const Image& image, std::size_t index) {
    std::uint32_t w = 0;
    std::memcpy(&w, image.flash.data() + 4 * index, 4);
    return w;
}

} // namespace

TEST(LoadElf, SegmentsLoadAtTheirLoadAddressesAndRamOnlyOnesAreLeftOut) {
    // The shipped image's layout: code at 0; .data stored behind it in flash and run in SRAM,
    // with .bss after it (p_memsz above p_filesz); the stack in SRAM with no file bytes; and
    // a note, which is not loaded. Between code and data a gap of erased flash.
    ElfFile elf;
    // The fields are type, file offset, run-time address, load address, size in the file and size
    // in memory. This segment runs where it is stored, so both of its addresses are 0.
    const ElfFile::Segment text{1, 0x100, 0, 0, 0x40, 0x40};
    // Four bytes stored at 0x50 and run at 0x10000800. The other 0x60 of its 0x64 bytes in memory
    // have no file bytes and so take no flash.
    const ElfFile::Segment data{1, 0x200, 0x1000'0800, 0x50, 4, 0x64};
    // Its load address is in SRAM, which is no error because it has no file bytes; the refusal
    // table below has the same address with 4 file bytes, and that is refused.
    const ElfFile::Segment stack{1, 0, 0x1000'0000, 0x1000'0000, 0, 0x800};
    // Its 16 file bytes have a load address far outside the flash. If the loader did not skip the
    // type, the load would be refused, so loading at all is part of the check.
    const ElfFile::Segment note{pt_note, 0x300, 0x4000'0000, 0x4000'0000, 16, 16};
    elf.segments = {text, data, stack, note};
    const Image image = load_image_bytes(elf.bytes(), "layout.elf");
    EXPECT_EQ(image.format, "ELF");
    // The flash ends after the last stored byte, 0x50 + 4. Counting .data's size in memory instead
    // would give 0xB4.
    ASSERT_EQ(image.flash.size(), 0x54u);
    expect_segment(image, text);
    expect_segment(image, data);
    for (std::size_t a = 0x40; a < 0x50; ++a) {
        EXPECT_EQ(image.flash[a], 0xFF) << a;
    }
    // Where each loadable segment lives at run time, the note left out.
    ASSERT_EQ(image.segments.size(), 3u);
    // Run-time address and size in memory, in the order of the file's segments. For .data that is
    // 0x10000800 and 0x64, not the load address 0x50 and the 4 stored bytes.
    const std::pair<std::uint32_t, std::uint32_t> runs[] = {
        {0, 0x40}, {0x1000'0800, 0x64}, {0x1000'0000, 0x800}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(image.segments[i].address, runs[i].first) << i;
        EXPECT_EQ(image.segments[i].size, runs[i].second) << i;
    }
}

// The end of the flash, to the byte, in each format: an image whose last byte is the flash's
// last loads, with that byte where it belongs; one byte more is refused.
TEST(Loader, AnImageMayEndExactlyAtTheEndOfTheFlash) {
    // Adds to the default segment, which supplies the vector table, one that starts at 0x7FF00 and
    // stops at `end`: 0x100 bytes for the whole flash, 0x101 for one byte more. The file size is
    // set to reach the last of them, since a file that stops short is refused as truncated, not as
    // oversized.
    const auto elf_ending_at = [](std::uint32_t end) {
        ElfFile f;
        f.segments.push_back({1, 0x200, 0x7'FF00, 0x7'FF00, end - 0x7'FF00, end - 0x7'FF00});
        f.size = 0x200 + (end - 0x7'FF00);
        return f.bytes();
    };
    // The last 16 bytes start at 0x7FFF0, or at 0x7FFF1 for the image that is a byte too long. The
    // type 4 record gives the upper half, fixed at 7, and the data record the lower 16 bits, so
    // `end` must keep the start within 0x70000 to 0x7FFFF. The 32 bytes at 0 are the vector table,
    // without which the image would be refused as too short.
    const auto hex_ending_at = [](std::uint32_t end) {
        const std::uint32_t from = end - 16;
        return to_bytes(lines(
            {hex_record(0, 0, counting(32)), hex_record(0x04, 0, {0x00, 0x07}),
             hex_record(0, static_cast<std::uint16_t>(from & 0xFFFF), counting(16, 0xA0)), eof}));
    };
    const auto bin_ending_at = [](std::uint32_t end) {
        std::vector<std::uint8_t> bytes = counting(end);
        return bytes;
    };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        std::string path;
        bool loads;
        std::string message;   // when refused
        std::uint8_t last = 0; // the flash's last byte, when it loads
    };
    const Case cases[] = {
        {"ELF", elf_ending_at(flash_size), "end.elf", true, "", pattern_byte(0x200 + 0xFF)},
        {"ELF, a byte more", elf_ending_at(flash_size + 1), "end.elf", false,
         "it ends at 0x00080001, past 0x00080000"},
        {"HEX", hex_ending_at(flash_size), "end.hex", true, "", 0xAF},
        {"HEX, a byte more", hex_ending_at(flash_size + 1), "end.hex", false,
         "run past the end of the 512 KiB flash"},
        {"binary", bin_ending_at(flash_size), "end.bin", true, "",
         static_cast<std::uint8_t>(flash_size - 1)},
        {"binary, a byte more", bin_ending_at(flash_size + 1), "end.bin", false,
         "524289 bytes do not fit the 512 KiB flash"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Both ways out are checked against `loads`: a load that should have been refused fails
        // after the call, and a refusal that should have been a load fails in the handler.
        try {
            const Image image = load_image_bytes(k.bytes, k.path);
            EXPECT_TRUE(k.loads) << "loaded " << image.flash.size() << " bytes";
            ASSERT_EQ(image.flash.size(), flash_size);
            EXPECT_EQ(image.flash.back(), k.last);
        } catch (const LoadError& e) {
            EXPECT_FALSE(k.loads) << e.what();
            // The same kind for all three formats, though each words its message in its own way.
            EXPECT_EQ(e.kind(), LoadError::Kind::oversized) << e.what();
            EXPECT_TRUE(halcyra::test::says(std::string(e.what()), k.message)) << e.what();
        }
    }
}

TEST(LoadElf, AdjacentSegmentsInAnyOrderLoadAndAnOverlapIsFoundAmongThem) {
    // 64 segments of 16 bytes, touching, in a scrambled order (17 is prime to 64)
    ElfFile elf;
    // The default segment lies at load address 0 and would overlap the first slots.
    elf.segments.clear();
    for (std::uint32_t i = 0; i < 64; ++i) {
        // Since 17 and 64 share no factor, each slot is taken exactly once: segment 1 goes to slot
        // 17, segment 4 to slot 68 - 64 = 4. File offsets follow the segment number and load
        // addresses the slot, so a mix-up of the two gives wrong bytes.
        const std::uint32_t slot = (i * 17) % 64;
        elf.segments.push_back({1, 0x1000 + 16 * i, 16 * slot, 16 * slot, 16, 16});
    }
    const Image image = load_image_bytes(elf.bytes(), "many.elf");
    ASSERT_EQ(image.flash.size(), 1024u);
    for (const ElfFile::Segment& s : elf.segments) {
        expect_segment(image, s);
    }
    // a segment on the last byte of slot 40 (segment 40) overlaps the run before it; one on
    // that byte and the next overlaps the run after it too (slot 41: segment 25), found first
    const struct {
        // Slot 40 covers 0x280 to 0x28F. One byte at 0x28F touches that slot alone; two bytes
        // reach 0x290, the start of slot 41, which segment 25 holds because 25 * 17 = 425 = 6 * 64
        // + 41.
        std::uint32_t size;
        const char* message;
    } extra[] = {
        {1, "segment 64 (1 file bytes at load address 0x0000028F) overlaps segment 40 (16 file "
            "bytes at load address 0x00000280)"},
        {2, "segment 64 (2 file bytes at load address 0x0000028F) overlaps segment 25 (16 file "
            "bytes at load address 0x00000290)"},
    };
    for (const auto& k : extra) {
        // A fresh copy for each size, so that the added segment is number 64 both times and does
        // not meet the one from the round before.
        ElfFile more = elf;
        // The file offset 0x2000 lies behind the others' bytes, which end at 0x1400, so only the
        // load addresses collide.
        more.segments.push_back({1, 0x2000, 0x28F, 0x28F, k.size, k.size});
        try {
            load_image_bytes(more.bytes(), "many.elf");
            ADD_FAILURE() << "loaded";
        } catch (const LoadError& e) {
            EXPECT_TRUE(halcyra::test::says(std::string(e.what()), k.message)) << e.what();
        }
    }
}

TEST(LoadHex, RecordsLoadAtTheirAddresses) {
    struct Case {
        const char* name;
        std::string text;
        // The spans of flash to compare. Bytes outside them are not looked at; `size` alone then
        // says where the image ends.
        std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> at; // address, bytes
        std::size_t size;
    };
    // The two extended address types differ at the 64 KiB edge. With linear base 0x10000, 16 bytes
    // at offset 0xFFF8 run from 0x1FFF8 on to 0x20007, so the size is 0x20008. With segment base
    // 0x1000 * 16 = 0x10000, the offset wraps after 8 bytes: 0x40 to 0x47 land at 0x1FFF8 and 0x48
    // to 0x4F back at 0x10000, so the size stays 0x20000.
    const std::vector<Case> cases = {
        {"data records, a gap of erased flash",
         lines({hex_record(0, 0x0000, counting(32)), hex_record(0, 0x0030, {0xAA, 0xBB}), eof}),
         {{0, counting(32)}, {0x20, std::vector<std::uint8_t>(16, 0xFF)}, {0x30, {0xAA, 0xBB}}},
         0x32},
        {"extended linear address: above 64 KiB, running on past a 64 KiB boundary",
         lines({hex_record(0, 0, counting(32)), hex_record(4, 0, {0x00, 0x01}),
                hex_record(0, 0xFFF8, counting(16, 0x40)), eof}),
         {{0x1FFF8, counting(16, 0x40)}},
         0x20008},
        {"extended segment address: base times 16, the offset wrapping inside the segment",
         lines({hex_record(0, 0, counting(32)), hex_record(2, 0, {0x10, 0x00}),
                hex_record(0, 0xFFF8, counting(16, 0x40)), eof}),
         {{0x1FFF8, counting(8, 0x40)}, {0x10000, counting(8, 0x48)}},
         0x20000},
        {"start addresses ignored, lower case, CR LF, trailing blanks and blank lines",
         "\n" + hex_record(5, 0, {0, 0, 1, 0}) + " \t\r\n" + hex_record(3, 0, {0, 0, 0, 0}) +
             "\r\n\r\n" + hex_record(0, 0, counting(32)) + "\r\n" + ":00000001ff" + "\r\n\n",
         {{0, counting(32)}},
         32},
        {"no line end after the last record",
         lines({hex_record(0, 0, counting(32))}) + eof,
         {{0, counting(32)}},
         32},
    };
    for (const Case& k : cases) {
        Image image;
        // The refusal is caught for each case, so that one bad case is named and the rest still
        // run; there is then no image to compare, hence the continue.
        try {
            image = load_image_bytes(to_bytes(k.text), "image.hex");
        } catch (const LoadError& e) {
            ADD_FAILURE() << k.name << ": " << e.what();
            continue;
        }
        EXPECT_EQ(image.format, "Intel HEX") << k.name;
        EXPECT_EQ(image.flash.size(), k.size) << k.name;
        for (const auto& [address, expected] : k.at) {
            // Keeps the iterators below inside the flash. As an ASSERT it ends the whole test, not
            // just this case.
            ASSERT_LE(address + expected.size(), image.flash.size()) << k.name;
            const std::vector<std::uint8_t> got(image.flash.begin() + address,
                                                image.flash.begin() + address +
                                                    static_cast<std::ptrdiff_t>(expected.size()));
            EXPECT_EQ(got, expected) << k.name << " at " << address;
        }
    }
}

TEST(LoadHex, ToldByItsContentNotItsName) {
    const std::string text = lines({hex_record(0, 0, counting(32)), eof});
    EXPECT_EQ(load_image_bytes(to_bytes(text), "firmware.img").format, "Intel HEX");
    EXPECT_EQ(load_image_bytes(to_bytes(text), "firmware.bin").format, "Intel HEX");
    // and a binary, whose first byte is never ':', stays a binary
    EXPECT_EQ(load_image_bytes(counting(32), "firmware.img").format, "binary");
}

// Each case spoils one thing in an otherwise loadable image, so that the refusal can only come
// from that. Both the kind and the words are checked, because many different faults share a kind:
// `truncated` also covers corrupt segments, malformed records and overlaps.
TEST(Loader, RefusesEachBadImageWithItsReasonAndStatus) {
    // Starts from the default file, whose one segment has 64 bytes at file offset 0x100 and load
    // address 0. Its 52-byte header and one 32-byte program header end at byte 84, the number one
    // message below quotes.
    const auto elf = [](auto change) {
        ElfFile f;
        change(f);
        return f.bytes();
    };
    const auto text = [](const std::vector<std::string>& records) {
        return to_bytes(lines(records));
    };
    const std::string vectors = hex_record(0, 0, counting(32));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        LoadError::Kind kind;
        // A part of the message, enough to tell the reason. Those that begin with "image:" also
        // check that the file is named, and rely on the default path.
        std::string message;
        std::string path = "image";
    };
    const std::vector<Case> cases = {
        // any format
        {"empty file", {}, LoadError::Kind::empty, "image: empty file"},
        {"binary larger than the flash", std::vector<std::uint8_t>(flash_size + 4, 0),
         LoadError::Kind::oversized, "524292 bytes do not fit the 512 KiB flash"},
        {"binary shorter than the vector table", counting(16), LoadError::Kind::truncated,
         "truncated image (16 bytes from address 0, less than the 8-word vector table)"},
        {"ELF ending before the vector table",
         elf([](ElfFile& f) { f.segments[0].filesz = f.segments[0].memsz = 16; }),
         LoadError::Kind::truncated, "less than the 8-word vector table"},
        {"HEX ending before the vector table", text({hex_record(0, 0, counting(16)), eof}),
         LoadError::Kind::truncated, "less than the 8-word vector table"},

        // ELF: the file header
        {"ELF shorter than its header", elf([](ElfFile& f) { f.size = 40; }),
         LoadError::Kind::truncated,
         "truncated ELF file (40 bytes, less than the 52-byte ELF header)"},
        {"64-bit ELF", elf([](ElfFile& f) { f.elf_class = 2; }), LoadError::Kind::not_arm,
         "not a 32-bit little-endian ELF file"},
        {"big-endian ELF", elf([](ElfFile& f) { f.data = 2; }), LoadError::Kind::not_arm,
         "not a 32-bit little-endian ELF file"},
        {"ELF for another machine", elf([](ElfFile& f) { f.machine = 3; }),
         LoadError::Kind::not_arm, "ELF file for machine 3, not ARM (40)"},
        {"object file", elf([](ElfFile& f) { f.type = 1; }), LoadError::Kind::not_arm,
         "ELF file is a relocatable object, not an executable"},
        {"no program headers", elf([](ElfFile& f) { f.phnum = 0; }), LoadError::Kind::empty,
         "ELF file has no program headers"},
        {"extended program header numbering", elf([](ElfFile& f) { f.phnum = 0xFFFF; }),
         LoadError::Kind::truncated, "(e_phnum 0xFFFF)"},
        {"program header entry size 0", elf([](ElfFile& f) { f.phentsize = 0; }),
         LoadError::Kind::truncated,
         "program header entry size (e_phentsize) 0 bytes, less than the 32"},
        {"program header entry size 16", elf([](ElfFile& f) { f.phentsize = 16; }),
         LoadError::Kind::truncated, "(e_phentsize) 16 bytes"},
        {"program headers past the end", elf([](ElfFile& f) { f.size = 60; }),
         LoadError::Kind::truncated,
         "truncated ELF file: its 1 program headers end at byte 84, past the end of the file "
         "(60 bytes)"},
        {"program header offset wrapping 32 bits", elf([](ElfFile& f) { f.phoff = 0xFFFF'FFF0; }),
         LoadError::Kind::truncated, "end at byte 4294967312, past the end of the file"},

        // ELF: the segments
        {"segment bytes past the end", elf([](ElfFile& f) { f.size = 0x120; }),
         LoadError::Kind::truncated,
         "truncated ELF file: segment 0's 64 file bytes from offset 256 end past the end of the "
         "file (288 bytes)"},
        {"segment offset and size wrapping 32 bits", elf([](ElfFile& f) {
             // Offset plus size is 0x100000100. Cut to 32 bits that is 0x100, which would look
             // like an end inside the file, so the loader must add in a wider type.
             f.segments[0].offset = 0xFFFF'FF00;
             // Both sizes change together; raising the file size alone would make this the case
             // where p_memsz is below p_filesz.
             f.segments[0].filesz = f.segments[0].memsz = 0x200;
         }),
         LoadError::Kind::truncated,
         "segment 0's 512 file bytes from offset 4294967040 end past the end"},
        {"p_memsz below p_filesz", elf([](ElfFile& f) { f.segments[0].memsz = 16; }),
         LoadError::Kind::truncated,
         "segment 0 is corrupt: its size in memory (p_memsz 16 bytes) is less than its file "
         "bytes (p_filesz 64)"},
        {"load address wrapping 32 bits",
         elf([](ElfFile& f) { f.segments[0].paddr = 0xFFFF'FFF0; }), LoadError::Kind::truncated,
         "segment 0 is corrupt: 64 bytes at load address 0xFFFFFFF0 run past the end of the "
         "32-bit address space"},
        {"run-time address wrapping 32 bits", elf([](ElfFile& f) {
             // With no file bytes nothing goes to flash, so this shows that the run-time range is
             // checked by itself: 0xFFFFFF00 + 0x200 passes the end of the 32-bit space.
             f.segments.push_back({1, 0, 0xFFFF'FF00, 0x1000'0000, 0, 0x200});
         }),
         LoadError::Kind::truncated,
         "segment 1 is corrupt: 512 bytes at run-time address 0xFFFFFF00"},
        {"file bytes in SRAM", elf([](ElfFile& f) {
             f.segments.push_back({1, 0x200, 0x1000'0000, 0x1000'0000, 4, 4});
         }),
         LoadError::Kind::oversized,
         "segment 1 (4 file bytes at load address 0x10000000) is not in flash: the 512 KiB "
         "flash is 0x00000000 to 0x0007FFFF"},
        {"file bytes past the end of the flash", elf([](ElfFile& f) {
             // It starts inside the flash and ends at 0x7FFF0 + 64 = 0x80030, so the message is
             // that it does not fit, not that it is not in flash.
             f.segments.push_back({1, 0x200, 0x7FFF0, 0x7FFF0, 64, 64});
         }),
         LoadError::Kind::oversized,
         "segment 1 (64 file bytes at load address 0x0007FFF0) does not fit the 512 KiB flash: "
         "it ends at 0x00080030, past 0x00080000"},
        {"overlapping segments", elf([](ElfFile& f) {
             // Covers 0x20 to 0x5F, while the default segment covers 0x00 to 0x3F; the segment
             // later in the file is the one the message blames.
             f.segments.push_back({1, 0x200, 0x20, 0x20, 64, 64});
         }),
         LoadError::Kind::truncated,
         "segment 1 (64 file bytes at load address 0x00000020) overlaps segment 0 (64 file "
         "bytes at load address 0x00000000) in flash"},
        {"no segment with file bytes", elf([](ElfFile& f) {
             // Replaces the list instead of adding to it, so the only segment left is loadable but
             // has nothing to store.
             f.segments = {{1, 0, 0x1000'0000, 0x1000'0000, 0, 0x800}};
         }),
         LoadError::Kind::empty, "ELF file has no loadable segment with file bytes"},

        // Intel HEX: the records' form
        {"a line that is no record", text({vectors, "S00600004844521B", eof}),
         LoadError::Kind::truncated,
         "image: line 2: not an Intel HEX record: a record starts with ':', not 'S'"},
        {"a binary named .hex", counting(64), LoadError::Kind::truncated,
         "image.hex: line 1: not an Intel HEX record: a record starts with ':', not byte 0x00",
         "image.hex"},
        {"not a hex digit", text({vectors, ":02000000G0FFFF", eof}), LoadError::Kind::truncated,
         "line 2: 'G' is not a hex digit"},
        {"odd number of digits", text({vectors + "0", eof}), LoadError::Kind::truncated,
         "line 1: an odd number of hex digits"},
        {"record too short", text({":000000", eof}), LoadError::Kind::truncated,
         "line 1: record too short: 3 bytes, less than the 5"},
        {"byte count above the data", text({":0500000001FA", eof}), LoadError::Kind::truncated,
         "line 1: the byte count says 5 data bytes, the record holds 1"},
        {"bad checksum",
         text({vectors, hex_record(0, 0x20, {1, 2, 3}), hex_record(0, 0x23, {4}, 0x42), eof}),
         LoadError::Kind::truncated,
         "image: line 3: checksum 0x42 is wrong: the record's bytes need 0xD8"},
        {"unknown record type", text({vectors, hex_record(6, 0, {}), eof}),
         LoadError::Kind::truncated,
         "line 2: unknown record type 0x06 (Intel HEX has types 00 to 05)"},
        {"extended linear address of one byte", text({hex_record(4, 0, {1}), vectors, eof}),
         LoadError::Kind::truncated,
         "line 1: extended linear address record (type 0x04) with 1 data bytes, not 2"},
        {"start address of two bytes", text({vectors, hex_record(5, 0, {1, 2}), eof}),
         LoadError::Kind::truncated,
         "line 2: start linear address record (type 0x05) with 2 data bytes, "
         "not 4"},
        {"end of file with data", text({vectors, hex_record(1, 0, {0})}),
         LoadError::Kind::truncated,
         "line 2: end-of-file record (type 0x01) with 1 data bytes, not 0"},
        {"no end-of-file record", text({vectors}), LoadError::Kind::truncated,
         "image: truncated Intel HEX file: no end-of-file record (type 01)"},
        {"a record after the end of file", text({vectors, eof, hex_record(0, 0x20, {1})}),
         LoadError::Kind::truncated, "line 3: a record after the end-of-file record (line 2)"},
        {"no data records", text({hex_record(4, 0, {0, 0}), eof}), LoadError::Kind::empty,
         "image: Intel HEX file has no data records"},

        // Intel HEX: where the data goes
        {"data in SRAM",
         text({vectors, hex_record(4, 0, {0x10, 0x00}), hex_record(0, 0, {1}), eof}),
         LoadError::Kind::oversized,
         "line 3: data at 0x10000000 is not in flash: the 512 KiB flash is 0x00000000 to "
         "0x0007FFFF"},
        {"data past the end of the flash",
         text({vectors, hex_record(4, 0, {0, 7}), hex_record(0, 0xFFF8, counting(16)), eof}),
         LoadError::Kind::oversized,
         "line 3: 16 data bytes at 0x0007FFF8 run past the end of the 512 KiB flash "
         "(0x00080000)"},
        {"segment address above the flash",
         text({vectors, hex_record(2, 0, {0x80, 0x00}), hex_record(0, 0, {1}), eof}),
         LoadError::Kind::oversized, "line 3: data at 0x00080000 is not in flash"},
        {"data given twice", text({vectors, hex_record(0, 0x10, counting(16)), eof}),
         LoadError::Kind::truncated,
         "line 2: data at 0x00000010 to 0x0000001F overlaps line 1's (0x00000000 to "
         "0x0000001F)"},
        {"data overlapping the next record's",
         text({hex_record(0, 0x10, counting(32)), hex_record(0, 0, counting(17)), eof}),
         LoadError::Kind::truncated, "line 2: data at 0x00000000 to 0x00000010 overlaps line 1's"},
        {"a segment offset wrapping onto another record",
         text({hex_record(2, 0, {0x10, 0x00}), hex_record(0, 0x0002, counting(8)),
               hex_record(0, 0xFFFC, counting(8)), eof}),
         LoadError::Kind::truncated, "line 3: data at 0x00010000 to 0x00010003 overlaps line 2's"},
    };
    for (const Case& k : cases) {
        try {
            const Image image = load_image_bytes(k.bytes, k.path);
            ADD_FAILURE() << k.name << ": loaded " << image.flash.size() << " bytes as "
                          << image.format;
        } catch (const LoadError& e) {
            EXPECT_EQ(e.kind(), k.kind) << k.name << ": " << e.what();
            EXPECT_TRUE(halcyra::test::says(std::string(e.what()), k.message))
                << k.name << ":\n  got:  " << e.what() << "\n  want: " << k.message;
        }
    }
}

// Goes through load_image, which opens the path itself; the tests above hand over bytes and only
// use the path as a name. A folder counts as missing, just like a file that is not there.
TEST(Loader, FilesThatCannotBeRead) {
    const struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"/nonexistent/image.elf", "/nonexistent/image.elf: cannot open: No such file"},
        {"/", "/: is a folder, not an image file"},
    };
    for (const auto& k : cases) {
        try {
            load_image(k.path);
            ADD_FAILURE() << k.path << " loaded";
        } catch (const LoadError& e) {
            EXPECT_EQ(e.kind(), LoadError::Kind::missing) << k.path;
            EXPECT_TRUE(halcyra::test::says(std::string(e.what()), k.message)) << e.what();
        }
    }
    // a device without end is read only to the limit
    try {
        load_image("/dev/zero");
        ADD_FAILURE() << "/dev/zero loaded";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.kind(), LoadError::Kind::oversized) << e.what();
        EXPECT_TRUE(halcyra::test::says(std::string(e.what()), "more than 64 MiB")) << e.what();
    }
}

TEST(BootChecksum, WordSevenMakesTheFirstEightWordsAddUpToZero) {
    Image image{counting(64), "binary", {}};
    // The sum wraps at 32 bits, as the checksum needs. For these bytes words 0 to 6 add up to
    // 0x69625B54, so word 7 must be 0x969DA4AC; it holds 0x1F1E1D1C, which is why the image is not
    // valid yet.
    std::uint32_t sum = 0;
    for (std::size_t w = 0; w < 7; ++w) {
        sum += word(image, w);
    }
    EXPECT_EQ(boot_checksum(image.flash), 0u - sum);
    EXPECT_FALSE(valid_user_code(image));

    const Image fixed = with_boot_checksum(image);
    EXPECT_EQ(word(fixed, 7), 0u - sum);
    EXPECT_TRUE(valid_user_code(fixed));
    EXPECT_NO_THROW(require_valid_user_code(fixed));
    // only word 7 changed
    for (std::size_t i = 0; i < image.flash.size(); ++i) {
        // Bytes 28 to 31 are word 7, the only ones allowed to differ.
        if (i < 28 || i >= 32) {
            EXPECT_EQ(fixed.flash[i], image.flash[i]) << i;
        }
    }
    // a change to any of the eight words breaks it; a word after them does not
    for (std::size_t byte = 0; byte < 36; byte += 4) {
        Image changed = fixed;
        // Moves one word by 0x10 up or down, which can never bring the sum back to zero. Byte 32
        // starts word 8, the first one outside the sum.
        changed.flash[byte] ^= 0x10;
        EXPECT_EQ(valid_user_code(changed), byte >= 32) << "byte " << byte;
    }
}

TEST(BootChecksum, WordsPastTheImageAreErasedFlash) {
    const Image short_image{counting(8), "binary", {}}; // words 0 and 1; 2 to 7 erased
    // Words 2 to 6 are the five erased ones. Each counts as -1 in 32 bits, so the sum is
    // 0x0A080604 - 5 = 0x0A0805FF and the checksum 0xF5F7FA01.
    const std::uint32_t sum = 0x03020100u + 0x07060504u + 5 * 0xFFFF'FFFFu;
    EXPECT_EQ(boot_checksum(short_image.flash), 0u - sum);
    EXPECT_FALSE(valid_user_code(short_image)); // word 7 erased, 0xFFFFFFFF
    const Image fixed = with_boot_checksum(short_image);
    // Writing word 7 makes the image grow from 8 bytes to 32, and the words in between must be
    // filled as erased flash, not with zeros, or the sum would no longer fit.
    ASSERT_EQ(fixed.flash.size(), 32u);
    EXPECT_EQ(word(fixed, 2), 0xFFFF'FFFFu);
    EXPECT_TRUE(valid_user_code(fixed));
    // Eight erased words add up to 0xFFFFFFF8, not to zero.
    EXPECT_FALSE(valid_user_code(Image{{}, "binary", {}}));
}

TEST(BootChecksum, RefusalNamesWordSevenAndTheValueItNeeds) {
    Image image = with_boot_checksum(Image{counting(32), "binary", {}});
    const std::uint32_t need = word(image, 7);
    // Flips the lowest bit of word 7, whose low byte is byte 28. The message must then show need ^
    // 1 as found and need as wanted, so `need` is read before the change.
    image.flash[28] ^= 1;
    try {
        require_valid_user_code(image);
        FAIL() << "accepted";
    } catch (const LoadError& e) {
        EXPECT_EQ(e.kind(), LoadError::Kind::bad_checksum);
        char text[200];
        std::snprintf(text, sizeof text,
                      "word 7 of the vector table is 0x%08X, not the valid-user-code checksum "
                      "0x%08X: the boot ROM would not start this image and stays in its ISP "
                      "bootloader",
                      need ^ 1, need);
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// The word at 0x2FC, little-endian, against the four values that lock the part: each names
// its level, and a word that merely looks like one (a bit off, its bytes the other way round,
// in the word beside it) leaves the part open.
TEST(CodeReadProtection, TheWordAt0x2FCNamesItsLevel) {
    struct Case {
        std::uint32_t word;
        const char* level; // nullptr: open
        bool closes_swd;
    };
    const Case cases[] = {
        {0x1234'5678, "CRP1", true},   {0x8765'4321, "CRP2", true},
        {0x4321'8765, "CRP3", true},   {0x4E69'7370, "NO_ISP", false},
        {0x1234'5679, nullptr, false}, {0x7856'3412, nullptr, false}, // CRP1 big-endian
        {0x7073'694E, nullptr, false}, {0xFFFF'FFFF, nullptr, false}, // NO_ISP big-endian
        {0x0000'0000, nullptr, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.word);
        // Everything around the word is erased, so only the four bytes written next can name a
        // level.
        Image image{std::vector<std::uint8_t>(0x400, 0xFF), "binary", {}};
        for (std::size_t i = 0; i < 4; ++i) {
            // Low byte first, whatever the host's byte order: 0x12345678 becomes 78 56 34 12 from
            // 0x2FC to 0x2FF.
            image.flash[crp_address + i] = static_cast<std::uint8_t>(k.word >> (8 * i));
        }
        EXPECT_EQ(crp_word(image.flash), k.word);
        const CrpLevel* level = crp_level(image);
        if (k.level == nullptr) {
            EXPECT_EQ(level, nullptr);
            EXPECT_NO_THROW(require_no_crp(image));
            // An open word has no level, and the checks below would read through a null pointer.
            continue;
        }
        ASSERT_NE(level, nullptr);
        EXPECT_STREQ(level->name, k.level);
        EXPECT_EQ(level->closes_swd, k.closes_swd);
        // the same word one place along is ordinary data
        Image moved{std::vector<std::uint8_t>(0x400, 0xFF), "binary", {}};
        std::copy_n(image.flash.begin() + crp_address, 4, moved.flash.begin() + crp_address + 4);
        EXPECT_EQ(crp_level(moved), nullptr);
    }
}

// Flash the image does not give is erased: an image that ends before the word, or inside it,
// leaves the part open (no level has a byte 0xFF).
TEST(CodeReadProtection, FlashPastTheImageIsErasedAndOpen) {
    EXPECT_EQ(crp_word(counting(0x100)), 0xFFFF'FFFFu);
    // These bytes end at 0x2FB, so the two added next land on 0x2FC and 0x2FD, the low half of the
    // word.
    std::vector<std::uint8_t> half = counting(crp_address);
    half.push_back(0x78);
    half.push_back(0x56); // CRP1's low half, the rest erased
    EXPECT_EQ(crp_word(half), 0xFFFF'5678u);
    EXPECT_EQ(crp_level(Image{half, "binary", {}}), nullptr);
}

TEST(CodeReadProtection, RefusalNamesTheAddressTheWordAndTheLevel) {
    // Runs over the loader's own table, so a level added there is covered too. NO_ISP is refused
    // here like the others: without a debugger it makes no difference whether a level closes SWD.
    for (const CrpLevel& level : crp_levels) {
        SCOPED_TRACE(level.name);
        // 0x300 bytes is the shortest image that holds the whole word at 0x2FC.
        Image image{counting(0x300), "binary", {}};
        for (std::size_t i = 0; i < 4; ++i) {
            image.flash[crp_address + i] = static_cast<std::uint8_t>(level.word >> (8 * i));
        }
        try {
            require_no_crp(image);
            FAIL() << "accepted";
        } catch (const LoadError& e) {
            EXPECT_EQ(e.kind(), LoadError::Kind::locked);
            char text[300];
            std::snprintf(text, sizeof text,
                          "word 0x000002FC is 0x%08X, code read protection %s: the boot ROM "
                          "would lock the part (%s); give --allow-crp if the lock is meant",
                          level.word, level.name, level.effect);
            EXPECT_EQ(std::string(e.what()), text);
        }
    }
}

// With a debugger attached: CRP1 to CRP3 close SWD, refused with --allow-crp or without;
// NO_ISP leaves it open, served only with --allow-crp, as without a debugger.
TEST(CodeReadProtection, WithADebuggerTheLevelsThatCloseSwdAreRefusedWhateverIsAllowed) {
    for (const CrpLevel& level : crp_levels) {
        SCOPED_TRACE(level.name);
        const std::string named = crp_text(level);
        const std::string closed = named + ", which disables the part's SWD port: no debugger "
                                           "could attach to it, --allow-crp or not";
        const std::string locked = named + ": the boot ROM would lock the part (" + level.effect +
                                   "); give --allow-crp if the lock is meant";
        // The second argument stands for --allow-crp, and an empty answer means the image may be
        // served. A level that closes SWD gives the same text for both values; only NO_ISP goes
        // from refused to served.
        EXPECT_EQ(crp_refusal_with_debugger(level.word, false), level.closes_swd ? closed : locked);
        EXPECT_EQ(crp_refusal_with_debugger(level.word, true), level.closes_swd ? closed : "");
    }
    // Words that name no level are served even without the option.
    for (const std::uint32_t open : {0xFFFF'FFFFu, 0x1234'5679u, 0u}) {
        EXPECT_EQ(crp_refusal_with_debugger(open, false), "") << open;
    }
}

// The word a write would leave at 0x2FC: the bytes it covers, whichever part of the word.
TEST(CodeReadProtection, TheWordAWriteWouldLeave) {
    // CRP1 as it lies in flash, low byte first. The spans in the table below point into this
    // array.
    const std::uint8_t crp1[] = {0x78, 0x56, 0x34, 0x12};
    struct Case {
        const char* what;
        std::uint32_t address;
        std::span<const std::uint8_t> data;
        std::uint32_t word;
    };
    // The word starts out erased, so bytes a write does not cover stay 0xFF. The write from 0x2FA
    // shows the offset into the data: its first two bytes fall below the word, and 34 12 land on
    // 0x2FC and 0x2FD, giving 0xFFFF1234.
    const Case cases[] = {
        {"the word", crp_address, crp1, 0x1234'5678},
        {"its low half", crp_address, std::span(crp1).first(2), 0xFFFF'5678},
        {"its high half", crp_address + 2, std::span(crp1).first(2), 0x5678'FFFF},
        {"a write from below into it", crp_address - 2, crp1, 0xFFFF'1234},
        {"a write beside it", crp_address + 4, crp1, 0xFFFF'FFFF},
        {"a write that ends below it", crp_address - 4, crp1, 0xFFFF'FFFF},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(hex(crp_word_after(0xFFFF'FFFF, k.address, k.data)), hex(k.word)) << k.what;
    }
}

TEST(ShippedImage, ElfHexAndBinLoadToTheSameFlash) {
    const std::string dir = HALCYRA_FIRMWARE_DIR;
    const std::vector<std::uint8_t> bin = read_bytes(dir + "/halcyra.bin");
    // Stops here when the firmware has not been built, since read_bytes gives an empty vector for
    // a file that is not there.
    ASSERT_GE(bin.size(), 1024u) << dir << "/halcyra.bin: build the firmware first";
    const Image from_bin = load_image(dir + "/halcyra.bin");
    const Image from_elf = load_image(dir + "/halcyra.elf");
    const Image from_hex = load_image(dir + "/halcyra.hex");
    EXPECT_EQ(from_bin.format, "binary");
    EXPECT_EQ(from_elf.format, "ELF");
    EXPECT_EQ(from_hex.format, "Intel HEX");
    // The binary file is the flash byte for byte. Comparing all three with the bytes read
    // directly, not with each other, also catches a fault the three would share, and the vectors
    // must agree in length as well.
    EXPECT_EQ(from_bin.flash, bin);
    EXPECT_EQ(from_elf.flash, bin);
    EXPECT_EQ(from_hex.flash, bin);
    EXPECT_TRUE(valid_user_code(from_hex)); // the linker's checksum, checked independently
}
