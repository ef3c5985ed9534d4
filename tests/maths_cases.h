// The engine's hardest maths cases: inputs whose results lie closest to a
// float rounding edge, found by search over the ranges the engine uses, and
// the exact float results every song was rendered with. The same table runs
// natively (test_maths_cases) and in the web build (tests/web), so a C
// library whose exp2, log2, exp, cos, sin, atan, fmodf or sqrtf rounds
// differently fails here before it changes a render.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

#include "synth/engine/rate_constants.h"
#include "synth/speech/formant.h"
#include "synth/voice/distortion.h"
#include "synth/voice/dsp.h"

namespace playtune::maths {

enum class Op {
    pow2,     // exp2 of the fraction, float(exp2(double))
    power,    // log2 of the base, then pow2
    fastSin,  // fmodf by 2 pi
    sqrtf,
    resonatorB,     // cos through setResonator's 2r cos(theta), rounded once
    resonatorC,     // exp through setResonator's -r*r, rounded once
    overdriveGain,  // atan through the overdrive's level
    shelfSin,       // sin and cos of the shelf angle at a sample rate
    shelfCos,
    angleScale,  // the speech scales, from a long double 2 pi
    bandwidthScale,
    roundToInt,
};

struct Case {
    Op op;
    float x, y;         // inputs (y only where the operation takes two)
    uint32_t expected;  // float bits, or the integer for roundToInt
};

inline uint32_t floatBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

inline uint32_t evaluate(const Case& c) {
    Speech sp{};
    Distortion d{};
    float triplet[3];
    switch (c.op) {
        case Op::pow2: return floatBits(pow2(c.x));
        case Op::power: return floatBits(power(c.x, c.y));
        case Op::fastSin: return floatBits(fastSin(c.x));
        case Op::sqrtf: return floatBits(std::sqrt(c.x));
        case Op::resonatorB:
        case Op::resonatorC:
            speechSetSampleRate(sp, 44100);
            setResonator(sp, triplet, c.x, c.y, 1.0f);
            return floatBits(triplet[c.op == Op::resonatorB ? 1 : 2]);
        case Op::overdriveGain: distSet(d, 1.0f, c.x, c.y, 64.0f, kRate44100); return floatBits(d.outGain);
        case Op::shelfSin: return floatBits(computeRateConstants(int32_t(c.x)).shelfSin);
        case Op::shelfCos: return floatBits(computeRateConstants(int32_t(c.x)).shelfCos);
        case Op::angleScale: speechSetSampleRate(sp, int32_t(c.x)); return floatBits(sp.angleScale);
        case Op::bandwidthScale: speechSetSampleRate(sp, int32_t(c.x)); return floatBits(sp.bandwidthScale);
        case Op::roundToInt: return uint32_t(playtune::roundToInt(c.x));
    }
    return 0;
}

inline constexpr Case kCases[] = {
    // exp2: known to round differently from a correctly rounded float.
    {Op::pow2, 0x1.853a6ep-9f, 0, 0x3f804384},
    {Op::pow2, 0x1.a75428p-9f, 0, 0x3f804971},
    {Op::pow2, 0x1.c671d6p-16f, 0, 0x3f80009d},
    {Op::pow2, 0x1.fc889p-6f, 0, 0x3f82c89d},
    {Op::pow2, -0x1.595aep-14f, 0, 0x3f7ffc42},
    {Op::pow2, -0x1.bc2f84p-3f, 0, 0x3f5c4478},
    {Op::pow2, 5.0f + 0x1.90647ep-5f, 0, 0x42046923},
    // log2 (the base; exponent 1 keeps pow2 exact on an integer part).
    {Op::power, 0x1.40f572p+1f, 1.0f, 0x40207ab9},
    {Op::power, 0x1.5b2c84p-10f, 1.0f, 0x3aad9646},
    {Op::power, 0x1.c90bd6p+3f, 0.5f, 0x4071df28},
    // fmodf by 2 pi: large phases and the quadrant edges.
    {Op::fastSin, 1.5707963705062866f, 0, 0x3f7fff93},
    {Op::fastSin, 4.71238899230957f, 0, 0xbf7fff94},
    {Op::fastSin, 6.2831854820251465f, 0, 0x00000000},
    {Op::fastSin, 12345.678f, 0, 0xbf345afe},
    {Op::fastSin, 0x1.fffffep+23f, 0, 0xbf342d46},
    // sqrtf: pan law and noise damping ranges, a subnormal.
    {Op::sqrtf, 0.5f, 0, 0x3f3504f3},
    {Op::sqrtf, 0x1.fffffep-1f, 0, 0x3f7fffff},
    {Op::sqrtf, 0x1p-149f, 0, 0x1a3504f3},
    // exp and cos in the formant resonators (frequency, bandwidth).
    {Op::resonatorB, 270.0f, 60.0f, 0x3ffeb833},
    {Op::resonatorB, 2290.0f, 90.0f, 0x3ff0f1e1},
    {Op::resonatorB, 11025.0f, 1000.0f, 0x3416fb82},
    {Op::resonatorC, 270.0f, 60.0f, 0xbf7dd226},
    {Op::resonatorC, 3010.0f, 0x1.c671d6p+6f, 0xbf7be3b8},
    {Op::resonatorC, 500.0f, 5000.0f, 0xbefb1fa6},
    // atan in the overdrive level (drive byte, level byte).
    {Op::overdriveGain, 0.0f, 127.0f, 0x40819a66},
    {Op::overdriveGain, 64.0f, 100.0f, 0x3f16d9ae},
    {Op::overdriveGain, 111.0f, 127.0f, 0x3f25217e},
    {Op::overdriveGain, 127.0f, 1.0f, 0x3ba4af69},
    // The rate constants and speech scales at the usual sample rates.
    {Op::shelfSin, 44100.0f, 0, 0x3caf0f9e},
    {Op::shelfCos, 44100.0f, 0, 0x3f7ff109},
    {Op::shelfSin, 48000.0f, 0, 0x3ca0d6d7},
    {Op::shelfCos, 48000.0f, 0, 0x3f7ff35e},
    {Op::angleScale, 44100.0f, 0, 0x39156592},
    {Op::bandwidthScale, 44100.0f, 0, 0xb8956592},
    {Op::angleScale, 48000.0f, 0, 0x3909421e},
    {Op::bandwidthScale, 22050.0f, 0, 0xb9156592},
    // Float to integer: halves go to the even neighbour; the edges of int32.
    {Op::roundToInt, 0.5f, 0, 0x00000000},
    {Op::roundToInt, 1.5f, 0, 0x00000002},
    {Op::roundToInt, -2.5f, 0, 0xfffffffe},
    {Op::roundToInt, 2147483520.0f, 0, 0x7fffff80},
    {Op::roundToInt, 2147483648.0f, 0, 0x80000000},
    {Op::roundToInt, NAN, 0, 0x80000000},
};

}  // namespace playtune::maths
