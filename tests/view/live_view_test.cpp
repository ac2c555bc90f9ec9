// The live terminal view: the colour and bars it draws for a step's duties, the phase it
// names, the in-place redraw, the plain lines it falls back to, and the terminal it leaves
// behind on finish and on an interrupt. Also the pacing and progress helpers, on a clock of
// the test's own.
#include "halcyra/view.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using namespace halcyra;
using cycle::Duties;
using cycle::Rgb;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            lines.push_back(text.substr(at));
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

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
    Capture() : file_(open_memstream(&buffer_, &size_)) {}
    ~Capture() {
        std::fclose(file_);
        std::free(buffer_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    std::FILE* file() const { return file_; }
    std::string text() {
        std::fflush(file_);
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    std::FILE* file_;
};

// A frame of a step that follows the cycle at `step` (counted over the run).
view::Frame at(std::int64_t step, Duties duty, double start_us = 0) {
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

TEST(Phase, NamesTheSweepStepOrThePatternStepAndItsChannels) {
    struct Case {
        int step;
        const char* text;
    };
    const Case cases[] = {
        {0, "sweep step 1 of 63"},
        {31, "sweep step 32 of 63"},
        {62, "sweep step 63 of 63"},
        {63, "test pattern step 1 of 9 (all off)"},
        {64, "test pattern step 2 of 9 (red on)"},
        {65, "test pattern step 3 of 9 (green on)"},
        {66, "test pattern step 4 of 9 (red, green on)"},
        {67, "test pattern step 5 of 9 (blue on)"},
        {68, "test pattern step 6 of 9 (red, blue on)"},
        {69, "test pattern step 7 of 9 (green, blue on)"},
        {70, "test pattern step 8 of 9 (red, green, blue on)"},
        {71, "test pattern step 9 of 9 (all off)"},
        {72 + 64, "test pattern step 2 of 9 (red on)"},
    };
    for (const Case& c : cases) {
        // The application's own duties name the channels.
        const cycle::Expected e = cycle::expected(cycle::place(c.step));
        EXPECT_EQ(view::phase(at(c.step, e.duty)), c.text);
    }
}

TEST(Phase, NamesTheChannelsTheStepHasOnNotThoseExpected) {
    // Pattern step i = 1 should be red alone; a run that drives green instead says so.
    EXPECT_EQ(view::phase(at(64, {0, 1, 0})), "test pattern step 2 of 9 (green on)");
    EXPECT_EQ(view::phase(at(70, {0.49, 0.5, 0})), "test pattern step 8 of 9 (green on)")
        << "on from a duty of one half";
}

TEST(Phase, AStepShownAsItIsHasItsNumberAndOnceEndedItsLength) {
    view::Frame f = at(71, {1, 0.25, 0.25});
    f.place.reset();
    EXPECT_EQ(view::phase(f), "step 71 as seen");
    f.length_us = 100'000;
    EXPECT_EQ(view::phase(f), "step 71 as seen, 0.100000 s");
    const std::string line = view::step_line(f);
    EXPECT_EQ(line.find("cycle"), std::string::npos) << line;
    EXPECT_EQ(line.find("pattern"), std::string::npos) << line;
    EXPECT_NE(line.find("red 1.00000  green 0.25000  blue 0.25000"), std::string::npos) << line;
}

TEST(StepLine, HoldsCycleTimePhaseAndDuties) {
    const std::string line = view::step_line(
        at(72 + 67, cycle::pattern_duties(4), 10'800'000 + 6'300'000 + 4 * 500'000));
    EXPECT_NE(line.find("cycle 2 "), std::string::npos) << line;
    EXPECT_NE(line.find("test pattern step 5 of 9 (blue on)"), std::string::npos) << line;
    EXPECT_NE(line.find("t= 19.100000 s"), std::string::npos) << line;
    EXPECT_NE(line.find("red 0.00000  green 0.00000  blue 1.00000"), std::string::npos) << line;
}

TEST(Renderer, DrawsSwatchBarsPhaseCycleAndTime) {
    view::Renderer renderer({true, 20});
    view::Frame f = at(2 * 72 + 17, {0.5, 0.25, 1.0}, 1'700'000);
    f.now_us = 1'750'000;
    const std::string text = renderer.frame(f);
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 4u) << text;
    EXPECT_EQ(text.rfind(view::esc::hide_cursor, 0), 0u) << "the first frame hides the cursor";
    for (const std::string& line : lines) {
        EXPECT_NE(line.find(std::string(view::esc::clear_line)), std::string::npos);
        EXPECT_NE(line.find("\x1b[48;2;128;64;255m        \x1b[0m"), std::string::npos)
            << "every line starts with the swatch in the mixed colour";
    }
    EXPECT_NE(lines[0].find("cycle 3  sweep step 18 of 63  t = 1.750000 s"), std::string::npos)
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
        EXPECT_NE(line.find(bars[c].label), std::string::npos) << line;
        EXPECT_EQ(count(line, "\u2588"), bars[c].filled);
        EXPECT_EQ(count(line, "."), 20 - bars[c].filled + 1) << "empty cells and the value's point";
        EXPECT_NE(line.find(bars[c].value), std::string::npos) << line;
    }
}

TEST(Renderer, BarLengthsAreRoundedAndLimitedToTheBar) {
    view::Renderer renderer({true, 10});
    const std::string text = renderer.frame(step_with({0.04, 0.06, 1.7}));
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(count(lines[1], "\u2588"), 0);
    EXPECT_EQ(count(lines[2], "\u2588"), 1);
    EXPECT_EQ(count(lines[3], "\u2588"), 10);
}

TEST(Renderer, RedrawsInPlaceAndLeavesTheSummaryBelow) {
    view::Renderer renderer({true, 8});
    renderer.frame(step_with({0, 0, 0}));
    const std::string second = renderer.frame(at(1, {1, 0, 0}, 100'000));
    EXPECT_EQ(second.rfind("\r\x1b[4A", 0), 0u) << "back up over the four lines of the frame";
    EXPECT_EQ(count(second, view::esc::hide_cursor), 0);
    EXPECT_EQ(lines_of(second).size(), 4u);

    const std::string end = renderer.finish("halcyra-sim: 1 cycle");
    EXPECT_EQ(end, std::string(view::esc::clear_line) + "halcyra-sim: 1 cycle\n" +
                       std::string(view::esc::restore));
    EXPECT_EQ(count(end, "\x1b[4A"), 0) << "the last frame stays on screen";
}

TEST(Renderer, PrintsPlainStepLinesWithoutColour) {
    view::Renderer renderer({false, 20});
    const view::Frame step = at(17, {0.5, 0.25, 1.0}, 1'700'000);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(renderer.frame(step), view::step_line(step) + "\n");
    }
    EXPECT_EQ(renderer.finish("summary"), "summary\n");
    EXPECT_EQ(renderer.finish(""), "");
}

TEST(LiveView, FallsBackToPlainLinesWhenNotATerminal) {
    Capture out;
    {
        view::LiveView live(out.file(), {view::ColourMode::automatic, 20});
        EXPECT_FALSE(live.colour());
        live.step(at(64, {1, 0, 0}, 6'400'000));
        live.step(at(65, {0, 1, 0}, 6'900'000));
        live.finish("done");
    }
    const std::string text = out.text();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    const std::vector<std::string> lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_NE(lines[0].find("(red on)"), std::string::npos);
    EXPECT_NE(lines[1].find("(green on)"), std::string::npos);
    EXPECT_EQ(lines[2], "done");
}

TEST(LiveView, RestoresTheTerminalOnFinishOrWhenDestroyed) {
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
    view::LiveView live(out_, {view::ColourMode::always, 20});
    live.step(step_with({1, 1, 0}));
    EXPECT_NE(drain().find("\x1b[48;2;255;255;0m"), std::string::npos);

    view::restore_terminal();
    EXPECT_EQ(drain(), std::string(view::esc::restore) + "\n");
    view::restore_terminal();
    EXPECT_EQ(drain(), "") << "once per frame on screen";

    live.step(at(1, {1, 1, 0}, 100'000));
    live.finish();
    drain();
    view::restore_terminal();
    EXPECT_EQ(drain(), "") << "nothing to restore after finish()";
}

TEST_F(PipeView, InterruptRestoresTheTerminalAndExitsWith130) {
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

TEST(ColourWanted, OnATerminalUnlessNoColorIsSet) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* terminal = fdopen(slave, "w");
    ASSERT_NE(terminal, nullptr);
    Capture file;

    struct Case {
        const char* no_color; // nullptr: unset
        bool terminal_wants;
    };
    const Case cases[] = {{nullptr, true}, {"", true}, {"1", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.no_color == nullptr ? "NO_COLOR unset" : c.no_color);
        if (c.no_color == nullptr) {
            unsetenv("NO_COLOR");
        } else {
            setenv("NO_COLOR", c.no_color, 1);
        }
        EXPECT_EQ(view::colour_wanted(terminal), c.terminal_wants);
        EXPECT_FALSE(view::colour_wanted(file.file()));
        EXPECT_EQ(view::LiveView(terminal, {view::ColourMode::automatic, 20}).colour(),
                  c.terminal_wants);
        EXPECT_TRUE(view::LiveView(file.file(), {view::ColourMode::always, 20}).colour());
        EXPECT_FALSE(view::LiveView(terminal, {view::ColourMode::never, 20}).colour());
    }
    unsetenv("NO_COLOR");
    std::fclose(terminal);
    close(master);
}

// A clock that moves only when told, and a record of the sleeps asked for.
struct FakeClock {
    using Clock = std::chrono::steady_clock;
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
            EXPECT_EQ(clock.sleeps[0], origin + *c.sleep_to);
        } else {
            EXPECT_TRUE(clock.sleeps.empty());
        }
    }
}

TEST(Pacer, UnpacedNeverReadsTheClockNorSleeps) {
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
        view::Progress progress(out.file(), true, 100ms, [&] { return clock.now; });
        progress.update(1, 0);
        clock.now += 50ms;
        progress.update(2, 10'800'000); // too soon: not drawn
        clock.now += 60ms;
        progress.update(3, 21'600'000);
        progress.done();
    }
    EXPECT_EQ(out.text(), "\r\x1b[2Khalcyra: cycle 1, 0.000 s virtual"
                          "\r\x1b[2Khalcyra: cycle 3, 21.600 s virtual"
                          "\r\x1b[2K");

    Capture quiet;
    {
        view::Progress progress(quiet.file(), false, 100ms, [&] { return clock.now; });
        progress.update(1, 0);
    }
    {
        view::Progress progress(quiet.file()); // a memory stream is not a terminal
        EXPECT_FALSE(progress.enabled());
        progress.update(1, 0);
    }
    EXPECT_EQ(quiet.text(), "");
}

// The steps of a run through the Show both programs use: plain lines go out as a step begins
// while the run follows the cycle, and as it ends once the run has departed (only then is its
// length known); the bounds by steps and by cycles stop the run at the right step.
TEST(Show, FollowsLabelsAndBoundsARun) {
    Capture out;
    // stdout is where Show writes a summary without a view; keep it out of the test's output
    view::Show::Options options;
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
            go_on.push_back(show.begin(n * 1e5, e.duty));
            go_on.push_back(show.end(e.wait_us));
        }
        EXPECT_TRUE(show.done());
        EXPECT_EQ(show.follower().departed_at(), 71);
    }
    EXPECT_EQ(std::count(go_on.begin(), go_on.end(), false), 1) << "only the last end stops";
    EXPECT_FALSE(go_on.back());
    const std::vector<std::string> lines = lines_of(out.text());
    ASSERT_EQ(lines.size(), 74u) << out.text();
    EXPECT_NE(lines[70].find("test pattern step 8 of 9 (red, green, blue on)"), std::string::npos);
    EXPECT_EQ(lines[71].rfind("step 71 as seen, 0.100000 s", 0), 0u) << lines[71];
    for (std::size_t n = 71; n < lines.size(); ++n) {
        EXPECT_EQ(lines[n].find("pattern"), std::string::npos) << lines[n];
    }

    view::Show::Options by_cycles;
    by_cycles.cycles = 1;
    view::Show show(out.file(), by_cycles);
    for (int n = 0; n < 72; ++n) {
        const cycle::Expected e = cycle::expected(cycle::place(n));
        ASSERT_TRUE(show.begin(n * 1e5, e.duty));
        EXPECT_EQ(show.end(e.wait_us), n < 71) << n;
    }
    EXPECT_EQ(show.follower().verdict(), "follows the halcyra cycle: 72 steps checked");
}

} // namespace
