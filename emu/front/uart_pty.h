// UART0 on a pseudo-terminal (--uart pty): what the image sends goes to whatever opens the
// terminal (a serial monitor, make monitor PORT=...), as a board's USB serial port would
// carry it.
#pragma once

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
    // Prints the path on standard output, alone on its line for a script to read, and on the
    // next line of standard error how a person opens it: make monitor PORT=<path>.
    void announce() const;
    // Waits until something opens the terminal, so that no byte goes out before it can be
    // read. False when interrupted (Ctrl-C) first.
    bool wait_for_reader() const;
    // Keeps the terminal open until its reader closes it, so that it can read all that was
    // sent. False when interrupted first.
    bool hold_until_closed() const;

    void uart_byte(Cycles at, std::uint8_t byte) override;

private:
    bool reader_there() const;
    // Until a reader is there (or not); false when interrupted first.
    bool wait_until(bool reader) const;

    int master_ = -1;
    std::string path_;
    bool lost_ = false; // the reader went away: what is sent after that goes nowhere
};

} // namespace halcyra::emu::front
