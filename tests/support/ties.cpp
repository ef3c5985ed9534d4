#include "tests/support/ties.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "synth/voice/dsp.h"

namespace playtune::test {

namespace {

// Distance from x to the nearest multiple of step, a power of two. fmod is
// exact; step - r is exact too wherever it is the smaller of the two.
long double toMultiple(long double x, long double step) {
    const long double r = std::fabs(std::fmod(x, step));
    return std::min(r, step - r);
}

}  // namespace

bool productNeverTies(double k) {
    for (uint32_t m = 0; m < (1u << 23); ++m)
        if (mayBeFloatTie(double(bitCast<float>(0x3F800000u | m)) * k)) return false;
    return true;
}

bool sumNeverTies(double k, float lo, float hi) {
    const long double sign = (lo > 0.0f || hi > 0.0f) ? 1.0L : -1.0L;
    const long double from = std::min(std::fabs(lo), std::fabs(hi)), to = std::max(std::fabs(lo), std::fabs(hi));
    const long double ulpK = std::ldexp(1.0L, std::ilogb(k) - 52);
    // Binades of |a|: the subnormals (last place 2^-149) as one, then [2^e, 2^(e + 1)).
    for (int e = -127; e <= 127; ++e) {
        const long double aMin = std::max(from, e == -127 ? 0.0L : std::ldexp(1.0L, e));
        const long double aMax = std::min(to, std::ldexp(1.0L, e + 1));
        if (aMin > aMax || aMax == 0.0L) continue;
        const long double ua = std::ldexp(1.0L, std::max(e, -126) - 23);  // a's last place
        const long double s1 = k + sign * aMin, s2 = k + sign * aMax;
        const long double maxAbs = std::max(std::fabs(s1), std::fabs(s2));
        const long double minAbs = (s1 <= 0.0L) != (s2 <= 0.0L) ? 0.0L : std::min(std::fabs(s1), std::fabs(s2));
        const long double grain = std::min(ulpK, ua);  // every sum is a multiple of it
        // Below binade ilogb(grain) + 53 every sum is exact in double.
        const int lowest = std::max(std::ilogb(grain) + 53, minAbs == 0.0L ? -1100 : std::ilogb(minAbs));
        for (int b = lowest; b <= std::ilogb(maxAbs); ++b) {
            const long double error = std::ldexp(1.0L, b - 53);              // of the double sum, at most
            const long double m = std::ldexp(1.0L, std::max(b, -126) - 24);  // float ties: odd multiples of m
            const long double toTie = 2 * m <= ulpK ? m : toMultiple(k - m, 2 * m);
            if (toTie > error + aMax) continue;  // no a here moves the sum that far
            // sum - tie = k + a - tie: with a's last place no coarser than m,
            // a multiple of it; else k less an odd multiple of m.
            const bool fine = ua <= m;
            const long double d = fine ? toMultiple(k, ua) : toTie;
            const long double step = fine ? ua : 2 * m;
            if (d == 0.0L ? step <= error : d <= error) return false;
        }
    }
    return true;
}

}  // namespace playtune::test
