// The README as a front door and the pages under docs/ behind it: the README is short, has
// its sections, and each section links its page; every link of every page leads to a file
// and, with an anchor, to one of its headings; every example of a program's output is made
// or checked by a test (a block marked with the test that does it), and every other block
// is commands, or a picture. The small examples that no other test runs are run here.
#include "output.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace test = halcyra::test;

const fs::path source = HALCYRA_SOURCE_DIR;

// The pages: the README, docs/, and the READMEs of the folders that have one.
std::vector<fs::path> pages() {
    std::vector<fs::path> all = {source / "README.md", source / "emu/README.md",
                                 source / "emu/gdb/README.md", source / "tools/fuzz/README.md"};
    for (const auto& entry : fs::directory_iterator(source / "docs")) {
        if (entry.path().extension() == ".md") {
            all.push_back(entry.path());
        }
    }
    std::sort(all.begin(), all.end());
    return all;
}

std::string trimmed(const std::string& s) {
    const std::size_t from = s.find_first_not_of(' ');
    return from == std::string::npos ? std::string() : s.substr(from);
}

// A heading as GitHub makes its anchor: lower case, spaces as '-', punctuation gone.
std::string anchor_of(const std::string& heading) {
    std::string out;
    for (const char c : heading) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else if (c == ' ' || c == '-' || c == '_') {
            out += c == ' ' ? '-' : c;
        }
    }
    return out;
}

// The headings of a page (outside its code blocks), as written.
std::vector<std::string> headings(const std::string& text) {
    std::vector<std::string> found;
    bool code = false;
    for (const std::string& line : test::lines(text)) {
        if (trimmed(line).rfind("```", 0) == 0) {
            code = !code;
        } else if (!code && line.rfind('#', 0) == 0) {
            found.push_back(trimmed(line.substr(line.find_first_not_of('#'))));
        }
    }
    return found;
}

struct Section {
    std::string heading, text;
};
std::vector<Section> sections(const std::string& text) {
    std::vector<Section> found;
    bool code = false;
    for (const std::string& line : test::lines(text)) {
        if (trimmed(line).rfind("```", 0) == 0) {
            code = !code;
        }
        if (!code && line.rfind("## ", 0) == 0) {
            found.push_back({line.substr(3), ""});
        } else if (!found.empty()) {
            found.back().text += line + "\n";
        }
    }
    return found;
}

// The relative links of a page, outside its code blocks: "path" or "path#anchor".
std::vector<std::string> links(const std::string& text) {
    std::vector<std::string> found;
    bool code = false;
    for (const std::string& line : test::lines(text)) {
        if (trimmed(line).rfind("```", 0) == 0) {
            code = !code;
            continue;
        }
        if (code) {
            continue;
        }
        for (std::size_t at = line.find("]("); at != std::string::npos;
             at = line.find("](", at + 2)) {
            const std::size_t end = line.find(')', at + 2);
            const std::string target = line.substr(at + 2, end - at - 2);
            if (end != std::string::npos && !target.empty() &&
                target.find_first_of(" \t") == std::string::npos &&
                target.find("://") == std::string::npos) {
                found.push_back(target);
            }
        }
    }
    return found;
}

// The identifier or dotted name at `at` ([A-Za-z0-9_.]), or empty.
std::string word_at(const std::string& text, std::size_t at, bool dots = false) {
    std::size_t end = at;
    while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) != 0 ||
                                 text[end] == '_' || (dots && text[end] == '.'))) {
        ++end;
    }
    return text.substr(at, end - at);
}

// Every test the suite has, by the names a page may give it: GoogleTest's Suite.Name, and the
// names of the tests CMake adds.
const std::set<std::string>& test_names() {
    static const std::set<std::string> names = [] {
        std::set<std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(source / "tests")) {
            const std::string name = entry.path().filename().string();
            const std::string text = test::read_file(entry.path().string());
            if (entry.path().extension() == ".cpp") {
                // TEST(Suite, Name), TEST_F(...), TEST_P(...)
                for (std::size_t at = text.find("TEST"); at != std::string::npos;
                     at = text.find("TEST", at + 4)) {
                    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0 ||
                                   text[at - 1] == '_')) {
                        continue;
                    }
                    std::size_t open = at + 4;
                    if (text.compare(open, 2, "_F") == 0 || text.compare(open, 2, "_P") == 0) {
                        open += 2;
                    }
                    if (open >= text.size() || text[open] != '(') {
                        continue;
                    }
                    const std::string suite = word_at(text, open + 1);
                    std::size_t next = open + 1 + suite.size();
                    if (suite.empty() || text.compare(next, 1, ",") != 0) {
                        continue;
                    }
                    next = text.find_first_not_of(" \n", next + 1);
                    const std::string test_name =
                        next == std::string::npos ? "" : word_at(text, next);
                    if (!test_name.empty()) {
                        all.insert(suite + "." + test_name);
                    }
                }
            } else if (name == "CMakeLists.txt") {
                const std::string start = "add_test(NAME ";
                for (std::size_t at = text.find(start); at != std::string::npos;
                     at = text.find(start, at + 1)) {
                    all.insert(word_at(text, at + start.size(), true));
                }
            }
        }
        return all;
    }();
    return names;
}

// The fenced blocks of a page, each with the marker comment right above it.
struct Block {
    std::string marker; // "checked: NAME", "a picture", or empty
    std::vector<std::string> lines;
    std::size_t line = 0; // of its opening fence, from 1
};
std::vector<Block> blocks(const std::string& text) {
    std::vector<Block> found;
    const std::vector<std::string> lines = test::lines(text);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (trimmed(lines[i]).rfind("```", 0) != 0) {
            continue;
        }
        Block b;
        b.line = i + 1;
        if (i > 0) {
            const std::string above = trimmed(lines[i - 1]);
            if (above.rfind("<!-- ", 0) == 0 && above.size() > 8) {
                b.marker = above.substr(5, above.size() - 9);
            }
        }
        for (++i; i < lines.size() && trimmed(lines[i]).rfind("```", 0) != 0; ++i) {
            b.lines.push_back(trimmed(lines[i]));
        }
        found.push_back(b);
    }
    return found;
}

// A line of commands as the pages give them: a program and its arguments, perhaps with a
// comment after it.
bool is_command(const std::string& line) {
    static const char* const programs[] = {
        "make",          "build/",  "halcyra-emu", "halcyra-check", "halcyra-sim", "sigrok-cli",
        "gdb-multiarch", "lldb",    "openocd",     "tools/",        "cmake",       "ctest",
        "gtkwave",       "picocom", "sudo",        ".ci/"};
    if (line.empty()) {
        return true;
    }
    return std::any_of(std::begin(programs), std::end(programs), [&](const char* p) {
        return line.rfind(std::string(p) + (p[std::strlen(p) - 1] == '/' ? "" : " "), 0) == 0;
    });
}

TEST(Docs, TheReadmeIsAFrontDoor) {
    const std::string readme = test::read_file((source / "README.md").string());
    const std::size_t lines = test::lines(readme).size();
    EXPECT_LE(lines, 300u) << "the README is a front door, not the manual";
    EXPECT_GE(lines, 150u) << "the README says too little to get a newcomer through";

    // Its sections, in order, each with the page behind it.
    struct Want {
        std::string heading;
        std::vector<std::string> links;
    };
    const std::vector<Want> wanted = {
        {"Quick start", {}},
        {"Flashing a board", {"docs/bring-up.md#flashing-a-board"}},
        {"Seeing what it does", {"docs/emulator.md", "docs/trace-format.md"}},
        {"Debugging", {"docs/debugging.md"}},
        {"Checking a board", {"docs/bring-up.md"}},
        {"Continuous integration", {"docs/ci.md"}},
        {"Changing the application", {"docs/development.md"}},
    };
    const std::vector<Section> have = sections(readme);
    std::size_t at = 0;
    for (const Want& w : wanted) {
        const auto s = std::find_if(have.begin() + static_cast<std::ptrdiff_t>(at), have.end(),
                                    [&](const Section& x) { return x.heading == w.heading; });
        ASSERT_NE(s, have.end()) << "no section \"" << w.heading << "\" (in this order)";
        at = static_cast<std::size_t>(s - have.begin());
        const std::vector<std::string> in = links(s->text);
        for (const std::string& l : w.links) {
            EXPECT_NE(std::find(in.begin(), in.end(), l), in.end())
                << "the section \"" << w.heading << "\" does not link " << l;
        }
    }
    // The quick start is two commands; changing the application names what must still pass.
    const auto quick = std::find_if(have.begin(), have.end(),
                                    [](const Section& s) { return s.heading == "Quick start"; });
    EXPECT_TRUE(test::says(quick->text, "\nmake run     #"));
    EXPECT_TRUE(test::says(quick->text, "\nmake test    #"));
    const auto change = std::find_if(have.begin(), have.end(), [](const Section& s) {
        return s.heading == "Changing the application";
    });
    EXPECT_TRUE(test::says(change->text, "label `cycle`"));
    EXPECT_TRUE(test::says(change->text, "`ctest --preset host -LE cycle` is what an edited "
                                         "application must\nstill pass"));
    // Every page under docs/ is a link away.
    const std::vector<std::string> all = links(readme);
    for (const auto& entry : fs::directory_iterator(source / "docs")) {
        if (entry.path().extension() != ".md") {
            continue;
        }
        const std::string page = "docs/" + entry.path().filename().string();
        EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                                [&](const std::string& l) { return l.rfind(page, 0) == 0; }))
            << "the README links no " << page;
    }
}

TEST(Docs, EveryLinkLeadsToAFileAndItsHeading) {
    for (const fs::path& page : pages()) {
        const std::string text = test::read_file(page.string());
        for (const std::string& link : links(text)) {
            const std::size_t hash = link.find('#');
            const std::string file = link.substr(0, hash);
            const fs::path target = file.empty() ? page : page.parent_path() / file;
            SCOPED_TRACE(page.string() + " links " + link);
            ASSERT_TRUE(fs::exists(target)) << "no such file";
            if (hash == std::string::npos) {
                continue;
            }
            const std::string anchor = link.substr(hash + 1);
            const std::vector<std::string> there = headings(test::read_file(target.string()));
            EXPECT_TRUE(std::any_of(there.begin(), there.end(),
                                    [&](const std::string& h) { return anchor_of(h) == anchor; }))
                << "no heading for #" << anchor;
        }
    }
}

TEST(Docs, EveryExampleIsCheckedOrACommand) {
    for (const fs::path& page : pages()) {
        const std::string text = test::read_file(page.string());
        for (const Block& b : blocks(text)) {
            SCOPED_TRACE(page.string() + ":" + std::to_string(b.line));
            if (b.marker.rfind("checked: ", 0) == 0) {
                const std::string name = b.marker.substr(9);
                EXPECT_EQ(test_names().count(name), 1u)
                    << "the block says " << name << " checks it: there is no such test";
                continue;
            }
            if (b.marker == "a picture") {
                continue;
            }
            const auto output = std::find_if_not(b.lines.begin(), b.lines.end(), is_command);
            EXPECT_TRUE(output == b.lines.end())
                << "a line of output no test makes or checks (mark the block with "
                   "<!-- checked: TEST -->): "
                << (output == b.lines.end() ? std::string() : *output);
        }
    }
}

// The emulator's synopsis on docs/emulator.md names every option --help has, and no other.
TEST(Docs, TheEmulatorsSynopsisIsItsHelp) {
    const std::string page = test::read_file((source / "docs/emulator.md").string());
    std::string synopsis;
    for (const Block& b : blocks(page)) {
        if (b.marker == "checked: Docs.TheEmulatorsSynopsisIsItsHelp") {
            for (const std::string& l : b.lines) {
                synopsis += l + "\n";
            }
        }
    }
    ASSERT_FALSE(synopsis.empty()) << "docs/emulator.md has no synopsis";
    const auto r = test::run({HALCYRA_EMU, "--help"});
    ASSERT_EQ(r.exit_code, 0);
    const auto options = [](const std::string& text) {
        std::set<std::string> found;
        for (std::size_t at = text.find("--"); at != std::string::npos;
             at = text.find("--", at + 2)) {
            std::size_t end = at + 2;
            while (end < text.size() && (std::islower(static_cast<unsigned char>(text[end])) != 0 ||
                                         (end > at + 2 && text[end] == '-'))) {
                ++end;
            }
            if (end > at + 2) {
                found.insert(text.substr(at, end - at));
            }
        }
        return found;
    };
    std::set<std::string> in_help = options(r.out);
    in_help.erase("--help");
    EXPECT_EQ(options(synopsis), in_help);
}

// The examples no other test runs: each run as the page gives it, from the folder the page's
// paths start in (the firmware build's parent's parent), and compared line for line (a
// pseudo-terminal's number as the run gives it).
TEST(Docs, TheExamplesAreThoseOfARun) {
    const std::string page = test::read_file((source / "docs/emulator.md").string());
    const fs::path top = fs::path(HALCYRA_FIRMWARE_DIR).parent_path().parent_path();
    const auto with_ours = [](std::string command) {
        const std::string emu = "build/host/emu/halcyra-emu";
        if (command.rfind(emu, 0) == 0) {
            command.replace(0, emu.size(), std::string("'") + HALCYRA_EMU + "'");
        }
        return command;
    };
    int checked = 0;
    for (const Block& b : blocks(page)) {
        if (b.marker != "checked: Docs.TheExamplesAreThoseOfARun") {
            continue;
        }
        SCOPED_TRACE("docs/emulator.md:" + std::to_string(b.line));
        ASSERT_FALSE(b.lines.empty());
        ASSERT_TRUE(test::begins(b.lines[0], "$ "));
        // The command, over the lines its backslashes join.
        std::string command;
        std::size_t i = 0;
        for (; i < b.lines.size(); ++i) {
            std::string l = b.lines[i].substr(i == 0 ? 2 : 0);
            const bool more = !l.empty() && l.back() == '\\';
            command += (more ? l.substr(0, l.size() - 1) : l) + " ";
            if (!more) {
                break;
            }
        }
        std::string shown;
        for (++i; i < b.lines.size(); ++i) {
            shown += b.lines[i] + "\n";
        }
        ++checked;
        if (command.find("--uart pty") != std::string::npos) {
            // It waits for a reader: its two lines, then Ctrl-C.
            std::vector<std::string> argv = {HALCYRA_EMU};
            std::istringstream words(command);
            std::string w;
            words >> w;
            while (words >> w) {
                argv.push_back(w.rfind("build/", 0) == 0 ? (top / w).string() : w);
            }
            test::Child emu(argv);
            const std::string out = emu.wait_for_output("\n", std::chrono::seconds(10));
            const std::string path = out.substr(0, out.find('\n'));
            for (int n = 0; n < 200 && emu.err().find('\n') == std::string::npos; ++n) {
                std::this_thread::sleep_for(std::chrono::milliseconds(25));
            }
            const std::string err = emu.err();
            emu.signal(SIGINT);
            emu.wait(std::chrono::seconds(10));
            std::string expected = shown;
            for (std::size_t at; (at = expected.find("/dev/pts/3")) != std::string::npos;) {
                expected.replace(at, 10, path);
            }
            EXPECT_EQ(path + "\n" + err.substr(0, err.find('\n') + 1), expected);
            continue;
        }
        const auto r = test::run(
            {"/bin/sh", "-c", "cd '" + top.string() + "' && (" + with_ours(command) + ") 2>&1"});
        std::string out = r.out;
        out.erase(std::remove(out.begin(), out.end(), '\r'), out.end()); // UART0's line ends
        EXPECT_EQ(out, shown) << command;
    }
    EXPECT_EQ(checked, 3) << "the pty, the code read protection and the --expect-uart examples";
}

} // namespace
