/*
 * Plays a stream of text and escape sequences into a grid of cells that tests can then inspect.
 * write() splits its input into control sequences, carriage returns, line feeds and single
 * characters; put() stores a character at the cursor, while control() moves the cursor, erases, or
 * hands colour parameters to colours(). The cursor and the current colours are state shared by
 * these calls and last from one write() to the next. Rows come into being through row() when first
 * needed, and resize() rebuilds them all. Input the model doesn't cover raises std::runtime_error,
 * so a test fails loudly instead of checking a wrong picture.
 */
#include "screen.h"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace halcyra::test {

namespace {

// UTF-8 bytes after a character's first have the top bits 10. In c3 a9, c3 masks to c0 and starts
// a character, a9 masks to 80 and continues it.
bool continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

// A missing number counts as 0, so "" gives {0} and "1;;2" gives {1, 0, 2}. That makes a colour
// sequence without parameters a full reset in colours().
std::vector<int> numbers(std::string_view parameters) {
    std::vector<int> out;
    std::string item;
    // Goes one past the end so that the last number, which no semicolon follows, is stored too.
    for (std::size_t i = 0; i <= parameters.size(); ++i) {
        if (i == parameters.size() || parameters[i] == ';') {
            out.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
            item.clear();
        } else {
            item += parameters[i];
        }
    }
    return out;
}

} // namespace

// Rows up to r are added empty and unwrapped. r must not be negative, and the reference holds only
// until rows_ next changes size.
Screen::Row& Screen::row(int r) {
    if (static_cast<std::size_t>(r) >= rows_.size()) {
        rows_.resize(static_cast<std::size_t>(r) + 1);
    }
    return rows_[static_cast<std::size_t>(r)];
}

void Screen::put(std::string text) {
    // The wrap waits for the next character. At width 3, "abc" leaves column_ at 3 on the same
    // row; a following "d" marks that row wrapped and lands in column 0 below.
    if (column_ >= columns_) {
        row(row_).wrapped = true;
        ++row_;
        column_ = 0;
    }
    std::vector<Cell>& cells = row(row_).cells;
    // Fills a gap left of the cursor with default blanks. A longer row keeps its cells right of
    // the cursor.
    if (cells.size() <= static_cast<std::size_t>(column_)) {
        cells.resize(static_cast<std::size_t>(column_) + 1);
    }
    cells[static_cast<std::size_t>(column_)] = {std::move(text), foreground_, background_};
    ++column_;
}

void Screen::colours(std::string_view parameters) {
    const std::vector<int> n = numbers(parameters);
    for (std::size_t i = 0; i < n.size(); ++i) {
        if (n[i] == 0) {
            foreground_.clear();
            background_.clear();
        } else if (n[i] == 39) {
            foreground_.clear();
        } else if (n[i] == 49) {
            background_.clear();
        } else if ((n[i] == 38 || n[i] == 48) && i + 1 < n.size()) {
            std::string& target = n[i] == 38 ? foreground_ : background_;
            // The numbers after 38 or 48 that belong to the colour: 2;r;g;b is four, 5;n is two.
            // For "38;2;255;0;0;49" the target becomes "2;255;0;0", i moves to 4, and the loop
            // goes on with 49.
            const std::size_t count = n[i + 1] == 2 ? 4 : 2;
            if (i + count >= n.size()) {
                throw std::runtime_error("short colour sequence");
            }
            target.clear();
            for (std::size_t k = 1; k <= count; ++k) {
                target += (k > 1 ? ";" : "") + std::to_string(n[i + k]);
            }
            i += count;
        } else {
            throw std::runtime_error("SGR " + std::to_string(n[i]) + " not modelled");
        }
    }
}

void Screen::control(char final, std::string_view parameters) {
    if (!parameters.empty() && parameters[0] == '?') {
        return; // cursor shown or hidden
    }
    // atoi stops at the first semicolon, so only the first parameter counts; none at all reads as
    // 0.
    const int n = parameters.empty() ? 0 : std::atoi(std::string(parameters).c_str());
    switch (final) {
    case 'A':
        // An absent or zero count moves up one row.
        row_ = std::max(0, row_ - std::max(1, n));
        // Drops a pending wrap: at width 80, column 80 becomes 79, and the next character
        // overwrites the last cell.
        column_ = std::min(column_, columns_ - 1);
        break;
    case 'K': {
        std::vector<Cell>& cells = row(row_).cells;
        if (n == 2) {
            cells.clear();
        } else if (n == 0) {
            // The minimum keeps this from lengthening a row that ends left of the cursor.
            cells.resize(std::min(cells.size(), static_cast<std::size_t>(column_)));
        } else {
            throw std::runtime_error("erase in line " + std::to_string(n) + " not modelled");
        }
        break;
    }
    case 'J':
        if (n != 0) {
            throw std::runtime_error("erase in display " + std::to_string(n) + " not modelled");
        }
        {
            std::vector<Cell>& cells = row(row_).cells;
            cells.resize(std::min(cells.size(), static_cast<std::size_t>(column_)));
            // The rows below are about to go, so the line can't continue into them.
            row(row_).wrapped = false;
            rows_.resize(static_cast<std::size_t>(row_) + 1);
        }
        break;
    case 'm':
        colours(parameters);
        break;
    default:
        throw std::runtime_error(std::string("control sequence ") + final + " not modelled");
    }
}

// No partial input is carried over between calls: a sequence split across two calls throws, and a
// split UTF-8 character would take two cells.
void Screen::write(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (c == '\x1b') {
            if (i + 1 >= text.size() || text[i + 1] != '[') {
                throw std::runtime_error("escape without [");
            }
            std::size_t end = i + 2;
            // The sequence ends at the first byte from '@' to '~'; digits, ';' and '?' all sort
            // below that. In "\x1b[38;5;9mX" end is 8, the parameters are "38;5;9", and reading
            // resumes at X.
            while (end < text.size() && !(text[end] >= '@' && text[end] <= '~')) {
                ++end;
            }
            if (end >= text.size()) {
                throw std::runtime_error("unfinished control sequence");
            }
            control(text[end], text.substr(i + 2, end - i - 2));
            i = end + 1;
        } else if (c == '\r') {
            column_ = 0;
            ++i;
        } else if (c == '\n') {
            // A line ended here does not go on in the next row, whatever it did before.
            row(row_).wrapped = false;
            ++row_;
            column_ = 0;
            // Creates the row even if nothing is written to it, so that resize() finds the
            // cursor's row.
            row(row_);
            ++i;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            throw std::runtime_error("control character not modelled");
        } else {
            std::size_t end = i + 1;
            while (end < text.size() && continuation(text[end])) {
                ++end;
            }
            put(std::string(text.substr(i, end - i)));
            i = end;
        }
    }
}

// columns must be above zero, as it is both the step of the cutting and a divisor. With "abcdef"
// at width 4 and the cursor after f, the offset is 4 + 2 = 6; at width 5 the rows are "abcde" and
// "f", and the cursor goes to row 6 / 5 = 1, column 6 % 5 = 1.
void Screen::resize(int columns) {
    // The lines, each the cells of its rows, and where the cursor is in them.
    std::vector<std::vector<Cell>> lines;
    std::size_t cursor_line = 0;
    std::size_t cursor_offset = 0;
    bool open = false;
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        if (!open) {
            lines.emplace_back();
        }
        if (static_cast<int>(r) == row_) {
            cursor_line = lines.size() - 1;
            // Taken before this row's cells are appended, so the line's size is still that of its
            // earlier rows.
            cursor_offset = lines.back().size() + static_cast<std::size_t>(column_);
        }
        std::vector<Cell> cells = rows_[r].cells;
        if (rows_[r].wrapped) {
            // An erase may have shortened a wrapped row. Padding it to the old width keeps the
            // cells after it at their offsets.
            cells.resize(static_cast<std::size_t>(columns_));
        }
        lines.back().insert(lines.back().end(), cells.begin(), cells.end());
        open = rows_[r].wrapped;
    }
    columns_ = columns;
    rows_.clear();
    const auto width = static_cast<std::size_t>(columns);
    for (std::size_t l = 0; l < lines.size(); ++l) {
        const std::vector<Cell>& line = lines[l];
        const std::size_t first = rows_.size();
        std::size_t at = 0;
        // Runs at least once, so an empty line still keeps its row.
        do {
            Row r;
            const std::size_t end = std::min(line.size(), at + width);
            r.cells.assign(line.begin() + static_cast<std::ptrdiff_t>(at),
                           line.begin() + static_cast<std::ptrdiff_t>(end));
            at = end;
            r.wrapped = at < line.size();
            rows_.push_back(std::move(r));
        } while (at < line.size());
        if (l == cursor_line) {
            row_ = static_cast<int>(first + cursor_offset / width);
            column_ = static_cast<int>(cursor_offset % width);
        }
    }
    // The cursor may lie past the last row rebuilt, for instance when nothing had been written.
    row(row_);
}

std::vector<std::string> Screen::rows() const {
    std::vector<std::string> out;
    for (const Row& r : rows_) {
        std::string text;
        for (const Cell& c : r.cells) {
            text += c.text;
        }
        // For an all-blank row find_last_not_of gives npos, and npos + 1 is 0, so the whole text
        // goes.
        text.erase(text.find_last_not_of(' ') + 1);
        out.push_back(text);
    }
    while (!out.empty() && out.back().empty()) {
        out.pop_back();
    }
    return out;
}

int Screen::wrapped_rows() const {
    return static_cast<int>(
        std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.wrapped; }));
}

Screen::Cell Screen::cell(int row, int column) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) {
        return {};
    }
    const std::vector<Cell>& cells = rows_[static_cast<std::size_t>(row)].cells;
    if (column < 0 || static_cast<std::size_t>(column) >= cells.size()) {
        return {};
    }
    return cells[static_cast<std::size_t>(column)];
}

int visible_width(std::string_view line) {
    int width = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            // '[' itself lies between '@' and '~', so it is excluded or the sequence would end at
            // its bracket. The loop stops on the final byte and the for steps over it:
            // "\x1b[31mab" is 2 wide.
            while (i < line.size() && !(line[i] >= '@' && line[i] <= '~' && line[i] != '[')) {
                ++i;
            }
        } else if (!continuation(line[i]) && line[i] != '\r') {
            ++width;
        }
    }
    return width;
}

} // namespace halcyra::test
