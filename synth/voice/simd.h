// Lane types for units that run several samples or several voices side by
// side. A unit written over Simd<W> does per lane exactly the operations of the scalar code, in the
// same order: W = 1 is plain float, wider W are GCC vectors whose element-wise
// add, multiply and compare round like the scalar ones (no contraction, no
// reassociation). Without wide registers the compiler splits a vector into
// the machine's own width (SSE2: four floats).
#pragma once
#include <cstdint>
#include <cstring>
#include <type_traits>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace playtune {

// The SIMD sets the per-sample loops come in. The baseline (SSE2 on x86-64)
// runs everywhere; AVX2 doubles the lanes where the processor has it. Every
// lane does the same operations in either, so the choice changes no bit.
enum class SimdSet : int32_t { kBaseline = 0, kAvx2 = 1 };
// The widest set this processor runs.
SimdSet processorSimdSet();

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define PLAYTUNE_HAVE_AVX2 1
#endif

// The small-code configuration (the CMake option PLAYTUNE_SMALL_CODE, on for
// the Windows players, which have a size limit of 256 KiB). Where the engine
// has the choice between a faster copy of some code and a smaller one, it
// takes the smaller: AVX2 copies of the voice units only (the oscillators,
// the voice filters, the overdrive: SimdCopy::kSmallCodeToo), the lane
// transposes out of line, and on the
// baseline one register of voice filters and one sample of sine at a time.
// Either way every lane does the same operations: no bit changes.
#ifdef PLAYTUNE_SMALL_CODE
inline constexpr bool kSmallCode = true;
#define PLAYTUNE_SMALL_CODE_OUT_OF_LINE [[gnu::noinline]]
#else
inline constexpr bool kSmallCode = false;
#define PLAYTUNE_SMALL_CODE_OUT_OF_LINE
#endif

// Whether the small-code configuration keeps a unit's AVX2 copy.
enum class SimdCopy : int32_t { kSmallCodeToo, kFullCodeOnly };

// Floats in one register of each SIMD set.
inline constexpr int kBaselineWidth = 4, kAvx2Width = 8;

#ifdef PLAYTUNE_HAVE_AVX2
// Compiled for AVX2 and flattened: everything the body calls is compiled
// into it for AVX2, and no shared inline function gets an AVX2 body that
// baseline code might link.
template <class Body>
__attribute__((target("avx2"), flatten)) void runAvx2(Body& body) {
    body.template operator()<kAvx2Width>();
}
#endif

// The one dispatch from a SIMD set to its code: body.template operator()<W>()
// with W the floats of one register of the set. A build without AVX2 lanes
// (processorSimdSet never answers kAvx2 there), and a kFullCodeOnly unit in
// the small-code configuration, run the baseline.
template <SimdCopy kCopy = SimdCopy::kSmallCodeToo, class Body>
[[gnu::always_inline]] inline void withSimd(SimdSet set, Body&& body) {
#ifdef PLAYTUNE_HAVE_AVX2
    if constexpr (!kSmallCode || kCopy == SimdCopy::kSmallCodeToo)
        if (set == SimdSet::kAvx2) return runAvx2(body);
#endif
    (void)set;
    body.template operator()<kBaselineWidth>();
}

// GCC ignores vector_size with an argument that depends on a template
// parameter, so each width is spelled out.
template <int W>
struct VectorOf;
template <>
struct VectorOf<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t M __attribute__((vector_size(16)));
    typedef uint32_t U __attribute__((vector_size(16)));
    typedef float FH __attribute__((vector_size(8)));
    typedef int32_t IH __attribute__((vector_size(8)));
    typedef double DH __attribute__((vector_size(16)));
};
template <>
struct VectorOf<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t M __attribute__((vector_size(32)));
    typedef uint32_t U __attribute__((vector_size(32)));
    typedef float FH __attribute__((vector_size(16)));
    typedef int32_t IH __attribute__((vector_size(16)));
    typedef double DH __attribute__((vector_size(32)));
};

template <int W>
struct Simd {
    using F = typename VectorOf<W>::F;    // one float per lane
    using M = typename VectorOf<W>::M;    // lane mask: all ones or zero
    using U = typename VectorOf<W>::U;    // one unsigned 32-bit integer per lane
    using I = typename VectorOf<W>::M;    // one signed 32-bit integer per lane
    using FH = typename VectorOf<W>::FH;  // half the lanes
    using DH = typename VectorOf<W>::DH;  // half the lanes in double: as wide as F, one register
    static float get(const F& v, int lane) { return v[lane]; }
    static void set(F& v, int lane, float x) { v[lane] = x; }
    static uint32_t getU(const U& v, int lane) { return v[lane]; }
    static void setU(U& v, int lane, uint32_t x) { v[lane] = x; }
    static void setMask(M& m, int lane, bool on) { m[lane] = on ? -1 : 0; }
    // x in every lane, as it is (0 + x would turn -0 into +0): lane 0
    // copied to all, which the compiler makes one broadcast in either SIMD set.
    static F splat(float x) { return fromLaneZero(F{x}); }
    static U splatU(uint32_t x) { return fromLaneZero(U{x}); }
    // Some lane's mask on: some byte of the mask not zero.
    static bool any(const M& m) {
        uint64_t words[sizeof(M) / 8];
        std::memcpy(words, &m, sizeof m);
        uint64_t bits = 0;
        for (uint64_t w : words) bits |= w;
        return bits != 0;
    }
    static bool all(const M& m) { return !any(~m); }
    static F bitsToFloat(U u) { return __builtin_bit_cast(F, u); }
    static U floatBits(F f) { return __builtin_bit_cast(U, f); }
    static F fromInt(U u) { return __builtin_convertvector(u, F); }
    // Each lane times m, unsigned 32 x 32 -> 64 bits: the upper halves into
    // high, the lower into low. Four lanes at a time, on x86 in the
    // processor's multiply of the even lanes: the compiler's own 64-bit vector
    // product does not see the zero upper halves and multiplies three times
    // as often.
    static void mulWide(U a, uint32_t m, U& high, U& low) {
        if constexpr (W == 8) {
            using U4 = typename VectorOf<4>::U;
            U4 highLow, lowLow, highHigh, lowHigh;
            Simd<4>::mulWide(__builtin_shufflevector(a, a, 0, 1, 2, 3), m, highLow, lowLow);
            Simd<4>::mulWide(__builtin_shufflevector(a, a, 4, 5, 6, 7), m, highHigh, lowHigh);
            high = __builtin_shufflevector(highLow, highHigh, 0, 1, 2, 3, 4, 5, 6, 7);
            low = __builtin_shufflevector(lowLow, lowHigh, 0, 1, 2, 3, 4, 5, 6, 7);
        } else {
#ifdef __SSE2__
            // The even lanes, then the odd lanes shifted down into them.
            typedef long long Q __attribute__((vector_size(16)));
            const Q factor = Q(splatU(m));
            const U even = U(_mm_mul_epu32(Q(a), factor));
            const U odd = U(_mm_mul_epu32(_mm_srli_epi64(Q(a), 32), factor));
            high = __builtin_shufflevector(even, odd, 1, 5, 3, 7);
            low = __builtin_shufflevector(even, odd, 0, 4, 2, 6);
#else
            typedef uint64_t U64 __attribute__((vector_size(32)));
            const U64 product = __builtin_convertvector(a, U64) * uint64_t(m);
            high = __builtin_convertvector(product >> 32, U);
            low = __builtin_convertvector(product, U);
#endif
        }
    }
    // The low or high half of the lanes in double, and back: exact out,
    // rounded back as the scalar conversion rounds.
    static DH lowHalf(F f) { return __builtin_convertvector(half<0>(f), DH); }
    static DH highHalf(F f) { return __builtin_convertvector(half<W / 2>(f), DH); }
    static F join(DH low, DH high) {
        const FH a = __builtin_convertvector(low, FH), b = __builtin_convertvector(high, FH);
        if constexpr (W == 4) return __builtin_shufflevector(a, b, 0, 1, 2, 3);
        else return __builtin_shufflevector(a, b, 0, 1, 2, 3, 4, 5, 6, 7);
    }
    // Toward zero to a whole number, for |d| < 2^31.
    static DH truncate(DH d) {
        return __builtin_convertvector(__builtin_convertvector(d, typename VectorOf<W>::IH), DH);
    }
    template <class V>
    static V fromLaneZero(V v) {
        if constexpr (W == 4) return __builtin_shufflevector(v, v, 0, 0, 0, 0);
        else return __builtin_shufflevector(v, v, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    template <int From>
    static FH half(F f) {
        if constexpr (W == 4) return __builtin_shufflevector(f, f, From, From + 1);
        else return __builtin_shufflevector(f, f, From, From + 1, From + 2, From + 3);
    }
};

template <>
struct Simd<1> {
    using F = float;
    using M = bool;
    using U = uint32_t;
    using I = int32_t;
    static float get(const F& v, int) { return v; }
    static void set(F& v, int, float x) { v = x; }
    static uint32_t getU(const U& v, int) { return v; }
    static void setU(U& v, int, uint32_t x) { v = x; }
    static void setMask(M& m, int, bool on) { m = on; }
    static F splat(float x) { return x; }
    static U splatU(uint32_t x) { return x; }
    static bool any(const M& m) { return m; }
    static bool all(const M& m) { return m; }
    static F bitsToFloat(U u) { return __builtin_bit_cast(float, u); }
    static U floatBits(F f) { return __builtin_bit_cast(uint32_t, f); }
    static F fromInt(U u) { return float(u); }
    // The one lane in double is both halves.
    using DH = double;
    static DH lowHalf(F f) { return f; }
    static DH highHalf(F f) { return f; }
    static F join(DH low, DH) { return float(low); }
    static DH truncate(DH d) { return double(int32_t(d)); }
    static void mulWide(U a, uint32_t m, U& high, U& low) {
        const uint64_t product = uint64_t(a) * m;
        high = uint32_t(product >> 32);
        low = uint32_t(product);
    }
};

// The types of Simd<W> by width, for the templates written over it: SimdF<1>
// is float.
template <int W>
using SimdF = typename Simd<W>::F;
template <int W>
using SimdM = typename Simd<W>::M;
template <int W>
using SimdU = typename Simd<W>::U;
template <int W>
using SimdI = typename Simd<W>::I;
template <int W>
using SimdDH = typename Simd<W>::DH;

// Top 23 bits of u as a fraction in [0, 1): exact, low 9 bits ignored. The
// bits 1.xxx of a float between 1 and 2, less one.
template <int W>
inline SimdF<W> unitFractionOf(SimdU<W> u) {
    return Simd<W>::bitsToFloat((u >> 9) | 0x3F800000u) - 1.0f;
}

// 2 + 2 * the same fraction: the bits with the exponent of 2.0.
template <int W>
inline SimdF<W> unitFractionTwoOf(SimdU<W> u) {
    return Simd<W>::bitsToFloat((u >> 9) | 0x40000000u);
}

// W consecutive floats at p into lanes, and back: plain moves, any alignment.
template <int W>
[[gnu::always_inline]] inline SimdF<W> loadSimd(const float* p) {
    SimdF<W> v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <int W>
[[gnu::always_inline]] inline void storeSimd(float* p, SimdF<W> v) {
    std::memcpy(p, &v, sizeof v);
}

// Two vectors' lanes taken in turns, a's first (a0 b0 a1 b1 ...): the first
// half of the turns into low, the second into high. Stereo frames lie so.
// And back. Plain moves: no value changes.
template <int W>
[[gnu::always_inline]] inline void zipSimd(SimdF<W> a, SimdF<W> b, SimdF<W>& low, SimdF<W>& high) {
    static_assert(W == 4 || W == 8);
    if constexpr (W == 4) {
        low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
        high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    } else {
        low = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
        high = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
    }
}
template <int W>
[[gnu::always_inline]] inline void unzipSimd(SimdF<W> low, SimdF<W> high, SimdF<W>& a, SimdF<W>& b) {
    static_assert(W == 4 || W == 8);
    if constexpr (W == 4) {
        a = __builtin_shufflevector(low, high, 0, 2, 4, 6);
        b = __builtin_shufflevector(low, high, 1, 3, 5, 7);
    } else {
        a = __builtin_shufflevector(low, high, 0, 2, 4, 6, 8, 10, 12, 14);
        b = __builtin_shufflevector(low, high, 1, 3, 5, 7, 9, 11, 13, 15);
    }
}

// Lane-wise choice: a where the mask is on, else b. `?:` is element-wise on
// GCC vectors. A mask is all ones or zero, so its sign alone decides: asked
// that way the compiler blends by the sign at once instead of first comparing
// the mask with zero.
template <class M, class F>
inline F pick(M m, F a, F b) {
    if constexpr (std::is_same_v<M, bool>) return m ? a : b;
    else return m < 0 ? a : b;
}

// A 4x4 block of floats transposed: row r of the block at from[r], written
// as column r at to[0..3][r].
inline void transpose4(const float* const from[4], float* const to[4]) {
    typedef float F4 __attribute__((vector_size(16)));
    F4 a, b, c, d;
    std::memcpy(&a, from[0], sizeof a);
    std::memcpy(&b, from[1], sizeof b);
    std::memcpy(&c, from[2], sizeof c);
    std::memcpy(&d, from[3], sizeof d);
    const F4 ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5), ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
    const F4 cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5), cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    const F4 t0 = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5), t1 = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
    const F4 t2 = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5), t3 = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
    std::memcpy(to[0], &t0, sizeof t0);
    std::memcpy(to[1], &t1, sizeof t1);
    std::memcpy(to[2], &t2, sizeof t2);
    std::memcpy(to[3], &t3, sizeof t3);
}

// Between W separate buffers and one lane-interleaved buffer (sample i of lane
// k at [i * W + k]), n samples each. Plain moves: no value changes.
template <int W>
PLAYTUNE_SMALL_CODE_OUT_OF_LINE void buffersToSimd(const float* const* bufs, float* lanes, int n) {
    int i = 0;
    if constexpr (W % 4 == 0) {
        for (; i + 4 <= n; i += 4)
            for (int k = 0; k < W; k += 4) {
                const float* const from[4] = {bufs[k] + i, bufs[k + 1] + i, bufs[k + 2] + i, bufs[k + 3] + i};
                float* const to[4] = {lanes + i * W + k, lanes + (i + 1) * W + k, lanes + (i + 2) * W + k,
                                      lanes + (i + 3) * W + k};
                transpose4(from, to);
            }
    }
    for (; i < n; ++i)
        for (int k = 0; k < W; ++k) lanes[i * W + k] = bufs[k][i];
}

template <int W>
PLAYTUNE_SMALL_CODE_OUT_OF_LINE void simdToBuffers(const float* lanes, float* const* bufs, int n) {
    int i = 0;
    if constexpr (W % 4 == 0) {
        for (; i + 4 <= n; i += 4)
            for (int k = 0; k < W; k += 4) {
                const float* const from[4] = {lanes + i * W + k, lanes + (i + 1) * W + k, lanes + (i + 2) * W + k,
                                              lanes + (i + 3) * W + k};
                float* const to[4] = {bufs[k] + i, bufs[k + 1] + i, bufs[k + 2] + i, bufs[k + 3] + i};
                transpose4(from, to);
            }
    }
    for (; i < n; ++i)
        for (int k = 0; k < W; ++k) bufs[k][i] = lanes[i * W + k];
}

// Between W/2 interleaved stereo buffers and one lane-interleaved buffer:
// lanes 2j and 2j + 1 carry buffer j's left and right (frame i of lane k at
// [i * W + k]), n frames each. Plain moves: no value changes.
template <int W>
void stereoToSimd(const float* const* stereo, float* lanes, int n) {
    static_assert(W % 2 == 0, "a stereo buffer fills two lanes");
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < W / 2; ++j) std::memcpy(lanes + i * W + 2 * j, stereo[j] + 2 * i, 2 * sizeof(float));
}

template <int W>
void simdToStereo(const float* lanes, float* const* stereo, int n) {
    static_assert(W % 2 == 0, "a stereo buffer fills two lanes");
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < W / 2; ++j) std::memcpy(stereo[j] + 2 * i, lanes + i * W + 2 * j, 2 * sizeof(float));
}

// Stereo units side by side, two lanes each: the units among count for which
// active(unit) holds, in groups of up to W/2 as run(group, buffers, size)
// takes them, in their order.
template <int W, class Unit, class Active, class Run>
void inStereoGroups(Unit* const* units, float* const* buffers, int count, Active active, Run run) {
    Unit* group[W / 2];
    float* groupBuffers[W / 2];
    int m = 0;
    for (int k = 0; k < count; ++k) {
        if (!active(*units[k])) continue;
        group[m] = units[k];
        groupBuffers[m] = buffers[k];
        if (++m == W / 2) {
            run(group, groupBuffers, m);
            m = 0;
        }
    }
    if (m > 0) run(group, groupBuffers, m);
}

}  // namespace playtune
