// The register blocks at their addresses on the chip. Only the image links this file.
#include "lpc1768/peripherals.h"

namespace lpc1768 {

namespace {
template <typename Block> Block& at(std::uintptr_t address) {
    return *reinterpret_cast<Block*>(address);
}
} // namespace

SystemControl& system_control() {
    return at<SystemControl>(base::sc);
}
PinConnect& pin_connect() {
    return at<PinConnect>(base::pincon);
}
Pwm& pwm1() {
    return at<Pwm>(base::pwm1);
}
Timer& ticker_timer() {
    return at<Timer>(base::timer3);
}
Uart& uart0() {
    return at<Uart>(base::uart0);
}
Scb& system_control_block() {
    return at<Scb>(base::scb);
}

} // namespace lpc1768
