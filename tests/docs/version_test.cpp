// The release number has one home, CMake's project(VERSION ...): all three programs print it
// with --version (halcyra-emu its engine too, on a second line), and CHANGELOG.md's latest
// release is that one.
#include "run.h"

#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>

namespace {

using namespace halcyra;

// CMake's PROJECT_VERSION, given to this test by the build.
const std::string cmake_version = HALCYRA_CMAKE_VERSION;

// Whether `s` is `count` runs of digits with `separator` between them ("0.1.0", "2026-12-25").
bool digits_apart(const std::string& s, char separator, int count) {
    int runs = 0;
    bool in_run = false;
    for (const char c : s) {
        if (std::isdigit(static_cast<unsigned char>(c)) != 0) {
            runs += in_run ? 0 : 1;
            in_run = true;
        } else if (c == separator && in_run) {
            in_run = false;
        } else {
            return false;
        }
    }
    return in_run && runs == count;
}

TEST(Version, EveryProgramPrintsCmakesVersion) {
    ASSERT_TRUE(digits_apart(cmake_version, '.', 3))
        << "project(VERSION) should be MAJOR.MINOR.PATCH, not '" << cmake_version << "'";
    struct Program {
        const char* name;
        const char* path;
    };
    for (const Program& p :
         {Program{"halcyra-emu", HALCYRA_EMU}, Program{"halcyra-sim", HALCYRA_SIM},
          Program{"halcyra-check", HALCYRA_CHECK}}) {
        const test::Run r = test::run({p.path, "--version"});
        EXPECT_EQ(r.exit_code, 0) << p.name << ": " << r.err;
        // halcyra-emu names its engine on a second line (cmake/unicorn.cmake says which).
        const std::string engine = p.path == std::string(HALCYRA_EMU)
                                       ? std::string("engine: ") + HALCYRA_UNICORN_ENGINE + "\n"
                                       : "";
        EXPECT_EQ(r.out, std::string(p.name) + " " + cmake_version + "\n" + engine) << p.name;
        EXPECT_EQ(r.err, "") << p.name;
    }
}

// Keep a Changelog's form: the title, an Unreleased section on top, then each release as
// "## [X.Y.Z] - YYYY-MM-DD", newest first; the newest is the version CMake has.
TEST(Version, TheChangelogsLatestReleaseIsCmakesVersion) {
    std::istringstream in(test::read_file(std::string(HALCYRA_SOURCE_DIR) + "/CHANGELOG.md"));
    std::string line;
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "# Changelog");
    std::vector<std::string> headings, releases;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            headings.push_back(line);
            // "## [X.Y.Z] - YYYY-MM-DD"
            const std::size_t close = line.find("] - ");
            const std::string number = close == std::string::npos ? "" : line.substr(4, close - 4);
            const std::string date = close == std::string::npos ? "" : line.substr(close + 4);
            if (line.rfind("## [", 0) == 0 && digits_apart(number, '.', 3) && date.size() == 10 &&
                digits_apart(date, '-', 3)) {
                releases.push_back(number);
                const int month = std::stoi(date.substr(5, 2)), day = std::stoi(date.substr(8, 2));
                EXPECT_GE(month, 1) << line;
                EXPECT_LE(month, 12) << line;
                EXPECT_GE(day, 1) << line;
                EXPECT_LE(day, 31) << line;
            } else {
                EXPECT_EQ(line, "## [Unreleased]") << "a heading neither Unreleased nor a release";
            }
        }
    }
    ASSERT_FALSE(headings.empty()) << "CHANGELOG.md has no section";
    EXPECT_EQ(headings.front(), "## [Unreleased]");
    ASSERT_FALSE(releases.empty()) << "CHANGELOG.md names no release";
    EXPECT_EQ(releases.front(), cmake_version)
        << "CHANGELOG.md's latest release should be the version in CMakeLists.txt's project()";
}

} // namespace
