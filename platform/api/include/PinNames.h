// Pin names of the LPC1768 and of the mbed board that carries it.
#pragma once

// Every port pin of the chip can be named, P0_0 to P4_31. The value packs the port and the
// pin number as (port << 5) | pin, which is also how the pin-connect block indexes them.
#define HALCYRA_PORT_PINS(port)                                                                    \
    P##port##_0 = ((port) << 5) | 0, P##port##_1, P##port##_2, P##port##_3, P##port##_4,           \
    P##port##_5, P##port##_6, P##port##_7, P##port##_8, P##port##_9, P##port##_10, P##port##_11,   \
    P##port##_12, P##port##_13, P##port##_14, P##port##_15, P##port##_16, P##port##_17,            \
    P##port##_18, P##port##_19, P##port##_20, P##port##_21, P##port##_22, P##port##_23,            \
    P##port##_24, P##port##_25, P##port##_26, P##port##_27, P##port##_28, P##port##_29,            \
    P##port##_30, P##port##_31

enum PinName : int {
    HALCYRA_PORT_PINS(0),
    HALCYRA_PORT_PINS(1),
    HALCYRA_PORT_PINS(2),
    HALCYRA_PORT_PINS(3),
    HALCYRA_PORT_PINS(4),

    // The mbed board's DIP pin names for the three PWM pins the LED is wired to.
    p22 = P2_4,
    p23 = P2_3,
    p24 = P2_2,

    NC = -1,
};

#undef HALCYRA_PORT_PINS

constexpr int pin_port(PinName pin) {
    return static_cast<int>(pin) >> 5;
}
constexpr int pin_index(PinName pin) {
    return static_cast<int>(pin) & 31;
}

static_assert(P0_31 == 31 && P1_0 == 32 && P4_31 == 4 * 32 + 31,
              "pin numbering is (port << 5) | pin");
static_assert(p22 == P2_4 && p23 == P2_3 && p24 == P2_2, "board pins p22 to p24");
