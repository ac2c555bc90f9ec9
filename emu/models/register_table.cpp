/*
 * Finds the row an access goes to and turns an access that row refuses into a BusFault with a
 * readable text. RegisterFile calls row_at first, then check_read or check_write on the result,
 * before it hands back a word to store, so a refused write leaves the register words as they were.
 * No state is kept here.
 */
#include "models/register_table.h"

#include <algorithm>
#include <string_view>

#include "halcyra/text.h"

namespace halcyra::emu::register_table {

namespace {

std::string qualified(const RegisterRow& row, const char* label) {
    return *label == '\0' ? std::string(row.name) : std::string(label) + " " + row.name;
}

} // namespace

const RegisterRow& row_at(std::span<const RegisterRow> rows, const char* block,
                          std::uint32_t offset, bool write) {
    // The binary search needs the rows in increasing offset order, which well_formed tests. It
    // gives the first row at or after the offset: 0x28 in PWM1's table lands on MR4 (0x40), hence
    // the equality test.
    const auto it =
        std::lower_bound(rows.begin(), rows.end(), offset,
                         [](const RegisterRow& row, std::uint32_t at) { return row.offset < at; });
    if (it == rows.end() || it->offset != offset) {
        unmodelled(block, offset, write);
    }
    return *it;
}

void check_read(const RegisterRow& row, const char* label) {
    if (row.access == Access::reserved) {
        // A reserved row's text is appended as it stands, with no placeholders filled; well_formed
        // requires it to be non-null.
        throw BusFault("read of " + qualified(row, label) + ", which is reserved: " + row.fault);
    }
    if (row.access == Access::write_only) {
        throw BusFault("read of " + qualified(row, label) + ", which is write-only");
    }
}

void check_write(const RegisterRow& row, const char* label, std::uint32_t value) {
    if (row.access == Access::reserved) {
        throw BusFault("write to " + qualified(row, label) + ", which is reserved: " + row.fault);
    }
    if (row.access == Access::read_only) {
        throw BusFault("write to " + qualified(row, label) + ", which is read-only");
    }
    // XOR leaves the bits that differ from reset. For PWM1's MCR (reset 0, unmodelled ~2), writing
    // 2 passes and 3 faults on bit 0.
    if (((value ^ row.reset) & row.unmodelled) != 0) {
        throw BusFault(fault_text(row, label, value));
    }
}

std::string fault_text(const RegisterRow& row, const char* label, std::uint32_t value) {
    const struct {
        std::string_view name;
        std::string text;
    } fills[] = {
        {"{reg}", qualified(row, label)},
        {"{value}", text::hex(value)},
        {"{bits}", text::hex(value & row.unmodelled)},
    };
    std::string out;
    std::string_view rest = row.fault != nullptr ? row.fault : "";
    // One pass from left to right: inserted text is not scanned again, and a brace that starts no
    // known placeholder is copied as is.
    while (!rest.empty()) {
        bool filled = false;
        for (const auto& f : fills) {
            if (rest.starts_with(f.name)) {
                out += f.text;
                rest.remove_prefix(f.name.size());
                filled = true;
                break;
            }
        }
        if (!filled) {
            out += rest.front();
            rest.remove_prefix(1);
        }
    }
    return out;
}

} // namespace halcyra::emu::register_table
