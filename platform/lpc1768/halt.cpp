// The core's final stop. Only the image links this file; the host tests bring their own.
#include "lpc1768/peripherals.h"

namespace lpc1768 {

void halt_core() {
    // With PRIMASK set no interrupt is taken, so WFI sleeps until a debugger or reset; the
    // loop covers spurious wake-ups.
    asm volatile("cpsid i" ::: "memory");
    for (;;) {
        asm volatile("wfi");
    }
}

} // namespace lpc1768
