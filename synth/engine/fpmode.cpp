#include "synth/engine/fpmode.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define PLAYTUNE_HAVE_MXCSR 1
#endif

namespace playtune {

FpModeGuard::FpModeGuard() {
    std::fegetenv(&saved_);
    std::fesetenv(FE_DFL_ENV);  // nearest even, exceptions masked
#ifdef PLAYTUNE_HAVE_MXCSR
    csr_ = _mm_getcsr();
    // 0x1F80: all exceptions masked, round to nearest; flush-to-zero (bit 15)
    // and denormals-are-zero (bit 6) off: subnormal levels are part of the sound.
    _mm_setcsr(0x1F80);
#endif
}

FpModeGuard::~FpModeGuard() {
#ifdef PLAYTUNE_HAVE_MXCSR
    _mm_setcsr(csr_);
#endif
    std::fesetenv(&saved_);
}

}  // namespace playtune
