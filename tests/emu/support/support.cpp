/*
 * Runs test images in two ways: inside the test process on a Machine, and as a child process of
 * the emulator program. The in-process path loads an image, sets its checksum, attaches an
 * observer, runs for a virtual time and calls finish before results are read. The child-process
 * path passes the arguments as an array, so they need no quoting.
 */
#include "support/support.h"

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "observers/trace.h"
#include "output.h"
#include "run.h"

namespace emu_test {

using namespace halcyra::emu;

std::string image_path(const std::string& name) {
    return std::string(HALCYRA_EMU_IMAGES) + "/" + name + ".elf";
}

halcyra::emu::Image load_with_checksum(const std::string& path) {
    return halcyra::emu::with_boot_checksum(halcyra::emu::load_image(path));
}

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

std::string temp_dir() {
    static const std::string dir = [] {
        const auto path = std::filesystem::temp_directory_path() /
                          ("halcyra-emu-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return dir;
}

// A line reaches lines at its newline, without any carriage return; text not yet ended stays in
// line, where a test can still read it.
void Log::uart_byte(Cycles, std::uint8_t b) {
    if (b == '\n') {
        lines.push_back(line);
        line.clear();
    } else if (b != '\r') {
        line += static_cast<char>(b);
    }
}

Femtos femtos(double seconds) {
    // Goes through whole nanoseconds, dropping any fraction, and multiplies as an integer: 1.5 s
    // is 1,500,000,000 ns, then 1.5e15 fs. A double holding femtoseconds directly would lose exact
    // units above about 9 s.
    return static_cast<Femtos>(seconds * 1e9) * 1'000'000ULL;
}

halcyra::trace::ParseResult traced(const std::string& name, double seconds) {
    const std::string path = temp_dir() + "/" + name + ".trace";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        return {{}, "cannot write " + path};
    }
    {
        // The inner block destroys the observer and the machine before the file they write through
        // is closed, and the file is closed before it is parsed.
        Machine m(load_with_checksum(image_path(name)));
        TraceObserver trace(f, m.clock(), PinNames{});
        m.observe(&trace);
        m.run(femtos(seconds));
        m.finish();
    }
    std::fclose(f);
    return halcyra::trace::parse_file(path);
}

Outcome run_image(const Image& image, double seconds, MachineOptions options) {
    Machine m(image, options);
    Outcome r;
    // The machine is given the address of the log inside r, so r has to stay in place until the
    // run is finished.
    m.observe(&r.log);
    r.stop = m.run(femtos(seconds));
    m.finish();
    r.fault = m.fault();
    r.seconds = m.seconds();
    r.cclk_mhz = m.chip().sc.cclk().mhz();
    r.cycles = m.cycles();
    r.instructions = m.instructions();
    r.fast_polls = m.fast_polls();
    r.skipped_polls = m.skipped_polls();
    return r;
}

Outcome run_image(const std::string& name, double seconds, MachineOptions options) {
    return run_image(load_with_checksum(image_path(name)), seconds, options);
}

Result run_emu(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {HALCYRA_EMU_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    const halcyra::test::Run run = halcyra::test::run(argv);
    return {run.exit_code, run.out, run.err};
}

Peak run_emu_peak(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {HALCYRA_EMU_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> c_args;
    // The pointers lead into argv's strings, which must stay unchanged until the spawn; the list
    // ends with a null pointer, as posix_spawn requires.
    c_args.reserve(argv.size() + 1);
    for (std::string& a : argv) {
        c_args.push_back(a.data());
    }
    c_args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    pid_t pid = 0;
    const int spawned =
        posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, c_args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Peak peak;
    // A child that could not be started or waited for leaves the default status of -1.
    if (spawned != 0) {
        return peak;
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child, where getrusage for children would give the
    // largest of all those waited for so far.
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return peak;
    }
    // Death by a signal is reported the way shells do it: signal 9 gives 137.
    peak.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    peak.mb = static_cast<double>(usage.ru_maxrss) / 1024; // kilobytes on Linux
    return peak;
}

} // namespace emu_test
