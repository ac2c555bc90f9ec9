// The loader's readers of each file format (loader.cpp picks one by the file's content).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "loader.h"

namespace halcyra::emu::formats {

// PT_LOAD segments' file bytes at their physical addresses. Throws LoadError.
Image load_elf(std::span<const std::uint8_t> bytes, const std::string& path);
// Data records at their addresses. Throws LoadError naming the record's line.
Image load_hex(std::span<const std::uint8_t> bytes, const std::string& path);

// 0x0001FC40
std::string hex32(std::uint64_t value);

} // namespace halcyra::emu::formats
