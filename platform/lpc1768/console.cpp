// The error stream: UART0 transmitting on P0.2 at 9600 baud, 8N1, polled.
#include "lpc1768/board.h"
#include "lpc1768/clocks.h"
#include "lpc1768/peripherals.h"
#include "lpc1768/pin_connect.h"

namespace lpc1768 {

namespace {

constexpr PortPin txd0_pin = halcyra::port_pin(P0_2);
constexpr PinFunction txd0_function = PinFunction::alt1;

// From the clocks in force, every time: the error stream is for when things have gone wrong,
// and then neither SystemInit's clocks nor UART0's state (the boot ROM's, a debugger's) can be
// taken as given. At the 24 MHz SystemInit gives UART0 the divisor is 156 (9615 baud, 0.16 %
// fast); at the 1 MHz of reset, 6 with the fractional divider (see uart_divisor).
void console_init(Uart& uart) {
    SystemControl& sc = system_control();
    sc.PCONP = sc.PCONP | sc::pconp_uart0;
    const UartDivisor d =
        uart_divisor(peripheral_clock_hz(sc, sc::pclksel_uart0), Board::console_baud);
    uart.LCR = uart::lcr_dlab | uart::lcr_8n1; // divisor latches visible
    uart.RBR_THR_DLL = d.divisor & 0xFF;
    uart.DLM_IER = d.divisor >> 8;
    uart.LCR = uart::lcr_8n1; // back to THR and IER
    uart.FDR = d.fdr;
    uart.IIR_FCR = uart::fcr_fifo_enable_reset;
    select_function(pin_connect(), txd0_pin, txd0_function);
}

void put(Uart& uart, char ch) {
    while ((uart.LSR & uart::lsr_thre) == 0) {
    }
    uart.RBR_THR_DLL = static_cast<unsigned char>(ch);
}

} // namespace

void console_write(const char* text, std::size_t length) {
    Uart& uart = uart0();
    console_init(uart);
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            put(uart, '\r'); // terminals want CR LF
        }
        put(uart, text[i]);
    }
    // Until the shift register is empty, so nothing is cut off by a halt or reset, or by
    // the next write's set-up.
    while ((uart.LSR & uart::lsr_temt) == 0) {
    }
}

} // namespace lpc1768
