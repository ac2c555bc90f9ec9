// Helpers shared by the emulator's tests: images with a valid boot checksum, running the
// program as a subprocess.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "loader.h"

namespace emu_test {

std::string image_path(const std::string& name); // a test image built with the tests
// The image with its boot checksum set (the test images are linked without one).
halcyra::emu::Image load_with_checksum(const std::string& path);
std::vector<std::uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
std::string temp_dir(); // a fresh folder for this test process

struct Result {
    int status = -1;
    std::string out, err;
};
// Runs halcyra-emu with the arguments (each one shell-quoted).
Result run_emu(const std::vector<std::string>& args);

} // namespace emu_test
