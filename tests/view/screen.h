// A terminal screen for the tests of the live view: what a person would see after the view's
// output, for the sequences it writes. Printable characters take a column each (UTF-8), and
// wrap onto the next row at the width; CR; LF as the terminal driver passes it on (CR LF);
// cursor up (stopping at the first row); erase in line and erase below; the colours of SGR,
// kept per cell. The screen has no height: rows are never scrolled away, so a cursor that
// goes up too far shows as text erased above the frame.
//
// resize() reflows as tmux and most terminals do: the rows a line had wrapped onto are joined
// and cut again at the new width, and the cursor stays at its place in its line. A row ended
// by a line feed is a line's last, even where it had wrapped before being written over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace halcyra::test {

class Screen {
public:
    struct Cell {
        std::string text = " ";
        std::string foreground; // the SGR parameters that set it, "2;r;g;b" or "5;n"; empty
        std::string background; // for the default
    };

    explicit Screen(int columns) : columns_(columns) {}

    void write(std::string_view text);
    void resize(int columns);

    int columns() const { return columns_; }
    // Each row's text, without the blanks at its end; the empty rows at the end left out.
    std::vector<std::string> rows() const;
    // Rows whose text went on onto the next row because it was wider than the screen.
    int wrapped_rows() const;
    // The cell at a row and column; a blank one where nothing was written.
    Cell cell(int row, int column) const;
    int cursor_row() const { return row_; }
    int cursor_column() const { return column_; }

private:
    struct Row {
        std::vector<Cell> cells;
        bool wrapped = false; // the line goes on in the next row
    };
    Row& row(int r);
    void put(std::string text);
    void control(char final, std::string_view parameters);
    void colours(std::string_view parameters);

    int columns_;
    std::vector<Row> rows_;
    int row_ = 0;
    int column_ = 0; // == columns_ once the last column is written: the next character wraps
    std::string foreground_;
    std::string background_;
};

// The columns a line of the view's output takes: its characters without the escape
// sequences.
int visible_width(std::string_view line);

} // namespace halcyra::test
