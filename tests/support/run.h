// Runs programs as child processes for the tests: to the end, collecting what they printed
// and their exit status (run), or in the background while the test talks to them (Child).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

namespace halcyra::test {

struct Run {
    int exit_code = -1; // the status passed to exit(), or 128 + signal
    std::string out;
    std::string err;
};

// A program started in the background, with `env` ("NAME=value") added to the environment;
// no shell is involved. Its standard input is /dev/null; its standard output and error go to
// files, so that a chatty child never blocks on a full pipe, and can be read as it runs. It
// starts with SIGINT and SIGTERM at their defaults, as a terminal's foreground program does. A
// child still running when this goes is killed.
class Child {
public:
    explicit Child(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // What it has written so far.
    std::string out() const;
    std::string err() const;
    // Waits until its standard output holds `text`, it has ended or the time is up, and
    // returns the output then.
    std::string wait_for_output(const std::string& text, std::chrono::milliseconds limit) const;
    bool running();
    void signal(int number) const;
    // Its exit status (128 + the signal's number when one ended it), waiting at most `limit`;
    // -1 when it is still running then, and it is killed.
    int wait(std::chrono::milliseconds limit = std::chrono::hours(1));

private:
    pid_t pid_ = -1;
    int status_ = -1; // once it has ended
    std::string out_path_, err_path_;
};

// Runs `argv` (argv[0] is the program's path) to its end.
Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});

// Runs `argv` to its end with its standard output on a terminal `columns` wide (a
// pseudo-terminal; `out` holds what it wrote, the terminal's CR before each LF taken out), and
// its standard error on that terminal too when `both`, else to a file as run() has it.
Run run_on_terminal(const std::vector<std::string>& argv, int columns, bool both = false,
                    const std::vector<std::string>& env = {});

// Reads from `fd` until `text` has come, the other end is gone or the time is up; returns
// everything read (which may run on past `text`).
std::string read_until(int fd, const std::string& text,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(10000));

// The path `built` (the build's own, which a test was compiled with), unless the environment
// variable `name` gives another: HALCYRA_TEST_FIRMWARE_DIR, HALCYRA_TEST_SIM and
// HALCYRA_TEST_SIM_DIR name an edited application's images and simulated boards, on which the
// edited-application test runs the suite (tests/CMakeLists.txt, halcyra_test).
const char* built_or_given(const char* name, const char* built);

// A fresh path under the test's temporary folder.
std::string temp_path(const std::string& name);

std::string read_file(const std::string& path);

} // namespace halcyra::test
