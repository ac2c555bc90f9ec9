// Exact conversion of a float to a whole number of units, for duties (ticks of a PWM period)
// and waits (microseconds). The Cortex-M3 has no FPU, and float multiplication would round
// once more before the conversion; working on the float's bits gives round(x * scale)
// exactly, with only integer arithmetic.
#pragma once

#include <bit>
#include <cstdint>

namespace halcyra {

// round(x * scale) to the nearest integer, halves rounded up. NaN and values at or below 0
// give 0; the result saturates at UINT64_MAX.
// Out of line: duties and waits share one copy in the image.
[[gnu::noinline]] constexpr std::uint64_t round_scaled(float x, std::uint32_t scale) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(x);
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    if ((bits >> 31) != 0 || exponent == 0xFFu) {
        // negative (or -0), infinity or NaN: +inf saturates, the rest are 0
        return (bits == 0x7F800000u) ? UINT64_MAX : 0;
    }
    // x = mantissa * 2^(exponent - 150), with the hidden bit for normal numbers
    const std::uint32_t mantissa = (bits & 0x7FFFFFu) | (exponent != 0 ? 0x800000u : 0u);
    const std::uint64_t product = std::uint64_t{mantissa} * scale; // below 2^56
    const int shift = 150 - static_cast<int>(exponent != 0 ? exponent : 1);
    if (shift <= 0) {
        const int left = -shift;
        if (product == 0) {
            return 0;
        }
        if (left >= 64 || product > (UINT64_MAX >> left)) {
            return UINT64_MAX;
        }
        return product << left;
    }
    if (shift > 57) {
        return 0; // below one half
    }
    return (product + (std::uint64_t{1} << (shift - 1))) >> shift;
}

static_assert(round_scaled(0.1f, 1'000'000) == 100'000);
static_assert(round_scaled(0.5f, 1'000'000) == 500'000);
static_assert(round_scaled(1.0f, 480'000) == 480'000);
static_assert(round_scaled(0.25f, 480'000) == 120'000);
static_assert(round_scaled(-0.0f, 480'000) == 0);

} // namespace halcyra
