#include "synth/effects/reverb.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "synth/engine/rate_constants.h"
#include "synth/voice/dsp.h"
#include "synth/voice/simd.h"

namespace playtune {

namespace {

constexpr float kInv128 = 1.0f / 128.0f;

// Raised to the exponent t by reverbSet. With t = 1 each gives its left comb
// or all-pass a 60 dB decay of about 6 s at 44100 Hz.
constexpr float kBaseGain[6] = {0.966384590f, 0.958186388f, 0.953783929f, 0.950933158f, 0.994260073f, 0.998044729f};

constexpr int32_t lineOffset(int line) {
    int32_t offset = 0;
    for (int i = 0; i < line; ++i) offset += kReverbLineLength[i];
    return offset;
}
static_assert(lineOffset(12) == kReverbLineTotal);
constexpr int32_t kLineOffset[12] = {lineOffset(0), lineOffset(1), lineOffset(2),  lineOffset(3),
                                     lineOffset(4), lineOffset(5), lineOffset(6),  lineOffset(7),
                                     lineOffset(8), lineOffset(9), lineOffset(10), lineOffset(11)};

// A stretch of samples in which no line wraps is run in groups of W = 4
// consecutive samples and the rest one at a time (W = 1). Within such a
// stretch each line's slot k + t is read and then written at sample t, and no
// other sample touches it, so a group may read all its slots before it writes
// any. Everything but the loop recursions runs across the group's samples;
// the comb loop low-passes run across a side's four combs and the output
// high-passes across the two sides, one sample after another. Each value
// comes from the operations of the algorithm in its order: no bit changes.
constexpr int kCombs = 4;         // per side
constexpr int kGroup = 4;         // samples side by side
constexpr int kLeftFirst = 0;     // line of comb 1
constexpr int kRightFirst = 6;    // line of comb 5
constexpr int kFirstAllPass = 4;  // lines from a side's first: 4 combs, then 2 all-passes
using Row = Simd<kCombs>;         // one sample of a side's four combs
using Sides = Row::FH;            // one sample of both sides: left, right

// Nonzero and below the smallest normal float, for a float or for each lane
// of a float vector, with one signed comparison: the magnitude bits m
// (0 .. 2^31 - 1) plus 2^31 - 1, read as a signed number, stay 2^31 - 1 for
// m = 0, wrap to -2^31 .. -2^31 + 2^23 - 2 for the subnormals
// m = 1 .. 2^23 - 1, and land above that for every other m.
constexpr uint32_t kMagnitude = 0x7FFFFFFFu;
constexpr int32_t kFirstNormalBiased = int32_t(0x807FFFFFu);  // m = 2^23, the smallest normal
typedef uint32_t SidesBits __attribute__((vector_size(8)));
typedef int32_t SidesMask __attribute__((vector_size(8)));
// The unsigned bits of each shape the reverb tests: one float, a row, both sides.
template <class V>
struct BitsOf {
    using T = uint32_t;
};
template <>
struct BitsOf<Row::F> {
    using T = Row::U;
};
template <>
struct BitsOf<Sides> {
    using T = SidesBits;
};
template <class V>
inline auto subnormal(V v) {
    using Signed = std::conditional_t<std::is_same_v<V, float>, int32_t, decltype(v < v)>;
    return Signed((bitCast<typename BitsOf<V>::T>(v) & kMagnitude) + kMagnitude) < kFirstNormalBiased;
}

// What the underflow test has seen of the stored values, in the shapes they
// come in.
struct Underflow {
    Row::M rows = {};
    SidesMask sides = {};
    uint32_t single = 0;
    void note(Row::M m) { rows |= m; }
    void note(SidesMask m) { sides |= m; }
    void note(bool m) { single |= uint32_t(m); }
    bool seen() const { return single != 0 || Row::any(rows) || (sides[0] | sides[1]) != 0; }
};

// Four values of W samples each (one per comb) turned into W rows of four
// (one per sample), or back: a transpose, so the same call does both.
template <int W>
[[gnu::always_inline]] inline void transpose(const SimdF<W> in[kCombs], Row::F rows[W]) {
    if constexpr (W == 1) {
        rows[0] = Row::F{in[0], in[1], in[2], in[3]};
    } else {
        static_assert(W == kCombs);
        const Row::F ab0 = __builtin_shufflevector(in[0], in[1], 0, 4, 1, 5);
        const Row::F ab1 = __builtin_shufflevector(in[0], in[1], 2, 6, 3, 7);
        const Row::F cd0 = __builtin_shufflevector(in[2], in[3], 0, 4, 1, 5);
        const Row::F cd1 = __builtin_shufflevector(in[2], in[3], 2, 6, 3, 7);
        rows[0] = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
        rows[1] = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
        rows[2] = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
        rows[3] = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
    }
}
template <int W>
[[gnu::always_inline]] inline void untranspose(const Row::F rows[W], SimdF<W> out[kCombs]) {
    if constexpr (W == 1) {
        for (int j = 0; j < kCombs; ++j) out[j] = rows[0][j];
    } else {
        transpose<W>(rows, out);
    }
}

// A side's four combs for W samples from t; `line` points at each comb's
// line at its run's first position. v = B[k] x g + x, or - x for combs 2
// and 4; then the loop low-pass z = z + (v - z) x damping, whose state goes
// back into the line. Returns the comb sum ((z1 + z2) + z3) + z4.
template <int W>
[[gnu::always_inline]] inline SimdF<W> combs(float* const line[kCombs], int t, SimdF<W> x, const float gain[kCombs],
                                             float damping, Row::F& z, Underflow& underflow) {
    using F = SimdF<W>;
    F v[kCombs];
    for (int j = 0; j < kCombs; ++j) {
        const F fed = loadSimd<W>(line[j] + t) * gain[j];
        v[j] = j % 2 == 0 ? fed + x : fed - x;
    }
    Row::F rows[W];
    transpose<W>(v, rows);
    for (int k = 0; k < W; ++k) {
        z = z + (rows[k] - z) * damping;
        rows[k] = z;
        underflow.note(subnormal(z));
    }
    F state[kCombs];
    untranspose<W>(rows, state);
    for (int j = 0; j < kCombs; ++j) storeSimd<W>(line[j] + t, state[j]);
    return ((state[0] + state[1]) + state[2]) + state[3];
}

// An all-pass for W samples from t: d = B[k], u = s + a x d into the line,
// s = d - a x u.
template <int W>
[[gnu::always_inline]] inline SimdF<W> allPass(float* line, int t, float a, SimdF<W> s, Underflow& underflow) {
    using F = SimdF<W>;
    const F d = loadSimd<W>(line + t);
    const F u = s + a * d;
    storeSimd<W>(line + t, u);
    underflow.note(subnormal(u));
    return d - a * u;
}

// Both sides' output high-passes for W samples, one sample after another:
// h = h + (s - h) x c, and the output s - h added into W interleaved frames,
// two frames to a register (one for W = 1).
template <int W>
[[gnu::always_inline]] inline void highPassInto(float* frames, SimdF<W> left, SimdF<W> right, float c, Sides& h,
                                                Underflow& underflow) {
    Sides s[W];
    if constexpr (W == 1) {
        s[0] = Sides{left, right};
    } else {
        static_assert(W == 4);
        const Row::F first = __builtin_shufflevector(left, right, 0, 4, 1, 5);  // samples 0 and 1
        const Row::F second = __builtin_shufflevector(left, right, 2, 6, 3, 7);
        s[0] = Row::half<0>(first);
        s[1] = Row::half<2>(first);
        s[2] = Row::half<0>(second);
        s[3] = Row::half<2>(second);
    }
    Sides out[W];
    for (int k = 0; k < W; ++k) {
        h = h + (s[k] - h) * c;
        underflow.note(subnormal(h));
        out[k] = s[k] - h;
    }
    using Frames = std::conditional_t<W == 1, Sides, Row::F>;
    constexpr int kPerRegister = W == 1 ? 1 : 2;  // samples in one Frames
    for (int k = 0; k < W; k += kPerRegister) {
        Frames o, sum;
        if constexpr (W == 1) o = out[k];
        else o = __builtin_shufflevector(out[k], out[k + 1], 0, 1, 2, 3);
        std::memcpy(&sum, frames + 2 * k, sizeof sum);
        sum = sum + o;
        std::memcpy(frames + 2 * k, &sum, sizeof sum);
        underflow.note(subnormal(sum));
    }
}

// The settings and running state of one call, in locals: the loop keeps them
// in registers, where the record's copies would be read again after every
// store into its lines.
struct Settings {
    float gain[6];
    float inputGain, damping, highPass;
};
struct Running {
    Row::F zLeft, zRight;
    Sides h;
};

// Both sides' combs and all-passes for W samples from t of a run whose lines
// start at `line` (one pointer per line): what goes into the high-passes.
template <int W>
[[gnu::always_inline]] inline void sideSums(const Settings& set, Running& st, Underflow& underflow,
                                            float* const line[12], int t, const float* send, SimdF<W>& left,
                                            SimdF<W>& right) {
    using F = SimdF<W>;
    const F x = loadSimd<W>(send) * set.inputGain;
    left = combs<W>(line + kLeftFirst, t, x, set.gain, set.damping, st.zLeft, underflow);
    right = combs<W>(line + kRightFirst, t, x, set.gain, set.damping, st.zRight, underflow);
    for (int a = 0; a < 2; ++a) {
        left = allPass<W>(line[kLeftFirst + kFirstAllPass + a], t, set.gain[4 + a], left, underflow);
        right = allPass<W>(line[kRightFirst + kFirstAllPass + a], t, set.gain[4 + a], right, underflow);
    }
}

// A run of n samples whose lines start at `line`. The high-passes of each
// group run after the comb loops of the next group: the two recursions do not
// depend on each other, so the processor overlaps them.
void renderRun(const Settings& set, Running& st, Underflow& underflow, float* const line[12], int n, const float* send,
               float* mix) {
    int t = 0;
    if (n >= kGroup) {
        Row::F left, right;
        sideSums<kGroup>(set, st, underflow, line, 0, send, left, right);
        for (t = kGroup; t + kGroup <= n; t += kGroup) {
            Row::F nextLeft, nextRight;
            sideSums<kGroup>(set, st, underflow, line, t, send + t, nextLeft, nextRight);
            highPassInto<kGroup>(mix + 2 * (t - kGroup), left, right, set.highPass, st.h, underflow);
            left = nextLeft;
            right = nextRight;
        }
        highPassInto<kGroup>(mix + 2 * (t - kGroup), left, right, set.highPass, st.h, underflow);
    }
    for (; t < n; ++t) {
        float left, right;
        sideSums<1>(set, st, underflow, line, t, send + t, left, right);
        highPassInto<1>(mix + 2 * t, left, right, set.highPass, st.h, underflow);
    }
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
    const Settings set = {
        {r.gain[0], r.gain[1], r.gain[2], r.gain[3], r.gain[4], r.gain[5]}, r.inputGain, r.damping, r.highPass};
    Running st = {Row::F{r.combState[0], r.combState[1], r.combState[2], r.combState[3]},
                  Row::F{r.combState[4], r.combState[5], r.combState[6], r.combState[7]},
                  Sides{r.highPassLeft, r.highPassRight}};
    Underflow underflow;

    for (int i = 0; i < n;) {
        // A run in which no line wraps.
        int run = n - i;
        for (int k = 0; k < 12; ++k) run = std::min(run, kReverbLineLength[k] - r.pos[k]);
        float* line[12];
        for (int k = 0; k < 12; ++k) line[k] = r.lines + kLineOffset[k] + r.pos[k];
        renderRun(set, st, underflow, line, run, send + i, mix + 2 * i);
        for (int k = 0; k < 12; ++k) {
            r.pos[k] += run;
            if (r.pos[k] == kReverbLineLength[k]) r.pos[k] = 0;
        }
        i += run;
    }

    for (int j = 0; j < kCombs; ++j) {
        r.combState[j] = st.zLeft[j];
        r.combState[kCombs + j] = st.zRight[j];
    }
    r.highPassLeft = st.h[0];
    r.highPassRight = st.h[1];
    // The tail has decayed into the subnormal range: drop it and start again
    // from silence rather than keep paying for subnormal arithmetic.
    if (underflow.seen()) reverbReset(r);
}

}  // namespace playtune
