#include "synth/effects/reverb.h"

#include <cstddef>
#include <cstring>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"

namespace playtune {

namespace {

constexpr float kInv128 = 1.0f / 128.0f;

// Raised to the exponent t by reverbSet. With t = 1 each gives its left comb
// or all-pass a 60 dB decay of about 6 s at 44100 Hz.
constexpr float kBaseGain[6] = {0.966384590f, 0.958186388f, 0.953783929f,
                                0.950933158f, 0.994260073f, 0.998044729f};

constexpr int32_t lineOffset(int line) {
    int32_t offset = 0;
    for (int i = 0; i < line; ++i) offset += kReverbLineLength[i];
    return offset;
}
static_assert(lineOffset(12) == kReverbLineTotal);

// 1 when v is nonzero and below the smallest normal float, 0 otherwise.
inline uint32_t subnormal(float v) {
    const uint32_t magnitude = bitCast<uint32_t>(v) & 0x7FFFFFFFu;
    return uint32_t(magnitude - 1u < 0x007FFFFFu);
}

inline void advance(int32_t& k, int32_t length) {
    if (++k == length) k = 0;
}

// Feedback comb with the damping low-pass inside the loop; returns its state.
template <bool kInverted>
inline float comb(float* line, int32_t& k, int32_t length, float gain, float& z, float x,
                  float damping, uint32_t& tiny) {
    const float fed = line[k] * gain;
    const float v = kInverted ? fed - x : fed + x;
    z = z + (v - z) * damping;
    line[k] = z;
    tiny |= subnormal(z);
    advance(k, length);
    return z;
}

inline float allPass(float* line, int32_t& k, int32_t length, float a, float s, uint32_t& tiny) {
    const float d = line[k];
    const float u = s + a * d;
    line[k] = u;
    tiny |= subnormal(u);
    advance(k, length);
    return d - a * u;
}

// One side for one sample: lines first..first + 5 of the record, combs
// firstComb..firstComb + 3 of the loop states. Returns the high-passed output.
template <int kFirst>
inline float renderSide(float* lines, int32_t* pos, float* z, float& h, const float* gain,
                        float x, float damping, float highPass, uint32_t& tiny) {
    constexpr int kFirstComb = kFirst == 0 ? 0 : 4;
    constexpr const int32_t* len = kReverbLineLength + kFirst;
    float* const b = lines + lineOffset(kFirst);
    constexpr int32_t o1 = lineOffset(kFirst + 1) - lineOffset(kFirst);
    constexpr int32_t o2 = lineOffset(kFirst + 2) - lineOffset(kFirst);
    constexpr int32_t o3 = lineOffset(kFirst + 3) - lineOffset(kFirst);
    constexpr int32_t o4 = lineOffset(kFirst + 4) - lineOffset(kFirst);
    constexpr int32_t o5 = lineOffset(kFirst + 5) - lineOffset(kFirst);
    int32_t* p = pos + kFirst;
    float* zz = z + kFirstComb;
    float s = comb<false>(b, p[0], len[0], gain[0], zz[0], x, damping, tiny);
    s = s + comb<true>(b + o1, p[1], len[1], gain[1], zz[1], x, damping, tiny);
    s = s + comb<false>(b + o2, p[2], len[2], gain[2], zz[2], x, damping, tiny);
    s = s + comb<true>(b + o3, p[3], len[3], gain[3], zz[3], x, damping, tiny);
    s = allPass(b + o4, p[4], len[4], gain[4], s, tiny);
    s = allPass(b + o5, p[5], len[5], gain[5], s, tiny);
    h = h + (s - h) * highPass;
    tiny |= subnormal(h);
    return s - h;
}

}  // namespace

void reverbInit(Reverb& r) { std::memset(&r, 0, sizeof r); }

void reverbReset(Reverb& r) {
    constexpr size_t kStateStart = offsetof(Reverb, pos);
    std::memset(reinterpret_cast<unsigned char*>(&r) + kStateStart, 0, sizeof r - kStateStart);
}

void reverbSet(Reverb& r, float time, float damping, float lowCut, float inputLevel, const RateConstants& rate) {
    const float rateScale = rate.rateScale;
    // Every decay time is divided by t: about 6 s x ((time + 1) / 64)^2.
    const float q = 64.0f / (time + 1.0f);
    float t = q * q;
    t = t * rateScale;
    for (int i = 0; i < 6; ++i) r.gain[i] = power(kBaseGain[i], t);

    // Below 44100 Hz, or with raw global bytes above 128, these coefficients
    // would pass 1. A damping coefficient near 2 makes the loop low-pass gain
    // large at high frequencies and the combs blow up; a high-pass coefficient
    // above 2 makes the output filter diverge. Both are limited to 1, which
    // means "no damping" and "output removed" as at byte 128.
    float damp = damping * kInv128 * rateScale;
    if (damp > 1.0f) damp = 1.0f;
    r.damping = damp;

    r.inputGain = inputLevel * kInv128;

    float hp = lowCut * kInv128;
    hp = hp * hp;
    hp = hp * hp;
    hp = hp * rateScale;
    if (hp > 1.0f) hp = 1.0f;
    r.highPass = hp;
}

void reverbRender(Reverb& r, const float* send, float* mix, int n) {
    // Underflow is found by testing every stored value rather than by the
    // processor's underflow flag: the flag also fires on intermediate products
    // that are never stored and misses exact subnormal results.
    const float inputGain = r.inputGain, damping = r.damping, highPass = r.highPass;
    float gain[6];
    std::memcpy(gain, r.gain, sizeof gain);
    int32_t pos[12];
    std::memcpy(pos, r.pos, sizeof pos);
    float z[8];
    std::memcpy(z, r.combState, sizeof z);
    float hLeft = r.highPassLeft, hRight = r.highPassRight;
    float* const lines = r.lines;
    uint32_t tiny = 0;

    for (int i = 0; i < n; ++i) {
        const float x = send[i] * inputGain;
        const float outL = renderSide<0>(lines, pos, z, hLeft, gain, x, damping, highPass, tiny);
        mix[2 * i] += outL;
        tiny |= subnormal(mix[2 * i]);
        const float outR = renderSide<6>(lines, pos, z, hRight, gain, x, damping, highPass, tiny);
        mix[2 * i + 1] += outR;
        tiny |= subnormal(mix[2 * i + 1]);
    }

    std::memcpy(r.pos, pos, sizeof pos);
    std::memcpy(r.combState, z, sizeof z);
    r.highPassLeft = hLeft;
    r.highPassRight = hRight;
    // The tail has decayed into the subnormal range: drop it and start again
    // from silence rather than keep paying for subnormal arithmetic.
    if (tiny) reverbReset(r);
}

}  // namespace playtune
