// Lane types for units that run several voices side by side. A unit written
// over Lanes<W> does per lane exactly the operations of the scalar code, in the
// same order: W = 1 is plain float, wider W are GCC vectors whose element-wise
// add, multiply and compare round like the scalar ones (no contraction, no
// reassociation). Without wide registers the compiler splits a vector into
// the machine's own width (SSE2: four floats).
#pragma once
#include <cstdint>

namespace playtune {

// GCC ignores vector_size with an argument that depends on a template
// parameter, so each width is spelled out.
template <int W>
struct VectorOf;
template <>
struct VectorOf<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t M __attribute__((vector_size(16)));
};
template <>
struct VectorOf<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t M __attribute__((vector_size(32)));
};

template <int W>
struct Lanes {
    using F = typename VectorOf<W>::F;  // one float per lane
    using M = typename VectorOf<W>::M;  // lane mask: all ones or zero
    static float get(const F& v, int lane) { return v[lane]; }
    static void set(F& v, int lane, float x) { v[lane] = x; }
    static void setMask(M& m, int lane, bool on) { m[lane] = on ? -1 : 0; }
    static F splat(float x) { return F{} + x; }
};

template <>
struct Lanes<1> {
    using F = float;
    using M = bool;
    static float get(const F& v, int) { return v; }
    static void set(F& v, int, float x) { v = x; }
    static void setMask(M& m, int, bool on) { m = on; }
    static F splat(float x) { return x; }
};

// Lane-wise choice: a where the mask is on, else b. `?:` is element-wise on GCC vectors.
template <class M, class F>
inline F pick(M m, F a, F b) {
    return m ? a : b;
}

}  // namespace playtune
