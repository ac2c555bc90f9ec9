/*
 * Turns the client's bytes into packets and answers them by calling the target, until the client
 * detaches, kills or goes away. run() reads a packet and handle() picks the action by its first
 * letter; answers go out through reply(), which keeps the last one in case the client asks for it
 * again. A resume blocks inside the target, and the stop it returns is kept for a later '?'.
 * Handlers that finish the session set end_, which run() tests after each packet. qSupported must
 * come before flash and memory map requests, since it loads the map they depend on.
 */
#include "session.h"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "protocol.h"

namespace halcyra::gdb {

namespace {

// A thread id as the protocol writes it: a number in hex (leading zeros and all: LLDB sends
// "0001"), -1 for every thread or 0 for any; with the multiprocess extensions "pPID.TID" or
// "pPID", each part such a number. Whether it names the one thread there is, thread 1 of
// process 1, or takes in every thread or any.
bool our_id(std::string_view id) {
    // Tested apart, as the minus sign is no hex digit for parse_u32.
    if (id == "-1") {
        return true;
    }
    const auto n = parse_u32(id);
    return n && (*n == 0 || *n == 1);
}

bool our_thread(std::string_view id) {
    if (!id.empty() && id[0] == 'p') {
        const std::size_t dot = id.find('.');
        // "p1.1" has its dot at 2: the process is the 1 character after 'p', the thread what
        // follows the dot. "p1" has no dot, and npos as the count takes all the rest.
        return our_id(id.substr(1, dot == std::string_view::npos ? dot : dot - 1)) &&
               (dot == std::string_view::npos || our_id(id.substr(dot + 1)));
    }
    return our_id(id);
}

bool starts_with(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

std::optional<Reg> register_number(std::string_view hex) {
    const auto n = parse_u32(hex);
    // Checked before the cast, so that callers can use the result as an index into Registers.
    if (!n || *n >= reg_count) {
        return std::nullopt;
    }
    return static_cast<Reg>(*n);
}

bool fits(const Range& r) {
    // Added in 64 bits: address 0xFFFFFFFF with length 1 ends exactly at 2^32 and fits, with
    // length 2 it does not. In 32 bits the second sum would wrap to 1 and pass.
    return std::uint64_t{r.address} + r.length <= std::uint64_t{1} << 32;
}

std::string hex_number(std::size_t n) {
    // Room for the 16 digits of a 64-bit number and the final zero; 4096 comes out as "1000".
    char text[20];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

} // namespace

Session::Session(Link& link, Target& target, std::FILE* log)
    : link_(link), target_(target), log_(log) {}

SessionEnd Session::run() {
    std::string packet;
    for (;;) {
        const Read r = read_packet(packet);
        if (r == Read::closed) {
            // Nobody is left to reply to, but the target still has to be released from the
            // debugger.
            target_.detach();
            return SessionEnd::disconnected;
        }
        // The packet was read to its end and its checksum matched, so the stream is still in step
        // and the session goes on after the error.
        if (r == Read::too_long) {
            log("<-", "(packet beyond PacketSize)");
            reply(error_too_long);
            continue;
        }
        log("<-", packet);
        handle(packet);
        if (end_) {
            return *end_;
        }
    }
}

// Returns one packet whose checksum is right, without its framing. It blocks in the link's get()
// and gives closed if the connection ends at any point, even halfway through a packet.
Session::Read Session::read_packet(std::string& payload) {
    for (;;) {
        int c = link_.get();
        while (c != '$') {
            if (c < 0) {
                return Read::closed;
            }
            // Without acknowledgements a '-' is noise, and before the first reply there is nothing
            // to send again. Console packets are not kept, so what goes out again is the last real
            // reply.
            if (c == '-' && ack_ && !last_reply_.empty()) {
                link_.put(last_reply_); // the client did not get our last reply right
            }
            c = link_.get(); // '+', a stray interrupt byte, noise between packets
        }
        payload.clear();
        bool too_long = false;
        unsigned sum = 0;
        // Binary data carries '#' and '$' escaped, so a bare one here is framing.
        for (c = link_.get(); c != '#'; c = link_.get()) {
            if (c < 0) {
                return Read::closed;
            }
            if (c == '$') { // a new packet begins: the one so far is dropped
                payload.clear();
                too_long = false;
                sum = 0;
                continue;
            }
            // Bytes beyond the limit are still summed though not stored; otherwise an overlong
            // packet would fail its checksum and be asked for again without end.
            sum += static_cast<unsigned>(c);
            if (payload.size() < max_packet) {
                payload += static_cast<char>(c);
            } else {
                too_long = true;
            }
        }
        const int high = link_.get();
        const int low = link_.get();
        if (high < 0 || low < 0) {
            return Read::closed;
        }
        const char digits[] = {static_cast<char>(high), static_cast<char>(low)};
        const auto given = from_hex(std::string_view(digits, 2));
        // The sum counts modulo 256: the packet "g" is the single byte 0x67 and arrives as
        // "$g#67".
        if (!given || (*given)[0] != (sum & 0xFF)) {
            log("<-", "(bad checksum)");
            link_.put("-");
            continue; // the client sends it again
        }
        // Sent before the packet is handled, as a resume may not reply for a long time.
        if (ack_) {
            link_.put("+");
        }
        return too_long ? Read::too_long : Read::packet;
    }
}

void Session::reply(std::string_view data) {
    log("->", data);
    // Kept framed, so that a '-' from the client can be met by sending the same bytes again.
    last_reply_ = frame(data);
    link_.put(last_reply_);
}

void Session::handle(std::string_view p) {
    // An empty packet has no first letter; as '\0' it reaches the default and gets the empty
    // reply, which means unsupported.
    switch (p.empty() ? '\0' : p[0]) {
    case '?':
        return reply(stop_reply(last_stop_, swbreak_));
    case 'g':
        return read_all_registers();
    case 'G':
        return write_all_registers(p.substr(1));
    case 'p':
        return read_register(p.substr(1));
    case 'P':
        return write_register(p.substr(1));
    case 'm':
        return read_memory(p.substr(1));
    case 'M':
        return write_memory(p.substr(1), false);
    case 'X':
        return write_memory(p.substr(1), true);
    case 'c':
    case 's':
        return resume_at(p[0] == 's', p.substr(1));
    case 'C':
    case 'S': {
        // The signal cannot be given to a microcontroller: resume without it.
        const std::size_t semicolon = p.find(';');
        const bool at = semicolon != std::string_view::npos;
        // "C05;100" has its semicolon at 3: the signal is "05" and the address "100". The signal
        // must be valid hex even though it is not used.
        if (!parse_u32(at ? p.substr(1, semicolon - 1) : p.substr(1))) {
            return reply(error_malformed);
        }
        return resume_at(p[0] == 'S', at ? p.substr(semicolon + 1) : std::string_view());
    }
    case 'Z':
    case 'z':
        return point(p[0] == 'Z', p.substr(1));
    case 'H':
        // The letter after 'H' tells which operations the thread is for; with one thread it makes
        // no difference. The size test keeps substr(2) from throwing on a lone "H".
        return reply(p.size() > 1 && our_thread(p.substr(2)) ? "OK" : error_malformed);
    case 'T':
        return reply(our_thread(p.substr(1)) ? "OK" : error_malformed);
    case 'D':
        target_.detach();
        reply("OK");
        // Set after the reply has gone out: run() returns as soon as this handler does.
        end_ = SessionEnd::detached;
        return;
    case 'k':
        // GDB sends it and closes the connection without a reply; LLDB waits for the
        // program's exit, as lldb-server and gdbserver give it: killed by SIGKILL.
        target_.kill();
        reply("X09");
        end_ = SessionEnd::killed;
        return;
    case 'q':
        return query(p);
    case 'Q':
        if (p == "QStartNoAckMode") {
            reply("OK"); // still acknowledged; the next packet is not
            ack_ = false;
            return;
        }
        return reply("");
    case 'v':
        return v_packet(p);
    default:
        return reply("");
    }
}

void Session::read_all_registers() {
    std::string out;
    for (const std::uint32_t value : target_.read_registers()) {
        // Each register takes 8 digits, lowest byte first: 0x20001000 goes out as "00100020".
        out += to_hex_le32(value);
    }
    reply(out);
}

void Session::write_all_registers(std::string_view hex) {
    // With the exact length checked here, each 8-digit slice in the loop is whole.
    if (hex.size() != reg_count * 8) {
        return reply(error_malformed);
    }
    // All values are decoded before any is written, so that bad hex in a late register leaves the
    // target as it was.
    Registers values{};
    for (std::size_t i = 0; i < reg_count; ++i) {
        const auto value = from_hex_le32(hex.substr(i * 8, 8));
        if (!value) {
            return reply(error_malformed);
        }
        values[i] = *value;
    }
    // Only those that change: sp is msp or psp under another name, and writing all in
    // order would undo a change to one by the old value of the other.
    const Registers now = target_.read_registers();
    bool ok = true;
    for (std::size_t i = 0; i < reg_count; ++i) {
        if (values[i] != now[i]) {
            // The write stands before "&& ok" so that it is still made after an earlier one was
            // refused; one refusal makes the whole reply an error.
            ok = target_.write_register(static_cast<Reg>(i), values[i]) && ok;
        }
    }
    reply(ok ? "OK" : error_refused);
}

void Session::read_register(std::string_view args) {
    const auto reg = register_number(args);
    if (!reg) {
        return reply(error_malformed);
    }
    reply(to_hex_le32(target_.read_registers()[static_cast<std::size_t>(*reg)]));
}

void Session::write_register(std::string_view args) {
    const std::size_t equals = args.find('=');
    // Without '=' the whole text is tried as a register number, but the value stays empty and the
    // packet is malformed either way.
    const auto reg = register_number(args.substr(0, equals));
    const auto value =
        equals == std::string_view::npos ? std::nullopt : from_hex_le32(args.substr(equals + 1));
    if (!reg || !value) {
        return reply(error_malformed);
    }
    reply(target_.write_register(*reg, *value) ? "OK" : error_refused);
}

void Session::read_memory(std::string_view args) {
    auto range = parse_range(args);
    if (!range) {
        return reply(error_malformed);
    }
    // A reply is at most a packet: a longer read is answered in part, as the protocol
    // allows, and the client asks for the rest.
    range->length = std::min<std::uint32_t>(range->length, max_packet / 2);
    // Tested after the length is cut: 0x2000 bytes asked for at 0xFFFFF000 become 0x800, which end
    // at 0xFFFFF800 and can be read. The uncut range would have been refused.
    if (!fits(*range)) {
        return reply(error_memory);
    }
    std::vector<std::uint8_t> bytes(range->length);
    if (!target_.read_memory(range->address, bytes)) {
        return reply(error_memory);
    }
    reply(to_hex(bytes));
}

void Session::write_memory(std::string_view args, bool binary) {
    const std::size_t colon = args.find(':');
    const auto range = parse_range(args.substr(0, colon));
    // The colon must be tested as well: without one, the address and length alone would still
    // parse.
    if (!range || colon == std::string_view::npos) {
        return reply(error_malformed);
    }
    const std::string_view data = args.substr(colon + 1);
    std::vector<std::uint8_t> bytes;
    if (binary) {
        const auto raw = unescape_binary(data);
        if (!raw) {
            return reply(error_malformed);
        }
        bytes.assign(raw->begin(), raw->end());
    } else {
        auto decoded = from_hex(data);
        if (!decoded) {
            return reply(error_malformed);
        }
        bytes = std::move(*decoded);
    }
    // The length counts decoded bytes, not characters: "M20000000,2:abcd" carries the two bytes
    // 0xAB and 0xCD. An escaped pair in binary data counts as one.
    if (bytes.size() != range->length) {
        return reply(error_malformed);
    }
    // Answered before the address is looked at, so a write of nothing succeeds anywhere.
    if (bytes.empty()) {
        return reply("OK"); // GDB's probe for X
    }
    // fits() comes first, so the target is not handed a range that runs past the end of the
    // address space.
    if (!fits(*range) || !target_.write_memory(range->address, bytes)) {
        return reply(error_memory);
    }
    reply("OK");
}

// Sets or removes a breakpoint or watchpoint. "Z0,2000,2" is type 0 at address 0x2000 with length
// 2; the type number is the value of Point.
void Session::point(bool insert, std::string_view args) {
    const std::size_t comma = args.find(',');
    if (comma == std::string_view::npos) {
        return reply(error_malformed);
    }
    const auto type = parse_u32(args.substr(0, comma));
    const auto range = parse_range(args.substr(comma + 1));
    if (!type || !range) {
        return reply(error_malformed);
    }
    // Must stand before the cast below, which would otherwise make a Point that has no name.
    if (*type > static_cast<unsigned>(Point::access_watch)) {
        return reply(""); // a kind we do not know
    }
    const Point kind = static_cast<Point>(*type);
    const PointResult r = insert ? target_.insert_point(kind, range->address, range->length)
                                 : target_.remove_point(kind, range->address, range->length);
    switch (r) {
    case PointResult::done:
        return reply("OK");
    case PointResult::unsupported:
        // An empty reply tells the client that the kind is not supported, which differs from an
        // error for this one address.
        return reply("");
    case PointResult::refused:
        break;
    }
    reply(error_refused);
}

// Text for the client's console, as 'O' packets no longer than it takes.
void Session::console(const std::string& text) {
    // Each byte becomes two digits after the 'O': 2047 bytes make 4095 characters, within the 4096
    // of a packet, while 2048 would make 4097. Empty text sends nothing.
    for (std::size_t at = 0; at < text.size(); at += max_packet / 2 - 1) {
        const std::string part = text.substr(at, max_packet / 2 - 1);
        log("->", "O " + part.substr(0, part.size() - (part.ends_with('\n') ? 1 : 0)));
        // Sent past reply(), so that last_reply_ is not replaced by a piece of console text.
        link_.put(frame("O" + to_hex(part)));
    }
}

void Session::resume_at(bool step, std::string_view address) {
    // No address means going on from the current pc.
    if (!address.empty()) {
        const auto pc = parse_u32(address);
        if (!pc) {
            return reply(error_malformed);
        }
        // If the target refuses the new pc it is not resumed, and the client gets an error in
        // place of a stop reply.
        if (!target_.write_register(Reg::pc, *pc)) {
            return reply(error_refused);
        }
    }
    resume(step);
}

void Session::resume(bool step) {
    // Has to come before resume(): an interrupt byte that arrived in between would otherwise sit
    // in the queue while the target runs on.
    link_.begin_run();
    const StopReply stop = target_.resume(step);
    link_.end_run();
    // Kept so that '?' can repeat why the target stopped.
    last_stop_ = stop;
    if (!stop.report.empty()) {
        last_report_ = stop.report;
        // Console output for the user, shown just above GDB's own word on the stop.
        console(stop.report + "\n");
    }
    // Comes after the console text, as the stop reply is what ends the client's wait for the run.
    reply(stop_reply(stop, swbreak_));
}

void Session::v_packet(std::string_view p) {
    if (p == "vCont?") {
        return reply("vCont;c;C;s;S;t");
    }
    // Whatever process id follows is not looked at, there being one target.
    if (starts_with(p, "vKill")) {
        target_.kill();
        reply("OK");
        end_ = SessionEnd::killed;
        return;
    }
    // Without a memory map the client has not been told of any flash, and these packets fall
    // through to the empty reply.
    if (starts_with(p, "vFlash") && !memory_map_.empty()) {
        return flash_packet(p);
    }
    if (!starts_with(p, "vCont;")) {
        return reply("");
    }
    // The leftmost action that applies to our thread wins.
    std::string_view actions = p.substr(6);
    // In "vCont;s:1;c" the first action is "s" for thread 1: it applies, so the target steps and
    // "c" is not reached.
    while (!actions.empty()) {
        const std::size_t semicolon = actions.find(';');
        const std::string_view action = actions.substr(0, semicolon);
        actions = semicolon == std::string_view::npos ? std::string_view()
                                                      : actions.substr(semicolon + 1);
        const std::size_t colon = action.find(':');
        const std::string_view what = action.substr(0, colon);
        if (what.empty()) {
            return reply(error_malformed);
        }
        const char letter = what[0];
        const bool with_signal = letter == 'C' || letter == 'S';
        const bool plain = letter == 'c' || letter == 's' || letter == 't';
        // Checked before the thread, so a malformed action ends the packet even when it is meant
        // for another thread. 'C' and 'S' need a signal number, the plain letters must stand
        // alone.
        if ((plain && what.size() != 1) || (with_signal && !parse_u32(what.substr(1))) ||
            (!plain && !with_signal)) {
            return reply(error_malformed);
        }
        // An action without a colon applies to every thread not named before it, so also to ours.
        if (colon != std::string_view::npos && !our_thread(action.substr(colon + 1))) {
            continue;
        }
        if (letter == 't') {
            // No resume happens here, and actions further right are not looked at.
            return reply("T00thread:1;"); // it is stopped already
        }
        return resume(letter == 's' || letter == 'S');
    }
    reply(error_malformed); // nothing for our thread
}

void Session::query(std::string_view p) {
    if (starts_with(p, "qSupported")) {
        // Decides whether later stop replies may name a breakpoint as their reason.
        swbreak_ = p.find("swbreak+") != std::string_view::npos;
        regions_ = target_.memory_map();
        // Sorted because both memory_map_xml() and region_info() take the regions in order of
        // address.
        std::sort(regions_.begin(), regions_.end(),
                  [](const MemoryRegion& a, const MemoryRegion& b) { return a.start < b.start; });
        memory_map_ = regions_.empty() ? std::string() : memory_map_xml(regions_);
        // With max_packet at 4096 this announces "PacketSize=1000", the number being hex. The
        // memory map is offered only if the target has one.
        return reply("PacketSize=" + hex_number(max_packet) + ";qXfer:features:read+" +
                     (memory_map_.empty() ? "" : ";qXfer:memory-map:read+") +
                     ";swbreak+;hwbreak+;QStartNoAckMode+");
    }
    if (starts_with(p, "qXfer:features:read:")) {
        return transfer(p.substr(20), "target.xml", target_xml());
    }
    if (starts_with(p, "qXfer:memory-map:read:") && !memory_map_.empty()) {
        // The annex is empty for this document, so the request has two colons in a row, as in
        // "qXfer:memory-map:read::0,800".
        return transfer(p.substr(22), "", memory_map_);
    }
    if (starts_with(p, "qMemoryRegionInfo:") && !regions_.empty()) {
        const auto address = parse_u32(p.substr(18));
        return reply(address ? region_info(regions_, *address) : std::string(error_malformed));
    }
    if (p == "qAttached" || starts_with(p, "qAttached:")) {
        return reply("1"); // detach, not kill, when the client quits
    }
    if (p == "qC") {
        return reply("QC1");
    }
    if (p == "qfThreadInfo") {
        // The whole list in one reply, the single thread 1; the "l" for the request that follows
        // ends it.
        return reply("m1");
    }
    if (p == "qsThreadInfo") {
        return reply("l");
    }
    if (starts_with(p, "qRcmd,")) {
        // The command comes as hex digits: "68656c70" is "help".
        const auto command = from_hex(p.substr(6));
        if (!command) {
            return reply(error_malformed);
        }
        std::string text = target_.monitor(std::string(command->begin(), command->end()));
        if (!text.empty() && text.back() != '\n') {
            text += '\n';
        }
        // As console output, then OK: GDB and LLDB both show it as text.
        console(text);
        return reply("OK");
    }
    reply("");
}

// "ANNEX:OFFSET,LENGTH": the part of the document asked for, 'l' when it runs to the end.
void Session::transfer(std::string_view args, std::string_view annex, std::string_view document) {
    const std::size_t colon = args.find(':');
    if (colon == std::string_view::npos || args.substr(0, colon) != annex) {
        return reply("E00");
    }
    const auto range = parse_range(args.substr(colon + 1));
    if (!range) {
        return reply("E00");
    }
    // A client that asks from the end on is told there is no more. The test also keeps substr()
    // below from throwing on an offset beyond the document.
    if (range->address >= document.size()) {
        return reply("l");
    }
    const std::string_view part =
        document.substr(range->address, std::min<std::size_t>(range->length, max_packet / 2));
    // Counted in document bytes before escaping, as the client's offsets are. Of 3000 bytes, a
    // request for 0x1000 at 0 gets 2048 and 'm'; the next, at 0x800, gets the other 952 and 'l'.
    const bool last = range->address + part.size() >= document.size();
    reply((last ? "l" : "m") + escape_binary(part));
}

// GDB's flash programming (its `load` into what the memory map calls flash):
// vFlashErase:ADDR,LENGTH, then vFlashWrite:ADDR:DATA (binary, escaped) in order of address,
// then vFlashDone.
void Session::flash_packet(std::string_view p) {
    // Turns the target's answer into a reply. The error for memory that is not flash is passed in,
    // since erase and write report it differently.
    const auto result = [&](FlashResult r, std::string_view not_flash) {
        switch (r) {
        case FlashResult::done:
            return reply("OK");
        case FlashResult::not_flash:
            return reply(not_flash);
        case FlashResult::refused:
            break;
        }
        reply(error_refused);
    };
    if (starts_with(p, "vFlashErase:")) {
        const auto range = parse_range(p.substr(12));
        if (!range) {
            return reply(error_malformed);
        }
        // Tested here so that the target gets no range that wraps past the top of the address
        // space.
        if (!fits(*range)) {
            return reply(error_memory);
        }
        return result(target_.erase_flash(range->address, range->length), error_memory);
    }
    if (starts_with(p, "vFlashWrite:")) {
        const std::string_view args = p.substr(12);
        const std::size_t colon = args.find(':');
        const auto address = parse_u32(args.substr(0, colon));
        // Without a colon there is no data part, and the packet is malformed below.
        const auto data = colon == std::string_view::npos ? std::nullopt
                                                          : unescape_binary(args.substr(colon + 1));
        if (!address || !data) {
            return reply(error_malformed);
        }
        // The data came in one packet of at most max_packet bytes, so the cast to 32 bits loses
        // nothing.
        if (!fits({*address, static_cast<std::uint32_t>(data->size())})) {
            return reply("E.memtype");
        }
        const std::vector<std::uint8_t> bytes(data->begin(), data->end());
        return result(target_.write_flash(*address, bytes), "E.memtype");
    }
    if (p == "vFlashDone") {
        // The client learns here whether the target accepted the end of programming.
        return reply(target_.flash_done() ? "OK" : error_refused);
    }
    reply("");
}

// One line a packet: control bytes as '.', long ones cut.
void Session::log(std::string_view direction, std::string_view text) const {
    if (log_ == nullptr) {
        return;
    }
    std::string line(text.substr(0, 200));
    // Keeps a packet to its one line, whatever it holds. Bytes from 0x80 up are replaced too: they
    // are below ' ' where char is signed and above '~' where it is not.
    std::replace_if(
        line.begin(), line.end(), [](char c) { return c < ' ' || c > '~'; }, '.');
    std::fprintf(log_, "gdb %.*s %s%s\n", static_cast<int>(direction.size()), direction.data(),
                 line.c_str(), text.size() > line.size() ? "..." : "");
}

} // namespace halcyra::gdb
