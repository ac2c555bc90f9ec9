/*
 * Formats 32-bit values as hex text and reports accesses a model does not cover by throwing
 * BusFault.
 */
#include "models/peripheral.h"

#include <cstdio>

namespace halcyra::emu {

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

void unmodelled(const char* block, std::uint32_t offset, bool write) {
    char text[128];
    std::snprintf(text, sizeof text, "%s of %s register at offset 0x%03X, which is not modelled",
                  write ? "write" : "read", block, offset);
    // The exception keeps its own copy of the text.
    throw BusFault(text);
}

} // namespace halcyra::emu
