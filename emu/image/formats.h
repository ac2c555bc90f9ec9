// The loader's readers of each file format (loader.cpp picks one by the file's content).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "halcyra/text.h"
#include "image/loader.h"

namespace halcyra::emu::formats {

// PT_LOAD segments' file bytes at their physical addresses. Throws LoadError.
Image load_elf(std::span<const std::uint8_t> bytes, const std::string& path);
// Data records at their addresses. Throws LoadError naming the record's line.
Image load_hex(std::span<const std::uint8_t> bytes, const std::string& path);

// The runs of flash a file has given so far, each with what gave it (a segment's index, a
// record's line), so that no byte is given twice. O(log n) a run.
class FlashRuns {
public:
    struct Run {
        std::uint64_t first = 0, end = 0; // [first, end)
        std::size_t source = 0;
    };
    // The run already given that [first, end) overlaps, if any; otherwise adds it.
    std::optional<Run> add(std::uint64_t first, std::uint64_t end, std::size_t source);
    bool empty() const { return runs_.empty(); }

private:
    std::map<std::uint64_t, Run> runs_; // by first
};

} // namespace halcyra::emu::formats
