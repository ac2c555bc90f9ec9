/*
 * Gives the emulator's tests their files and a way to run the program through a shell. run_emu
 * quotes the arguments into one command line, sends both output streams to files under temp_dir,
 * and reads them back once the command has ended. The image helpers build a path from a name and
 * load an ELF with its boot checksum set.
 */
#include "support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace emu_test {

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
        // The process id keeps test processes that run at the same time out of one another's
        // files.
        const auto path = std::filesystem::temp_directory_path() /
                          ("halcyra-emu-test-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path.string();
    }();
    return dir;
}

namespace {
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        // A single quote can't stand inside single quotes, so it closes them, adds an escaped one
        // and reopens: a'b becomes 'a'\''b'.
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return q + "'";
}
std::string slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
} // namespace

Result run_emu(const std::vector<std::string>& args) {
    static int counter = 0;
    // The counter gives each call its own pair of output files.
    const std::string base = temp_dir() + "/run" + std::to_string(++counter);
    std::string command = quote(HALCYRA_EMU_PROGRAM);
    for (const std::string& a : args) {
        command += " " + quote(a);
    }
    command += " >" + quote(base + ".out") + " 2>" + quote(base + ".err");
    const int raw = std::system(command.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    return r;
}

} // namespace emu_test
