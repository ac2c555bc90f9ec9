// The error stream: UART0 transmitting on P0.2 at 9600 baud, 8N1, polled.
#include "lpc1768/board.h"
#include "lpc1768/peripherals.h"
#include "lpc1768/pin_connect.h"

namespace lpc1768 {

namespace {

// Without the fractional divider, baud = PCLK / (16 * divisor), PCLK being UART0's clock as
// SystemInit divides it (Board::uart0_divider); rounded to the nearest divisor:
// 24 MHz / (16 * 156) = 9615 baud, 0.16 % fast.
constexpr std::uint32_t console_divisor =
    (Board::console_pclk_hz + 8 * Board::console_baud) / (16 * Board::console_baud);
static_assert(console_divisor == 156);
static_assert(console_divisor <= 0xFFFF);

constexpr PortPin txd0_pin = halcyra::port_pin(P0_2);
constexpr PinFunction txd0_function = PinFunction::alt1;

void console_init(Uart& uart) {
    SystemControl& sc = system_control();
    sc.PCONP = sc.PCONP | sc::pconp_uart0;
    uart.LCR = uart::lcr_dlab | uart::lcr_8n1; // divisor latches visible
    uart.RBR_THR_DLL = console_divisor & 0xFF;
    uart.DLM_IER = console_divisor >> 8;
    uart.LCR = uart::lcr_8n1; // back to THR and IER
    uart.FDR = uart::fdr_off;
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
    // LCR reads 0 after reset; once set up it holds 8N1. The power bit comes first: the
    // registers of an unpowered block cannot be relied on.
    if ((system_control().PCONP & sc::pconp_uart0) == 0 || (uart.LCR & 0x7F) != uart::lcr_8n1) {
        console_init(uart);
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] == '\n') {
            put(uart, '\r'); // terminals want CR LF
        }
        put(uart, text[i]);
    }
    // Until the shift register is empty, so nothing is cut off by a halt or reset.
    while ((uart.LSR & uart::lsr_temt) == 0) {
    }
}

} // namespace lpc1768
