#include "synth/voice/distortion.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kParamScale = 1.0f / 128.0f;
constexpr float kHalfCycle = 2147483648.0f;     // 2^31
constexpr float kCrushOut = 3.0517578125e-05f;  // 2^-15: 16-bit scale back to +-1
constexpr int32_t kCrushLimit = 32767;
constexpr int kMonoStride = 4;        // bytes
constexpr int kStereoSideStride = 8;  // bytes: one side of interleaved stereo

// The curve for 1 <= |y| < 2, a = |y|. The coefficients -1.0 and 1.0
// multiply exactly, so no helper is needed there. Its sums never meet a tie,
// so the lanes do not look for one.
template <int W>
[[gnu::always_inline]] inline SimdF<W> atanNearOne(SimdF<W> a, SimdF<W> a2, bool& unsure) {
    using R = RoundOnce<W, TieTest::kNone>;
    const SimdF<W> num = a * R::add(-a2, -kAtanNearOneNum, unsure);
    const SimdF<W> den = R::add(a2 * R::add(a2, kAtanDenSquare, unsure), kAtanDenOne, unsure);
    return R::add(num / den, kAtanHalfPi, unsure);
}

// |y| < 1, and every |y| >= 2, where the curve folds back towards zero.
// Adding the constants 1.0 and 0.0 in single precision is already a single
// rounding of the exact sum. The caller flags a^2 below kAtanNormalFrom, so
// the lanes look for the halfway pattern alone.
template <int W>
[[gnu::always_inline]] inline SimdF<W> atanElsewhere(SimdF<W> a, SimdF<W> a2, bool& unsure) {
    using R = RoundOnce<W, TieTest::kHalfway>;
    const SimdF<W> num = a * (R::mul(a2, kAtanNum, unsure) + 1.0f);
    const SimdF<W> den = a2 * R::add(R::mul(a2, kAtanDenOne, unsure), kAtanDenSquare, unsure) + 1.0f;
    return num / den;
}

// The curve over lanes; `unsure` as in RoundOnce. Lanes on both sides of
// |y| = 1 run both forms, each lane keeping its own.
template <int W>
[[gnu::always_inline]] inline SimdF<W> fastAtanOf(SimdF<W> y, bool& unsure) {
    using L = Simd<W>;
    const typename L::U bits = L::floatBits(y);
    const typename L::U sign = bits & 0x80000000u;
    const typename L::F a = L::bitsToFloat(bits & 0x7FFFFFFFu);
    const typename L::F a2 = a * a;
    const auto nearOne = ((bits >> 23) & 0xFFu) == 127u;
    typename L::F r;
    if constexpr (W == 1) {
        r = nearOne ? atanNearOne<1>(a, a2, unsure) : atanElsewhere<1>(a, a2, unsure);
    } else {
        // Each form once in the code, run only where some lane needs it.
        const bool someNear = L::any(nearOne), allNear = L::all(nearOne);
        typename L::F near{}, elsewhere{};
        if (someNear) near = atanNearOne<W>(a, a2, unsure);
        if (!allNear) {
            // Below the normal range the products could be ties anywhere.
            if (L::any(~nearOne & (a2 < kAtanNormalFrom) & (a2 > 0.0f))) unsure = true;
            elsewhere = atanElsewhere<W>(a, a2, unsure);
        }
        r = pick(nearOne, near, elsewhere);
    }
    // Sign from the sign bit, so -0 gives -0.
    return L::bitsToFloat(L::floatBits(r) ^ sign);
}

// Overdrive: y = x * drive + bias through the folding arctangent, W samples
// side by side; a group in which some lane could meet a rounding tie is
// done again one sample at a time.
template <int W>
void runOverdriveSimd(const Distortion& d, const float* in, float* out, int n) {
    using F = SimdF<W>;
    const float drive = d.drive, bias = d.bias, gain = d.outGain;
    int i = 0;
    if constexpr (W > 1) {
        for (; i + W <= n; i += W) {
            F x;
            std::memcpy(&x, in + i, sizeof x);
            bool unsure = false;
            const F y = fastAtanOf<W>(x * drive + bias, unsure) * gain;
            if (unsure) {
                for (int k = i; k < i + W; ++k) out[k] = fastAtan(in[k] * drive + bias) * gain;
            } else {
                std::memcpy(out + i, &y, sizeof y);
            }
        }
    }
    for (; i < n; ++i) out[i] = fastAtan(in[i] * drive + bias) * gain;
}

void runOverdrive(const Distortion& d, const float* in, float* out, int n, SimdSet simd) {
    withSimd(simd, [&]<int W> { runOverdriveSimd<W>(d, in, out, n); });
}

void runClip(const Distortion& d, const float* in, float* out, int n) {
    const float drive = d.drive, bias = d.bias, gain = d.outGain;
    for (int i = 0; i < n; ++i) {
        float y = in[i] * drive + bias;
        y = std::min(y, 1.0f);
        y = std::max(y, -1.0f);
        out[i] = y * gain;
    }
}

// Quantise on a 16-bit scale; the step multiply wraps in 32 bits and the
// mask is applied after the clamp, so it can push values beyond +-1.
void runCrusher(const Distortion& d, const float* in, float* out, int n) {
    const float scale = d.crushScale;
    const uint32_t step = uint32_t(d.crushStep);
    const int32_t mask = d.crushMask;
    for (int i = 0; i < n; ++i) {
        int32_t m = int32_t(uint32_t(roundToInt(in[i] * scale)) * step);
        m = std::min(m, kCrushLimit);
        m = std::max(m, -kCrushLimit);
        m ^= mask;
        out[i] = float(m) * kCrushOut;
    }
}

void copyRun(const float* in, float* out, int count) {
    if (in != out) std::memmove(out, in, size_t(count) * sizeof(float));
}

}  // namespace

float fastAtan(float y) {
    bool unsure = false;  // the one-lane form settles ties itself
    return fastAtanOf<1>(y, unsure);
}

void distInit(Distortion& d) {
    d.holdPhase = 0;
    d.heldLeft = 0.0f;
    d.heldRight = 0.0f;
    filterInit(d.filterLeft);
    filterInit(d.filterRight);
}

void distSet(Distortion& d, float mode, float drive, float a, float b, const RateConstants& rate) {
    d.mode = roundToInt(mode);
    d.drive = pow2((drive - 32.0f) * 0.0625f);
    switch (d.mode) {
        case kDistOverdrive:
            // Level over the exact arctangent of the drive, rounded once.
            d.outGain = divRound(a * kParamScale, std::atan(double(d.drive)));
            d.bias = ((b - 64.0f) * kParamScale * 2.0f) * d.drive;
            break;
        case kDistClip:
            d.outGain = a * kParamScale;
            d.bias = ((b - 64.0f) * kParamScale * 2.0f) * d.drive;
            break;
        case kDistCrusher: {
            const float k = a * 256.0f + 1.0f;
            d.crushScale = (32768.0f / k) * d.drive;
            d.crushStep = roundToInt(k);
            d.crushMask = int32_t(uint32_t(roundToInt(b)) << 9);
            break;
        }
        case kDistDecimator:
            // A = 128 gives 2^31, which converts to INT32_MIN and doubles to 0:
            // the decimator then holds its sample for ever.
            d.holdRate = uint32_t(roundToInt(expRange10(a * kParamScale) * kHalfCycle)) * 2u;
            break;
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            filterSet(d.filterLeft, float(d.mode - 4), a, b, rate);
            filterSet(d.filterRight, float(d.mode - 4), a, b, rate);
            break;
        default:  // off, and modes outside 0..9
            break;
    }
}

void distRenderMono(Distortion& d, const float* in, float* out, int n, SimdSet simd) {
    switch (d.mode) {
        case kDistOverdrive: runOverdrive(d, in, out, n, simd); break;
        case kDistClip: runClip(d, in, out, n); break;
        case kDistCrusher: runCrusher(d, in, out, n); break;
        case kDistDecimator: {
            uint32_t phase = d.holdPhase;
            const uint32_t rate = d.holdRate;
            float held = d.heldLeft;
            for (int i = 0; i < n; ++i) {
                const uint32_t next = phase + rate;
                if (next < phase) held = in[i];  // carry: take the sample, output it at once
                phase = next;
                out[i] = held;
            }
            d.holdPhase = phase;
            d.heldLeft = held;
            break;
        }
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            // Mono runs are contiguous, whatever a stereo render left in the stride.
            d.filterLeft.stride = kMonoStride;
            filterRender(d.filterLeft, in, out, n);
            break;
        default: copyRun(in, out, n); break;
    }
}

void distRenderStereo(Distortion& d, const float* in, float* out, int n, SimdSet simd) {
    switch (d.mode) {
        // The same operation on both sides: one run of 2n floats.
        case kDistOverdrive: runOverdrive(d, in, out, 2 * n, simd); break;
        case kDistClip: runClip(d, in, out, 2 * n); break;
        case kDistCrusher: runCrusher(d, in, out, 2 * n); break;
        case kDistDecimator: {
            // One shared phase: both sides are taken on the same frames.
            uint32_t phase = d.holdPhase;
            const uint32_t rate = d.holdRate;
            float left = d.heldLeft, right = d.heldRight;
            for (int i = 0; i < n; ++i) {
                const uint32_t next = phase + rate;
                if (next < phase) {
                    left = in[2 * i];
                    right = in[2 * i + 1];
                }
                phase = next;
                out[2 * i] = left;
                out[2 * i + 1] = right;
            }
            d.holdPhase = phase;
            d.heldLeft = left;
            d.heldRight = right;
            break;
        }
        case 5:
        case 6:
        case 7:
        case 8:
        case 9:
            d.filterLeft.stride = kStereoSideStride;
            d.filterRight.stride = kStereoSideStride;
            filterRender(d.filterLeft, in, out, n);
            filterRender(d.filterRight, in + 1, out + 1, n);
            break;
        default: copyRun(in, out, 2 * n); break;
    }
}

}  // namespace playtune
