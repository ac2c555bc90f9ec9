// Intel HEX images, a record a line, each checked for its length and checksum and refused by
// its line number: 00 data at the last 02 or 04 base plus its offset (after 02 it wraps within
// the 64 KiB segment, after 04 it runs on), 01 the end and last, 03 and 05 ignored (the core
// starts from the reset vector). Data lies in the flash, each byte given once; the rest is 0xFF.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <vector>

#include "image/formats.h"

namespace halcyra::emu::formats {

namespace {

// The values double as indexes into `kinds`, so the two must keep the same order.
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
// The number of entries also sets the highest type decode accepts. The 0 for data is not a
// required length: decode leaves data records out of that check.
constexpr Kind kinds[] = {
    {0, "data"},
    {0, "end-of-file"},
    {2, "extended segment address"},
    {4, "start segment address"},
    {2, "extended linear address"},
    {4, "start linear address"},
};

// Gives 0 to 15 for a hex digit of either case and -1 for anything else, which decode tests for
// before it combines two digits.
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

// Shows a printable character in quotes and the rest by value, so a space reads "byte 0x20" rather
// than an empty-looking pair of quotes.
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

namespace {

// One record's bytes from its text (after the ':'), its byte count and checksum checked, and
// a known type with the data bytes its type must hold. `at` names the line in errors.
std::vector<std::uint8_t> decode(std::span<const std::uint8_t> text, const std::string& at) {
    std::vector<std::uint8_t> record;
    // Starts at 1 to step over the ':', which Reader::line has already checked, and takes two
    // digits a byte.
    for (std::size_t i = 1; i < text.size(); i += 2) {
        const int high = digit(text[i]);
        // A lone last digit has no partner, so 0 stands in to avoid reading past the text. A bad
        // character in that place is then reported as such, and a good one as an odd number of
        // digits.
        const int low = i + 1 < text.size() ? digit(text[i + 1]) : 0;
        if (high < 0 || low < 0) {
            throw LoadError(LoadError::Kind::truncated,
                            at + describe(text[high < 0 ? i : i + 1]) + " is not a hex digit");
        }
        if (i + 1 == text.size()) {
            throw LoadError(LoadError::Kind::truncated, at + "an odd number of hex digits");
        }
        record.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // Must come before the count and type are read from fixed places in the record.
    if (record.size() < 5) {
        throw LoadError(LoadError::Kind::truncated,
                        at + "record too short: " + std::to_string(record.size()) +
                            " bytes, less than the 5 of byte count, address, "
                            "type and checksum");
    }
    const std::size_t count = record[0];
    // The 5 are one byte of count, two of address, one of type and one of checksum, so a count of
    // 16 needs 21 bytes.
    if (record.size() != count + 5) {
        throw LoadError(LoadError::Kind::truncated,
                        at + "the byte count says " + std::to_string(count) +
                            " data bytes, the record holds " + std::to_string(record.size() - 5));
    }
    // The sum takes in every byte but the last, which is the checksum itself.
    unsigned sum = 0;
    for (std::size_t i = 0; i + 1 < record.size(); ++i) {
        sum += record[i];
    }
    // The checksum brings the sum of the whole record to 0 modulo 256. For the record 00000001FF
    // the sum is 1 and the need is 0xFF. The outer mask turns 0x100 into 0 when the sum is already
    // a multiple of 256.
    const unsigned need = (0x100 - (sum & 0xFF)) & 0xFF;
    if (record.back() != need) {
        throw LoadError(LoadError::Kind::truncated, at + "checksum " + hex8(record.back()) +
                                                        " is wrong: the record's bytes need " +
                                                        hex8(need));
    }
    const std::uint8_t type = record[3];
    // Guards the index into `kinds` just below, and lets Reader::record treat its default case as
    // data.
    if (type >= std::size(kinds)) {
        throw LoadError(LoadError::Kind::truncated, at + "unknown record type " + hex8(type) +
                                                        " (Intel HEX has types 00 to 05)");
    }
    if (type != Record::data && count != kinds[type].bytes) {
        throw LoadError(LoadError::Kind::truncated,
                        at + kinds[type].name + " record (type " + hex8(type) + ") with " +
                            std::to_string(count) + " data bytes, not " +
                            std::to_string(kinds[type].bytes));
    }
    return record;
}

// The file read record by record into an image.
class Reader {
public:
    // Only a reference to the path is kept, so the string must outlive the reader.
    explicit Reader(const std::string& path) : path_(path) { image_.format = "Intel HEX"; }

    // One line of the file (without its '\n'), the line counted from 1.
    void line(std::span<const std::uint8_t> all, std::size_t number) {
        std::size_t length = all.size();
        // Dropping a trailing '\r' lets files with CRLF line ends load. Leading blanks are kept,
        // so an indented record fails the ':' test.
        while (length > 0 &&
               (all[length - 1] == ' ' || all[length - 1] == '\t' || all[length - 1] == '\r')) {
            --length;
        }
        // Blank lines are skipped before the end-of-file check, so they may also follow the last
        // record.
        if (length == 0) {
            return;
        }
        const std::span<const std::uint8_t> text = all.first(length);
        const std::string at = path_ + ": line " + std::to_string(number) + ": ";
        // Tested before the ':' so that whatever text follows the end record gets this message.
        if (end_line_ != 0) {
            throw LoadError(LoadError::Kind::truncated,
                            at + "a record after the end-of-file record (line " +
                                std::to_string(end_line_) + ")");
        }
        if (text[0] != ':') {
            throw LoadError(LoadError::Kind::truncated,
                            at + "not an Intel HEX record: a record starts with ':', not " +
                                describe(text[0]));
        }
        record(decode(text, at), number, at);
    }

    // Call once, after the last line: the image is moved out. A missing end record is reported
    // ahead of missing data, since a cut-off file may lack both.
    Image finish() {
        if (end_line_ == 0) {
            throw LoadError(LoadError::Kind::truncated,
                            path_ + ": truncated Intel HEX file: no end-of-file record (type 01)");
        }
        if (written_.empty()) {
            throw LoadError(LoadError::Kind::empty, path_ + ": Intel HEX file has no data records");
        }
        return std::move(image_);
    }

private:
    void record(const std::vector<std::uint8_t>& r, std::size_t number, const std::string& at) {
        const std::uint64_t value = std::uint64_t{r[4]} << 8 | r[5];
        switch (r[3]) {
        case Record::end_of_file:
            end_line_ = number;
            return;
        case Record::extended_segment:
            // The value counts 16-byte paragraphs: 0x1000 gives base 0x10000. The flag makes later
            // data offsets wrap at 64 KiB.
            base_ = value << 4;
            segmented_ = true;
            return;
        case Record::extended_linear:
            // The value is the upper half of the address: 0x0001 gives base 0x10000. It replaces
            // the old base rather than adding to it.
            base_ = value << 16;
            segmented_ = false;
            return;
        case Record::start_segment:
        case Record::start_linear:
            return;
        default:
            data(r, number, at);
        }
    }

    // A data record: one run of bytes, or two where a segment's offset wraps.
    void data(const std::vector<std::uint8_t>& r, std::size_t number, const std::string& at) {
        const std::size_t count = r[0];
        const std::uint64_t offset = std::uint64_t{r[1]} << 8 | r[2];
        std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
        // An empty record places nothing and leaves written_ as it was, so a file holding only
        // such data records is refused by finish().
        if (count == 0) {
            return;
        }
        // With base 0x10000, offset 0xFFF8 and 16 bytes, the runs are 0x1FFF8 to 0x20000 and
        // 0x10000 to 0x10008. After a type 04 record the same data is one run, 0x1FFF8 to 0x20008.
        // A count is at most 255, so an offset wraps once at most.
        if (segmented_ && offset + count > 0x10000) {
            runs = {{base_ + offset, base_ + 0x10000}, {base_, base_ + offset + count - 0x10000}};
        } else {
            runs = {{base_ + offset, base_ + offset + count}};
        }
        // The data bytes follow the count, the two address bytes and the type; `from` then moves
        // on by each run's length, so the second run continues where the first stopped.
        const std::uint8_t* from = r.data() + 4;
        for (const auto& [first, last] : runs) {
            place(from, first, last, number, at);
            from += last - first;
        }
    }

    // Copies one run, [first, last), into the image. The range checks come before add, so written_
    // holds only runs inside the flash.
    void place(const std::uint8_t* from, std::uint64_t first, std::uint64_t last,
               std::size_t number, const std::string& at) {
        if (first >= flash_size) {
            throw LoadError(LoadError::Kind::oversized,
                            at + "data at " + text::hex(first) +
                                " is not in flash: the 512 KiB flash is "
                                "0x00000000 to 0x0007FFFF");
        }
        if (last > flash_size) {
            throw LoadError(LoadError::Kind::oversized,
                            at + std::to_string(last - first) + " data bytes at " +
                                text::hex(first) +
                                " run past the end of the 512 KiB flash "
                                "(0x00080000)");
        }
        // The source is the line number, which the message for a later overlap reports. Giving the
        // same byte twice is refused even when both values agree.
        if (const auto other = written_.add(first, last, number)) {
            throw LoadError(LoadError::Kind::truncated,
                            at + "data at " + text::hex(first) + " to " + text::hex(last - 1) +
                                " overlaps line " + std::to_string(other->source) + "'s (" +
                                text::hex(other->first) + " to " + text::hex(other->end - 1) + ")");
        }
        // Records may come in any order; the image grows to the highest end so far and new bytes
        // start as 0xFF.
        if (image_.flash.size() < last) {
            image_.flash.resize(static_cast<std::size_t>(last), 0xFF);
        }
        std::copy(from, from + (last - first), image_.flash.begin() + first);
    }

    const std::string& path_;
    Image image_;
    FlashRuns written_;
    // Zero until the first type 02 or 04 record, so data before one lies at its plain 16-bit
    // offset.
    std::uint64_t base_ = 0;
    bool segmented_ = false; // the base came from an extended segment address record
    // The line of the end-of-file record, or 0 while none has been seen; this works because lines
    // are counted from 1.
    std::size_t end_line_ = 0;
};

} // namespace

Image load_hex(std::span<const std::uint8_t> bytes, const std::string& path) {
    Reader reader(path);
    std::size_t number = 0;
    for (std::size_t pos = 0; pos < bytes.size();) {
        std::size_t end = pos;
        while (end < bytes.size() && bytes[end] != '\n') {
            ++end;
        }
        reader.line(bytes.subspan(pos, end - pos), ++number);
        // Steps over the '\n'. A last line without one leaves pos one beyond the size, which also
        // ends the loop, and a final '\n' does not produce an extra empty line.
        pos = end + 1;
    }
    return reader.finish();
}

} // namespace halcyra::emu::formats
