#include "synth/voice/dsp.h"

#include <cmath>
#include <chrono>
#include <limits>
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <x86intrin.h>
#define PLAYTUNE_HAVE_RDTSC 1
#endif

namespace playtune {

namespace {

// v = hi + lo exactly (lo much smaller than hi's ulp). Returns v rounded once
// to float: hi alone decides unless hi sits exactly between two floats, where
// lo's sign picks the neighbour.
float roundPair(double hi, double lo) {
    float f = float(hi);
    if (lo == 0.0 || !std::isfinite(hi)) return f;
    if (std::isinf(f)) {
        // hi on the overflow threshold (largest float plus half its ulp) rounds
        // to infinity, but a value just inside it still rounds to the largest float.
        constexpr double kOverflowEdge = 0x1.ffffffp127;
        if (std::fabs(hi) == kOverflowEdge && (lo < 0) == (hi > 0))
            return std::copysign(std::numeric_limits<float>::max(), float(hi));
        return f;
    }
    double diff = hi - double(f);
    if (diff == 0.0) return f;
    float other =
        std::nextafter(f, diff > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity());
    if (double(other) - hi != diff) return f;  // not a tie: hi's rounding is final
    return ((lo > 0) == (other > f)) ? other : f;
}

}  // namespace

float mulRoundTie(double a, double b, double p) { return roundPair(p, std::fma(a, b, -p)); }

float addRoundTie(float a, double b, double s) {
    double bb = s - double(a);
    double err = (double(a) - (s - bb)) + (b - bb);
    return roundPair(s, err);
}

float divRound(float a, double b) {
    double q = double(a) / b;
    if (!mayBeFloatTie(q)) return float(q);
    double rem = std::fma(-q, b, double(a));  // exact remainder a - q*b
    return roundPair(q, b < 0 ? -rem : rem);
}

float pow2(float x) {
    if (std::isnan(x)) return x;
    if (x >= 256.0f) return std::numeric_limits<float>::infinity();
    if (x <= -256.0f) return 0.0f;
    float i = std::trunc(x);
    float r = x - i;
    float m = float(std::exp2(double(r)));
    const int e = int(i);
    // m * 2^e is one exactly rounded multiplication, the rounding ldexp does,
    // wherever 2^e itself is a normal float.
    if (e >= -126 && e <= 127) return m * bitCast<float>(uint32_t(e + 127) << 23);
    return std::ldexp(m, e);
}

float expRange10(float x) { return pow2((x - 1.0f) * 10.0f); }
float expRange11(float x) { return pow2((x - 1.0f) * 11.0f); }

float power(float base, float e) {
    float l = float(std::log2(double(base)));
    return pow2(e * l);
}

float fastSin(float x) {
    bool unsure = false;  // the one-lane form settles ties itself
    return fastSinOf<1>(x, unsure);
}

uint32_t drawSeed(const SeedSource& source) {
    if (source.fixed) return source.value;
#ifdef PLAYTUNE_HAVE_RDTSC
    return uint32_t(__rdtsc());
#else
    return uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

}  // namespace playtune
