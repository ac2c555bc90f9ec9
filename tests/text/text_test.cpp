// text::wrap, which folds every line the programs print by default to 60 columns, and its
// inverse for the tests, test::unwrapped.
#include "output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "halcyra/text.h"

namespace {

using halcyra::text::columns;
using halcyra::text::line_width;
using halcyra::text::wrap;

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

TEST(Wrap, FoldsAtAWordWithAHangingIndent) {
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
        // A word longer than a line holds is cut where the line is full.
        {"see /a/very/long/path/name", 12, "see\n    /a/very/\n    long/pat\n    h/name"},
        {"/a/very/long/path/name", 12, "/a/very/long\n    /path/na\n    me"},
        // The hanging indent leaves at least half the width for words.
        {"        deep indent goes on", 16, "        deep\n        indent\n        goes on"},
        // Columns are characters, not bytes; a cut never splits one.
        {"µµµµ µµµµ", 9, "µµµµ µµµµ"},
        {"µµµµµµµµµµµµ", 8, "µµµµµµµµ\n    µµµµ"},
        // Blanks at the end of a line stay while they fit.
        {"abc   ", 8, "abc   "},
    };
    for (const Case& k : cases) {
        const std::string got = wrap(k.text, k.width);
        EXPECT_EQ(got, k.wrapped) << testing::PrintToString(k.text) << " at " << k.width;
        for (const std::string& line : lines(got)) {
            EXPECT_LE(columns(line), k.width) << testing::PrintToString(line);
        }
    }
}

TEST(Wrap, ColumnsCountCharacters) {
    EXPECT_EQ(columns(""), 0u);
    EXPECT_EQ(columns("abc"), 3u);
    EXPECT_EQ(columns("10 µs × 2"), 9u);
    EXPECT_EQ(line_width, 60u);
}

// What the tests compare: the programs' lines as they were before the wrap.
TEST(Wrap, UnwrappedJoinsTheContinuationsAgain) {
    const std::string summary =
        "halcyra-emu summary\n"
        "  run: 10.803576 s of virtual time, 43,483,857 instructions, 1 halcyra cycle (72 steps)\n"
        "  pins: p22 (P2.4) driven by PWM1 channel 5, output enabled\n"
        "        p23 (P2.3) driven by PWM1 channel 4, output enabled\n"
        "  instructions per sweep step: 404,442 on average (403,108 to 404,721) over 62 steps\n"
        "    (the first step, which runs the start-up too, left out)\n"
        "  departs from the halcyra cycle at step 71 (cycle 1, test-pattern step i = 8): the LED "
        "shows red 1.00000, green 0.25000, blue 0.25000 where the cycle has red 0.00000\n";
    const std::string message = "halcyra-emu: fault: undefined instruction 0xDE00 at PC 0x00000100";
    for (const std::string& text : {summary, message, std::string("one line\n"), std::string()}) {
        const std::string wrapped = wrap(text);
        EXPECT_EQ(halcyra::test::unwrapped(wrapped), text) << wrapped;
    }
    EXPECT_NE(wrap(summary), summary) << "the sample should need wrapping";
}

} // namespace
