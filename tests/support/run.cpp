/*
 * Starts programs in two ways and reports what they wrote and how they ended. Child spawns a
 * program whose output goes to two temporary files, read afresh at each out() or err(), and run()
 * is a Child waited for to its end. run_on_terminal forks by hand instead, to give the program a
 * session of its own and a pseudo-terminal, and gathers the output from the master end. For a
 * Child the exit status is taken in one place, running(), which stores it in status_; wait(),
 * signal() and the destructor go by that, so that a pid is not used once its process has been
 * reaped.
 */
#include "run.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace halcyra::test {

const char* built_or_given(const char* name, const char* built) {
    // A variable set to nothing counts as unset. The result may point into the environment, so it
    // holds only until that variable is changed.
    const char* given = std::getenv(name);
    return given != nullptr && *given != '\0' ? given : built;
}

std::string temp_path(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    // The process id keeps test programs running side by side apart, the counter the paths within
    // one: in process 812, two calls with "stdout" end in 812-0-stdout and 812-1-stdout.
    static int counter = 0;
    return std::string(dir != nullptr ? dir : "/tmp") + "/halcyra-test-" +
           std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" + name;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as empty, with no error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string read_until(int fd, const std::string& text, std::chrono::milliseconds timeout) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (got.find(text) == std::string::npos) {
        // Worked out anew on each pass, so that the timeout bounds the whole call, however slowly
        // the bytes trickle in.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[512];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

Child::Child(const std::vector<std::string>& argv, const std::vector<std::string>& env)
    : out_path_(temp_path("stdout")), err_path_(temp_path("stderr")) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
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
    // Pointers are taken only now that env_strings is complete: a vector that grows moves its
    // strings and would leave earlier pointers dangling.
    std::vector<char*> envp;
    for (const std::string& e : env_strings) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    // As a terminal's foreground program starts: Ctrl-C and SIGTERM at their defaults, even
    // where the tests themselves were started with them ignored (in the background of a
    // shell without job control), since a program leaves a signal it was started ignoring
    // ignored.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    // A failure is not thrown: pid_ stays at -1, which the other methods take as no child.
    if (argv.empty() ||
        posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, args.data(), envp.data()) != 0) {
        pid_ = -1;
    }
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() {
    if (running()) {
        ::kill(pid_, SIGKILL);
        wait();
    }
    ::unlink(out_path_.c_str());
    ::unlink(err_path_.c_str());
}

std::string Child::out() const {
    return read_file(out_path_);
}

std::string Child::err() const {
    return read_file(err_path_);
}

std::string Child::wait_for_output(const std::string& text, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // Whether it has ended, leaving it to be waited for.
    const auto ended = [this] {
        // WNOWAIT leaves the ended child for running() to reap. With WNOHANG waitid also returns 0
        // when nothing has ended, and only si_pid, zeroed beforehand, tells the two apart.
        siginfo_t info{};
        return pid_ <= 0 || status_ >= 0 ||
               (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0);
    };
    while (out().find(text) == std::string::npos && std::chrono::steady_clock::now() < end &&
           !ended()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Read once more after the loop, so that what the child wrote just before it ended is
    // included.
    return out();
}

bool Child::running() {
    if (pid_ <= 0 || status_ >= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // exit(3) gives 3 and SIGKILL (9) gives 137: never negative, which is how status_ marks
        // the child as reaped.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return false;
    }
    return true;
}

void Child::signal(int number) const {
    if (pid_ > 0 && status_ < 0) {
        ::kill(pid_, number);
    }
}

int Child::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (running()) {
        // The killed child is reaped before returning, so the pid is free and a later wait() gives
        // the stored status, normally 137, where this one gives -1.
        if (std::chrono::steady_clock::now() >= end) {
            ::kill(pid_, SIGKILL);
            while (running()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return status_;
}

Run run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Child child(argv, env);
    Run result;
    result.exit_code = child.started() ? child.wait() : -1;
    // The files must be read before `child` goes out of scope, since its destructor deletes them.
    result.out = child.out();
    result.err = child.err();
    return result;
}

Run run_on_terminal(const std::vector<std::string>& argv, int columns, bool both,
                    const std::vector<std::string>& env) {
    Run r;
    winsize size{};
    size.ws_row = 50;
    size.ws_col = static_cast<unsigned short>(columns);
    int master = -1;
    int slave = -1;
    if (argv.empty() || ::openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        return r;
    }
    const std::string err_path = temp_path("stderr");
    // Everything the child needs, made before the fork: after it only system calls run.
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        environment.emplace_back(*e);
    }
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    // With `both`, err is the slave itself and no file is made at err_path, so r.err comes out
    // empty.
    const int err = both ? slave : ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDONLY);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(master);
        ::setsid();
        ::dup2(null, 0);
        ::dup2(slave, 1);
        ::dup2(err, 2);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::execve(argv[0].c_str(), args.data(), envp.data());
        ::_exit(127);
    }
    ::close(slave);
    ::close(null);
    // With `both` this descriptor went with the slave above. The parent may keep none of the slave
    // open, or the read below would never see the terminal closed.
    if (!both) {
        ::close(err);
    }
    // Everything the terminal shows, until the program has closed it (the read then fails).
    std::string shown;
    char buffer[4096];
    // Emptied before waitpid: a program blocked on a full terminal buffer would never exit.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(master);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Erasing the CR leaves `at` on the LF, and the search goes on from there; a CR without an LF
    // stays.
    for (std::size_t at = 0; (at = shown.find("\r\n", at)) != std::string::npos;) {
        shown.erase(at, 1);
    }
    r.out = shown;
    r.err = read_file(err_path);
    ::unlink(err_path.c_str());
    return r;
}

} // namespace halcyra::test
