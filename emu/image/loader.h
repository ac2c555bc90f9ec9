// Reads a firmware image (ELF, Intel HEX or raw binary) into a flash image; the boot ROM's
// valid-user-code checksum over its vector table, and its code read protection word.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace halcyra::emu {

inline constexpr std::uint32_t flash_size = 512 * 1024;
// The vector table's first eight words, which the boot ROM adds up.
inline constexpr std::uint32_t vector_table_bytes = 32;
// No image file is read past this: an ELF file for a 512 KiB flash is far smaller, even with
// its debug information, and a device such as /dev/zero must not be read for ever.
inline constexpr std::uint64_t max_file_size = 64ULL * 1024 * 1024;

// Why an image cannot be loaded, or would not be started by the boot ROM.
class LoadError : public std::runtime_error {
public:
    enum class Kind {
        missing,      // no such file, or it cannot be read
        empty,        // nothing to load
        truncated,    // ends early, or malformed: a bad HEX record, inconsistent ELF headers
        oversized,    // does not fit the flash: too large, or bytes placed outside it
        not_arm,      // not an ARM executable
        bad_checksum, // the boot ROM would stay in its ISP bootloader
        locked,       // the word at 0x2FC sets code read protection: the part would be locked
    };
    LoadError(Kind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// Where part of a program lives while it runs: an ELF loadable segment's run-time (virtual)
// address and its size in memory.
struct Extent {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
};

struct Image {
    // From address 0, at most flash_size bytes; bytes the file does not give are 0xFF, as in
    // erased flash.
    std::vector<std::uint8_t> flash;
    std::string format; // "ELF", "Intel HEX" or "binary"
    // ELF only: every loadable segment's extent at run time (code, data, .bss, a stack
    // section), so that data the program keeps in RAM is not taken for its stack. Intel HEX
    // and binary images say nothing of RAM: the list is empty.
    std::vector<Extent> segments;
};

// Loads an image file (see load_image_bytes). Throws LoadError.
Image load_image(const std::string& path);

// Loads an image from its bytes; `path` names it in errors. An ELF file (by its magic) loads
// its PT_LOAD segments' file bytes at their physical (load) addresses; Intel HEX (a file
// starting with ':', or named *.hex) its data records; anything else is a raw binary placed at
// address 0. Every image covers at least the vector table. Throws LoadError.
Image load_image_bytes(std::span<const std::uint8_t> bytes, const std::string& path);

// The boot ROM's valid-user-code rule: it starts the image only when words 0 to 7 of the
// vector table add up to 0 (mod 2^32). boot_checksum is the value word 7 must hold, the two's
// complement of the sum of words 0 to 6. Words past the end of `flash` read as erased flash
// (0xFFFFFFFF).
std::uint32_t boot_checksum(std::span<const std::uint8_t> flash);
bool valid_user_code(const Image& image);
// The image with word 7 set to its boot checksum (grown to the vector table if shorter).
Image with_boot_checksum(Image image);
// Throws LoadError(Kind::bad_checksum) naming word 7 and the value it needs when the boot ROM
// would not start the image.
void require_valid_user_code(const Image& image);

// Code read protection. At reset the boot ROM reads the word at flash address 0x2FC: four
// values lock the part against the outside world, any other leaves it open. Nothing in the
// linker script keeps that word for itself, so ordinary code or data can land on one of the
// four values by chance; an image is checked for them before it is run or flashed.
inline constexpr std::uint32_t crp_address = 0x2FC;

struct CrpLevel {
    const char* name;   // "CRP1"
    std::uint32_t word; // the value at crp_address that sets it
    // What the boot ROM then does to the part.
    const char* effect;
    // The part's SWD port is closed, so that no debugger can ever attach (CRP1 to CRP3).
    bool closes_swd;
};

// The four levels, in the order of the user manual.
inline constexpr CrpLevel crp_levels[] = {
    {"CRP1", 0x1234'5678, "SWD disabled, ISP limited to a partial update without reading the flash",
     true},
    {"CRP2", 0x8765'4321, "SWD disabled, ISP limited to erasing the whole flash", true},
    {"CRP3", 0x4321'8765,
     "SWD and ISP entry disabled for good: the part can never again be programmed from outside",
     true},
    {"NO_ISP", 0x4E69'7370, "ISP entry by pin P2.10 at reset disabled, SWD still open", false},
};

// The word at crp_address (erased flash, 0xFFFFFFFF, past the end of `flash`), and the level
// it sets, if any.
std::uint32_t crp_word(std::span<const std::uint8_t> flash);
const CrpLevel* crp_level(std::uint32_t word);
const CrpLevel* crp_level(const Image& image);
// "word 0x000002FC is 0x12345678, code read protection CRP1": the address, the word, the level.
std::string crp_text(const CrpLevel& level);
// Throws LoadError(Kind::locked) naming the address, the word and the level when the image
// sets code read protection.
void require_no_crp(const Image& image);
// Code read protection with a debugger attached (halcyra-emu --gdb), for the image given and
// for whatever the debugger writes to flash or resets into: "" when flash whose word at
// crp_address is `word` may be served, else why not. CRP1 to CRP3 close the part's SWD port,
// so no debugger could attach: refused, `allow_crp` (--allow-crp) or not. NO_ISP leaves SWD
// open: served only with `allow_crp`, as when run without a debugger.
std::string crp_refusal_with_debugger(std::uint32_t word, bool allow_crp);
// The word at crp_address once `data` is written at `address` over flash whose word there is
// `word` now.
std::uint32_t crp_word_after(std::uint32_t word, std::uint32_t address,
                             std::span<const std::uint8_t> data);

} // namespace halcyra::emu
