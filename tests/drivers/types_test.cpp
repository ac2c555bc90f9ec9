// What the platform's types refuse at compile time: a PWM channel, a port pin, a pin
// function and the bits of each register are not interchangeable, nor made from bare numbers.
#include "halcyra/pins.h"
#include "lpc1768/peripheral_clock.h"
#include "lpc1768/pin_connect.h"
#include "lpc1768/registers.h"

#include <cstdint>
#include <type_traits>

namespace {

using halcyra::PinFunction;
using halcyra::PortPin;
using halcyra::PwmChannel;
namespace pwm = lpc1768::pwm;
namespace timer = lpc1768::timer;
namespace sc = lpc1768::sc;

// Channels and pins do not stand in for each other, nor for numbers.
static_assert(!std::is_convertible_v<PwmChannel, PortPin>);
static_assert(!std::is_convertible_v<PortPin, PwmChannel>);
static_assert(!std::is_convertible_v<int, PwmChannel> && !std::is_convertible_v<int, PortPin>);
static_assert(std::is_invocable_v<decltype(&pwm::ler_latch), PwmChannel>);
static_assert(!std::is_invocable_v<decltype(&pwm::ler_latch), PortPin>);
static_assert(!std::is_invocable_v<decltype(&pwm::pcr_enable), unsigned>);
static_assert(std::is_invocable_v<decltype(&lpc1768::select_function), lpc1768::PinConnect&,
                                  PortPin, PinFunction>);
static_assert(!std::is_invocable_v<decltype(&lpc1768::select_function), lpc1768::PinConnect&,
                                   PwmChannel, PinFunction>);
static_assert(!std::is_invocable_v<decltype(&lpc1768::select_function), lpc1768::PinConnect&,
                                   PortPin, std::uint32_t>);
static_assert(!std::is_invocable_v<decltype(&lpc1768::set_peripheral_clock),
                                   lpc1768::SystemControl&, sc::PclkselField, std::uint32_t>);
// A divider's field alone does not say which register holds it.
static_assert(!std::is_invocable_v<decltype(&lpc1768::set_peripheral_clock),
                                   lpc1768::SystemControl&, halcyra::Field, sc::PclkDivider>);

// A register takes its own bits only.
template <typename Register, typename Value>
constexpr bool takes = std::is_assignable_v<Register&, Value>;
static_assert(takes<decltype(lpc1768::Pwm::TCR), pwm::Tcr>);
static_assert(!takes<decltype(lpc1768::Pwm::TCR), pwm::Mcr>);
static_assert(!takes<decltype(lpc1768::Pwm::TCR), timer::Tcr>);
static_assert(!takes<decltype(lpc1768::Pwm::TCR), std::uint32_t>);
static_assert(!takes<decltype(lpc1768::Pwm::LER), pwm::Pcr>);
static_assert(!takes<decltype(lpc1768::Timer::TCR), pwm::Tcr>);
static_assert(!takes<decltype(lpc1768::Timer::MCR), pwm::Mcr>);

// Bits are made by name, not from a number, and combine with their own kind only.
static_assert(!std::is_constructible_v<pwm::Tcr, std::uint32_t>);
template <typename A, typename B> constexpr bool combine = requires(A a, B b) {
    a | b;
};
static_assert(combine<pwm::Tcr, pwm::Tcr>);
static_assert(!combine<pwm::Tcr, pwm::Mcr>);
static_assert(!combine<pwm::Ler, std::uint32_t>);

} // namespace
