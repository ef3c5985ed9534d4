#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <random>

#include "synth/voice/dsp.h"
#include "tests/support/ties.h"

using namespace playtune;

TEST(RoundToInt, NearestEvenAndOutOfRangeGivesMin) {
    struct Case {
        float in;
        int32_t out;
    };
    const Case cases[] = {
        {0.5f, 0},
        {1.5f, 2},
        {2.5f, 2},
        {-0.5f, 0},
        {-1.5f, -2},
        {-2.5f, -2},
        {1.4999999f, 1},
        {2147483520.0f, 2147483520},
        {2147483648.0f, INT32_MIN},
        {-2147483648.0f, INT32_MIN},
        {-3.0e9f, INT32_MIN},
        {std::numeric_limits<float>::infinity(), INT32_MIN},
        {std::numeric_limits<float>::quiet_NaN(), INT32_MIN},
    };
    for (const Case& c : cases) EXPECT_EQ(roundToInt(c.in), c.out) << c.in;
    EXPECT_EQ(roundToInt(2147483647.4), 2147483647);
    EXPECT_EQ(roundToInt(2147483647.5), INT32_MIN);
    EXPECT_EQ(roundToInt(-2147483648.5), INT32_MIN);
    EXPECT_EQ(roundToInt(-2147483649.0), INT32_MIN);
}

TEST(Exponentials, RangeEndpointsAndMidpoint) {
    EXPECT_EQ(expRange10(0.0f), 0.0009765625f);
    EXPECT_EQ(expRange10(0.5f), 0.03125f);
    EXPECT_EQ(expRange10(1.0f), 1.0f);
    EXPECT_EQ(expRange11(1.0f), 1.0f);
    EXPECT_EQ(expRange11(0.0f), 1.0f / 2048.0f);
    EXPECT_EQ(pow2(-0.5f), 0.70710677f);  // 2^-0.5 rounded to single
    EXPECT_EQ(pow2(3.0f), 8.0f);
    EXPECT_EQ(pow2(-149.0f), std::numeric_limits<float>::denorm_min());
    EXPECT_TRUE(std::isnan(pow2(std::numeric_limits<float>::quiet_NaN())));
    EXPECT_EQ(power(4.0f, 0.5f), 2.0f);
}

TEST(FastSin, PolynomialValuesAndFolds) {
    EXPECT_NEAR(fastSin(1.5707963705062866f), 0.999994f, 1e-6f);
    EXPECT_NE(fastSin(1.5707963705062866f), 1.0f);
    EXPECT_EQ(fastSin(0.0f), 0.0f);
    // Folded quadrants: near pi the result is small and positive, near 3pi/2 near -1.
    EXPECT_NEAR(fastSin(3.0f), std::sin(3.0), 2e-4);
    EXPECT_NEAR(fastSin(5.0f), std::sin(5.0), 2e-4);
    // Range reduction by the exact remainder: x and x + 2pi(single) agree.
    EXPECT_EQ(fastSin(1.0f + kTwoPi), fastSin(std::fmod(1.0f + kTwoPi, kTwoPi)));
}

TEST(Random, LinearCongruentialStep) {
    EXPECT_EQ(nextRandom(0), 907633515u);
    EXPECT_EQ(nextRandom(907633515u), 907633515u * 196314165u + 907633515u);
}

TEST(UnitFraction, TopBitsOnly) {
    EXPECT_EQ(unitFraction(0xFFFFFFFFu), 1.0f - std::ldexp(1.0f, -23));
    EXPECT_EQ(unitFraction(511u), 0.0f);
    EXPECT_EQ(unitFraction(0x80000000u), 0.5f);
    EXPECT_EQ(unitFractionTwo(0x80000000u), 3.0f);
}

TEST(RoundOnce, TieBetweenFloatsIsDecidedByTheExactValue) {
    // a * b lies just above a float midpoint, but its double rounds onto the midpoint.
    const float a = 1.0f + std::ldexp(1.0f, -23);
    const double b = 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -52);
    // Exact product = 1 + 2^-23 + 2^-24 + tiny: rounds once up to 1 + 2^-22.
    EXPECT_EQ(mulRound(a, b), 1.0f + std::ldexp(1.0f, -22));
    EXPECT_EQ(addRound(1.0f, std::ldexp(1.0, -24) + std::ldexp(1.0, -60)), 1.0f + std::ldexp(1.0f, -23));
    EXPECT_EQ(addRound(1.0f, std::ldexp(1.0, -24) - std::ldexp(1.0, -70)), 1.0f);
    EXPECT_EQ(divRound(1.0f, 3.0), 1.0f / 3.0f);
}

// Near-tie products across the whole float range, subnormals and the overflow
// edge included, against the exact product (24 x 53 bits fits a binary128)
// rounded once to float.
TEST(RoundOnce, ProductsNearFloatMidpointsMatchTheExactProduct) {
    std::mt19937_64 rng(7);
    const double midpoints[] = {0x1.ffffffp127, 0x1.000001p-126, 0x1.ffffffp-127, 0x1p-150, 0x3p-150};
    int checked = 0;
    for (int i = 0; i < 400000; ++i) {
        // A midpoint between two floats, random or one of the edges.
        double mid;
        if (i % 2 == 0) {
            mid = midpoints[(i / 2) % 5];
        } else {
            const float f = std::bit_cast<float>(uint32_t(0x3F800000u | (rng() & 0x7FFFFFu)));
            mid = std::ldexp(double(f) + 0x1p-24, int(rng() % 280) - 150);
        }
        const float a = std::bit_cast<float>(uint32_t(0x3F800000u | (rng() & 0x7FFFFFu)));
        // b a few double ulps around mid / a: the product lands on or next to the midpoint.
        double b = std::bit_cast<double>(std::bit_cast<uint64_t>(mid / a) + (rng() % 5) - 2);
        if (rng() & 1) b = -b;
        const float want = float(__float128(a) * __float128(b));
        const float got = mulRound(a, b);
        ASSERT_EQ(std::bit_cast<uint32_t>(got), std::bit_cast<uint32_t>(want)) << std::hexfloat << a << " * " << b;
        ++checked;
    }
    EXPECT_EQ(checked, 400000);
}

// Wider lanes round in double and give the once-rounded result in every lane,
// or say that a lane could be a tie. Each group's constant puts its last lane
// on or a few double ulps beside a float midpoint, normal or subnormal;
// the other lanes are random, one of them now and then with a subnormal result.
template <int W>
void checkRoundOnceSimd(uint64_t seed) {
    using F = SimdF<W>;
    std::mt19937_64 rng(seed);
    auto randomFloat = [&](int spread) {
        return std::ldexp(std::bit_cast<float>(uint32_t(0x3F800000u | (rng() & 0x7FFFFFu))),
                          int(rng() % spread) - spread / 2);
    };
    int unsureGroups = 0;
    for (int group = 0; group < 40000; ++group) {
        const bool product = group % 2 == 0;
        F a;
        for (int k = 0; k < W; ++k) a[k] = randomFloat(60);
        // A midpoint next to a float in [0.5, 2), or for every other product one between subnormals.
        const double mid = group % 4 == 0 ? std::ldexp(double(2 * (rng() % (1u << 23)) + 1), -150)
                                          : double(randomFloat(40)) + std::ldexp(1.0, -24);
        double b = product ? mid / double(a[W - 1]) : mid - double(a[W - 1]);
        b = std::bit_cast<double>(std::bit_cast<uint64_t>(b) + (rng() % 5) - 2);
        if (group % 50 == 0) a[1] = product ? float(0x1p-140 / b) : float(-b);  // a result below the float normal range
        bool unsure = false;
        const F got = product ? RoundOnce<W>::mul(a, b, unsure) : RoundOnce<W>::add(a, b, unsure);
        unsureGroups += unsure;
        if (unsure) continue;
        for (int k = 0; k < W; ++k) {
            const float want =
                product ? float(__float128(a[k]) * __float128(b)) : float(__float128(a[k]) + __float128(b));
            ASSERT_EQ(std::bit_cast<uint32_t>(got[k]), std::bit_cast<uint32_t>(want))
                << W << " lanes, group " << group << ", " << std::hexfloat << a[k] << (product ? " * " : " + ") << b;
        }
    }
    EXPECT_GT(unsureGroups, 0) << "no group met a possible tie: the check above saw only easy cases";
}

TEST(RoundOnce, SimdGivesTheOnceRoundedResultOrAsksForTheScalarForm) {
    checkRoundOnceSimd<4>(11);
    checkRoundOnceSimd<8>(12);
}

// The double result sits exactly on the overflow threshold (largest float plus
// half an ulp); only the exact value says whether it overflows. Cases checked
// with exact rational arithmetic.
TEST(RoundOnce, OverflowThresholdIsDecidedByTheExactValue) {
    const float kMax = std::numeric_limits<float>::max();
    const float kInf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float got;
        float want;
    };
    const Case cases[] = {
        // 7 * b is just below the threshold, 3 * b just above.
        {"mul below", mulRound(7.0f, 0x1.2492489249249p+125), kMax},
        {"mul below, negative", mulRound(-7.0f, 0x1.2492489249249p+125), -kMax},
        {"mul above", mulRound(3.0f, 0x1.555554aaaaaabp+126), kInf},
        {"div below", divRound(1.1875f, 0x1.3000009800005p-128), kMax},
        {"div below, negative divisor", divRound(1.1875f, -0x1.3000009800005p-128), -kMax},
        {"div above", divRound(3.0f, 0x1.800000c000006p-127), kInf},
        {"add below", addRound(kMax, 0x1.ffffffffffc00p+102), kMax},
        {"add above", addRound(kMax, 0x1.0000000000200p+103), kInf},
        {"add exactly on it (ties to even)", addRound(kMax, 0x1p+103), kInf},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

TEST(RoundOnce, SubnormalTiesRoundToEven) {
    const float kMin = std::numeric_limits<float>::denorm_min();  // 2^-149
    EXPECT_EQ(mulRound(0.5f, 0x1p-149), 0.0f);                    // 2^-150: tie, even is 0
    EXPECT_EQ(mulRound(0.5f, 0x1.0000000000001p-149), kMin);      // just above the tie
    EXPECT_EQ(mulRound(1.5f, 0x1p-149), 2.0f * kMin);             // 3 * 2^-150: tie, even is 2^-148
    EXPECT_EQ(addRound(-kMin, 0x1.8p-149), 0.0f);                 // 2^-150
    EXPECT_EQ(addRound(-kMin, 0x1.8000000000001p-149), kMin);
}

// fastSin over lanes: every lane it does not flag is the one-lane fastSin's
// float, at and beside the multiples of 2 pi on both sides of zero (where the
// quotient can come out one off and the remainder can be -0), far out, and
// at the edges of the float range.
template <int W>
void checkFastSinSimd() {
    using F = SimdF<W>;
    std::vector<float> xs;
    for (int k = -40; k <= 40; ++k) {
        const float m = float(k) * kTwoPi;
        for (float x : {m, std::nextafter(m, -1e9f), std::nextafter(m, 1e9f), m + 0.5f, m - 3.0f}) xs.push_back(x);
    }
    std::mt19937 rng(3);
    for (int i = 0; i < 4000; ++i)
        xs.push_back(std::ldexp(float(rng() >> 8) * 0x1p-24f, int(rng() % 30) - 8) * ((i & 1) ? -1.0f : 1.0f));
    for (float x :
         {0.0f, -0.0f, 1e-30f, -1e-30f, 0x1p-56f, 0x1p-57f, 0x1.8p-57f, kPi - 0x1p-22f, 0x1p20f, -0x1p20f, 3.3e9f,
          1.2e10f, -1.3e10f, 1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        xs.push_back(x);
    while (xs.size() % W != 0) xs.push_back(1.0f);
    size_t accepted = 0;
    for (size_t g = 0; g < xs.size(); g += W) {
        F x;
        for (int k = 0; k < W; ++k) x[k] = xs[g + size_t(k)];
        bool unsure = false;
        const F y = fastSinOf<W>(x, unsure);
        if (unsure) continue;
        accepted += W;
        for (int k = 0; k < W; ++k)
            ASSERT_EQ(std::bit_cast<uint32_t>(y[k]), std::bit_cast<uint32_t>(fastSin(x[k])))
                << W << " lanes, x = " << std::hexfloat << x[k];
    }
    EXPECT_GT(accepted, xs.size() / 2) << "the lanes flagged most groups";
}

// The lanes of fastSin do not test the polynomial's once-rounded steps for
// ties where y^2 is at least kSineTieFreeFrom (|y| <= pi/2): from there up
// the product lies in the float normal range and no significand makes a
// tie, and neither sum can round onto one.
TEST(FastSin, PolynomialStepsMeetNoTieFromTheTieFreeBoundUp) {
    EXPECT_GE(double(kSineTieFreeFrom) * std::fabs(kSineC7), 0x1p-126);
    EXPECT_TRUE(test::productNeverTies(kSineC7));  // y^2 C7
    const float maxY2 = 1.5707963705062866f * 1.5707963705062866f * 1.001f;
    EXPECT_TRUE(test::sumNeverTies(kSineC5, float(kSineC7) * maxY2, 0.0f));  // C5 + y^2 C7
    EXPECT_TRUE(test::sumNeverTies(kSineC3, 0.0f, maxY2 * 0.0084f));  // C3 + y^2 (C5 + ...), inner sum below 0.0084
    // The checks can fail: a constant that makes a tie with 1, and one a
    // double's last place below a float tie, which addends below that place
    // round onto.
    EXPECT_FALSE(test::productNeverTies(1.0 + 0x1p-24));
    EXPECT_FALSE(test::sumNeverTies(1.0 + 0x3p-24 - 0x1p-52, 0.0f, 0x1p-52f));
}

TEST(FastSin, SimdGivesTheOneLaneResultOrFlagsTheGroup) {
    checkFastSinSimd<4>();
    checkFastSinSimd<8>();
}

// fastSin bit for bit: exact remainder, fold with the single-precision
// constants, and every step with a double coefficient rounded once.
TEST(FastSin, MatchesExactReductionFoldAndOnceRoundedPolynomial) {
    auto mulQ = [](float a, double c) { return float(__float128(a) * __float128(c)); };
    auto addQ = [](float a, double c) { return float(__float128(a) + __float128(c)); };
    auto check = [&](float x) {
        const float r = float(std::fmod(double(x), double(6.2831854820251465f)));  // exact either way
        float y = r;
        if (r > 4.71238899230957f) y = r - 6.2831854820251465f;
        else if (r > 1.5707963705062866f) y = 3.1415927410125732f - r;
        const float y2 = y * y;
        const float want = y * (1.0f + y2 * addQ(y2 * addQ(mulQ(y2, -0.00018542), 0.0083143), -0.16666));
        ASSERT_EQ(std::bit_cast<uint32_t>(fastSin(x)), std::bit_cast<uint32_t>(want)) << std::hexfloat << x;
    };
    std::mt19937 rng(11);
    for (int i = 0; i < 200000; ++i) {
        // Non-negative arguments up to about 40 cycles, and some negative ones.
        float x = float(rng()) / 4294967296.0f * 250.0f;
        if (i % 10 == 0) x = -x;
        check(x);
    }
    // Where the quotient can come out one off or the remainder be -0: at and
    // beside the multiples of 2 pi on both sides of zero; and far out.
    for (int k = -40; k <= 40; ++k) {
        const float m = float(k) * 6.2831854820251465f;
        for (float x : {m, std::nextafter(m, -1e9f), std::nextafter(m, 1e9f)}) check(x);
    }
    for (float x : {0.0f, -0.0f, 0x1p20f, -0x1p20f, std::nextafter(0x1p20f, 0.0f), 3.3e9f, -1.3e10f, 1e30f}) check(x);
}

// 2^x: x split at its integer part truncated toward zero, 2^r of the
// remainder evaluated in double and rounded once to float, then scaled exactly.
TEST(Exponentials, Pow2RoundsTheRemainderOnceAndScalesExactly) {
    std::mt19937 rng(5);
    for (int k = 0; k < 100000; ++k) {
        const float r = float(rng() >> 8) * 0x1p-24f * ((k & 1) ? -1.0f : 1.0f);  // (-1, 1)
        for (int i : {0, -1, -3, -20, 5, 100, -125, -126, -127, 126, 127}) {  // and both ends of the normal exponents
            if ((i < 0 && r > 0) || (i > 0 && r < 0)) continue;               // r takes the sign of x
            const float x = r + float(i);
            if (x - float(i) != r) continue;  // keep x exactly split as i + r
            const float want = std::ldexp(float(std::exp2(double(r))), i);
            ASSERT_EQ(pow2(x), want) << std::hexfloat << x;
        }
    }
    // Ends: overflow to infinity, underflow through the subnormals to 0.
    EXPECT_EQ(pow2(128.0f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(pow2(127.5f), 0x1.6a09e6p127f);  // 2^0.5 rounded, times 2^127
    EXPECT_EQ(pow2(129.5f), std::numeric_limits<float>::infinity());
    EXPECT_EQ(pow2(-149.5f), std::numeric_limits<float>::denorm_min());  // 0.707 * 2^-149
    EXPECT_EQ(pow2(-151.0f), 0.0f);
    EXPECT_EQ(pow2(-1000.0f), 0.0f);
}

#include "synth/engine/rate_constants.h"

TEST(RateConstants, ValuesAtCommonRates) {
    struct Case {
        int32_t rate;
        int32_t frameLength;
    };
    const Case cases[] = {{44100, 128}, {22050, 64}, {48000, 140}};
    for (const Case& c : cases) EXPECT_EQ(computeRateConstants(c.rate).frameLength, c.frameLength) << c.rate;
    const RateConstants r = computeRateConstants(44100);
    EXPECT_EQ(r.pitchScale, 12740060.0f);
    EXPECT_EQ(r.rateScale, 1.0f);
    EXPECT_EQ(r.shelfSin, 0.021369752f);
    EXPECT_EQ(r.shelfCos, 0.99977165f);
}
