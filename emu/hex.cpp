// Intel HEX images. What is accepted:
// - records ":CCAAAATT<data>SS", one a line, hex digits in either case, ending in LF or CR LF;
//   spaces and tabs at the end of a line and blank lines are ignored, nothing else is;
// - every record's byte count must match its digits and its checksum must be right;
// - 00 data, at the base address of the last 02 or 04 record plus the record's offset: after
//   04 (extended linear address, base << 16) the address runs on past 64 KiB, after 02
//   (extended segment address, base << 4) it wraps within the 64 KiB segment, as the format
//   has it;
// - 01 end of file, which must come last (only blank lines after it) and must be there;
// - 03 and 05 (start segment and start linear address) are checked and ignored: the core
//   starts from the reset vector in the vector table, not from an entry address;
// - the address field of records other than 00 carries nothing and is ignored;
// - every data byte must be in the flash, and no byte may be given twice.
// Bytes no record gives are 0xFF, as in erased flash.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "image_formats.h"

namespace halcyra::emu::formats {

namespace {

enum Record : std::uint8_t {
    data = 0x00,
    end_of_file = 0x01,
    extended_segment = 0x02,
    start_segment = 0x03,
    extended_linear = 0x04,
    start_linear = 0x05,
};

// The data bytes each kind of record other than data must hold, and its name.
struct Kind {
    std::size_t bytes;
    const char* name;
};
constexpr Kind kinds[] = {
    {0, "data"},
    {0, "end-of-file"},
    {2, "extended segment address"},
    {4, "start segment address"},
    {2, "extended linear address"},
    {4, "start linear address"},
};

int digit(std::uint8_t c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string describe(std::uint8_t c) {
    if (c > ' ' && c < 0x7F) {
        return std::string("'") + static_cast<char>(c) + "'";
    }
    char text[16];
    std::snprintf(text, sizeof text, "byte 0x%02X", c);
    return text;
}

std::string hex8(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", value & 0xFF);
    return text;
}

} // namespace

Image load_hex(std::span<const std::uint8_t> bytes, const std::string& path) {
    Image image;
    image.format = "Intel HEX";
    FlashRuns written;
    std::uint64_t base = 0;
    bool segmented = false; // the base came from an extended segment address record
    std::size_t line = 0, end_line = 0;
    std::vector<std::uint8_t> record;

    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t end = pos;
        while (end < bytes.size() && bytes[end] != '\n') {
            ++end;
        }
        const std::span<const std::uint8_t> all = bytes.subspan(pos, end - pos);
        pos = end + 1;
        ++line;
        std::size_t length = all.size();
        while (length > 0 &&
               (all[length - 1] == ' ' || all[length - 1] == '\t' || all[length - 1] == '\r')) {
            --length;
        }
        if (length == 0) {
            continue;
        }
        const std::span<const std::uint8_t> text = all.first(length);
        const std::string at = path + ": line " + std::to_string(line) + ": ";
        if (end_line != 0) {
            throw LoadError(Exit::truncated, at + "a record after the end-of-file record (line " +
                                                 std::to_string(end_line) + ")");
        }
        if (text[0] != ':') {
            throw LoadError(Exit::truncated,
                            at + "not an Intel HEX record: a record starts with ':', not " +
                                describe(text[0]));
        }
        record.clear();
        for (std::size_t i = 1; i < text.size(); i += 2) {
            const int high = digit(text[i]);
            const int low = i + 1 < text.size() ? digit(text[i + 1]) : 0;
            if (high < 0 || low < 0) {
                throw LoadError(Exit::truncated,
                                at + describe(text[high < 0 ? i : i + 1]) + " is not a hex digit");
            }
            if (i + 1 == text.size()) {
                throw LoadError(Exit::truncated, at + "an odd number of hex digits");
            }
            record.push_back(static_cast<std::uint8_t>(high << 4 | low));
        }
        if (record.size() < 5) {
            throw LoadError(Exit::truncated,
                            at + "record too short: " + std::to_string(record.size()) +
                                " bytes, less than the 5 of byte count, address, type and "
                                "checksum");
        }
        const std::size_t count = record[0];
        if (record.size() != count + 5) {
            throw LoadError(Exit::truncated, at + "the byte count says " + std::to_string(count) +
                                                 " data bytes, the record holds " +
                                                 std::to_string(record.size() - 5));
        }
        unsigned sum = 0;
        for (std::size_t i = 0; i + 1 < record.size(); ++i) {
            sum += record[i];
        }
        const unsigned need = (0x100 - (sum & 0xFF)) & 0xFF;
        if (record.back() != need) {
            throw LoadError(Exit::truncated, at + "checksum " + hex8(record.back()) +
                                                 " is wrong: the record's bytes need " +
                                                 hex8(need));
        }
        const std::uint8_t type = record[3];
        if (type >= std::size(kinds)) {
            throw LoadError(Exit::truncated, at + "unknown record type " + hex8(type) +
                                                 " (Intel HEX has types 00 to 05)");
        }
        if (type != Record::data && count != kinds[type].bytes) {
            throw LoadError(Exit::truncated, at + kinds[type].name + " record (type " + hex8(type) +
                                                 ") with " + std::to_string(count) +
                                                 " data bytes, not " +
                                                 std::to_string(kinds[type].bytes));
        }
        const auto value = [&] { return std::uint64_t{record[4]} << 8 | record[5]; };
        switch (type) {
        case Record::end_of_file:
            end_line = line;
            continue;
        case Record::extended_segment:
            base = value() << 4;
            segmented = true;
            continue;
        case Record::extended_linear:
            base = value() << 16;
            segmented = false;
            continue;
        case Record::start_segment:
        case Record::start_linear:
            continue;
        default:
            break;
        }
        if (count == 0) {
            continue;
        }
        // A data record: one run of bytes, or two where a segment's offset wraps.
        const std::uint64_t offset = std::uint64_t{record[1]} << 8 | record[2];
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        if (segmented && offset + count > 0x10000) {
            runs = {{base + offset, base + 0x10000}, {base, base + offset + count - 0x10000}};
        } else {
            runs = {{base + offset, base + offset + count}};
        }
        const std::uint8_t* from = record.data() + 4;
        for (const auto& run : runs) {
            const std::uint64_t first = run.first, last = run.second;
            if (first >= flash_size) {
                throw LoadError(Exit::oversized,
                                at + "data at " + hex32(first) +
                                    " is not in flash: the 512 KiB flash is 0x00000000 to "
                                    "0x0007FFFF");
            }
            if (last > flash_size) {
                throw LoadError(Exit::oversized, at + std::to_string(last - first) +
                                                     " data bytes at " + hex32(first) +
                                                     " run past the end of the 512 KiB flash "
                                                     "(0x00080000)");
            }
            if (const auto other = written.add(first, last, line)) {
                throw LoadError(Exit::truncated,
                                at + "data at " + hex32(first) + " to " + hex32(last - 1) +
                                    " overlaps line " + std::to_string(other->source) + "'s (" +
                                    hex32(other->first) + " to " + hex32(other->end - 1) + ")");
            }
            if (image.flash.size() < last) {
                image.flash.resize(static_cast<std::size_t>(last), 0xFF);
            }
            std::copy(from, from + (last - first), image.flash.begin() + first);
            from += last - first;
        }
    }
    if (end_line == 0) {
        throw LoadError(Exit::truncated,
                        path + ": truncated Intel HEX file: no end-of-file record (type 01)");
    }
    if (written.empty()) {
        throw LoadError(Exit::empty, path + ": Intel HEX file has no data records");
    }
    return image;
}

} // namespace halcyra::emu::formats
