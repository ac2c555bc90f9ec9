// Reads a firmware image (ELF or raw binary) into a flash image.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace halcyra::emu {

inline constexpr std::uint32_t flash_size = 512 * 1024;

// Exit statuses of the program; each load error has its own.
enum class Exit : int {
    ok = 0,
    usage = 2,
    no_cycle = 3, // the run ended on its time limit before the cycles asked for
    missing = 10,
    empty = 11,
    truncated = 12,
    oversized = 13,
    not_arm = 14,
    bad_checksum = 15, // the boot ROM would stay in its ISP bootloader
    fault = 20,        // the machine stopped on something it cannot or may not do
    halted = 21,       // the core halted with interrupts off
    io = 30,           // trace or VCD file could not be written
};

class LoadError : public std::runtime_error {
public:
    LoadError(Exit status, const std::string& what) : std::runtime_error(what), status_(status) {}
    Exit status() const { return status_; }

private:
    Exit status_;
};

struct Image {
    std::vector<std::uint8_t> flash; // from address 0, at most flash_size bytes
    std::string format;              // "ELF" or "binary"
};

// Loads an ELF file (PT_LOAD segments at their physical addresses) or, when the file is not
// ELF, a raw binary placed at address 0. Throws LoadError.
Image load_image(const std::string& path);
Image load_image_bytes(const std::vector<std::uint8_t>& bytes, const std::string& path);

// Words 0 to 7 of the vector table add up to 0 (mod 2^32) on an image the boot ROM starts.
bool valid_user_code(const Image& image);

} // namespace halcyra::emu
