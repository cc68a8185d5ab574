// Extended precision for the resampler's positions, weights and blends: the x87 long double where
// there is one, elsewhere SoftExtended, which rounds the same way.
#pragma once

#include <bit>
#include <cmath>
#include <concepts>
#include <cstdint>

namespace stretchf {

// The arithmetic of the x87 80-bit format at its full precision: a 64-bit significand, every sum,
// difference, product and quotient rounded to nearest, ties to even, as one x87 instruction rounds
// it. The exponent is an int32: the passes' values (below 2^63 and, but for zero, above 2^-200)
// never come near the x87 limits, so there are no infinities, NaNs or subnormals; dividing by
// zero is not allowed.
class SoftExtended {
public:
    constexpr SoftExtended() = default; // +0

    // Exact for every integer up to 64 bits.
    template <std::integral I>
    constexpr SoftExtended(I value) // NOLINT: converts implicitly, as an integer converts to long double
    {
        const bool negative = value < 0;
        const auto magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                        : static_cast<std::uint64_t>(value);
        *this = normalised(negative, 0, magnitude);
    }

    // Exact for every finite double.
    constexpr SoftExtended(double value) // NOLINT: converts implicitly, as a double converts to long double
    {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        const bool negative = (bits >> 63) != 0;
        const auto biased = static_cast<std::int32_t>((bits >> 52) & 0x7FF);
        const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
        if (biased == 0)
            *this = normalised(negative, -1074, fraction); // zero or subnormal
        else
            *this = normalised(negative, biased - 1075, fraction | std::uint64_t{1} << 52);
        m_negative = negative; // keeps the sign of -0.0
    }

    // value = (-1)^negative * significand * 2^(exponent - 63); zero has significand 0 and exponent 0.
    constexpr bool negative() const { return m_negative; }
    constexpr std::int32_t exponent() const { return m_exponent; }
    constexpr std::uint64_t significand() const { return m_significand; }

    // From a significand and the exponent of its bit 63; a significand below 2^63 is normalised.
    static constexpr SoftExtended fromParts(bool negative, std::int32_t exponent, std::uint64_t significand)
    {
        SoftExtended result = normalised(negative, exponent - 63, significand);
        result.m_negative = negative;
        return result;
    }

    constexpr SoftExtended operator-() const
    {
        SoftExtended result = *this;
        result.m_negative = !m_negative;
        return result;
    }

    friend constexpr SoftExtended operator+(SoftExtended a, SoftExtended b) { return sum(a, b, b.m_negative); }
    friend constexpr SoftExtended operator-(SoftExtended a, SoftExtended b) { return sum(a, b, !b.m_negative); }

    friend constexpr SoftExtended operator*(SoftExtended a, SoftExtended b)
    {
        const bool negative = a.m_negative != b.m_negative;
        if (a.m_significand == 0 || b.m_significand == 0)
            return signedZero(negative);
        const Wide product = Wide{a.m_significand} * b.m_significand;
        return rounded(negative, a.m_exponent + b.m_exponent - 126, product);
    }

    friend constexpr SoftExtended operator/(SoftExtended a, SoftExtended b)
    {
        const bool negative = a.m_negative != b.m_negative;
        if (a.m_significand == 0)
            return signedZero(negative);
        // 2^63 < first quotient < 2^65; two more bits from its remainder, and whether anything is
        // left jammed into the lowest bit below those: the rounding point then lies at least two
        // bits above the jam, so the jam decides as the exact value would.
        const Wide numerator = Wide{a.m_significand} << 64;
        const Wide quotient = numerator / b.m_significand;
        const Wide remainder = (numerator % b.m_significand) << 2;
        const Wide more = quotient << 2 | remainder / b.m_significand;
        const bool inexact = remainder % b.m_significand != 0;
        return rounded(negative, a.m_exponent - b.m_exponent - 67, more << 1 | Wide{inexact});
    }

    // Truncation toward zero, as converting a long double to an integer; the value must fit in I.
    template <std::integral I>
    explicit constexpr operator I() const
    {
        if (m_significand == 0 || m_exponent < 0)
            return 0;
        const std::uint64_t magnitude = m_significand >> (63 - m_exponent);
        return static_cast<I>(m_negative ? std::uint64_t{0} - magnitude : magnitude);
    }

    // Rounded to nearest, for messages and benchmarks.
    explicit operator double() const
    {
        const double magnitude = std::ldexp(static_cast<double>(m_significand), m_exponent - 63);
        return m_negative ? -magnitude : magnitude;
    }

    friend constexpr bool operator==(const SoftExtended&, const SoftExtended&) = default;

private:
    using Wide = unsigned __int128;

    static constexpr SoftExtended signedZero(bool negative)
    {
        SoftExtended zero;
        zero.m_negative = negative;
        return zero;
    }

    // magnitude * 2^scale, exactly (magnitude < 2^64).
    static constexpr SoftExtended normalised(bool negative, std::int32_t scale, std::uint64_t magnitude)
    {
        if (magnitude == 0)
            return signedZero(negative);
        const int shift = std::countl_zero(magnitude);
        SoftExtended result;
        result.m_negative = negative;
        result.m_significand = magnitude << shift;
        result.m_exponent = scale + 63 - shift;
        return result;
    }

    // value * 2^scale rounded to 64 bits, nearest and ties to even. Shifted up until its top bit
    // is bit 127, the high half is the significand and the low half says how to round it.
    static constexpr SoftExtended rounded(bool negative, std::int32_t scale, Wide value)
    {
        const auto high = static_cast<std::uint64_t>(value >> 64);
        const auto low = static_cast<std::uint64_t>(value);
        const int shift = high != 0 ? std::countl_zero(high) : 64 + std::countl_zero(low);
        if (shift == 128)
            return signedZero(negative);
        value <<= shift;
        auto kept = static_cast<std::uint64_t>(value >> 64);
        const auto rest = static_cast<std::uint64_t>(value);
        std::int32_t exponent = scale + 127 - shift;
        constexpr std::uint64_t half = std::uint64_t{1} << 63;
        if (rest > half || (rest == half && (kept & 1) != 0)) {
            ++kept;
            if (kept == 0) { // carried out of bit 63: the next power of two
                kept = half;
                ++exponent;
            }
        }
        SoftExtended result;
        result.m_negative = negative;
        result.m_significand = kept;
        result.m_exponent = exponent;
        return result;
    }

    // a + b, with b's sign taken as bNegative.
    static constexpr SoftExtended sum(SoftExtended a, SoftExtended b, bool bNegative)
    {
        b.m_negative = bNegative;
        if (b.m_significand == 0)
            return a.m_significand == 0 ? signedZero(a.m_negative && bNegative) : a;
        if (a.m_significand == 0)
            return b;
        if (a.m_exponent < b.m_exponent || (a.m_exponent == b.m_exponent && a.m_significand < b.m_significand)) {
            const SoftExtended larger = b;
            b = a;
            a = larger;
        }
        // 62 guard bits keep the sum below 2^127. The bits of b shifted out are jammed into the
        // lowest bit, which lies far below the rounding point whenever any are lost (a difference
        // of exponents of two or more cancels at most one bit).
        constexpr int guard = 62;
        const std::int32_t distance = a.m_exponent - b.m_exponent;
        const Wide larger = Wide{a.m_significand} << guard;
        Wide smaller = Wide{b.m_significand} << guard;
        if (distance >= 126) {
            smaller = 1;
        } else if (distance > guard) {
            // The low guard bits are zero; only b's own bits below distance - guard are lost.
            const bool lost = (b.m_significand & ((std::uint64_t{1} << (distance - guard)) - 1)) != 0;
            smaller = smaller >> distance | Wide{lost};
        } else {
            smaller >>= distance;
        }
        const std::int32_t scale = a.m_exponent - 63 - guard;
        if (a.m_negative == b.m_negative)
            return rounded(a.m_negative, scale, larger + smaller);
        const Wide difference = larger - smaller;
        if (difference == 0)
            return SoftExtended{}; // x - x is +0 when rounding to nearest
        return rounded(a.m_negative, scale, difference);
    }

    std::uint64_t m_significand = 0;
    std::int32_t m_exponent = 0;
    bool m_negative = false;
};

// The type the passes compute in. TOMAREL_SOFT_EXTENDED makes an x86-64 build use SoftExtended too,
// for its tests and its benchmark against the x87.
#if defined(__x86_64__) && !defined(TOMAREL_SOFT_EXTENDED)
using Extended = long double;
#else
using Extended = SoftExtended;
#endif

} // namespace stretchf
