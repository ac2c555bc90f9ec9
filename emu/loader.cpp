/*
 * Turns the bytes of a file into an Image laid out as flash from address 0, and judges whether its
 * first eight words add up to zero. load_image reads the whole file and passes it to
 * load_image_bytes, which goes by content: the ELF magic leads to load_elf, and other bytes are
 * taken as a raw binary. A rejected file ends in a LoadError with an Exit status, so a caller
 * never receives a half-filled Image. Loading does not test the checksum; valid_user_code is a
 * separate call.
 */
#include "loader.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <gelf.h>
#include <libelf.h>

namespace halcyra::emu {

namespace {

// Ends the libelf descriptor on each way out of load_elf, throws included. The descriptor works on
// the caller's bytes without copying them, so they must outlive it.
struct ElfHandle {
    Elf* elf = nullptr;
    ~ElfHandle() {
        if (elf != nullptr) {
            elf_end(elf);
        }
    }
};

Image load_elf(const std::vector<std::uint8_t>& bytes, const std::string& path) {
    // libelf requires this version handshake before its other calls.
    if (elf_version(EV_CURRENT) == EV_NONE) {
        throw LoadError(Exit::truncated, "libelf is unusable: " + std::string(elf_errmsg(-1)));
    }
    // 16 identification bytes and two halfwords make 20, which keeps the EI_CLASS and EI_DATA
    // lookups below inside the vector.
    if (bytes.size() < EI_NIDENT + 2 + 2) {
        throw LoadError(Exit::truncated,
                        path + ": truncated ELF file (" + std::to_string(bytes.size()) + " bytes)");
    }
    if (bytes[EI_CLASS] != ELFCLASS32 || bytes[EI_DATA] != ELFDATA2LSB) {
        throw LoadError(Exit::not_arm,
                        path + ": not a 32-bit little-endian ELF file, so not an ARM Cortex-M "
                               "image");
    }
    ElfHandle h;
    // elf_memory wants a mutable pointer, hence the casts; nothing here writes through the handle.
    h.elf =
        elf_memory(reinterpret_cast<char*>(const_cast<std::uint8_t*>(bytes.data())), bytes.size());
    GElf_Ehdr ehdr;
    if (h.elf == nullptr || elf_kind(h.elf) != ELF_K_ELF || gelf_getehdr(h.elf, &ehdr) == nullptr) {
        throw LoadError(Exit::truncated, path + ": truncated or corrupt ELF header");
    }
    if (ehdr.e_machine != EM_ARM) {
        throw LoadError(Exit::not_arm, path + ": ELF file for machine " +
                                           std::to_string(ehdr.e_machine) + ", not ARM (40)");
    }
    // The whole program header table must lie in the file: a table at offset 52 with two 32-byte
    // entries needs 52 + 2 * 32 = 116 bytes.
    std::size_t count = 0;
    if (elf_getphdrnum(h.elf, &count) != 0 ||
        ehdr.e_phoff + std::uint64_t(ehdr.e_phnum) * ehdr.e_phentsize > bytes.size()) {
        throw LoadError(Exit::truncated, path + ": truncated ELF file: program headers missing");
    }
    Image image;
    image.format = "ELF";
    bool loaded = false;
    for (std::size_t i = 0; i < count; ++i) {
        GElf_Phdr ph;
        if (gelf_getphdr(h.elf, static_cast<int>(i), &ph) == nullptr) {
            throw LoadError(Exit::truncated, path + ": unreadable program header");
        }
        if (ph.p_type != PT_LOAD || ph.p_filesz == 0) {
            continue; // RAM-only segments (.bss, stack) hold nothing to program
        }
        // A 32-bit ELF file has 32-bit offsets and sizes, widened to 64 bits by gelf, so neither
        // this sum nor the next one can wrap.
        if (ph.p_offset + ph.p_filesz > bytes.size()) {
            throw LoadError(Exit::truncated, path + ": truncated ELF file: segment " +
                                                 std::to_string(i) + " ends past the file");
        }
        if (ph.p_paddr + ph.p_filesz > flash_size) {
            throw LoadError(
                Exit::oversized,
                path + ": segment " + std::to_string(i) + " at physical address " + "0x" +
                    [&] {
                        char t[20];
                        std::snprintf(t, sizeof t, "%llX",
                                      static_cast<unsigned long long>(ph.p_paddr));
                        return std::string(t);
                    }() +
                    " (" + std::to_string(ph.p_filesz) + " bytes) does not fit the 512 KiB flash");
        }
        // The flash grows to the highest end seen, in whatever order the segments come. 0x200
        // bytes at 0 and then 0x10 at 0x400 give 0x410 bytes, with 0xFF from 0x200 to 0x3FF.
        const std::size_t end = static_cast<std::size_t>(ph.p_paddr + ph.p_filesz);
        if (image.flash.size() < end) {
            image.flash.resize(end, 0xFF);
        }
        std::memcpy(image.flash.data() + ph.p_paddr, bytes.data() + ph.p_offset,
                    static_cast<std::size_t>(ph.p_filesz));
        loaded = true;
    }
    if (!loaded) {
        throw LoadError(Exit::empty, path + ": ELF file has no loadable segment");
    }
    return image;
}

} // namespace

Image load_image_bytes(const std::vector<std::uint8_t>& bytes, const std::string& path) {
    if (bytes.empty()) {
        throw LoadError(Exit::empty, path + ": empty file");
    }
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0) {
        return load_elf(bytes, path);
    }
    // Tested after the ELF branch, because an ELF file may be larger than the flash it describes.
    if (bytes.size() > flash_size) {
        throw LoadError(Exit::oversized, path + ": " + std::to_string(bytes.size()) +
                                             " bytes do not fit the 512 KiB flash");
    }
    if (bytes.size() < 32) {
        throw LoadError(Exit::truncated, path + ": truncated image (" +
                                             std::to_string(bytes.size()) +
                                             " bytes, less than the 8-word vector table)");
    }
    return Image{bytes, "binary"};
}

Image load_image(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw LoadError(Exit::missing, path + ": cannot open: " + std::strerror(errno));
    }
    // The extra parentheses keep this from being parsed as a function declaration, and the
    // streambuf iterators keep whitespace bytes.
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    return load_image_bytes(bytes, path);
}

// The sum wraps at 32 bits: if words 0 to 6 add up to 0x10008000, word 7 must be 0xEFFF8000. An
// image shorter than the table is refused before any word is read.
bool valid_user_code(const Image& image) {
    if (image.flash.size() < 32) {
        return false;
    }
    std::uint32_t sum = 0;
    for (std::size_t w = 0; w < 8; ++w) {
        std::uint32_t word = 0;
        std::memcpy(&word, image.flash.data() + 4 * w, 4);
        sum += word;
    }
    return sum == 0;
}

} // namespace halcyra::emu
