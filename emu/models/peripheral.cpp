#include "models/peripheral.h"

#include <cstdio>

namespace halcyra::emu {

void unmodelled(const char* block, std::uint32_t offset, bool write) {
    char text[128];
    std::snprintf(text, sizeof text, "%s of %s register at offset 0x%03X, which is not modelled",
                  write ? "write" : "read", block, offset);
    throw BusFault(text);
}

} // namespace halcyra::emu
