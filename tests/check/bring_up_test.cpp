// docs/bring-up.md as the checker has it: its example of a pass is the checker's report on a
// capture made here, byte for byte as a terminal 80 columns wide shows it, and its table of
// failures lists the checker's own headlines, in the order a FAILED line gives them.
#include "analyser.h"
#include "emulated.h"
#include "halcyra/capture.h"
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace {

using namespace halcyra;

const std::string doc = std::string(HALCYRA_SOURCE_DIR) + "/docs/bring-up.md";

// The lines of the section that begins with `heading`, up to the next heading.
std::vector<std::string> section(const std::string& heading) {
    std::istringstream in(test::read_file(doc));
    std::vector<std::string> lines;
    bool in_section = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind('#', 0) == 0) {
            in_section = line == heading;
            continue;
        }
        if (in_section) {
            lines.push_back(line);
        }
    }
    return lines;
}

TEST(BringUpDoc, TheExampleOfAPassIsTheCheckersReport) {
    // As the page says: an fx2lafw's session at 4 MHz from a crystal 5 ppm fast, started
    // 3.055 s into a cycle, a sample of jitter and some ringing.
    test::Analyser a;
    a.start_s = 3.055;
    a.crystal_ppm = 5;
    a.jitter = 1;
    a.ringing = true;
    a.file = test::Analyser::File::session16;
    const std::string made =
        test::capture(test::emulated(test::shipped_image(), 3).waves, a, "bring-up");
    const std::string dir = test::temp_path("bring-up");
    std::filesystem::create_directory(dir);
    std::filesystem::rename(made, dir + "/capture.sr");
    const auto r = test::run_on_terminal(
        {"/bin/sh", "-c",
         "cd '" + dir + "' && exec '" + std::string(HALCYRA_CHECK) + "' --capture capture.sr"},
        80);
    std::filesystem::remove_all(dir);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::string shown;
    bool in_block = false;
    for (const std::string& line : section("### What a pass looks like")) {
        if (line.rfind("```", 0) == 0) {
            if (in_block) {
                break;
            }
            in_block = true;
            continue;
        }
        if (in_block) {
            shown += line + "\n";
        }
    }
    EXPECT_EQ(shown, r.out) << "docs/bring-up.md's example is not what the checker prints now; "
                               "its block should be:\n"
                            << r.out;
}

TEST(BringUpDoc, TheTableOfFailuresListsTheCheckersHeadlines) {
    std::vector<std::string> rows;
    for (const std::string& line : section("### What each failure means on the bench")) {
        if (line.rfind("| `", 0) == 0) {
            rows.push_back(line.substr(0, line.find(" | ", 2)));
        }
    }
    const std::vector<capture::Headline>& list = capture::headlines();
    ASSERT_EQ(rows.size(), list.size()) << "a row for each headline, and no other";
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_TRUE(halcyra::test::says(rows[i], list[i].words))
            << "row " << i + 1 << " should say what a '" << list[i].kind << "' says ('"
            << list[i].words << "'): " << rows[i];
    }
}

} // namespace
