// halcyra: cycles a three-colour LED through the hues, then steps through a test pattern of
// its channels, for ever.
#include "mbed.h"

#include <cmath>

mbed::PwmOut red(p22, nullptr);
mbed::PwmOut blue(p23, nullptr);
mbed::PwmOut green(p24, nullptr);

int main() {
    const float y = 2.0943952f; // a third of a turn, green's phase offset

    for (;;) {
        // Hue sweep: three cosines a third of a turn apart, one step every 0.1 s.
        float p = 0.0f; // widened on purpose below: the loop's one double operation, against 2π
        while (static_cast<double>(p) < 6.283185307179586) {
            red = (cosf(p) + 1.0f) * 0.5f;
            green = (cosf(p + y) + 1.0f) * 0.5f;
            blue = (cosf(p + 4.1887903f) + 1.0f) * 0.5f;
            wait(0.1f);
            p = p + 0.1f;
        }

        // Test pattern: the channels fully on or off by the bits of i, then all off.
        for (int i = 0; i < 9; i++) {
            red.pulsewidth_ms((i & 1) ? 20 : 0);
            green.pulsewidth_ms((i & 2) ? 20 : 0);
            blue.pulsewidth_ms((i & 4) ? 20 : 0);
            wait(0.5f);
        }
    }
}
