// Image files built in the tests, byte by byte: ELF files with the program headers a case
// needs, and Intel HEX records with their checksums.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace emu_test {

// An ELF32 ARM executable. Each segment's file bytes are a pattern (see pattern_byte) at
// its p_offset; the file is as long as its furthest header or segment, or `size` if set.
struct ElfFile {
    struct Segment {
        std::uint32_t type = 1; // PT_LOAD
        std::uint32_t offset = 0x100, vaddr = 0, paddr = 0, filesz = 64, memsz = 64;
    };
    std::uint8_t elf_class = 1, data = 1; // ELFCLASS32, ELFDATA2LSB
    std::uint16_t type = 2, machine = 40; // ET_EXEC, EM_ARM
    std::uint32_t phoff = 52;
    std::uint16_t phentsize = 32;
    std::optional<std::uint16_t> phnum;                      // default: segments.size()
    std::vector<Segment> segments = std::vector<Segment>(1); // one of 64 bytes at 0
    std::optional<std::size_t> size;

    std::vector<std::uint8_t> bytes() const;
};

// The byte the file holds at `offset` inside a segment's file bytes.
std::uint8_t pattern_byte(std::uint32_t offset);

// One Intel HEX record, ":CCAAAATT<data>SS" with its checksum (or `checksum` if set), no
// line end.
std::string hex_record(std::uint8_t type, std::uint16_t address,
                       const std::vector<std::uint8_t>& data,
                       std::optional<std::uint8_t> checksum = std::nullopt);
std::vector<std::uint8_t> to_bytes(const std::string& text);

} // namespace emu_test
