#include "run.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace halcyra::test {

namespace {

std::string slurp_fd(int fd) {
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

} // namespace

std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    static int counter = 0;
    return std::string(dir != nullptr ? dir : "/tmp") + "/halcyra-test-" +
           std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    // Output goes to files rather than pipes, so a chatty child can never block on a full
    // pipe while we wait for it.
    const std::string out_path = temp_path("stdout");
    const std::string err_path = temp_path("stderr");
    const int out_fd = ::open(out_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    const int err_fd = ::open(err_path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);

    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) {
        env_strings.emplace_back(*e);
    }
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (const std::string& e : env_strings) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);

    Run result;
    pid_t pid = 0;
    if (posix_spawn(&pid, argv.at(0).c_str(), &actions, nullptr, args.data(), envp.data()) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::lseek(out_fd, 0, SEEK_SET);
    ::lseek(err_fd, 0, SEEK_SET);
    result.out = slurp_fd(out_fd);
    result.err = slurp_fd(err_fd);
    ::close(out_fd);
    ::close(err_fd);
    ::unlink(out_path.c_str());
    ::unlink(err_path.c_str());
    return result;
}

} // namespace halcyra::test
