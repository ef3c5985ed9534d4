// Numeric helpers shared by every synthesizer unit. All run in single
// precision, round to nearest even, as the engine's render loop does.
#pragma once
#include <cmath>
#include <cstdint>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "synth/voice/simd.h"

namespace playtune {

// Float to int32, nearest with ties to even; NaN or anything outside int32
// gives INT32_MIN (what the processor's own conversion yields). Inline, since
// every internal frame converts many parameters: with SSE2 it is that one
// conversion, in the current rounding mode (nearest even in the engine).
inline int32_t roundToInt(double x) {
#ifdef __SSE2__
    return _mm_cvtsd_si32(_mm_set_sd(x));
#else
    // The comparison is false for NaN as well.
    if (!(x >= -2147483648.0 && x < 2147483648.0)) return INT32_MIN;
    const double r = std::nearbyint(x);  // current mode: nearest, ties to even
    if (r >= 2147483648.0) return INT32_MIN;
    return int32_t(r);
#endif
}
// Same rule for a float (exact in double).
inline int32_t roundToInt(float x) { return roundToInt(double(x)); }

// Exact single-precision results of operations with one double operand:
// the exact result rounded once to float (a double intermediate would round
// twice and differ on rare ties). The double result is final unless it could
// be such a tie; only then does the out-of-line part look at the exact error.
// Inline because per-sample loops call them.
inline bool mayBeFloatTie(double hi);
float mulRoundTie(double a, double b, double p);
float addRoundTie(float a, double b, double s);
float divRound(float a, double b);
inline float mulRound(double a, double b) {
    const double p = a * b;
    return mayBeFloatTie(p) ? mulRoundTie(a, b, p) : float(p);
}
inline float mulRound(float a, double b) { return mulRound(double(a), b); }
inline float addRound(float a, double b) {
    const double s = double(a) + b;
    return mayBeFloatTie(s) ? addRoundTie(a, b, s) : float(s);
}

float pow2(float x);               // 2^x for any x
float expRange10(float x);         // 2^(10(x-1)): 0..1 -> 2^-10..1
float expRange11(float x);         // 2^(11(x-1)): 0..1 -> 2^-11..1
float power(float base, float e);  // base^e for base > 0, via pow2(e*log2 base)
float fastSin(float x);            // sine in radians, meant for x >= 0

// Where the generators that start from the processor's cycle counter
// (oscillator noise, LFO sample and hold) take their seeds. A fixed source
// (the render tool's --seed) gives every generator that same value instead.
struct SeedSource {
    bool fixed = false;
    uint32_t value = 0;
};
uint32_t drawSeed(const SeedSource& source);

// The bits of one value read as another type of the same size, as
// std::bit_cast does; some standard libraries the engine is built with lack it.
template <class To, class From>
constexpr To bitCast(const From& from) noexcept {
    static_assert(sizeof(To) == sizeof(From));
    return __builtin_bit_cast(To, from);
}

// The three below run per sample: inline, so that a render loop keeps them in registers.
// LCG step, wraps mod 2^32.
// One step of the generator, on one seed or on a lane each.
template <class U>
inline U nextRandom(U seed) {
    return seed * 196314165u + 907633515u;
}
// Top 23 bits of u as a fraction in [0, 1): exact, low 9 bits ignored.
inline float unitFraction(uint32_t u) { return unitFractionOf<1>(u); }
// 2 + 2 * unitFraction(u), the same construction with the exponent of 2.0.
inline float unitFractionTwo(uint32_t u) { return unitFractionTwoOf<1>(u); }

// True when converting hi to float could depend on what lies below hi's last
// bit: hi exactly halfway between two floats, or in the float subnormal range
// (where the halfway bit sits elsewhere). Anywhere else rounding hi once is final.
inline bool mayBeFloatTie(double hi) {
    const uint64_t bits = bitCast<uint64_t>(hi);
    const uint64_t exponent = (bits >> 52) & 0x7FF;
    if (exponent < 1023 - 126) return hi != 0.0;  // below the float normal range
    return (bits & 0x1FFFFFFFull) == 0x10000000ull;
}

// How the lanes of a once-rounded step look for possible ties: at every
// result (kFull); at the halfway pattern alone, where the caller knows every
// result lies in the float normal range or is zero, infinite or NaN
// (kHalfway); or not at all, where the caller knows no operand it passes can
// make a tie (kNone).
enum class TieTest { kFull, kHalfway, kNone };

// mayBeFloatTie of any lane of a half-lane double vector (as wide as W
// floats), tested on the 32-bit halves of each double, since SSE2 compares
// 32-bit integers only: the low half holds the bits below a float's last,
// the high half the exponent.
template <int W, TieTest kTest = TieTest::kFull>
[[gnu::always_inline]] inline SimdM<W> mayBeFloatTieHalves(SimdDH<W> hi) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "low half first");
    using M = SimdM<W>;
    const M words = bitCast<M>(hi);
    M lowWord;
    for (int k = 0; k < W; ++k) lowWord[k] = k % 2 == 0 ? -1 : 0;
    const M halfway = ((words & 0x1FFFFFFF) == 0x10000000) & lowWord;
    if constexpr (kTest == TieTest::kHalfway) return halfway;
    const M nonzero = bitCast<M>(hi != 0.0);  // a lane's mask fills both its halves
    const M subnormal = (((words >> 20) & 0x7FF) < 1023 - 126) & ~lowWord & nonzero;  // below the float normal range
    return halfway | subnormal;
}

// The once-rounded sum and product over lanes. One lane is the scalar
// operation. Wider lanes work in double, half the lanes at a time, and a lane
// whose double result could be a tie (as kTest looks for it) sets `unsure`:
// the caller then takes the group through the one-lane form, which settles
// ties.
template <int W, TieTest kTest = TieTest::kFull>
struct RoundOnce {
    using L = Simd<W>;
    [[gnu::always_inline]] static typename L::F settle(typename L::DH low, typename L::DH high, bool& unsure) {
        if constexpr (kTest != TieTest::kNone)
            if (L::any(mayBeFloatTieHalves<W, kTest>(low) | mayBeFloatTieHalves<W, kTest>(high))) unsure = true;
        return L::join(low, high);
    }
    [[gnu::always_inline]] static typename L::F add(typename L::F a, double b, bool& unsure) {
        return settle(L::lowHalf(a) + b, L::highHalf(a) + b, unsure);
    }
    [[gnu::always_inline]] static typename L::F mul(typename L::F a, double b, bool& unsure) {
        return settle(L::lowHalf(a) * b, L::highHalf(a) * b, unsure);
    }
};
template <TieTest kTest>
struct RoundOnce<1, kTest> {
    static float add(float a, double b, bool&) { return addRound(a, b); }
    static float mul(float a, double b, bool&) { return mulRound(a, b); }
};

constexpr float kTwoPi = 6.2831854820251465f;  // 2*pi in single precision
constexpr float kPi = 3.1415927410125732f;

// The sine polynomial's factor 1 + x2 (C3 + x2 (C5 + x2 C7)), each step with
// a double coefficient rounded once; `unsure` and kTest as in RoundOnce.
constexpr double kSineC3 = -0.16666, kSineC5 = 0.0083143, kSineC7 = -0.00018542;
template <int W, TieTest kTest = TieTest::kFull>
[[gnu::always_inline]] inline SimdF<W> sineFactor(SimdF<W> x2, bool& unsure) {
    using R = RoundOnce<W, kTest>;
    SimdF<W> t = R::add(R::mul(x2, kSineC7, unsure), kSineC5, unsure);
    t = R::add(x2 * t, kSineC3, unsure);
    return 1.0f + x2 * t;
}

// x modulo 2 pi, the exact remainder with x's sign (what fmod gives): x - q
// 2 pi in double with q = trunc(x / 2 pi). For |x| < 2^20, q has at most 21
// bits and 2 pi 24, so the product and the difference are exact, and the
// remainder is a float. A quotient one off near a multiple of 2 pi (the
// remainder falls outside [0, 2 pi) on x's side), a remainder of -0, a larger
// |x| or a NaN set `unsure`; the one-lane form settles those with fmod itself.
template <int W>
[[gnu::always_inline]] inline SimdF<W> remainderTwoPi(SimdF<W> x, bool& unsure) {
    using L = Simd<W>;
    constexpr double kTwoPiD = double(kTwoPi), kInvTwoPi = 1.0 / double(kTwoPi);
    auto remainder = [](typename L::DH d) {
        // Lanes too far out for the quotient (flagged below) divide 0
        // instead, so that no conversion leaves the int32 range.
        const typename L::DH bounded = ((d > -0x1p30) & (d < 0x1p30)) ? d : 0.0;
        const typename L::DH q = L::truncate(bounded * kInvTwoPi);
        return d - q * kTwoPiD;
    };
    const typename L::F r = L::join(remainder(L::lowHalf(x)), remainder(L::highHalf(x)));
    const typename L::M fits =
        (x > -0x1p20f) & (x < 0x1p20f) & pick(x >= 0.0f, (r >= 0.0f) & (r < kTwoPi), (r < 0.0f) & (r > -kTwoPi));
    if constexpr (W == 1) {
        if (!fits) return std::fmod(x, kTwoPi);
    } else {
        if (!L::all(fits)) unsure = true;
    }
    return r;
}

// Below this square of the folded argument the polynomial's first product
// leaves the float normal range, where its rounding can meet a tie. At or
// above it, for |y| <= pi/2, no step can: the product's double is never a
// float tie (whatever the exponent, that depends on the significand of y^2
// alone, and none of the 2^23 makes one), and each sum is either exact in
// double or too far from a float tie to round onto one (the tests check both).
constexpr float kSineTieFreeFrom = 0x1p-112f;

// fastSin over lanes; `unsure` as in RoundOnce.
template <int W>
[[gnu::always_inline]] inline SimdF<W> fastSinOf(SimdF<W> x, bool& unsure) {
    const SimdF<W> r = remainderTwoPi<W>(x, unsure);
    // Folded onto [-pi/2, pi/2].
    const SimdF<W> y = pick(r > 4.71238899230957f, r - kTwoPi, pick(r > 1.5707963705062866f, kPi - r, r));
    const SimdF<W> y2 = y * y;
    if constexpr (W > 1)
        if (Simd<W>::any((y2 < kSineTieFreeFrom) & (y2 > 0.0f))) unsure = true;
    return y * sineFactor<W, TieTest::kNone>(y2, unsure);
}

}  // namespace playtune
