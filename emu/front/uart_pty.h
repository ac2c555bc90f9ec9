// UART0 on a pseudo-terminal (--uart pty): what the image sends goes to whatever opens the
// terminal (a serial monitor, make monitor PORT=...), as a board's USB serial port would
// carry it.
#pragma once

#include <cstdint>
#include <string>

#include "chip/events.h"

namespace halcyra::emu::front {

class UartPty : public Observer {
public:
    // Opens a pseudo-terminal, its line raw at 9600 baud 8N1 (a reader may set its own).
    // Throws std::runtime_error when the system gives none.
    UartPty();
    ~UartPty() override;
    UartPty(const UartPty&) = delete;
    UartPty& operator=(const UartPty&) = delete;

    const std::string& path() const { return path_; }
    // Prints the path, alone on its line for a script to read, on `out` (standard output, or
    // standard error where standard output carries the trace), and on the next line of
    // standard error how a person opens it: make monitor PORT=<path>.
    void announce(std::FILE* out) const;
    // Waits until something opens the terminal, so that no byte goes out before it can be
    // read. False when interrupted (Ctrl-C) first.
    bool wait_for_reader() const;
    // Keeps the terminal open until its reader closes it, so that it can read all that was
    // sent. False when interrupted first.
    bool hold_until_closed() const;

    // A character goes to the reader there is. A board's serial port has no flow control, and
    // neither has this one: a character is dropped while nothing has the terminal open, and
    // when the reader does not take it (a monitor that is suspended, or stopped reading),
    // so that the run never waits on a reader. A reader that opens the terminal gets what is
    // sent from then on.
    void uart_byte(Cycles at, std::uint8_t byte) override;

    std::uint64_t sent() const { return sent_; }
    std::uint64_t dropped_unread() const { return unread_; }   // nothing had it open
    std::uint64_t dropped_untaken() const { return untaken_; } // its reader did not take them
    // The summary's line on the characters dropped ("  UART0 on /dev/pts/3: ..."), or empty
    // when none was.
    std::string summary_line() const;

private:
    bool reader_there() const;
    // Until a reader is there (or not); false when interrupted first.
    bool wait_until(bool reader) const;
    // Once the reader has gone: what it left unread is discarded, so that the next reader
    // starts with what is sent after it opens.
    void discard_unread() const;

    int master_ = -1;
    std::string path_;
    bool had_reader_ = false; // a reader had the terminal open at the last character
    bool stalled_ = false;    // the reader did not take the last character: wait no more
    std::uint64_t sent_ = 0, unread_ = 0, untaken_ = 0;
};

} // namespace halcyra::emu::front
