// ELF images: a 32-bit little-endian ARM executable whose PT_LOAD segments are programmed at
// their physical (load) addresses, p_filesz bytes each. The headers are read field by field
// from the file's bytes; every offset and size is checked against the file, and every sum is
// taken in 64 bits so that no 32-bit field can wrap it.
#include <elf.h>

#include <cstring>
#include <optional>
#include <vector>

#include "image/formats.h"

namespace halcyra::emu::formats {

namespace {

constexpr std::size_t ehdr_size = 52; // an ELF32 file header
constexpr std::size_t phdr_size = 32; // an ELF32 program header
// One past the highest 32-bit address. A segment may end exactly here, so checks against it use >
// and not >=.
constexpr std::uint64_t address_space = 1ULL << 32;

// There is no bounds check here: the caller must know that at + 1 lies inside `b`. Building the
// value from single bytes keeps it independent of the host's byte order and alignment. Bytes 28 00
// (hex) give 0x0028, or 40, the machine number of ARM.
std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

std::string type_name(std::uint32_t type) {
    switch (type) {
    case ET_NONE:
        return "no type";
    case ET_REL:
        return "relocatable object";
    case ET_DYN:
        return "shared object";
    case ET_CORE:
        return "core dump";
    default:
        return "type " + std::to_string(type);
    }
}

struct Segment {
    // Position in the whole program header table, counting entries that are not PT_LOAD, so error
    // messages give the table's own numbering.
    std::size_t index = 0;
    std::uint32_t offset = 0, paddr = 0, vaddr = 0, filesz = 0, memsz = 0;
};

std::string bytes_at(const Segment& s) {
    return std::to_string(s.filesz) + " file bytes at load address " + text::hex(s.paddr);
}

} // namespace

namespace {

// Where the program headers are, from a file header checked to be an ARM executable's.
struct Table {
    std::uint64_t offset = 0;
    std::uint32_t entry_size = 0, count = 0;
};

// The order of the checks matters: the size comes first because every fixed offset read here lies
// within the first 52 bytes, and the byte order comes before any multi-byte field because u16 and
// u32 assume little-endian. `name` already ends in ": ".
Table program_headers(std::span<const std::uint8_t> bytes, const std::string& name) {
    if (bytes.size() < ehdr_size) {
        throw LoadError(LoadError::Kind::truncated,
                        name + "truncated ELF file (" + std::to_string(bytes.size()) +
                            " bytes, less than the 52-byte ELF header)");
    }
    if (bytes[EI_CLASS] != ELFCLASS32 || bytes[EI_DATA] != ELFDATA2LSB) {
        throw LoadError(LoadError::Kind::not_arm,
                        name + "not a 32-bit little-endian ELF file, so not an "
                               "ARM Cortex-M image");
    }
    const std::uint32_t machine = u16(bytes, 18);
    if (machine != EM_ARM) {
        throw LoadError(LoadError::Kind::not_arm, name + "ELF file for machine " +
                                                      std::to_string(machine) + ", not ARM (40)");
    }
    const std::uint32_t type = u16(bytes, 16);
    if (type != ET_EXEC) {
        throw LoadError(LoadError::Kind::not_arm,
                        name + "ELF file is a " + type_name(type) +
                            ", not an executable: only a linked image can be programmed");
    }
    const std::uint64_t phoff = u32(bytes, 28);
    const std::uint32_t phentsize = u16(bytes, 42);
    const std::uint32_t phnum = u16(bytes, 44);
    if (phnum == 0) {
        throw LoadError(LoadError::Kind::empty,
                        name + "ELF file has no program headers: nothing to load");
    }
    // 0xFFFF is a marker and not a count; taken literally, it would make the loader walk 65535
    // entries.
    if (phnum == PN_XNUM) {
        throw LoadError(LoadError::Kind::truncated,
                        name + "ELF file counts its program headers in a section header "
                               "(e_phnum 0xFFFF): not an image for a 512 KiB flash");
    }
    // Larger entries are accepted, since load_elf steps by this size and reads only the fields it
    // knows at the start of each. A smaller one would let the reads of the last entry run beyond
    // the table end checked next.
    if (phentsize < phdr_size) {
        throw LoadError(LoadError::Kind::truncated,
                        name + "corrupt ELF header: program header entry size (e_phentsize) " +
                            std::to_string(phentsize) +
                            " bytes, less than the 32 of an ELF32 program header");
    }
    // With phoff 52 and two 32-byte entries the table ends at byte 116, which is also the smallest
    // file size that passes. After this check load_elf and read_segment can read each entry
    // without further bounds checks.
    const std::uint64_t table_end = phoff + static_cast<std::uint64_t>(phnum) * phentsize;
    if (table_end > bytes.size()) {
        throw LoadError(LoadError::Kind::truncated,
                        name + "truncated ELF file: its " + std::to_string(phnum) +
                            " program headers end at byte " + std::to_string(table_end) +
                            ", past the end of the file (" + std::to_string(bytes.size()) +
                            " bytes)");
    }

    return {phoff, phentsize, phnum};
}

// A PT_LOAD segment's header, checked against the file and the address space.
Segment read_segment(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t index,
                     const std::string& name) {
    // The type at offset 0 has been read by load_elf; these fields end at at + 24, inside the
    // entry that program_headers has checked.
    Segment s;
    s.index = index;
    s.offset = u32(bytes, at + 4);
    s.vaddr = u32(bytes, at + 8);
    s.paddr = u32(bytes, at + 12);
    s.filesz = u32(bytes, at + 16);
    s.memsz = u32(bytes, at + 20);
    const std::string segment = name + "segment " + std::to_string(index) + " ";
    // Once memsz is known to be at least filesz, the address checks below, made with memsz, cover
    // the file bytes too.
    if (s.memsz < s.filesz) {
        throw LoadError(LoadError::Kind::truncated, segment +
                                                        "is corrupt: its size in memory (p_memsz " +
                                                        std::to_string(s.memsz) +
                                                        " bytes) is less than its file bytes "
                                                        "(p_filesz " +
                                                        std::to_string(s.filesz) + ")");
    }
    // Offset 0xFFFFFFF0 with 0x20 bytes would wrap to 0x10 in 32 bits and pass; in 64 bits it is
    // 0x100000010 and is refused. The memcpy in load_elf relies on this check for its source
    // range.
    if (std::uint64_t{s.offset} + s.filesz > bytes.size()) {
        throw LoadError(LoadError::Kind::truncated,
                        name + "truncated ELF file: segment " + std::to_string(index) + "'s " +
                            std::to_string(s.filesz) + " file bytes from offset " +
                            std::to_string(s.offset) + " end past the end of the file (" +
                            std::to_string(bytes.size()) + " bytes)");
    }
    // Both ranges are checked at the full memory size. At address 0xFFFFFFF0 a size of 0x10 ends
    // exactly at 2^32 and passes, while 0x11 is refused.
    for (const auto& [what, address] : {std::pair{"load", s.paddr}, {"run-time", s.vaddr}}) {
        if (std::uint64_t{address} + s.memsz > address_space) {
            throw LoadError(LoadError::Kind::truncated,
                            segment + "is corrupt: " + std::to_string(s.memsz) + " bytes at " +
                                what + " address " + text::hex(address) +
                                " run past the end of the 32-bit address space");
        }
    }
    return s;
}

// The end of a segment's file bytes in flash, checked to lie inside it.
std::uint64_t end_in_flash(const Segment& s, const std::string& name) {
    const std::string segment = name + "segment " + std::to_string(s.index) + " ";
    // The start is tested apart from the end so that a segment linked for another memory gets a
    // different message from one that is merely too long.
    if (s.paddr >= flash_size) {
        throw LoadError(LoadError::Kind::oversized, segment + "(" + bytes_at(s) +
                                                        ") is not in flash: the 512 KiB flash is "
                                                        "0x00000000 to 0x0007FFFF");
    }
    // The end is exclusive: 0x10 bytes at 0x7FFF0 end at 0x80000 and fit, one byte more does not.
    const std::uint64_t end = std::uint64_t{s.paddr} + s.filesz;
    if (end > flash_size) {
        throw LoadError(LoadError::Kind::oversized,
                        segment + "(" + bytes_at(s) +
                            ") does not fit the 512 KiB flash: it ends at " + text::hex(end) +
                            ", past 0x00080000");
    }
    return end;
}

} // namespace

Image load_elf(std::span<const std::uint8_t> bytes, const std::string& path) {
    const std::string name = path + ": ";
    const Table table = program_headers(bytes, name);
    Image image;
    image.format = "ELF";
    // Holds just the segments that have file bytes. Their positions here, not their table indexes,
    // are the sources given to FlashRuns, so an overlap can be traced back to the earlier segment.
    std::vector<Segment> loaded;
    FlashRuns given;
    for (std::size_t i = 0; i < table.count; ++i) {
        const std::size_t at = static_cast<std::size_t>(table.offset) + i * table.entry_size;
        if (u32(bytes, at) != PT_LOAD) {
            continue;
        }
        const Segment s = read_segment(bytes, at, i, name);
        // Recorded before the file size is looked at, so that a segment living only in RAM still
        // appears in the image's extents.
        if (s.memsz > 0) {
            image.segments.push_back({s.vaddr, s.memsz});
        }
        // This must come before end_in_flash, which would refuse a RAM load address as being
        // outside flash.
        if (s.filesz == 0) {
            continue; // RAM only (.bss, the stack): nothing to program
        }
        const std::uint64_t end = end_in_flash(s, name);
        // loaded.size() is the position this segment takes at the push_back below, so the two must
        // stay in step.
        if (const auto other = given.add(s.paddr, end, loaded.size())) {
            const Segment& earlier = loaded[other->source];
            throw LoadError(LoadError::Kind::truncated,
                            name + "segment " + std::to_string(i) + " (" + bytes_at(s) +
                                ") overlaps segment " + std::to_string(earlier.index) + " (" +
                                bytes_at(earlier) + ") in flash");
        }
        loaded.push_back(s);
        // Segments may come in any order, so the image only ever grows. After segments at 0 to
        // 0x100 and 0x200 to 0x280 it is 0x280 bytes long, with 0xFF in the gap from 0x100 to
        // 0x1FF.
        if (image.flash.size() < end) {
            image.flash.resize(static_cast<std::size_t>(end), 0xFF);
        }
        std::memcpy(image.flash.data() + s.paddr, bytes.data() + s.offset, s.filesz);
    }
    // A file whose PT_LOAD segments all have a file size of zero ends here, even if image.segments
    // has entries.
    if (loaded.empty()) {
        throw LoadError(LoadError::Kind::empty,
                        name + "ELF file has no loadable segment with file bytes");
    }
    return image;
}

} // namespace halcyra::emu::formats
