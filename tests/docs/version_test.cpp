// The release number has one home, CMake's project(VERSION ...): all three programs print it
// with --version, and CHANGELOG.md's latest release is that one.
#include "run.h"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>

namespace {

using namespace halcyra;

// CMake's PROJECT_VERSION, given to this test by the build.
const std::string cmake_version = HALCYRA_CMAKE_VERSION;

TEST(Version, EveryProgramPrintsCmakesVersion) {
    ASSERT_TRUE(std::regex_match(cmake_version, std::regex(R"(\d+\.\d+\.\d+)")))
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
        EXPECT_EQ(r.out, std::string(p.name) + " " + cmake_version + "\n") << p.name;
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
    const std::regex release(R"(## \[(\d+\.\d+\.\d+)\] - (\d{4})-(\d{2})-(\d{2}))");
    std::vector<std::string> headings, releases;
    while (std::getline(in, line)) {
        if (line.rfind("## ", 0) == 0) {
            headings.push_back(line);
            std::smatch m;
            if (std::regex_match(line, m, release)) {
                releases.push_back(m[1]);
                EXPECT_GE(std::stoi(m[3]), 1) << line;
                EXPECT_LE(std::stoi(m[3]), 12) << line;
                EXPECT_GE(std::stoi(m[4]), 1) << line;
                EXPECT_LE(std::stoi(m[4]), 31) << line;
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
