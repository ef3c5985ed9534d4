// Feed-forward compressor with look-ahead for interleaved stereo buffers:
// the first unit of every channel chain and the last stage of the master bus.
#pragma once
#include <cstdint>

#include "synth/voice/simd.h"

namespace playtune {

constexpr int32_t kCompLookaheadFrames = 5700;  // ring slots 0..L, L <= 5699
constexpr int32_t kCompRmsWindow = 8192;        // samples in the moving RMS average
constexpr int32_t kCompMaxFrames = 280;         // capacity of the level buffer, frames

// A compressor's rings, kept apart from its record as the delay lines are:
// large, and touched only as far as the compressor writes them, so memory no
// song uses stays untouched. They hold zeros when handed to compInit.
struct CompressorRings {
    float lookahead[kCompLookaheadFrames][2];  // input already multiplied by s
    float rms[2 * kCompRmsWindow];             // linked: 8192 squares; independent: 8192 (L, R) pairs
};

// Zero after the engine's clear; compInit then makes it peak/independent/active.
struct Compressor {
    int32_t modeWord;               // bit 0 RMS, bit 1 independent sides, bit 2 bypass
    int32_t lastModeWord;           // mode word of the previous set (change test)
    float scale;                    // detector scale s = 1/threshold
    float ratio;                    // r, 0..1 nominal
    float outputGain;               // make-up factor times 2^((p8-64)/16)
    float attackCoef;               // smoother coefficient when the gain falls
    float releaseCoef;              // smoother coefficient when the gain rises
    int32_t lookahead;              // L: the ring uses slots 0..L (delay L + 1 frames)
    int32_t lookaheadPos;           // current ring slot
    float gainLeft, gainRight;      // smoothed gains
    float peakLeft, peakRight;      // peak detectors (peakLeft is also the linked one)
    int32_t rmsPos;                 // 0..8191
    float rmsSumLeft, rmsSumRight;  // running sums of squares (left is also the linked one)
    int32_t rmsWritten;             // the RMS ring may hold squares: a mode change clears it
    CompressorRings* rings;         // owned by the engine
    // One level per side and frame (interleaved), written by the detector and
    // turned into the smoothed gain in place by the gain stage, in the same
    // render call; nothing here outlives the call.
    // Each compressor has its own, so engines on different threads never share it.
    float level[2 * kCompMaxFrames];
};

// Gives the compressor its rings, which hold zeros.
void compInit(Compressor& comp, CompressorRings& rings);
// p points to nine values, in order: detector mode, stereo detection, make-up
// switch, look-ahead (ms), threshold, ratio, attack, release, output gain
// (0..128 nominal; raw bytes up to 255 are accepted).
void compSet(Compressor& comp, const float* p);
// n interleaved stereo frames, processed in place.
void compRender(Compressor& comp, float* buffer, int32_t n);
// count compressors, each on its own buffer of n interleaved stereo frames:
// the same samples and states as compRender on each in turn, the gain
// stages of several side by side (two lanes each). The SIMD set only chooses
// how many go together.
void compRenderBatch(Compressor* const* comps, float* const* buffers, int count, int32_t n, SimdSet simd);

}  // namespace playtune
