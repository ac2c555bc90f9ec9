// The program: bad input files, each with its own error and exit status, and the statuses of
// runs that end on a fault, a halt or their limit; --gdb's refusals.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "loader.h"
#include "support.h"

using halcyra::emu::Exit;
using namespace emu_test;

namespace {
// Casts the enumerator to the plain int that a finished run's status is compared with.
int status(Exit e) {
    return static_cast<int>(e);
}

// A valid image of the wait test as a raw binary.
std::vector<std::uint8_t> wait_bin() {
    // The flash bytes taken here already hold a valid checksum. The other tests run them as they
    // are, and the bad-checksum case only has to spoil one bit.
    halcyra::emu::Image image = load_with_checksum(image_path("wait"));
    return image.flash;
}
} // namespace

TEST(Cli, BadImagesGetAClearErrorAndTheirOwnStatus) {
    const std::string dir = temp_dir();
    const std::vector<std::uint8_t> elf = read_file(image_path("wait"));
    // Stops the test before the fixed offsets below (60, 52, 18 and 19) could reach past the end
    // of a short file.
    ASSERT_GT(elf.size(), 200u);

    write_file(dir + "/empty.bin", {});
    // 60 bytes keep the whole 52-byte ELF32 header and 8 bytes after it, so the header reads well
    // and the cut falls in what it points to.
    write_file(dir + "/truncated.elf", std::vector<std::uint8_t>(elf.begin(), elf.begin() + 60));
    std::vector<std::uint8_t> no_segments(elf.begin(), elf.begin() + 52); // header only
    write_file(dir + "/header-only.elf", no_segments);
    std::vector<std::uint8_t> i386 = elf;
    // The field is 16 bits, little-endian, so both bytes are set. The rest of the header stays
    // that of a valid 32-bit file, and only the machine check can refuse it.
    i386[18] = 3; // e_machine EM_386
    i386[19] = 0;
    write_file(dir + "/i386.elf", i386);
    // One word more than the flash holds: 524288 + 4 bytes.
    write_file(dir + "/big.bin", std::vector<std::uint8_t>(512 * 1024 + 4, 0));
    std::vector<std::uint8_t> bad = wait_bin();
    // Byte 28 is the low byte of word 7 (28 / 4), the vector table's checksum slot. Flipping its
    // lowest bit changes the sum of the first eight words by one.
    bad[28] ^= 1;
    write_file(dir + "/bad-checksum.bin", bad);
    // 16 bytes are 4 of the 8 words the vector table needs.
    write_file(dir + "/short.bin", std::vector<std::uint8_t>(16, 0));

    struct Case {
        std::string file;
        Exit status;
        const char* text;
    };
    const std::vector<Case> cases = {
        {dir + "/missing.elf", Exit::missing, "cannot open"},
        {dir + "/empty.bin", Exit::empty, "empty file"},
        {dir + "/truncated.elf", Exit::truncated, "truncated"},
        {dir + "/header-only.elf", Exit::truncated, "truncated"},
        {PROGRAM_SELF, Exit::not_arm, "not a 32-bit little-endian ELF"}, // x86-64
        {dir + "/i386.elf", Exit::not_arm, "not ARM"},
        {dir + "/big.bin", Exit::oversized, "do not fit the 512 KiB flash"},
        {dir + "/short.bin", Exit::truncated, "less than the 8-word vector table"},
        {dir + "/bad-checksum.bin", Exit::bad_checksum, "ISP bootloader"},
    };
    for (const Case& k : cases) {
        // Even with --quiet the error must reach stderr, and stdout must stay empty.
        const Result r = run_emu({"--quiet", k.file});
        EXPECT_EQ(r.status, status(k.status)) << k.file << ": " << r.err;
        EXPECT_NE(r.err.find(k.text), std::string::npos) << k.file << ": " << r.err;
        EXPECT_EQ(r.out, "") << k.file;
    }
}

TEST(Cli, RunOutcomes) {
    const std::string dir = temp_dir();
    write_file(dir + "/wait.bin", wait_bin());
    {
        // the image halts after its waits: a halt is reported and is not a clean end
        const Result r = run_emu({dir + "/wait.bin"});
        EXPECT_EQ(r.status, status(Exit::halted)) << r.err;
        EXPECT_NE(r.err.find("core halted with interrupts off"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("waits: 3"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("core clock: 96 MHz"), std::string::npos) << r.out;
    }
    {
        // The limit ends this run before the image reaches its halt, which would give Exit::halted
        // as above. Reaching the limit counts as success.
        const Result r = run_emu({"--quiet", "--duration", "0.001", dir + "/wait.bin"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "");
    }
    {
        // The exact comparison of stderr below also fails on a second report or any extra line.
        halcyra::emu::Image udf = load_with_checksum(image_path("udf"));
        write_file(dir + "/udf.bin", udf.flash);
        const Result r = run_emu({"--quiet", dir + "/udf.bin"});
        EXPECT_EQ(r.status, status(Exit::fault));
        // one report, with what, where and the PC
        EXPECT_EQ(r.err, "halcyra-emu: fault: undefined instruction 0xDE00 at PC 0x00000100\n");
    }
    {
        // An option value that is no number and a call with no arguments at all share the usage
        // status, while --help and --version succeed without an image.
        const Result r = run_emu({"--cycles", "x", dir + "/wait.bin"});
        EXPECT_EQ(r.status, status(Exit::usage));
        EXPECT_EQ(run_emu({}).status, status(Exit::usage));
        EXPECT_EQ(run_emu({"--help"}).status, 0);
        const Result v = run_emu({"--version"});
        EXPECT_EQ(v.status, 0);
        EXPECT_NE(v.out.find("halcyra-emu"), std::string::npos);
    }
}

TEST(Cli, GdbServerOptions) {
    const std::string dir = temp_dir();
    write_file(dir + "/wait.bin", wait_bin());
    struct Case {
        std::vector<std::string> args;
        Exit status;
        std::string text;
    };
    // A port some other program listens on.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind() lets the system pick a free one and the test depends on no
    // fixed number.
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    ASSERT_EQ(::listen(taken, 1), 0);
    // getsockname() reads this as the room in `at` and needs it set beforehand. Only after that
    // call does `at` hold the port the system chose.
    socklen_t size = sizeof at;
    ::getsockname(taken, reinterpret_cast<sockaddr*>(&at), &size);
    const std::string port = std::to_string(ntohs(at.sin_port));
    // 65536 is one past the largest 16-bit port. Port 0 is accepted as a port, so that case is
    // refused for --speed alone. The last case needs the socket above to go on listening until the
    // loop is done.
    const Case cases[] = {
        {{"--gdb", "nonsense"}, Exit::usage, "--gdb takes [HOST:]PORT"},
        {{"--gdb", "65536"}, Exit::usage, "--gdb takes [HOST:]PORT"},
        {{"--gdb", "0", "--speed", "1"}, Exit::usage, "--speed cannot pace a run under a debugger"},
        {{"--gdb", port}, Exit::io, "cannot listen on 127.0.0.1:" + port},
    };
    for (const Case& k : cases) {
        // The image goes last on a copy of the arguments. It is a valid one, so each refusal comes
        // from the options and not from the file.
        std::vector<std::string> args = k.args;
        args.push_back(dir + "/wait.bin");
        const Result r = run_emu(args);
        EXPECT_EQ(r.status, status(k.status)) << k.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(k.text), std::string::npos) << k.args[1] << ": " << r.err;
    }
    ::close(taken);
}
