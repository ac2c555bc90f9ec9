// Runs a program as a child process and collects what it printed and its exit status.
#pragma once

#include <string>
#include <vector>

namespace halcyra::test {

struct Run {
    int exit_code = -1; // the status passed to exit(), or 128 + signal
    std::string out;
    std::string err;
};

// Runs `argv` (argv[0] is the program's path) with the given extra environment entries
// ("NAME=value"); no shell is involved.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// A fresh path under the test's temporary folder.
std::string temp_path(const std::string& name);

std::string read_file(const std::string& path);

} // namespace halcyra::test
