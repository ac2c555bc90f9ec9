/*
 * Converts between the text forms of GDB's remote protocol and plain values, with no state between
 * calls. Hex conversions in both directions rest on hex_value() and append_hex(), and the packet,
 * stop reply and memory reply builders are put together from them and from snprintf(). Parsers
 * return nullopt on bad input rather than a partial result. The builders return a bare payload,
 * which still needs frame() around it before it can go out as a packet.
 */
#include "protocol.h"

#include <algorithm>
#include <cstdio>

namespace halcyra::gdb {

namespace {

constexpr char digits[] = "0123456789abcdef";

// Takes both cases, though append_hex() writes lower case only. -1 marks a character that is no
// hex digit.
int hex_value(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

void append_hex(std::string& out, std::uint8_t byte) {
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

// '#' and '$' delimit packets, '}' is the escape itself, and '*' would be read as run-length
// encoding in a reply.
bool needs_escape(char c) {
    return c == '#' || c == '$' || c == '}' || c == '*';
}

// Registers as the 'g' packet and 'p' number them: the m-profile feature, then the system
// registers. GDB numbers them in this order because none has a regnum attribute. The masks
// and CONTROL are in the general group, so that `info registers` shows them as a probe's
// server does (GDB puts a register of a feature it has no use for in no group of its own).
constexpr std::string_view xml = R"(<?xml version="1.0"?>
<!DOCTYPE target SYSTEM "gdb-target.dtd">
<target version="1.0">
  <architecture>arm</architecture>
  <feature name="org.gnu.gdb.arm.m-profile">
    <reg name="r0" bitsize="32"/>
    <reg name="r1" bitsize="32"/>
    <reg name="r2" bitsize="32"/>
    <reg name="r3" bitsize="32"/>
    <reg name="r4" bitsize="32"/>
    <reg name="r5" bitsize="32"/>
    <reg name="r6" bitsize="32"/>
    <reg name="r7" bitsize="32"/>
    <reg name="r8" bitsize="32"/>
    <reg name="r9" bitsize="32"/>
    <reg name="r10" bitsize="32"/>
    <reg name="r11" bitsize="32"/>
    <reg name="r12" bitsize="32"/>
    <reg name="sp" bitsize="32" type="data_ptr"/>
    <reg name="lr" bitsize="32"/>
    <reg name="pc" bitsize="32" type="code_ptr"/>
    <reg name="xpsr" bitsize="32"/>
  </feature>
  <feature name="org.gnu.gdb.arm.m-system">
    <reg name="msp" bitsize="32" type="data_ptr"/>
    <reg name="psp" bitsize="32" type="data_ptr"/>
    <reg name="primask" bitsize="32"/>
    <reg name="basepri" bitsize="32" group="general"/>
    <reg name="faultmask" bitsize="32" group="general"/>
    <reg name="control" bitsize="32" group="general"/>
  </feature>
</target>
)";

} // namespace

// The sum of the bytes modulo 256. For "OK" it is 0x4F + 0x4B = 0x9A, which frame() sends as
// "$OK#9a". The bytes go through unsigned char so that those from 0x80 up are added as positive
// values.
std::uint8_t checksum(std::string_view data) {
    unsigned sum = 0;
    for (const char c : data) {
        sum += static_cast<unsigned char>(c);
    }
    return static_cast<std::uint8_t>(sum & 0xFF);
}

std::string frame(std::string_view data) {
    std::string out;
    // Four more than the data: '$', '#' and the two checksum digits.
    out.reserve(data.size() + 4);
    out += '$';
    out += data;
    out += '#';
    // The checksum covers only the data as given, so any binary escape must be applied before
    // framing.
    append_hex(out, checksum(data));
    return out;
}

std::string to_hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        append_hex(out, static_cast<std::uint8_t>(c));
    }
    return out;
}

std::string to_hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        append_hex(out, b);
    }
    return out;
}

// Lowest byte first: 0x20001000 becomes "00100020".
std::string to_hex_le32(std::uint32_t value) {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        append_hex(out, static_cast<std::uint8_t>(value >> (8 * i)));
    }
    return out;
}

// Empty input is valid and gives an empty vector, which is not the same as nullopt.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int high = hex_value(hex[i]);
        const int low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // Both digits are known to be 0 to 15 here; "3f" gives 3 << 4 | 15 = 0x3F.
        bytes.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    return bytes;
}

std::optional<std::uint32_t> from_hex_le32(std::string_view hex) {
    if (hex.size() != 8) {
        return std::nullopt;
    }
    const auto bytes = from_hex(hex);
    if (!bytes) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    // Starts with the last byte, the most significant: "00100020" is the bytes 00 10 00 20, and
    // value goes 0x20, 0x2000, 0x200010, 0x20001000.
    for (int i = 3; i >= 0; --i) {
        value = value << 8 | (*bytes)[static_cast<std::size_t>(i)];
    }
    return value;
}

// Reads a number with its most significant digit first, unlike from_hex_le32(): "10" is 16. There
// is no limit on leading zeros.
std::optional<std::uint32_t> parse_u32(std::string_view hex) {
    if (hex.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : hex) {
        const int v = hex_value(c);
        if (v < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<unsigned>(v);
        // Tested after each digit, so value is at most 32 bits before the next shift and the
        // 64-bit variable cannot overflow, however long the input is.
        if (value > 0xFFFFFFFFu) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint32_t>(value);
}

std::string escape_binary(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const char c : bytes) {
        if (needs_escape(c)) {
            out += '}';
            // '#' (0x23) goes out as '}' and 0x03. The same XOR in unescape_binary() brings it
            // back.
            out += static_cast<char>(c ^ 0x20);
        } else {
            out += c;
        }
    }
    return out;
}

std::optional<std::string> unescape_binary(std::string_view data) {
    std::string out;
    out.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '}') {
            out += data[i];
            continue;
        }
        // Steps to the byte after the '}'. Whatever that byte is, it is XORed, not only the four
        // that escape_binary() escapes.
        if (++i == data.size()) {
            return std::nullopt;
        }
        out += static_cast<char>(data[i] ^ 0x20);
    }
    return out;
}

std::optional<Range> parse_range(std::string_view text) {
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto address = parse_u32(text.substr(0, comma));
    // A second comma ends up in the length and fails as a bad digit, as does an empty part on
    // either side.
    const auto length = parse_u32(text.substr(comma + 1));
    if (!address || !length) {
        return std::nullopt;
    }
    return Range{*address, *length};
}

// Builds the signal, the thread and then an optional reason. A write watchpoint at 0x20000010
// gives "T05thread:1;watch:20000010;".
std::string stop_reply(const StopReply& stop, bool swbreak) {
    // Steps, breakpoints and watchpoints keep this signal; the other cases replace it.
    Signal signal = Signal::sigtrap;
    std::string reason;
    char address[16];
    std::snprintf(address, sizeof address, "%x", static_cast<unsigned>(stop.address));
    switch (stop.why) {
    case StopReply::Why::step:
        break;
    case StopReply::Why::sw_breakpoint:
        // Without the client's support the reason stays empty and the breakpoint is reported as a
        // plain sigtrap stop.
        if (swbreak) {
            reason = "swbreak:;";
        }
        break;
    case StopReply::Why::hw_breakpoint:
        if (swbreak) {
            reason = "hwbreak:;";
        }
        break;
    case StopReply::Why::watch_write:
        reason = std::string("watch:") + address + ";";
        break;
    case StopReply::Why::watch_read:
        reason = std::string("rwatch:") + address + ";";
        break;
    case StopReply::Why::watch_access:
        reason = std::string("awatch:") + address + ";";
        break;
    case StopReply::Why::interrupted:
        signal = Signal::sigint;
        break;
    case StopReply::Why::fault:
        signal = stop.signal;
        break;
    case StopReply::Why::halted:
        signal = Signal::sigstop;
        break;
    }
    std::string out = "T";
    append_hex(out, static_cast<std::uint8_t>(signal));
    out += "thread:1;";
    out += reason;
    return out;
}

std::string_view target_xml() {
    return xml;
}

std::string memory_map_xml(const std::vector<MemoryRegion>& regions) {
    std::string out = "<?xml version=\"1.0\"?>\n"
                      "<!DOCTYPE memory-map PUBLIC \"+//IDN gnu.org//DTD GDB Memory Map V1.0//EN\" "
                      "\"http://sourceware.org/gdb/gdb-memory-map.dtd\">\n"
                      "<memory-map>\n";
    char line[160];
    for (const MemoryRegion& r : regions) {
        const char* kind = r.kind == MemoryRegion::Kind::flash ? "flash"
                           : r.kind == MemoryRegion::Kind::rom ? "rom"
                                                               : "ram";
        std::snprintf(line, sizeof line, "  <memory type=\"%s\" start=\"0x%x\" length=\"0x%x\"",
                      kind, static_cast<unsigned>(r.start), static_cast<unsigned>(r.length));
        out += line;
        // Flash needs its block size, the unit in which GDB erases it, so its element stays open
        // for the property; the others are closed at once.
        if (r.kind == MemoryRegion::Kind::flash) {
            std::snprintf(line, sizeof line,
                          ">\n    <property name=\"blocksize\">0x%x</property>\n  </memory>\n",
                          static_cast<unsigned>(r.block));
            out += line;
        } else {
            out += "/>\n";
        }
    }
    return out + "</memory-map>\n";
}

std::string region_info(const std::vector<MemoryRegion>& regions, std::uint32_t address) {
    // The gap starts as the whole 32-bit space and is narrowed by each region that does not hold
    // the address. Its end, 2^32, needs 64 bits.
    std::uint64_t gap_start = 0, gap_end = std::uint64_t{1} << 32;
    char out[96];
    for (const MemoryRegion& r : regions) {
        // In 64 bits, a region that reaches the top of the address space ends at 0x100000000
        // instead of wrapping to 0, which would leave it holding no address.
        const std::uint64_t end = std::uint64_t{r.start} + r.length;
        if (address >= r.start && address < end) {
            // Only RAM is reported as writable; flash and ROM get "r", with "x" added for code.
            const bool writable = r.kind == MemoryRegion::Kind::ram;
            std::snprintf(out, sizeof out, "start:%x;size:%llx;permissions:r%s%s;",
                          static_cast<unsigned>(r.start), static_cast<unsigned long long>(r.length),
                          writable ? "w" : "", r.code ? "x" : "");
            return out;
        }
        // A region below the address raises the start of the gap, one above it lowers the end.
        // With regions 0 to 0x4000 and from 0x20000000, address 0x10000000 gives
        // "start:4000;size:1fffc000;".
        if (end <= address) {
            gap_start = std::max(gap_start, end);
        } else {
            gap_end = std::min<std::uint64_t>(gap_end, r.start);
        }
    }
    std::snprintf(out, sizeof out, "start:%llx;size:%llx;",
                  static_cast<unsigned long long>(gap_start),
                  static_cast<unsigned long long>(gap_end - gap_start));
    return out;
}

} // namespace halcyra::gdb
