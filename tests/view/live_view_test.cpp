// The live terminal view: the colour and bars it draws for a step's duties, the phase it
// names, the in-place redraw fitted to the terminal's width and following a resize (checked on
// a model of the screen), the colours a terminal is told to show, the plain lines it falls
// back to, and the terminal it leaves behind on finish and on an interrupt. Also the pacing
// and progress helpers, on a clock of the test's own.
#include "halcyra/view.h"

#include "output.h"
#include "screen.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <thread>
#include <vector>

namespace {

using namespace halcyra;
using cycle::Duties;
using cycle::Rgb;

// The tests that let the view probe its stream start from a known environment, whatever the
// terminal the suite runs in: a TERM that can show colour, no width, no COLORTERM, no NO_COLOR.
class KnownTerminal : public testing::Environment {
public:
    // GoogleTest calls this once before the first test runs, and the overwrite argument replaces a
    // TERM the caller exported. Tests that change these variables later put them back themselves,
    // because nothing resets them between tests.
    void SetUp() override {
        setenv("TERM", "xterm", 1);
        unsetenv("COLUMNS");
        unsetenv("COLORTERM");
        unsetenv("NO_COLOR");
    }
};
// The registration happens while statics are initialised, before any test starts. GoogleTest takes
// ownership of the object and deletes it, so the pointer is only kept to give the call somewhere
// to live.
[[maybe_unused]] testing::Environment* const known_terminal =
    testing::AddGlobalTestEnvironment(new KnownTerminal);

// Counts matches that do not overlap: each search resumes just past the last match. The text
// looked for must not be empty, since the search would then find the same position forever.
int count(const std::string& text, std::string_view what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos;
         at = text.find(what, at + what.size())) {
        ++n;
    }
    return n;
}

// A memory stream the LiveView can write to, read back as a string.
class Capture {
public:
    // open_memstream keeps the addresses of the buffer and size members and updates them as the
    // stream is written. Both are declared before the stream, so their initialisers run first and
    // cannot overwrite what the stream stores there.
    Capture() : file_(open_memstream(&buffer_, &size_)) {}
    ~Capture() {
        // The stream has to be closed before the buffer is freed, because closing flushes into
        // that buffer and may move it. The caller of open_memstream owns the buffer, hence the
        // free.
        std::fclose(file_);
        std::free(buffer_);
    }
    // A copy would hold the same stream and buffer, and both destructors would then close and free
    // them.
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* file() const { return file_; }
    std::string text() {
        // The buffer pointer and size are only up to date after a flush or a close. Flushing here
        // lets a test read the output while the view is still writing to the stream.
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    // Allocated and moved by the memory stream, so the pointer must be read afresh after each
    // flush and not kept by a caller.
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// A frame of a step that follows the cycle at `step` (counted over the run).
view::Frame at(std::int64_t step, Duties duty, double start_us = 0) {
    // The frame's clock starts equal to its start time, so the heading shows the start unless a
    // test moves now_us on. The place is derived from the step number: 89 would be sweep step 17
    // of the second cycle, as 89 = 72 + 17.
    view::Frame f;
    f.duty = duty;
    f.start_us = start_us;
    f.now_us = start_us;
    f.number = step;
    f.place = cycle::place(step);
    return f;
}
view::Frame step_with(Duties duty, double start_us = 0) {
    return at(0, duty, start_us);
}

// A duty becomes a component by multiplying by 255 and rounding: 0.5 gives 127.5, hence 128, and
// 0.25 gives 63.75, hence 64. The last case holds the limits: below 0 becomes 0, above 1 becomes
// 255, and a duty that is not a number becomes 0.
TEST(MixedColour, ScalesEachDutyToItsOwnComponent) {
    struct Case {
        Duties duty;
        Rgb colour;
        const char* hex;
    };
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, 0}, "#000000"},
        {{1, 1, 1}, {255, 255, 255}, "#ffffff"},
        {{1, 0, 0}, {255, 0, 0}, "#ff0000"},
        {{0, 1, 0}, {0, 255, 0}, "#00ff00"},
        {{0, 0, 1}, {0, 0, 255}, "#0000ff"},
        {{0.5, 0.25, 0.75}, {128, 64, 191}, "#8040bf"},
        {{0.001, 0.999, 0.002}, {0, 255, 1}, "#00ff01"}, // rounded, not truncated
        {{-0.25, 1.5, std::nan("")}, {0, 255, 0}, "#00ff00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.duty[0] << " " << c.duty[1] << " " << c.duty[2]);
        EXPECT_EQ(cycle::mixed_colour(c.duty), c.colour);
        EXPECT_EQ(cycle::hex(cycle::mixed_colour(c.duty)), c.hex);
    }
}

// A cycle has 63 sweep steps and 9 pattern steps, 72 in all. The pattern number is read as bits,
// with 1 for red, 2 for green and 4 for blue, so i = 6 is green and blue, while i = 8 has none of
// the three and is all off. Step 136 is 72 + 64, which checks that the numbering starts again in
// the second cycle.
TEST(Phase, NamesTheSweepStepOrThePatternStepAndItsChannels) {
    struct Case {
        int step;
        const char* text;
    };
    // The application's numbering: k = 0 to 62, i = 0 to 8.
    const Case cases[] = {
        {0, "sweep step k = 0 of 0..62"},
        {31, "sweep step k = 31 of 0..62"},
        {62, "sweep step k = 62 of 0..62"},
        {63, "test-pattern step i = 0 (all off)"},
        {64, "test-pattern step i = 1 (red on)"},
        {65, "test-pattern step i = 2 (green on)"},
        {66, "test-pattern step i = 3 (red, green on)"},
        {67, "test-pattern step i = 4 (blue on)"},
        {68, "test-pattern step i = 5 (red, blue on)"},
        {69, "test-pattern step i = 6 (green, blue on)"},
        {70, "test-pattern step i = 7 (red, green, blue on)"},
        {71, "test-pattern step i = 8 (all off)"},
        {72 + 64, "test-pattern step i = 1 (red on)"},
    };
    for (const Case& c : cases) {
        // The application's own duties name the channels.
        const cycle::Expected e = cycle::expected(cycle::place(c.step));
        EXPECT_EQ(view::phase(at(c.step, e.duty)), c.text);
    }
}

TEST(Phase, NamesTheChannelsTheStepHasOnNotThoseExpected) {
    // Pattern step i = 1 should be red alone; a run that drives green instead says so.
    EXPECT_EQ(view::phase(at(64, {0, 1, 0})), "test-pattern step i = 1 (green on)");
    // Step 70 is i = 7, where all three would be expected. Red at 0.49 is just under the threshold
    // and green at 0.5 just on it, so the two sides of the limit are checked in one frame.
    EXPECT_EQ(view::phase(at(70, {0.49, 0.5, 0})), "test-pattern step i = 7 (green on)")
        << "on from a duty of one half";
}

TEST(Phase, AStepShownAsItIsHasItsNumberAndOnceEndedItsLength) {
    view::Frame f = at(71, {1, 0.25, 0.25});
    // Without a place the frame can no longer be put in the cycle, so the phase falls back to the
    // bare step number. The length is added only once length_us is set, which here is 100,000
    // microseconds, or 0.1 s.
    f.place.reset();
    EXPECT_EQ(view::phase(f), "step 71 as seen");
    f.length_us = 100'000;
    EXPECT_EQ(view::phase(f), "step 71 as seen, 0.100000 s");
    const std::string line = view::step_line(f);
    // Number 71 would be the last pattern step of the first cycle. The line must not say so,
    // because a step without a place makes no claim about the cycle; the duties are still printed
    // as measured.
    EXPECT_FALSE(halcyra::test::says(line, "cycle")) << line;
    EXPECT_FALSE(halcyra::test::says(line, "pattern")) << line;
    EXPECT_TRUE(halcyra::test::says(line, "red 1.00000  green 0.25000  blue 0.25000")) << line;
}

TEST(StepLine, HoldsCycleTimePhaseAndDuties) {
    // The first cycle is cycle 1, and its first step sweep step k = 0.
    EXPECT_TRUE(halcyra::test::begins(view::step_line(at(0, cycle::sweep_duties(0), 650)),
                                      "cycle 1  sweep step k = 0 of 0..62 "));
    // The start time is built from the cycle's own lengths: one whole cycle of 10.8 s, a sweep of
    // 6.3 s, then four pattern steps of 0.5 s, which makes 19.1 s. Step 72 + 67 is i = 4 of cycle
    // 2, blue alone.
    const std::string line = view::step_line(
        at(72 + 67, cycle::pattern_duties(4), 10'800'000 + 6'300'000 + 4 * 500'000));
    EXPECT_TRUE(halcyra::test::begins(line, "cycle 2  test-pattern step i = 4 (blue on) ")) << line;
    EXPECT_TRUE(halcyra::test::says(line, "t= 19.100000 s")) << line;
    EXPECT_TRUE(halcyra::test::says(line, "red 0.00000  green 0.00000  blue 1.00000")) << line;
}

TEST(Renderer, DrawsSwatchBarsPhaseCycleAndTime) {
    view::Renderer renderer({true, 20});
    // Step 2 * 72 + 17 lies in the third cycle at k = 17. The clock is then moved 50 ms past the
    // start, so the expected 1.750000 s shows that the heading follows now_us and not start_us.
    view::Frame f = at(2 * 72 + 17, {0.5, 0.25, 1.0}, 1'700'000);
    f.now_us = 1'750'000;
    const std::string text = renderer.frame(f);
    std::vector<std::string> lines = test::lines(text);
    // Four drawn lines each end in a newline, and the sequence that clears below follows the last
    // one, so splitting gives a fifth piece. It is checked and removed before the loop, which
    // expects a swatch on every remaining line.
    ASSERT_EQ(lines.size(), 5u) << text;
    EXPECT_EQ(lines.back(), view::esc::clear_below) << "what a taller frame left is cleared";
    lines.pop_back();
    EXPECT_TRUE(halcyra::test::begins(text, view::esc::hide_cursor))
        << "the first frame hides the cursor";
    for (const std::string& line : lines) {
        EXPECT_TRUE(
            line.ends_with(std::string(view::esc::reset) + std::string(view::esc::clear_right)))
            << "what a longer line left is cleared";
        // The eight spaces carry the background colour. Duties 0.5, 0.25 and 1.0 mix to 128, 64
        // and 255, and the reset straight after keeps the colour from running into the text beside
        // it.
        EXPECT_TRUE(halcyra::test::says(line, "\x1b[48;2;128;64;255m        \x1b[0m"))
            << "every line starts with the swatch in the mixed colour";
    }
    EXPECT_TRUE(
        halcyra::test::says(lines[0], "cycle 3  sweep step k = 17 of 0..62  t = 1.750000 s"))
        << lines[0];

    struct Bar {
        const char* label;
        int filled;
        const char* value;
    };
    const Bar bars[] = {
        {"red ", 10, " 0.50000"}, {"green ", 5, " 0.25000"}, {"blue ", 20, " 1.00000"}};
    for (int c = 0; c < 3; ++c) {
        SCOPED_TRACE(bars[c].label);
        const std::string& line = lines[c + 1];
        EXPECT_TRUE(halcyra::test::says(line, bars[c].label)) << line;
        EXPECT_EQ(count(line, "\u2588"), bars[c].filled);
        // Unfilled cells are drawn as dots and the printed value has a decimal point of its own.
        // For red that is 20 - 10 + 1 = 11 dots.
        EXPECT_EQ(count(line, "."), 20 - bars[c].filled + 1) << "empty cells and the value's point";
        EXPECT_TRUE(halcyra::test::says(line, bars[c].value)) << line;
    }
}

// With ten cells, 0.04 fills 0.4 of a cell and rounds to none, 0.06 fills 0.6 and rounds to one,
// and 1.7 would need 17 and stops at ten, so a duty above 1 cannot push the line past its width.
TEST(Renderer, BarLengthsAreRoundedAndLimitedToTheBar) {
    view::Renderer renderer({true, 10});
    const std::string text = renderer.frame(step_with({0.04, 0.06, 1.7}));
    const std::vector<std::string> lines = test::lines(text);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(count(lines[1], "\u2588"), 0);
    EXPECT_EQ(count(lines[2], "\u2588"), 1);
    EXPECT_EQ(count(lines[3], "\u2588"), 10);
}

TEST(Renderer, RedrawsInPlaceAndLeavesTheSummaryBelow) {
    view::Renderer renderer({true, 8});
    // The returned text is dropped, yet the call matters: the renderer remembers that four lines
    // are on screen, and the next frame moves up over them. A fresh renderer would start with the
    // cursor hidden and no move.
    renderer.frame(step_with({0, 0, 0}));
    const std::string second = renderer.frame(at(1, {1, 0, 0}, 100'000));
    EXPECT_TRUE(halcyra::test::begins(second, "\r\x1b[4A"))
        << "back up over the four lines of the frame";
    EXPECT_EQ(count(second, view::esc::hide_cursor), 0);
    EXPECT_EQ(test::lines(second).size(), 5u) << "four lines and the clearing below";

    const std::string end = renderer.finish("halcyra-sim: 1 cycle");
    // After a frame the cursor rests on the line below it. Finishing clears that line, prints the
    // summary there and restores the terminal last, so the comparison of the whole string also
    // proves the order.
    EXPECT_EQ(end, std::string(view::esc::clear_line) + "halcyra-sim: 1 cycle\n" +
                       std::string(view::esc::restore));
    EXPECT_EQ(count(end, "\x1b[4A"), 0) << "the last frame stays on screen";
}

// Without colour there is no redraw and no cursor state, so the same frame given three times is
// printed three times. An empty summary prints nothing at all, not even a blank line.
TEST(Renderer, PrintsPlainStepLinesWithoutColour) {
    view::Renderer renderer({false, 20});
    const view::Frame step = at(17, {0.5, 0.25, 1.0}, 1'700'000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(renderer.frame(step), view::step_line(step) + "\n");
    }
    EXPECT_EQ(renderer.finish("summary"), "summary\n");
    EXPECT_EQ(renderer.finish(""), "");
}

// ---- Fitting the terminal --------------------------------------------------------------------

// Frames of every kind of heading: a sweep step, the longest pattern step, an off one, a step
// shown as it is, a long run's large cycle and time, and duties no run should have.
std::vector<view::Frame> sample_frames() {
    // Other tests use these frames by position: the first four match the entries of
    // sample_headings, and index 1 has the longest pattern heading. Add new kinds at the end, or
    // those tests check the wrong frame.
    view::Frame seen = at(80, {1, 0.25, 0.25}, 7'700'000);
    // Step 80 would be k = 8 of the second cycle; dropping the place turns it into a step shown by
    // number and length only.
    seen.place.reset();
    seen.length_us = 100'000;
    // The fifth frame is i = 3 of cycle 100,000 at one million seconds, which stretches the
    // heading. The sixth has duties far out of range and one that is not a number. Neither has an
    // entry in sample_headings, so these two are checked for width and wrapping only.
    return {at(17, cycle::sweep_duties(17), 1'700'000),
            at(70, cycle::pattern_duties(7), 9'800'000),
            at(63, cycle::pattern_duties(0), 6'300'000),
            seen,
            at(72LL * 99'999 + 66, cycle::pattern_duties(3), 1e12),
            at(5, {-1e300, std::nan(""), 1e300}, 500'000)};
}

// What each of the first four sample frames must show, wherever the heading breaks.
const std::vector<std::vector<std::string>> sample_headings = {
    {"cycle 1", "sweep step k = 17", "of 0..62", "t = 1.700000 s"},
    {"cycle 1", "test-pattern step i = 7", "(red, green, blue on)", "t = 9.800000 s"},
    {"cycle 1", "test-pattern step i = 0", "(all off)", "t = 6.300000 s"},
    {"step 80 as seen", "0.100000 s", "t = 7.700000 s"},
};

// Each row ends in a newline, so a search for part of a heading cannot match across two rows, and
// comparing two joined screens also compares how many rows they have.
std::string joined(const std::vector<std::string>& rows) {
    std::string text;
    for (const std::string& row : rows) {
        text += row + "\n";
    }
    return text;
}

TEST(Renderer, KeepsEveryLineShorterThanTheTerminalAndShowsTheWholeHeading) {
    // The widths start at 40, the narrowest on which a frame is still drawn in colour, and go up
    // to one where the full bars and the whole heading have room. The steps between make the
    // heading break in different places.
    for (const int columns : {40, 41, 45, 52, 60, 80, 100, 140}) {
        std::size_t sweep_rows = 0;
        const std::vector<view::Frame> frames = sample_frames();
        for (std::size_t n = 0; n < frames.size(); ++n) {
            SCOPED_TRACE(testing::Message() << columns << " columns, frame " << n);
            // A renderer per frame makes every output a first frame, with no move up over an
            // earlier one, so the model screen holds that frame alone.
            view::Renderer renderer({true, 40});
            const std::string text = renderer.frame(frames[n], columns);
            for (const std::string& line : test::lines(text)) {
                // Strictly shorter, so the last column stays free. A character in the last column
                // would leave the cursor about to wrap, and after a resize the rows on screen
                // might no longer match the lines the renderer counted.
                EXPECT_LT(test::visible_width(line), columns) << line;
            }
            test::Screen screen(columns);
            // The string check above measures the lines as sent. Writing them to the model screen
            // also follows the cursor moves and line ends, and so shows whether any row really
            // wrapped.
            screen.write(text);
            EXPECT_EQ(screen.wrapped_rows(), 0);
            const std::vector<std::string> rows = screen.rows();
            if (n < sample_headings.size()) {
                for (const std::string& part : sample_headings[n]) {
                    EXPECT_TRUE(halcyra::test::says(joined(rows), part)) << part << " in\n"
                                                                         << joined(rows);
                }
            }
            if (n == 0) {
                // The sweep frame comes first and sets the height that the two pattern frames must
                // match. The later frames are not held to it, since their headings may break into
                // a different number of rows.
                sweep_rows = rows.size();
            } else if (n < 3) {
                EXPECT_EQ(rows.size(), sweep_rows)
                    << "the frame keeps its height from the sweep to the test pattern";
            }
        }
    }
    view::Renderer wide({true, 40});
    test::Screen screen(140);
    screen.write(wide.frame(sample_frames()[1], 140));
    // Only the end of the row is compared, because the row begins with the eight cells of the
    // swatch.
    EXPECT_TRUE(screen.rows()[0].ends_with(
        "  cycle 1  test-pattern step i = 7 (red, green, blue on)  t = 9.800000 s"))
        << screen.rows()[0] << "on a wide terminal, the heading on one line";
}

TEST(Renderer, ShortensTheBarsToFit) {
    struct Case {
        int columns;
        int cells;
    };
    // The width less the free last column, the swatch and its gap (10), the label (6) and the
    // value (8); at most the bar width asked for.
    const Case cases[] = {{0, 40}, {140, 40}, {65, 40}, {64, 39}, {60, 35}, {40, 15}};
    // The fixed parts take 1 + 10 + 6 + 8 = 25 columns. At 64 columns that leaves 39 cells, at 40
    // columns 15, and from 65 on the 40 asked for. A width of 0 means the width is unknown, so
    // nothing is shortened.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " columns");
        view::Renderer renderer({true, 40});
        const std::vector<std::string> lines =
            test::lines(renderer.frame(step_with({1, 0.5, 0}), c.columns));
        // The indexes below subtract from an unsigned size, so a short result has to stop the test
        // here instead of wrapping to a huge index.
        ASSERT_GE(lines.size(), 4u);
        // The bars are counted from the end because a narrow terminal may break the heading over
        // several lines. The last piece is the sequence that clears below, which puts blue at 2
        // from the end, green at 3 and red at 4.
        const std::string& red = lines[lines.size() - 4];
        const std::string& green = lines[lines.size() - 3];
        const std::string& blue = lines[lines.size() - 2];
        EXPECT_EQ(count(red, "\u2588"), c.cells) << red;
        // Half of an odd number of cells rounds up: 39 cells give 19.5, drawn as 20, and 15 give
        // 8.
        EXPECT_EQ(count(green, "\u2588"), (c.cells + 1) / 2) << green;
        EXPECT_EQ(count(blue, "."), c.cells + 1) << blue;
    }
}

TEST(Renderer, ARedrawAfterAResizeLeavesOnlyTheNewFrame) {
    // The terminal reflows what it shows on a resize, as tmux does; what was above the first
    // frame stays.
    const std::vector<std::vector<int>> resizes = {
        {140, 60}, {60, 140}, {140, 60, 45, 140}, {80, 40, 41}, {100, 100, 100}, {140, 40}};
    // The prompt stands above the first frame, so a redraw that moves up too far would overwrite
    // it and show up in the comparison.
    const std::string prompt = "$ halcyra-sim --live\n";
    for (const std::vector<int>& widths : resizes) {
        SCOPED_TRACE(testing::Message() << "from " << widths.front() << " to " << widths.back());
        test::Screen screen(widths.front());
        screen.write(prompt);
        view::Renderer renderer({true, 40});
        const std::vector<view::Frame> frames = sample_frames();
        for (std::size_t n = 0; n < widths.size(); ++n) {
            if (widths[n] != screen.columns()) {
                // The model screen reflows its rows here, before the renderer hears of the new
                // width, in the order a real terminal does it: the old frame is already folded
                // when the next one is drawn over it.
                screen.resize(widths[n]);
            }
            // The longest heading first, then the others: a shorter frame must clear it.
            const view::Frame& frame = frames[(n + 1) % 4];
            screen.write(renderer.frame(frame, widths[n]));

            // The reference is a screen that only ever had the final width, with the same prompt
            // and one first frame. Equal rows mean that nothing of earlier frames is left and
            // nothing above them is lost.
            test::Screen alone(widths[n]);
            alone.write(prompt);
            alone.write(view::Renderer({true, 40}).frame(frame, widths[n]));
            EXPECT_EQ(joined(screen.rows()), joined(alone.rows())) << "after frame " << n;
            // The cursor has to end where a single frame would leave it, just under the frame and
            // at the left edge, since the next redraw counts its rows from there.
            EXPECT_EQ(screen.cursor_row(), alone.cursor_row());
            EXPECT_EQ(screen.cursor_column(), 0);
        }
    }
}

// The narrow case depends on the width given with each frame and not on the renderer's style, so
// colour can go and come back during one run. A renderer made without colour stays plain at any
// width.
TEST(Renderer, PrintsPlainLinesOnATerminalTooNarrowAndComesBackBelowThem) {
    view::Renderer renderer({true, 40});
    EXPECT_TRUE(renderer.colour_at(0)) << "no width known: nothing to fit";
    EXPECT_TRUE(renderer.colour_at(view::Renderer::min_columns));
    EXPECT_FALSE(renderer.colour_at(view::Renderer::min_columns - 1));
    EXPECT_FALSE(view::Renderer({false, 40}).colour_at(140));

    const view::Frame a = at(1, cycle::sweep_duties(1), 100'000);
    const view::Frame b = at(2, cycle::sweep_duties(2), 200'000);
    const view::Frame c = at(3, cycle::sweep_duties(3), 300'000);
    test::Screen screen(60);
    screen.write(renderer.frame(a, 60));
    screen.resize(39);
    // The plain line has no move up and no clearing, so it lands under the frame already on
    // screen. It also ends that frame: the renderer must forget it, or the next coloured frame
    // would draw over the plain line.
    const std::string plain = renderer.frame(b, 39);
    EXPECT_EQ(plain, view::step_line(b) + "\n");
    screen.write(plain);
    screen.resize(60);
    screen.write(renderer.frame(c, 60));

    // The frame before stays as it was, the plain line under it, the next frame under that.
    test::Screen expected(60);
    expected.write(view::Renderer({true, 40}).frame(a, 60));
    expected.write(view::step_line(b) + "\n");
    // A renderer of its own draws this frame as a first one, with no move up. The real renderer
    // has to give the same picture after a plain line.
    expected.write(view::Renderer({true, 40}).frame(c, 60));
    EXPECT_EQ(joined(screen.rows()), joined(expected.rows()));
    EXPECT_TRUE(renderer.finish("").ends_with(view::esc::restore))
        << "the cursor hidden by the first frame is shown again";
    // A renderer that has only seen a terminal too narrow for colour sends no escape at all, so
    // there is no hidden cursor to bring back either.
    EXPECT_FALSE(halcyra::test::says(view::Renderer({true, 40}).frame(a, 30), '\x1b'));
}

// ---- The colours a terminal is told -------------------------------------------------------

TEST(Palette, MapsAColourToTheNearestOfTheCubeAndTheGreyRamp) {
    struct Case {
        Rgb colour;
        int index;
    };
    // The cube index is 16 + 36r + 6g + b with levels 0, 95, 135, 175, 215 and 255. For 255,128,0
    // the nearest levels are 5, 2 and 0, so 16 + 180 + 12 = 208. The ramp runs from 232 in steps
    // of 10 starting at grey 8, so 128 is 232 + 12 = 244. Grey 250 is closer to the cube's white
    // than to the ramp's last grey, 238.
    const Case cases[] = {
        {{0, 0, 0}, 16},        {{255, 255, 255}, 231}, {{255, 0, 0}, 196},
        {{0, 255, 0}, 46},      {{0, 0, 255}, 21},      {{1, 2, 254}, 21},
        {{255, 128, 0}, 208},   {{200, 30, 90}, 161},   {{95, 95, 95}, 59}, // the cube's own grey
        {{128, 128, 128}, 244}, {{18, 18, 18}, 233},    {{238, 238, 238}, 255},
        {{250, 250, 250}, 231}, {{100, 100, 110}, 242}, // nearer the ramp than the cube
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.colour.r << "," << c.colour.g << "," << c.colour.b);
        EXPECT_EQ(view::palette_index(c.colour), c.index);
    }
    EXPECT_EQ(view::esc::background({255, 128, 0}, view::Palette::indexed256), "\x1b[48;5;208m");
    EXPECT_EQ(view::esc::foreground({255, 128, 0}, view::Palette::indexed256), "\x1b[38;5;208m");
    EXPECT_EQ(view::esc::background({255, 128, 0}, view::Palette::truecolour),
              "\x1b[48;2;255;128;0m");
    // Leaving out the palette gives the 24-bit form.
    EXPECT_EQ(view::esc::foreground({255, 128, 0}), "\x1b[38;2;255;128;0m");
}

TEST(StyleFor, ColourOnATerminalThatCanShowItInTheDepthItSays) {
    using view::ColourMode;
    using view::Palette;
    struct Case {
        bool is_terminal;
        const char* term;
        const char* colorterm;
        bool no_color;
        ColourMode mode;
        bool colour;
        Palette palette;
    };
    // Colour and palette are decided separately, so a row without colour still has a palette to
    // check. The palette depends on COLORTERM alone: truecolor and 24bit give 24-bit colour, while
    // yes or an empty value gives the 256 colours. The modes always and never win over both the
    // stream and TERM.
    const Case cases[] = {
        {true, "xterm-256color", "truecolor", false, ColourMode::automatic, true,
         Palette::truecolour},
        {true, "xterm-256color", "24bit", false, ColourMode::automatic, true, Palette::truecolour},
        {true, "xterm-256color", "", false, ColourMode::automatic, true, Palette::indexed256},
        {true, "xterm", "yes", false, ColourMode::automatic, true, Palette::indexed256},
        {true, "dumb", "truecolor", false, ColourMode::automatic, false, Palette::truecolour},
        {true, "", "", false, ColourMode::automatic, false, Palette::indexed256}, // TERM unset
        {true, "xterm", "", true, ColourMode::automatic, false, Palette::indexed256},
        {false, "xterm", "truecolor", false, ColourMode::automatic, false, Palette::truecolour},
        {false, "", "", false, ColourMode::always, true, Palette::indexed256},
        {true, "xterm", "truecolor", false, ColourMode::never, false, Palette::truecolour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "terminal " << c.is_terminal << ", TERM '" << c.term
                                        << "', COLORTERM '" << c.colorterm << "', NO_COLOR "
                                        << c.no_color << ", mode " << static_cast<int>(c.mode));
        view::Terminal t;
        t.is_terminal = c.is_terminal;
        t.term = c.term;
        t.colorterm = c.colorterm;
        t.no_color = c.no_color;
        // Wide enough for colour, so that the width cannot be the reason for a row without it.
        t.columns = 100;
        const view::Style style = view::style_for(t, c.mode);
        EXPECT_EQ(style.colour, c.colour);
        EXPECT_EQ(style.palette, c.palette);
    }
}

// The live view's output step by step, on a terminal whose facts the test sets.
class FakeTerminalView : public testing::Test {
protected:
    // The tests hand the view a probe that returns these facts by reference to the fixture, so
    // changing a field between two steps acts like a change of the real terminal.
    FakeTerminalView() {
        facts_.is_terminal = true;
        facts_.term = "xterm-256color";
        facts_.columns = 140;
    }
    // What the view wrote since the last call.
    std::string written() {
        // The memory stream only grows, so remembering how much was read is enough to cut out the
        // new part. Each call moves the mark on, and the same output is never returned twice.
        const std::string all = out_.text();
        const std::string piece = all.substr(seen_);
        seen_ = all.size();
        return piece;
    }
    view::Terminal facts_;
    Capture out_;
    std::size_t seen_ = 0;
};

TEST_F(FakeTerminalView, TakesItsStyleOnceAndTheWidthAtEveryFrame) {
    // The probe captures the fixture by reference. Capturing facts_ by value would freeze the
    // width at its first setting, and the steps below would not see the resize.
    view::LiveView live(out_.file(), {view::ColourMode::automatic, 40}, [&] { return facts_; });
    ASSERT_TRUE(live.colour());
    EXPECT_EQ(live.style().palette, view::Palette::indexed256);

    live.step(at(70, cycle::pattern_duties(7), 9'800'000));
    std::string text = written();
    EXPECT_FALSE(halcyra::test::says(text, "\x1b[48;2;")) << "no 24-bit colour without COLORTERM";
    EXPECT_FALSE(halcyra::test::says(text, "\x1b[38;2;"));
    EXPECT_TRUE(halcyra::test::says(text, "\x1b[48;5;231m")) << "white from the palette";
    for (const std::string& line : test::lines(text)) {
        EXPECT_LT(test::visible_width(line), 140) << line;
    }
    // At 140 columns the bars have their full 40 cells, and pattern step i = 7 fills all three of
    // them.
    EXPECT_EQ(count(text, "\u2588"), 3 * 40) << "three full bars of 40";

    facts_.columns = 60; // resized between two frames
    live.step(at(71, cycle::pattern_duties(8), 10'300'000));
    text = written();
    for (const std::string& line : test::lines(text)) {
        EXPECT_LT(test::visible_width(line), 60) << line;
    }

    facts_.columns = 39;
    // The answer changes as soon as the width does, before another step is drawn, because the view
    // asks for the width again here.
    EXPECT_FALSE(live.colour()) << "too narrow now";
    const view::Frame third = at(72, cycle::sweep_duties(0), 10'800'000);
    live.step(third);
    // The plain line, folded at a word to the narrow terminal (a pipe has it whole).
    text = written();
    // Makes sure the line is really too long for 39 columns; a shorter one would pass the checks
    // below without being folded.
    ASSERT_GT(view::step_line(third).size(), 39u);
    for (const std::string& line : test::lines(text)) {
        // A plain line may use the last column, unlike a line of a drawn frame, because nothing is
        // later redrawn over it and no rows have to be counted.
        EXPECT_LE(test::visible_width(line), 39) << line;
    }
    // Every word, in order: only the spaces where it broke are gone.
    const auto words = [](const std::string& line) {
        std::istringstream in(line);
        std::vector<std::string> all;
        for (std::string w; in >> w;) {
            all.push_back(w);
        }
        return all;
    };
    // Splitting at spaces ignores the ones lost at the folds and the padding between the columns,
    // so this compares the words and their order. The check after it makes sure the folds join up
    // into one line.
    EXPECT_EQ(words(test::unwrapped(text, 39)), words(view::step_line(third)));
    EXPECT_EQ(test::lines(test::unwrapped(text, 39)).size(), 1u) << text;
    facts_.term = "dumb"; // read once, as the view starts
    // Widening the terminal brings colour back although TERM now says dumb, which shows that the
    // width is read again while the style is kept from the start.
    facts_.columns = 100;
    EXPECT_TRUE(live.colour());
}

TEST_F(FakeTerminalView, DumbOrUnsetTermGivesPlainLinesAndColortermTheDepth) {
    for (const char* term : {"dumb", ""}) {
        SCOPED_TRACE(testing::Message() << "TERM '" << term << "'");
        facts_.term = term;
        view::LiveView live(out_.file(), {view::ColourMode::automatic, 40}, [&] { return facts_; });
        EXPECT_FALSE(live.colour());
        const view::Frame f = at(64, cycle::pattern_duties(1), 6'800'000);
        live.step(f);
        live.finish("done");
        // The whole output is compared, so any escape, even one that hides or restores the cursor,
        // would fail here. Finishing inside the loop also leaves nothing for the destructor to add
        // to the next round.
        EXPECT_EQ(written(), view::step_line(f) + "\ndone\n");
    }
    facts_.term = "xterm-kitty";
    for (const char* colorterm : {"truecolor", "24bit"}) {
        facts_.colorterm = colorterm;
        view::LiveView live(out_.file(), {view::ColourMode::automatic, 40}, [&] { return facts_; });
        live.step(at(64, cycle::pattern_duties(1), 6'800'000));
        // This view is not finished, so its destructor restores the terminal after the text is
        // read, and the second round finds that sequence in front of its own frame. The checks
        // look only for colours and are not disturbed by it.
        const std::string text = written();
        EXPECT_TRUE(halcyra::test::says(text, "\x1b[48;2;255;0;0m")) << colorterm;
        EXPECT_FALSE(halcyra::test::says(text, "\x1b[48;5;")) << colorterm;
    }
}

TEST(Renderer, OutlinesASwatchTooDarkOrTooLightToSee) {
    struct Case {
        const char* what;
        Duties duty;
        view::Palette palette;
        bool outlined;
        bool light_ink; // the outline lighter than the swatch (else darker)
        bool labelled_off;
    };
    // The outline is decided by how bright the mixed colour is: black and dim blue get a lighter
    // line, white a darker one, while red and a sweep colour stand out without any. Only the
    // swatch with all channels off carries a label; dim blue is dark too but is not off.
    const Case cases[] = {
        {"off", {0, 0, 0}, view::Palette::truecolour, true, true, true},
        {"off, 256 colours", {0, 0, 0}, view::Palette::indexed256, true, true, true},
        {"dim blue", {0, 0, 0.2}, view::Palette::truecolour, true, true, false},
        {"white", {1, 1, 1}, view::Palette::truecolour, true, false, false},
        {"red", {1, 0, 0}, view::Palette::truecolour, false, false, false},
        {"a sweep step", cycle::sweep_duties(20), view::Palette::truecolour, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        view::Renderer renderer({true, 40, c.palette});
        test::Screen screen(80);
        screen.write(renderer.frame(at(63, c.duty), 80));
        const int rows = static_cast<int>(screen.rows().size());
        ASSERT_GE(rows, 4);
        // The first five characters are the escape, the bracket, 48 and a semicolon. Cutting them
        // leaves the colour and the closing m, which is what the model screen's cell gives once an
        // m is added.
        const std::string background =
            view::esc::background(cycle::mixed_colour(c.duty), c.palette).substr(5);
        std::string inside;
        for (int r = 0; r < rows; ++r) {
            for (int col = 0; col < 8; ++col) {
                const test::Screen::Cell cell = screen.cell(r, col);
                EXPECT_EQ(cell.background + "m", background) << r << "," << col;
                // The swatch is eight columns wide and as tall as the frame, so its border is the
                // first and last row and columns 0 and 7.
                const bool edge = r == 0 || r == rows - 1 || col == 0 || col == 7;
                if (!c.outlined) {
                    EXPECT_EQ(cell.text, " ") << r << "," << col;
                } else if (edge) {
                    EXPECT_NE(cell.text, " ") << r << "," << col;
                    EXPECT_NE(cell.foreground, cell.background);
                } else {
                    // Only what is inside the border is collected, so the label is looked for
                    // without the box characters around it. The newline after each row keeps
                    // letters of two rows from forming a word.
                    inside += cell.text;
                }
            }
            inside += "\n";
        }
        if (c.outlined) {
            EXPECT_EQ(screen.cell(0, 0).text, "\u250c");
            EXPECT_EQ(screen.cell(0, 7).text, "\u2510");
            EXPECT_EQ(screen.cell(rows - 1, 0).text, "\u2514");
            EXPECT_EQ(screen.cell(rows - 1, 7).text, "\u2518");
            EXPECT_EQ(screen.cell(1, 0).text, "\u2502");
            EXPECT_EQ(screen.cell(0, 3).text, "\u2500");
            // With the 256 colours the cell holds a palette number instead of three components, so
            // brightness can only be compared in the 24-bit case.
            if (c.palette == view::Palette::truecolour) {
                int r = 0, g = 0, b = 0;
                ASSERT_EQ(
                    std::sscanf(screen.cell(0, 0).foreground.c_str(), "2;%d;%d;%d", &r, &g, &b), 3);
                const Rgb swatch = cycle::mixed_colour(c.duty);
                const int ink = r + g + b;
                const int fill = swatch.r + swatch.g + swatch.b;
                // The difference is summed over three components, so more than 300 means over 100
                // apart on average. White sums to 765, so its outline must stay under 465; dim
                // blue sums to 51, so its outline must be above 351.
                EXPECT_GT(c.light_ink ? ink - fill : fill - ink, 3 * 100)
                    << "the outline stands out from the swatch";
            }
        }
        EXPECT_EQ(inside.find("off") != std::string::npos, c.labelled_off) << inside;
    }
}

TEST(LiveView, FallsBackToPlainLinesWhenNotATerminal) {
    Capture out;
    {
        // TERM is xterm here, which could show colour, so the plain output comes from the stream
        // not being a terminal. The text is read after the view is gone, and the count of three
        // lines shows that the destructor added nothing after finish().
        view::LiveView live(out.file(), {view::ColourMode::automatic, 20});
        EXPECT_FALSE(live.colour());
        live.step(at(64, {1, 0, 0}, 6'400'000));
        live.step(at(65, {0, 1, 0}, 6'900'000));
        live.finish("done");
    }
    const std::string text = out.text();
    EXPECT_FALSE(halcyra::test::says(text, '\x1b')) << text;
    const std::vector<std::string> lines = test::lines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_TRUE(halcyra::test::says(lines[0], "(red on)"));
    EXPECT_TRUE(halcyra::test::says(lines[1], "(green on)"));
    EXPECT_EQ(lines[2], "done");
}

TEST(LiveView, RestoresTheTerminalOnFinishOrWhenDestroyed) {
    // The inner block ends the view's life before the text is read. In the first round two calls
    // to finish() and the destructor must together restore the terminal once; in the second the
    // destructor has to do it alone.
    for (const bool call_finish : {true, false}) {
        SCOPED_TRACE(call_finish ? "finish()" : "destructor");
        Capture out;
        {
            view::LiveView live(out.file(), {view::ColourMode::always, 20});
            live.step(step_with({0, 0, 1}));
            if (call_finish) {
                live.finish();
                live.finish(); // once only
            }
        }
        const std::string text = out.text();
        EXPECT_EQ(count(text, view::esc::restore), 1);
        EXPECT_TRUE(text.ends_with(view::esc::restore)) << text;
    }
}

// A colour live view writing to a pipe, so what restore_terminal() writes can be read back.
class PipeView : public testing::Test {
protected:
    void SetUp() override {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        read_fd_ = fds[0];
        // The test reads and writes the pipe from one thread while the write end stays open. A
        // blocking read on the empty pipe would wait forever, so the read end must return at once
        // when nothing is left.
        ASSERT_EQ(fcntl(read_fd_, F_SETFL, O_NONBLOCK), 0);
        out_ = fdopen(fds[1], "w");
        ASSERT_NE(out_, nullptr);
    }
    void TearDown() override {
        std::fclose(out_);
        close(read_fd_);
    }
    std::string drain() const {
        std::string text;
        char buffer[4096];
        ssize_t n = 0;
        // Stops at the end of the pipe and also at the error a non-blocking read gives when the
        // pipe is empty, so an empty string means that nothing was written.
        while ((n = read(read_fd_, buffer, sizeof buffer)) > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

    int read_fd_ = -1;
    std::FILE* out_ = nullptr;
};

TEST_F(PipeView, RestoreTerminalWritesOnlyWhileAFrameIsOnScreen) {
    view::restore_terminal();
    // The mode always gives colour although this probe does not claim a terminal, and COLORTERM is
    // set so that the frame uses the 24-bit form looked for below.
    view::LiveView live(out_, {view::ColourMode::always, 20}, [] {
        view::Terminal t;
        t.colorterm = "truecolor";
        return t;
    });
    live.step(step_with({1, 1, 0}));
    EXPECT_TRUE(halcyra::test::says(drain(), "\x1b[48;2;255;255;0m"));

    view::restore_terminal();
    EXPECT_EQ(drain(), std::string(view::esc::restore) + "\n");
    view::restore_terminal();
    EXPECT_EQ(drain(), "") << "once per frame on screen";

    // A new frame after the restore puts the view back in the state where there is something to
    // restore, so the check after finish() does not just pass because of the earlier call.
    live.step(at(1, {1, 1, 0}, 100'000));
    live.finish();
    // Throws away the frame and what finish() wrote, so that the next read holds only what
    // restore_terminal() adds.
    drain();
    view::restore_terminal();
    EXPECT_EQ(drain(), "") << "nothing to restore after finish()";
}

TEST_F(PipeView, InterruptRestoresTheTerminalAndExitsWith130) {
    // The statement runs in a child process that shares the pipe, so the signal ends the child and
    // the parent reads what it left behind. The exit with 0 is reached only if the handler
    // returns, and then the status does not match.
    EXPECT_EXIT(
        {
            view::install_interrupt_handler(view::InterruptAction::exit);
            view::LiveView live(out_, {view::ColourMode::always, 20});
            live.step(step_with({1, 0, 0}));
            std::raise(SIGINT);
            std::exit(0);
        },
        testing::ExitedWithCode(view::interrupted_status), "");
    EXPECT_TRUE(drain().ends_with(std::string(view::esc::restore) + "\n"));
}

// Each exit status below names the check that failed: 1 if the flag was set before any signal, 2
// if the first signal did not set it, 3 if the process outlived the second. Running in a child
// keeps the flag and the handlers out of the other tests.
TEST(Interrupt, FlagModeLetsTheHostStopAndASecondInterruptExits) {
    EXPECT_EXIT(
        {
            view::install_interrupt_handler(view::InterruptAction::flag);
            if (view::interrupted()) {
                std::exit(1);
            }
            std::raise(SIGINT);
            if (!view::interrupted()) {
                std::exit(2);
            }
            std::raise(SIGINT);
            std::exit(3);
        },
        testing::ExitedWithCode(view::interrupted_status), "");
}

// SIGINT and SIGTERM alike, each with its own status, 128 + its number: the first sets the
// flag and the status the host ends with, a second (of either kind) ends the process at once
// with its own; in exit mode the first does.
TEST(Interrupt, EachSignalHasItsOwnStatus) {
    struct Case {
        int first, second;
        int status; // the host's, after the first
        int exit;   // the process's, on the second
    };
    // SIGINT is 2 and SIGTERM is 15, so the statuses are 130 and 143. The mixed rows tell the two
    // rules apart: with SIGTERM first and SIGINT second, the host still ends with 143, but the
    // process is ended with 130.
    const Case cases[] = {
        {SIGINT, SIGINT, 130, 130},
        {SIGTERM, SIGTERM, 143, 143},
        {SIGTERM, SIGINT, 143, 130},
        {SIGINT, SIGTERM, 130, 143},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << strsignal(k.first) << ", then " << strsignal(k.second));
        EXPECT_EXIT(
            {
                view::install_interrupt_handler(view::InterruptAction::flag);
                if (view::signal_status() != view::interrupted_status) {
                    std::exit(1); // before any signal: Ctrl-C's, for a host that asks early
                }
                std::raise(k.first);
                if (!view::interrupted() || view::signal_status() != k.status) {
                    // The status of the first signal is compared before the second is raised,
                    // since the second does not come back.
                    std::exit(2);
                }
                std::raise(k.second);
                std::exit(3);
            },
            testing::ExitedWithCode(k.exit), "");
        EXPECT_EXIT(
            {
                view::install_interrupt_handler(view::InterruptAction::exit);
                std::raise(k.first);
                std::exit(3);
            },
            testing::ExitedWithCode(k.status), "");
    }
    EXPECT_EQ(view::terminated_status, 128 + SIGTERM);
}

// A signal the program was started with ignored (in the background of a shell without job
// control, where the terminal's Ctrl-C is for the program in front) stays ignored; the other
// is still handled.
TEST(Interrupt, ASignalIgnoredFromTheStartStaysIgnored) {
    // Ignoring SIGINT before the handlers are installed stands in for a shell that starts the
    // program that way. Status 1 means that the ignored signal was handled after all, 2 that
    // SIGTERM was missed, and 4 that both went as they should.
    EXPECT_EXIT(
        {
            std::signal(SIGINT, SIG_IGN);
            view::install_interrupt_handler(view::InterruptAction::flag);
            std::raise(SIGINT);
            if (view::interrupted()) {
                std::exit(1);
            }
            std::raise(SIGTERM);
            std::exit(view::interrupted() ? 4 : 2);
        },
        testing::ExitedWithCode(4), "");
}

// A paced run sleeps through its steps in slices: a signal ends the sleep at once, however long
// the step, and the pacer waits no more after it.
TEST(Interrupt, EndsAPacedSleepAtOnce) {
    // At a speed of one millionth, one microsecond of virtual time takes a second of wall time, so
    // the second wait would last a million seconds. Waiting for 0 first only fixes the origin of
    // both times.
    EXPECT_EXIT(
        {
            alarm(30); // a sleep that does not end is killed by SIGALRM: the test fails
            view::install_interrupt_handler(view::InterruptAction::flag);
            view::Pacer pacer(1e-6); // a microsecond of virtual time a wall-clock second
            pacer.wait_until(0);
            std::thread signal([] {
                // Leaves the main thread time to enter its sleep of one second, so that the signal
                // arrives in the middle of it.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                // raise() sends the signal to the thread that calls it, not to the one asleep. The
                // sleep is therefore not broken off by the signal itself, and the pacer has to
                // notice the flag between two slices.
                std::raise(SIGTERM);
            });
            pacer.wait_until(1);   // due in a second of wall time
            pacer.wait_until(1e6); // and this in eleven days
            signal.join();
            std::exit(view::interrupted() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// A pseudo-terminal of a given size, written through a stdio stream.
class Pty {
public:
    explicit Pty(unsigned short columns) {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        // If no pseudo-terminal can be opened the stream stays null, and the tests assert on
        // file() before they use it.
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) == 0) {
            out_ = fdopen(slave_, "w");
        }
    }
    ~Pty() {
        if (out_ != nullptr) {
            // Closing the stream also closes the slave descriptor it was opened on, so only the
            // master is left to close by hand.
            std::fclose(out_);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    std::FILE* file() const { return out_; }
    void resize(unsigned short columns) const {
        winsize size{};
        size.ws_col = columns;
        size.ws_row = 24;
        // Sets the size on the same terminal the stream writes to, so a probe of the stream reads
        // the new width straight away.
        ioctl(slave_, TIOCSWINSZ, &size);
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::FILE* out_ = nullptr;
};

// A null pointer and an empty string are different cases: the first removes the variable, the
// second leaves it set to nothing.
void set_or_unset(const char* name, const char* value) {
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
}

TEST(ColourWanted, OnATerminalThatCanShowItUnlessNoColorIsSet) {
    Pty terminal(80);
    ASSERT_NE(terminal.file(), nullptr);
    Capture file;

    struct Case {
        const char* term;     // nullptr: unset
        const char* no_color; // nullptr: unset
        bool terminal_wants;
    };
    // An empty NO_COLOR counts as not set, so colour stays wanted; any text in it, such as 1,
    // turns colour off. TERM works the other way round: empty and unset both mean no colour.
    const Case cases[] = {
        {"xterm-256color", nullptr, true}, {"xterm-256color", "", true},
        {"xterm-256color", "1", false},    {"dumb", nullptr, false},
        {nullptr, nullptr, false},         {"", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "TERM " << (c.term ? c.term : "unset") << ", NO_COLOR "
                                        << (c.no_color ? c.no_color : "unset"));
        set_or_unset("TERM", c.term);
        set_or_unset("NO_COLOR", c.no_color);
        EXPECT_EQ(view::colour_wanted(terminal.file()), c.terminal_wants);
        EXPECT_FALSE(view::colour_wanted(file.file()));
        // A view in automatic mode has to come to the same answer as colour_wanted() for the same
        // stream. The two lines after it show that always and never do not look at the stream or
        // the environment.
        EXPECT_EQ(view::LiveView(terminal.file(), {view::ColourMode::automatic, 20}).colour(),
                  c.terminal_wants);
        EXPECT_TRUE(view::LiveView(file.file(), {view::ColourMode::always, 20}).colour());
        EXPECT_FALSE(view::LiveView(terminal.file(), {view::ColourMode::never, 20}).colour());
    }
    // Puts the variables back as the suite's environment set them, since later tests probe the
    // same process.
    unsetenv("NO_COLOR");
    setenv("TERM", "xterm", 1);
}

TEST(ProbeTerminal, ReadsTheWidthOfTheDescriptorThenColumnsAndTheEnvironment) {
    Pty terminal(77);
    ASSERT_NE(terminal.file(), nullptr);
    Capture file;
    // The width in COLUMNS differs from the terminal's 77, so the result shows which of the two
    // was used.
    setenv("COLUMNS", "55", 1);
    setenv("TERM", "screen-256color", 1);
    setenv("COLORTERM", "truecolor", 1);
    view::Terminal t = view::probe_terminal(terminal.file());
    EXPECT_TRUE(t.is_terminal);
    EXPECT_EQ(t.columns, 77) << "the terminal's own width before COLUMNS";
    EXPECT_EQ(t.term, "screen-256color");
    EXPECT_EQ(t.colorterm, "truecolor");
    EXPECT_FALSE(t.no_color);
    terminal.resize(132);
    EXPECT_EQ(view::probe_terminal(terminal.file()).columns, 132) << "a resize is seen at once";

    t = view::probe_terminal(file.file());
    EXPECT_FALSE(t.is_terminal);
    EXPECT_EQ(t.columns, 55) << "COLUMNS where the descriptor has no width";
    // A value that is empty, not a number, followed by other characters, negative or zero is not
    // taken as a width. The result is 0, which the renderer treats as width unknown.
    for (const char* junk : {"", "wide", "80x", "-5", "0"}) {
        setenv("COLUMNS", junk, 1);
        EXPECT_EQ(view::probe_terminal(file.file()).columns, 0) << '"' << junk << '"';
    }
    unsetenv("COLUMNS");
    unsetenv("COLORTERM");
    setenv("TERM", "xterm", 1);
}

// A clock that moves only when told, and a record of the sleeps asked for.
struct FakeClock {
    using Clock = std::chrono::steady_clock;
    // Starts well away from zero, so a pacer that took the clock's zero as its origin would give a
    // wrong time and be caught.
    Clock::time_point now{std::chrono::seconds(1000)};
    std::vector<Clock::time_point> sleeps;
    int reads = 0;
};

TEST(Pacer, SleepsUntilVirtualTimeIsDueAtTheSpeedFactor) {
    using namespace std::chrono_literals;
    struct Case {
        double speed;
        double virtual_us;
        std::chrono::microseconds wall_elapsed; // since the first call
        std::optional<std::chrono::microseconds> sleep_to;
    };
    // Due time is virtual time divided by speed, counted from the first call: 0.1 s at speed 2 is
    // due after 50 ms, and 10.8 s at speed 10 after 1080 ms. A step that is exactly on time or
    // already late does not sleep.
    const Case cases[] = {
        {1, 100'000, 10ms, 100ms},         {2, 100'000, 10ms, 50ms},
        {0.5, 100'000, 10ms, 200ms},       {10, 10'800'000, 0ms, 1080ms},
        {1, 100'000, 100ms, std::nullopt}, // on time
        {1, 100'000, 150ms, std::nullopt}, // behind
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "speed " << c.speed << " at " << c.virtual_us);
        FakeClock clock;
        const auto origin = clock.now;
        view::Pacer pacer(
            c.speed, [&] { return clock.now; },
            [&](FakeClock::Clock::time_point t) { clock.sleeps.push_back(t); });
        ASSERT_TRUE(pacer.paced());
        pacer.wait_until(5'000'000); // sets the origin: virtual 5 s at the wall's `origin`
        EXPECT_TRUE(clock.sleeps.empty());
        clock.now = origin + c.wall_elapsed;
        pacer.wait_until(5'000'000 + c.virtual_us);
        if (c.sleep_to) {
            ASSERT_EQ(clock.sleeps.size(), 1u);
            // The pacer asks to sleep until a point in time, not for a length. The 10 ms already
            // gone are thus not added to the wait, and small delays do not build up over a run.
            EXPECT_EQ(clock.sleeps[0], origin + *c.sleep_to);
        } else {
            EXPECT_TRUE(clock.sleeps.empty());
        }
    }
}

// A due time past what the clock can hold is its end, never a time wrapped into the past
// (which would not sleep at all).
TEST(Pacer, ADueTimeBeyondTheClockSleepsToItsEnd) {
    // A steady clock counting nanoseconds in 64 bits holds roughly 292 years, so both speeds ask
    // for more than it can hold. The second goes further, to check that an enormous number of
    // seconds is limited as well.
    for (const double speed : {1e-12, 1e-300}) {
        FakeClock clock;
        view::Pacer pacer(
            speed, [&] { return clock.now; },
            [&](FakeClock::Clock::time_point t) { clock.sleeps.push_back(t); });
        pacer.wait_until(0);
        pacer.wait_until(100'000); // 0.1 s at 10^-12: three thousand years
        ASSERT_EQ(clock.sleeps.size(), 1u) << speed;
        EXPECT_EQ(clock.sleeps[0], FakeClock::Clock::time_point::max()) << speed;
    }
}

TEST(Pacer, UnpacedNeverReadsTheClockNorSleeps) {
    // Zero and negative speeds both mean no pacing. The clock function counts its calls, which
    // shows that the wait returns before it looks at the time.
    for (const double speed : {0.0, -1.0}) {
        FakeClock clock;
        view::Pacer pacer(
            speed,
            [&] {
                ++clock.reads;
                return clock.now;
            },
            [&](FakeClock::Clock::time_point t) { clock.sleeps.push_back(t); });
        EXPECT_FALSE(pacer.paced());
        pacer.wait_until(0);
        pacer.wait_until(10'800'000);
        EXPECT_EQ(clock.reads, 0);
        EXPECT_TRUE(clock.sleeps.empty());
    }
}

TEST(Progress, UpdatesOneLineAtMostEveryIntervalAndClearsIt) {
    using namespace std::chrono_literals;
    FakeClock clock;
    Capture out;
    {
        // The first update is drawn at once, as no delay is given. The second comes after 50 ms,
        // inside the interval of 100 ms, and is dropped; the third comes 110 ms after the first
        // and is drawn. The destructor adds nothing after done().
        view::Progress progress(out.file(), true, 100ms, [&] { return clock.now; });
        progress.update("halcyra-emu", 1, 0);
        clock.now += 50ms;
        progress.update("halcyra-emu", 2, 10'800'000); // too soon: not drawn
        clock.now += 60ms;
        progress.update("halcyra-emu", 3, 21'600'000);
        progress.done();
    }
    EXPECT_EQ(out.text(), "\r\x1b[2Khalcyra-emu: cycle 1, 0.000 s virtual"
                          "\r\x1b[2Khalcyra-emu: cycle 3, 21.600 s virtual"
                          "\r\x1b[2K");

    // Short work shows nothing: the line comes once the delay has passed; with the share done
    // known, with the time left.
    Capture later;
    {
        // The last argument is the delay before anything is shown. The update at 999 ms is still
        // one millisecond too early. At 2000 ms a quarter is done, so the other three quarters
        // need about 6 s.
        view::Progress progress(
            later.file(), true, 100ms, [&] { return clock.now; }, 1000ms);
        progress.show("soak: cycle 100 of 8,000", 0.0125);
        clock.now += 999ms;
        progress.show("soak: cycle 1,000 of 8,000", 0.125);
        clock.now += 1001ms;
        progress.show("soak: cycle 2,000 of 8,000", 0.25);
        clock.now += 2000ms;
        // Starts the delay and the time estimate again, without writing anything. The next line
        // therefore counts 3 s from here, not 7 s from the beginning, and with half done gives
        // about 3 s left.
        progress.restart();                            // a phase of its own
        progress.show("memory: 30 virtual days", 0.5); // too soon after the restart
        clock.now += 3000ms;
        progress.show("memory: 30 virtual days", 0.5);
    }
    // done() is not called in this block, so the last clearing of the line comes from the
    // destructor.
    EXPECT_EQ(later.text(), "\r\x1b[2Ksoak: cycle 2,000 of 8,000, 25 %, about 6 s left"
                            "\r\x1b[2Kmemory: 30 virtual days, 50 %, about 3 s left"
                            "\r\x1b[2K");

    Capture quiet;
    {
        view::Progress progress(quiet.file(), false, 100ms, [&] { return clock.now; });
        progress.update("halcyra-emu", 1, 0);
    }
    {
        // With no setting given, whether progress is shown depends on the stream.
        view::Progress progress(quiet.file()); // a memory stream is not a terminal
        EXPECT_FALSE(progress.enabled());
        progress.update("halcyra-emu", 1, 0);
    }
    EXPECT_EQ(quiet.text(), "");
}

// The steps of a run through the Show both programs use: plain lines go out as a step begins
// while the run follows the cycle, and as it ends once the run has departed (only then is its
// length known); the bounds by steps and by cycles stop the run at the right step.
TEST(Progress, SaysTheTimeLeftInWordsOnceThereIsEnoughToTell) {
    using std::chrono::duration;
    // Time left is the elapsed time times the share still to do over the share done. A tenth after
    // 30 s leaves 270 s, or 4.5 minutes, shown as 5; a hundredth after 100 s leaves 9,900 s, or
    // 2.75 hours, shown as 3. The result does not go below one second while work remains.
    EXPECT_EQ(view::Progress::time_left(0.5, duration<double>(10)), "about 10 s left");
    EXPECT_EQ(view::Progress::time_left(0.1, duration<double>(30)), "about 5 min left");
    EXPECT_EQ(view::Progress::time_left(0.01, duration<double>(100)), "about 3 h left");
    EXPECT_EQ(view::Progress::time_left(0.99, duration<double>(10)), "about 1 s left");
    EXPECT_EQ(view::Progress::time_left(0.0001, duration<double>(10)), "") << "too little done";
    EXPECT_EQ(view::Progress::time_left(0.5, duration<double>(0.1)), "") << "too soon";
    EXPECT_EQ(view::Progress::time_left(1, duration<double>(10)), "") << "done";
}

TEST(Show, FollowsLabelsAndBoundsARun) {
    Capture out;
    // stdout is where Show writes a summary without a view; keep it out of the test's output
    view::Show::Options options;
    // The view is on but never in colour, so each step becomes one plain line and the lines can be
    // matched to the steps by index.
    options.view = true;
    options.colour = view::ColourMode::never;
    options.max_steps = 74;
    std::vector<bool> go_on;
    {
        view::Show show(out.file(), options);
        for (int n = 0; n < 74; ++n) {
            // eight pattern steps: step 71 is the next sweep's first
            const std::int64_t as = n < 71 ? n : n + 1;
            const cycle::Expected e = cycle::expected(cycle::place(as));
            // The results of begin() and end() go into one list of 148 entries. With a bound of 74
            // steps only the last may be false, so the run stops after a whole step and never
            // between a begin and its end.
            go_on.push_back(show.begin(n * 1e5, e.duty));
            go_on.push_back(show.end(e.wait_us));
        }
        EXPECT_TRUE(show.done());
        // Step numbers count from 0, so 71 is the seventy-second step, the first one that is not
        // the expected all-off pattern step.
        EXPECT_EQ(show.follower().departed_at(), 71);
    }
    EXPECT_EQ(std::count(go_on.begin(), go_on.end(), false), 1) << "only the last end stops";
    EXPECT_FALSE(go_on.back());
    const std::vector<std::string> lines = test::lines(out.text());
    ASSERT_EQ(lines.size(), 74u) << out.text();
    EXPECT_TRUE(halcyra::test::says(lines[70], "test-pattern step i = 7 (red, green, blue on)"));
    // The length of 0.1 s comes from the wait passed to end(), which is that of a sweep step. The
    // line could not have been printed at begin(), when the length was not known yet.
    EXPECT_TRUE(halcyra::test::begins(lines[71], "step 71 as seen, 0.100000 s")) << lines[71];
    for (std::size_t n = 71; n < lines.size(); ++n) {
        EXPECT_FALSE(halcyra::test::says(lines[n], "pattern")) << lines[n];
    }

    view::Show::Options by_cycles;
    by_cycles.cycles = 1;
    view::Show show(out.file(), by_cycles);
    for (int n = 0; n < 72; ++n) {
        const cycle::Expected e = cycle::expected(cycle::place(n));
        ASSERT_TRUE(show.begin(n * 1e5, e.duty));
        // end() says whether to go on. It stays true through step 70 and turns false at step 71,
        // which completes the 72 steps of the one cycle asked for.
        EXPECT_EQ(show.end(e.wait_us), n < 71) << n;
    }
    EXPECT_EQ(show.follower().verdict(), "follows the halcyra cycle: 72 steps checked");
}

// A bound of cycles stops the run after that many cycles of 72 steps, however large the count:
// one whose 72 steps a cycle run past 2^63 steps does not stop at once.
TEST(Show, ABoundOfCyclesHoldsForEveryCount) {
    struct Case {
        std::int64_t cycles;
        std::int64_t stops_after; // steps, or 0: not within two cycles
    };
    // The third count times 72 is 2^63 + 64, just past what a signed 64-bit number holds; wrapped,
    // it would be negative and the run would stop after its first step. The second row stops on
    // the last step the loop plays, so the loop is just long enough to see it.
    const Case cases[] = {{1, 72}, {2, 144}, {128'102'389'400'760'776, 0}, {INT64_MAX, 0}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.cycles);
        view::Show::Options options;
        options.cycles = k.cycles;
        options.progress = false;
        Capture out;
        view::Show show(out.file(), options);
        std::int64_t stopped = 0;
        for (std::int64_t n = 0; n < 144 && stopped == 0; ++n) {
            const cycle::Expected e = cycle::expected(cycle::place(n));
            show.begin(static_cast<double>(n) * 1e5, e.duty);
            // Holds the number of steps played when end() first says stop, or 0 while the run goes
            // on, and the loop ends as soon as it is set.
            stopped = show.end(e.wait_us) ? 0 : n + 1;
        }
        EXPECT_EQ(stopped, k.stops_after);
        // done() has to agree with what end() returned: true once the bound is reached, and still
        // false after 144 steps of a run with a huge bound.
        EXPECT_EQ(show.done(), k.stops_after != 0);
    }
}

} // namespace
