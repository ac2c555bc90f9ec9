#include "lpc1768/fault_report.h"

namespace lpc1768 {

namespace {

// Each appends at `at` and returns the new end; exception_report_size has room for the
// longest report (see format_exception).
char* put(char* at, const char* text) {
    while (*text != '\0') {
        *at++ = *text++;
    }
    return at;
}

// "0x" and eight hex digits.
char* put_hex(char* at, std::uint32_t value) {
    at = put(at, "0x");
    for (int shift = 28; shift >= 0; shift -= 4) {
        *at++ = "0123456789ABCDEF"[(value >> shift) & 0xFu];
    }
    return at;
}

// ARM's names of the core's exceptions, by number.
constexpr const char* names[16] = {
    nullptr, nullptr, "NMI",   "HardFault", "MemManage", "BusFault", "UsageFault", nullptr,
    nullptr, nullptr, nullptr, "SVCall",    "DebugMon",  nullptr,    "PendSV",     "SysTick"};

} // namespace

// The longest: "unhandled exception: IPSR 0x........ at pc 0x........" (53 characters), ", lr
// 0x........" and ", sp 0x........" (15 each), " (below SRAM: a stack overflow)" (31), and the
// four registers (17, 17, 17 and 18): 183.
void format_exception(const ExceptionReport& r, char (&out)[exception_report_size]) {
    char* at = put(out, "unhandled exception: ");
    if (r.number < 16 && names[r.number] != nullptr) {
        at = put(at, names[r.number]);
    } else {
        at = put_hex(put(at, "IPSR "), r.number); // an interrupt is 16 + its number
    }
    at = r.pc_read ? put_hex(put(at, " at pc "), r.pc) : put(at, ", pc unknown");
    if (r.lr_read) {
        at = put_hex(put(at, ", lr "), r.lr);
    }
    at = put_hex(put(at, ", sp "), r.sp);
    switch (r.frame) {
    case ExceptionReport::Frame::in_sram:
        break;
    case ExceptionReport::Frame::below_sram:
        at = put(at, " (below SRAM: a stack overflow)");
        break;
    case ExceptionReport::Frame::outside_sram:
        at = put(at, " (outside SRAM)");
        break;
    }
    at = put_hex(put(at, ", CFSR "), r.cfsr);
    at = put_hex(put(at, ", HFSR "), r.hfsr);
    at = put_hex(put(at, ", BFAR "), r.bfar);
    at = put_hex(put(at, ", MMFAR "), r.mmfar);
    *at = '\0';
}

} // namespace lpc1768
