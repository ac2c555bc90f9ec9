/*
 * Reads symbol values from ELF files through libelf and picks ports, times and counts out of the
 * text that child processes print. The text helpers take a snapshot of the output and keep no
 * state, so a caller can run them again on a longer one, as the wait for the port does until a
 * complete line parses. One prefix scanner underlies the readers of virtual times and of skipped
 * passes.
 */
#include "emulator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gelf.h>
#include <gtest/gtest.h>
#include <libelf.h>
#include <thread>
#include <unistd.h>

#include "output.h"

namespace gdb_test {

std::uint32_t symbol(const std::string& path, const std::string& name) {
    // libelf wants its version set before elf_begin, which fails otherwise.
    elf_version(EV_CURRENT);
    const int fd = ::open(path.c_str(), O_RDONLY);
    Elf* e = elf_begin(fd, ELF_C_READ, nullptr);
    std::uint32_t value = 0;
    // A file that cannot be opened as ELF leaves e null, so the loop is passed over and the result
    // is 0.
    for (Elf_Scn* scn = nullptr; e != nullptr && (scn = elf_nextscn(e, scn)) != nullptr;) {
        GElf_Shdr shdr;
        if (gelf_getshdr(scn, &shdr) == nullptr || shdr.sh_type != SHT_SYMTAB) {
            continue;
        }
        Elf_Data* data = elf_getdata(scn, nullptr);
        for (std::size_t i = 0; data != nullptr && i < shdr.sh_size / shdr.sh_entsize; ++i) {
            GElf_Sym sym;
            gelf_getsym(data, static_cast<int>(i), &sym);
            // sh_link is the index of the string table that holds this symbol table's names. The
            // scan goes on after a match, so the last one wins.
            if (name == elf_strptr(e, shdr.sh_link, sym.st_name)) {
                value = static_cast<std::uint32_t>(sym.st_value);
                // Bit 0 is cleared for functions only: 0x101 becomes 0x100, while an object's odd
                // address stays.
                value &= GELF_ST_TYPE(sym.st_info) == STT_FUNC ? ~1u : ~0u;
            }
        }
    }
    elf_end(e);
    ::close(fd);
    return value;
}

std::string hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", v);
    return text;
}

std::string port_line(const std::string& out) {
    const std::string line = "halcyra-emu: GDB server on 127.0.0.1:";
    // Matches only at the start of a line: at offset 0, or right after a newline.
    const std::size_t at = out.rfind(line, 0) == 0 ? 0 : out.find("\n" + line);
    if (at == std::string::npos) {
        return {};
    }
    const std::size_t from = out.find(':', out.find("127.0.0.1", at)) + 1;
    const std::size_t end = out.find_first_not_of("0123456789", from);
    // Without the newline the number may be half written: "4123" of "41234" must not pass for a
    // port.
    return end != std::string::npos && out[end] == '\n' && end > from ? out.substr(from, end - from)
                                                                      : std::string();
}

std::string wait_for_port(halcyra::test::Child& emu) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string port;
    while ((port = port_line(emu.out())).empty() && emu.running() &&
           std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (port.empty()) {
        ADD_FAILURE() << "no port from the emulator: " << emu.out() << emu.err();
    }
    return port;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

std::vector<std::string> all_after(const std::string& text, const std::string& prefix,
                                   const char* allowed) {
    std::vector<std::string> found;
    for (std::size_t at = text.find(prefix); at != std::string::npos;
         at = text.find(prefix, at + 1)) {
        const std::size_t from = at + prefix.size();
        // At the end of the text the length is huge and substr cuts it; with no allowed character
        // next, an empty string is added.
        found.push_back(text.substr(from, text.find_first_not_of(allowed, from) - from));
    }
    return found;
}

std::vector<double> virtual_times(const std::string& text) {
    std::vector<double> t;
    for (const std::string& s : all_after(text, "virtual time ", "0123456789.")) {
        t.push_back(std::stod(s));
    }
    return t;
}

std::uint64_t skipped_polls(const std::string& summary) {
    auto skipped = all_after(
        summary, "passes worked out instead of run (fast-forward, exact): ", "0123456789,");
    if (skipped.size() != 1 || skipped[0].empty()) {
        return 0;
    }
    // stoull would stop at the first comma and read "99,000" as 99.
    std::erase(skipped[0], ',');
    return std::stoull(skipped[0]);
}

} // namespace gdb_test
