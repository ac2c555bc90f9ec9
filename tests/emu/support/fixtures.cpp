/*
 * Builds ELF and Intel HEX input in memory, so that a test can set a single field wrong and leave
 * the rest well formed. ElfFile::bytes lays down the file header, then the program headers, then
 * the segments' pattern bytes, and applies the size override last. The little-endian writers grow
 * the buffer as they go.
 */
#include "support/fixtures.h"

#include <algorithm>
#include <cstdio>

namespace emu_test {

namespace {
void put16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    if (b.size() < at + 2) {
        b.resize(at + 2, 0);
    }
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    put16(b, at, v & 0xFFFF);
    put16(b, at + 2, v >> 16);
}
} // namespace

// The sum is cut to a byte: offset 1 gives 10, and offset 256 gives 1795, which is 3 again. As 7
// is odd, the values repeat only after 256 bytes, so data read from a slightly wrong offset shows.
std::uint8_t pattern_byte(std::uint32_t offset) {
    return static_cast<std::uint8_t>(offset * 7 + 3);
}

std::vector<std::uint8_t> ElfFile::bytes() const {
    std::vector<std::uint8_t> b(52, 0);
    b[0] = 0x7F;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = elf_class;
    b[5] = data;
    b[6] = 1; // EV_CURRENT
    put16(b, 16, type);
    put16(b, 18, machine);
    put32(b, 20, 1);
    put32(b, 28, phoff);
    put16(b, 40, 52);
    put16(b, 42, phentsize);
    // A set phnum changes the count in the header alone; the loop below still writes one entry per
    // segment.
    put16(b, 44, phnum.value_or(static_cast<std::uint16_t>(segments.size())));
    // headers or segments placed past 1 MiB are not written: the file ends before them
    constexpr std::uint64_t written = 1u << 20;
    for (std::size_t i = 0; i < segments.size() && phoff + (i + 1) * phentsize <= written; ++i) {
        const Segment& s = segments[i];
        const std::size_t at = phoff + i * phentsize;
        put32(b, at, s.type);
        put32(b, at + 4, s.offset);
        put32(b, at + 8, s.vaddr);
        put32(b, at + 12, s.paddr);
        put32(b, at + 16, s.filesz);
        put32(b, at + 20, s.memsz);
        put32(b, at + 24, 7); // RWX
        put32(b, at + 28, 4);
    }
    for (const Segment& s : segments) {
        // Widened to 64 bits because an offset near 4 GiB plus filesz would wrap in 32 and pass
        // the limit.
        if (std::uint64_t{s.offset} + s.filesz <= written) {
            b.resize(std::max<std::size_t>(b.size(), std::size_t{s.offset} + s.filesz), 0);
            for (std::uint32_t i = 0; i < s.filesz; ++i) {
                b[s.offset + i] = pattern_byte(s.offset + i);
            }
        }
    }
    // Comes last so that it can cut off headers or segments already written, or pad the file with
    // zeros.
    if (size) {
        b.resize(*size, 0);
    }
    return b;
}

std::string hex_record(std::uint8_t type, std::uint16_t address,
                       const std::vector<std::uint8_t>& data,
                       std::optional<std::uint8_t> checksum) {
    std::vector<std::uint8_t> r = {static_cast<std::uint8_t>(data.size()),
                                   static_cast<std::uint8_t>(address >> 8),
                                   static_cast<std::uint8_t>(address), type};
    r.insert(r.end(), data.begin(), data.end());
    unsigned sum = 0;
    for (std::uint8_t x : r) {
        sum += x;
    }
    // Makes all the bytes add up to 0 modulo 256: type 1 at address 0 without data sums to 1, so
    // the checksum is FF and the text :00000001FF.
    r.push_back(checksum.value_or(static_cast<std::uint8_t>(0x100 - (sum & 0xFF))));
    std::string text = ":";
    for (std::uint8_t x : r) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", x);
        text += two;
    }
    return text;
}

std::vector<std::uint8_t> to_bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

} // namespace emu_test
