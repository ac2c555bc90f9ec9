// The pieces of GDB's remote serial protocol that do not need a socket: hex, numbers, the
// binary escape, framing, stop replies and the target description.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "target.h"

namespace halcyra::gdb {

// The largest packet payload (between '$' and '#') the server takes, announced in
// qSupported as PacketSize.
inline constexpr std::size_t max_packet = 4096;

// Error replies ("E NN").
inline constexpr std::string_view error_malformed = "E01"; // syntax, bad hex, bad number
inline constexpr std::string_view error_too_long = "E02";  // beyond PacketSize
inline constexpr std::string_view error_memory = "E03";    // outside every region
inline constexpr std::string_view error_refused = "E04";   // the target said no

std::uint8_t checksum(std::string_view data);
// "$data#cc"
std::string frame(std::string_view data);

std::string to_hex(std::string_view bytes);
std::string to_hex(const std::vector<std::uint8_t>& bytes);
// Little-endian, as the 'g' and 'p' packets carry a 32-bit register.
std::string to_hex_le32(std::uint32_t value);
// An even number of hex digits to bytes; nullopt on anything else.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex);
std::optional<std::uint32_t> from_hex_le32(std::string_view hex);
// A non-empty run of hex digits that fits 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view hex);

// The binary escape of X packets and qXfer replies: '}' then the byte XOR 0x20 for '#',
// '$', '}' and '*'.
std::string escape_binary(std::string_view bytes);
// nullopt when the data ends on a lone '}'.
std::optional<std::string> unescape_binary(std::string_view data);

// "ADDR,LENGTH" in hex.
struct Range {
    std::uint32_t address;
    std::uint32_t length;
};
std::optional<Range> parse_range(std::string_view text);

// The stop reply for a stop: "T05thread:1;swbreak:;" and so on. swbreak tells whether the
// client takes the swbreak and hwbreak reasons.
std::string stop_reply(const StopReply& stop, bool swbreak);

// The target description (qXfer:features:read:target.xml).
std::string_view target_xml();

// The target's memory map (qXfer:memory-map:read), the regions in order of address.
std::string memory_map_xml(const std::vector<MemoryRegion>& regions);
// LLDB's qMemoryRegionInfo reply for an address, from the same regions in order: the region
// that holds it, or the gap around it with no permissions, so that together they cover the
// whole address space (as LLDB takes them to).
std::string region_info(const std::vector<MemoryRegion>& regions, std::uint32_t address);

} // namespace halcyra::gdb
