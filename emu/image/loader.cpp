/*
 * Turns a file into a flash image and answers questions about the words the boot ROM reads from
 * it. load_image reads the file into memory and hands it to load_image_bytes, which picks a reader
 * by content or name and then insists on a complete vector table. Loading does not test the
 * checksum or the read protection word: a caller that cares must call the require functions
 * itself. The word checks share word_at, so flash beyond the image's end counts as erased in all
 * of them, and failures are thrown as LoadError.
 */
#include "image/loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "image/formats.h"

namespace halcyra::emu {

namespace formats {

// The stored runs never overlap one another, so only the two neighbours of `first` need a look.
// Both readers pass non-empty runs. On an overlap nothing is added.
std::optional<FlashRuns::Run> FlashRuns::add(std::uint64_t first, std::uint64_t end,
                                             std::size_t source) {
    const auto next = runs_.upper_bound(first); // the first run starting after `first`
    // With 0x200 to 0x300 stored, adding 0x80 to 0x210 stops here. Adding 0x100 to 0x200 does not,
    // since the ends are exclusive and touching runs are allowed.
    if (next != runs_.end() && next->first < end) {
        return next->second;
    }
    // A stored run with the same start is found here, because upper_bound steps past equal keys.
    if (next != runs_.begin() && std::prev(next)->second.end > first) {
        return std::prev(next)->second;
    }
    runs_.emplace_hint(next, first, Run{first, end, source});
    return std::nullopt;
}

} // namespace formats

namespace {

bool named_hex(const std::string& path) {
    if (path.size() < 4) {
        return false;
    }
    std::string tail = path.substr(path.size() - 4);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold.
    std::transform(tail.begin(), tail.end(), tail.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return tail == ".hex";
}

// A file of exactly 512 KiB fits. One shorter than the vector table passes here and is refused by
// load_image_bytes.
Image load_binary(std::span<const std::uint8_t> bytes, const std::string& path) {
    if (bytes.size() > flash_size) {
        throw LoadError(LoadError::Kind::oversized, path + ": " + std::to_string(bytes.size()) +
                                                        " bytes do not fit the 512 KiB flash");
    }
    return Image{{bytes.begin(), bytes.end()}, "binary", {}};
}

// The little-endian word at byte `address`; bytes past the end of `flash` are erased (0xFF).
std::uint32_t word_at(std::span<const std::uint8_t> flash, std::size_t address) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t at = address + i;
        value |= std::uint32_t{at < flash.size() ? flash[at] : std::uint8_t{0xFF}} << (8 * i);
    }
    return value;
}

std::uint32_t word(std::span<const std::uint8_t> flash, std::size_t index) {
    return word_at(flash, 4 * index);
}

} // namespace

Image load_image_bytes(std::span<const std::uint8_t> bytes, const std::string& path) {
    if (bytes.empty()) {
        throw LoadError(LoadError::Kind::empty, path + ": empty file");
    }
    Image image;
    constexpr std::uint8_t elf_magic[] = {0x7F, 'E', 'L', 'F'};
    if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, elf_magic)) {
        image = formats::load_elf(bytes, path);
    } else if (bytes[0] == ':' || named_hex(path)) {
        // Byte 0 of a binary image is the low byte of the initial stack pointer, which is
        // word-aligned: never ':' (0x3A). A file starting with it is Intel HEX.
        image = formats::load_hex(bytes, path);
    } else {
        image = load_binary(bytes, path);
    }
    // The size runs from address 0 to the highest byte given, so an ELF or HEX file with data only
    // at 0x1000 passes, with a vector table of 0xFF.
    if (image.flash.size() < vector_table_bytes) {
        throw LoadError(LoadError::Kind::truncated,
                        path + ": truncated image (" + std::to_string(image.flash.size()) +
                            " bytes from address 0, less than the 8-word vector table)");
    }
    return image;
}

Image load_image(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        throw LoadError(LoadError::Kind::missing, path + ": cannot open: " + std::strerror(errno));
    }
    // Checked before opening, because on Linux opening a folder for reading can succeed and only
    // the read then fails.
    if (S_ISDIR(info.st_mode)) {
        throw LoadError(LoadError::Kind::missing, path + ": is a folder, not an image file");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw LoadError(LoadError::Kind::missing, path + ": cannot open: " + std::strerror(errno));
    }
    // Read in pieces up to the limit, so that a device without end is not read for ever.
    std::vector<std::uint8_t> bytes;
    std::vector<char> piece(std::size_t{64} * 1024);
    // The last read usually comes up short and sets the fail state, yet gcount still tells how
    // many bytes arrived, so they are kept before the loop tests the stream.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        bytes.insert(bytes.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
        // Tested after each piece, so at most 64 KiB beyond the limit is held.
        if (bytes.size() > max_file_size) {
            throw LoadError(LoadError::Kind::oversized,
                            path + ": more than 64 MiB: not an image for the "
                                   "512 KiB flash");
        }
    }
    // Reaching the end sets eof and fail but not bad, so only a real read error gets here.
    if (in.bad()) {
        throw LoadError(LoadError::Kind::missing, path + ": cannot read: " + std::strerror(errno));
    }
    return load_image_bytes(bytes, path);
}

std::uint32_t boot_checksum(std::span<const std::uint8_t> flash) {
    std::uint32_t sum = 0;
    for (std::size_t w = 0; w < 7; ++w) {
        sum += word(flash, w);
    }
    // Unsigned subtraction wraps modulo 2^32: a sum of 0x10001000 gives 0xEFFFF000. Word 7 is not
    // in the sum, so the result is the same before and after it is patched.
    return 0u - sum;
}

// Fully erased flash fails: seven words of 0xFFFFFFFF add up to -7, so word 7 would have to be 7.
bool valid_user_code(const Image& image) {
    return word(image.flash, 7) == boot_checksum(image.flash);
}

// Works on its own copy of the image. Growing comes first so that bytes 28 to 31 exist, and the
// 0xFF fill matches what word_at reads past the end, so it does not alter the sum.
Image with_boot_checksum(Image image) {
    if (image.flash.size() < vector_table_bytes) {
        image.flash.resize(vector_table_bytes, 0xFF);
    }
    const std::uint32_t check = boot_checksum(image.flash);
    for (std::size_t i = 0; i < 4; ++i) {
        image.flash[28 + i] = static_cast<std::uint8_t>(check >> (8 * i));
    }
    return image;
}

void require_valid_user_code(const Image& image) {
    if (!valid_user_code(image)) {
        throw LoadError(LoadError::Kind::bad_checksum,
                        "word 7 of the vector table is " + text::hex(word(image.flash, 7)) +
                            ", not the valid-user-code checksum " +
                            text::hex(boot_checksum(image.flash)) +
                            ": the boot ROM would not start this image and stays in its ISP "
                            "bootloader");
    }
}

std::uint32_t crp_word(std::span<const std::uint8_t> flash) {
    return word_at(flash, crp_address);
}

// The result points into the crp_levels table, so it stays valid for the whole run; nullptr means
// that the word sets no level.
const CrpLevel* crp_level(std::uint32_t word) {
    for (const CrpLevel& level : crp_levels) {
        if (level.word == word) {
            return &level;
        }
    }
    return nullptr;
}

const CrpLevel* crp_level(const Image& image) {
    return crp_level(crp_word(image.flash));
}

std::string crp_text(const CrpLevel& level) {
    return "word " + text::hex(crp_address) + " is " + text::hex(level.word) +
           ", code read protection " + level.name;
}

namespace {

std::string lock_text(const CrpLevel& level) {
    return crp_text(level) + ": the boot ROM would lock the part (" + level.effect +
           "); give --allow-crp if the lock is meant";
}

} // namespace

void require_no_crp(const Image& image) {
    if (const CrpLevel* level = crp_level(image)) {
        throw LoadError(LoadError::Kind::locked, lock_text(*level));
    }
}

// Only a level that leaves SWD open can be let through by allow_crp; the closed ones are answered
// first, so their message does not suggest the option.
std::string crp_refusal_with_debugger(std::uint32_t word, bool allow_crp) {
    const CrpLevel* level = crp_level(word);
    if (level == nullptr || (allow_crp && !level->closes_swd)) {
        return {};
    }
    if (level->closes_swd) {
        return crp_text(*level) +
               ", which disables the part's SWD port: no debugger could attach to it, "
               "--allow-crp or not";
    }
    return lock_text(*level);
}

// Replaces just those of the word's four bytes that the write covers. Bytes 34 12 (hex) written at
// 0x2FE over 0xFFFFFFFF give 0x1234FFFF; a write elsewhere, or an empty one, returns the word
// unchanged.
std::uint32_t crp_word_after(std::uint32_t word, std::uint32_t address,
                             std::span<const std::uint8_t> data) {
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint64_t at = std::uint64_t{crp_address} + i;
        // The first test must come first: the subtraction is unsigned and would wrap if the write
        // began above this byte.
        if (at >= address && at - address < data.size()) {
            word = (word & ~(0xFFu << (8 * i))) | std::uint32_t{data[at - address]} << (8 * i);
        }
    }
    return word;
}

} // namespace halcyra::emu
