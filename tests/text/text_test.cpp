// lib/text's rule for the programs' lines: a message on one line (text::one_line), a report
// folded at a word to the terminal it is shown on (text::wrap, text::report_width) and not at
// all in a pipe; and its inverse for the tests, test::unwrapped.
#include "output.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "halcyra/text.h"

namespace {

using halcyra::text::columns;
using halcyra::text::one_line;
using halcyra::text::report_width;
using halcyra::text::wrap;

using halcyra::test::lines;

// The longest word of a line: what no fold can make narrower.
std::size_t longest_word(const std::string& line) {
    std::size_t longest = 0;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        longest = std::max(longest, columns(word));
    }
    return longest;
}

TEST(Wrap, FoldsAtAWordWithAHangingIndentAndNeverCutsOne) {
    struct Case {
        std::string text;
        std::size_t width;
        std::string wrapped;
    };
    const Case cases[] = {
        // Lines that fit stay as they are, their spacing too; so do the line ends.
        {"", 20, ""},
        {"\n\n", 20, "\n\n"},
        {"short line", 20, "short line"},
        {"  two  spaces kept\n", 20, "  two  spaces kept\n"},
        {"exactly twenty chars", 20, "exactly twenty chars"},
        // Broken at a space, which goes; the rest indented 4 more than the line.
        {"exactly twenty chars!", 20, "exactly twenty\n    chars!"},
        {"one two three four five six", 12, "one two\n    three\n    four\n    five six"},
        {"  run: 1 s of time, 5 instructions\n", 20, "  run: 1 s of time,\n      5 instructions\n"},
        // Each line on its own.
        {"aaa bbb ccc\nddd eee fff\n", 8, "aaa bbb\n    ccc\nddd eee\n    fff\n"},
        // A path or a number longer than a line holds stands whole on a line of its own.
        {"see /a/very/long/path/name: cannot open", 12,
         "see\n    /a/very/long/path/name:\n    cannot\n    open"},
        {"/a/very/long/path/name", 12, "/a/very/long/path/name"},
        {"total 43,481,918,000,111 instructions", 10,
         "total\n    43,481,918,000,111\n    instructions"},
        // The hanging indent leaves at least half the width for words.
        {"        deep indent goes on", 16, "        deep\n        indent\n        goes on"},
        // Columns are characters, not bytes.
        {"µµµµ µµµµ", 9, "µµµµ µµµµ"},
        {"µµµµ µµµµ", 8, "µµµµ\n    µµµµ"},
        // Blanks at the end of a line stay while they fit.
        {"abc   ", 8, "abc   "},
        // No width, as in a pipe: nothing is folded.
        {"one two three four five six", 0, "one two three four five six"},
        {"  a line far longer than any terminal would hold, kept whole\n", 0,
         "  a line far longer than any terminal would hold, kept whole\n"},
    };
    for (const Case& k : cases) {
        const std::string got = wrap(k.text, k.width);
        EXPECT_EQ(got, k.wrapped) << testing::PrintToString(k.text) << " at " << k.width;
        for (const std::string& line : lines(got)) {
            if (k.width > 0 && longest_word(line) <= k.width / 2) {
                EXPECT_LE(columns(line), k.width) << testing::PrintToString(line);
            }
        }
    }
}

TEST(Wrap, ColumnsCountCharacters) {
    EXPECT_EQ(columns(""), 0u);
    EXPECT_EQ(columns("abc"), 3u);
    EXPECT_EQ(columns("10 µs × 2"), 9u);
}

TEST(Wrap, ACountIsGroupedAndInItsPlural) {
    using halcyra::text::counted;
    EXPECT_EQ(counted(1, "step"), "1 step");
    EXPECT_EQ(counted(0, "step"), "0 steps");
    EXPECT_EQ(counted(45'264, "step"), "45,264 steps");
    EXPECT_EQ(counted(1, "halcyra cycle"), "1 halcyra cycle");
    EXPECT_EQ(counted(2, "day"), "2 days");
    EXPECT_EQ(counted(3, "mouse", "mice"), "3 mice");
}

// A message is one line whatever it was given: a library's text of several lines too.
TEST(Wrap, AMessageIsOneLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"ends with its line end\n", "ends with its line end"},
        {"The following argument was not expected: --x\nRun with --help for more information.\n",
         "The following argument was not expected: --x; Run with --help for more information."},
        {"a\r\nb\rc", "a; b; c"},
        {"", ""},
    };
    for (const auto& [given, line] : cases) {
        EXPECT_EQ(one_line(given), line) << testing::PrintToString(given);
    }
    EXPECT_EQ(halcyra::text::message("halcyra-emu", "x.elf: cannot open\n"),
              "halcyra-emu: x.elf: cannot open");
}

// The width a report is folded to: the terminal's, and none for a pipe or a file, whatever
// COLUMNS says.
TEST(Wrap, AReportIsFoldedToATerminalOnly) {
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 120;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, &size), 0);
    std::FILE* terminal = ::fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(report_width(terminal), 120u);
    size.ws_col = 50;
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    EXPECT_EQ(report_width(terminal), 50u) << "a resized terminal";
    // A terminal that gives no size: COLUMNS says it.
    size.ws_col = 0;
    ASSERT_EQ(::ioctl(slave, TIOCSWINSZ, &size), 0);
    ::setenv("COLUMNS", "77", 1);
    EXPECT_EQ(report_width(terminal), 77u);

    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    std::FILE* pipe = ::fdopen(pipe_ends[1], "w");
    EXPECT_EQ(report_width(pipe), 0u) << "a pipe, with COLUMNS set";
    std::FILE* file = std::tmpfile();
    EXPECT_EQ(report_width(file), 0u) << "a file, with COLUMNS set";
    EXPECT_EQ(report_width(nullptr), 0u);
    ::unsetenv("COLUMNS");
    std::fclose(file);
    std::fclose(pipe);
    ::close(pipe_ends[0]);
    std::fclose(terminal);
    ::close(master);
}

// What the tests compare: a report shown on a terminal, joined again, is the report a pipe
// gets.
TEST(Wrap, UnwrappedJoinsTheContinuationsAgain) {
    const std::string summary =
        "halcyra-emu summary\n"
        "  run: 10.803576 s of virtual time, 43,483,857 instructions, 1 halcyra cycle (72 steps)\n"
        "  pins: p22 (P2.4) driven by PWM1 channel 5, output enabled\n"
        "        p23 (P2.3) driven by PWM1 channel 4, output enabled\n"
        "  instructions per sweep step: 404,442 on average (403,108 to 404,721) over 62 steps\n"
        "    (the first step, which runs the start-up too, left out)\n"
        "  a line with /a/path/longer/than/the/narrowest/terminal/here/by/a/good/way/x.elf in it\n"
        "  departs from the halcyra cycle at step 71 (cycle 1, test-pattern step i = 8): the LED "
        "shows red 1.00000, green 0.25000, blue 0.25000 where the cycle has red 0.00000\n";
    const std::string message = "halcyra-emu: fault: undefined instruction 0xDE00 at PC 0x00000100";
    for (const std::size_t width : {40u, 50u, 60u, 80u, 120u}) {
        for (const std::string& text :
             {summary, message, std::string("one line\n"), std::string()}) {
            const std::string wrapped = wrap(text, width);
            EXPECT_EQ(halcyra::test::unwrapped(wrapped, width), text) << wrapped;
        }
        EXPECT_NE(wrap(summary, width), summary) << "the sample should need wrapping at " << width;
    }
}

} // namespace
