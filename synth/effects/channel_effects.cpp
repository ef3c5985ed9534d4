#include "synth/effects/channel_effects.h"

#include <cstring>

#include "synth/voice/dsp.h"

namespace playtune {

namespace {
constexpr float kLevelScale = 0.6f;  // 0.60000002 in single precision
constexpr float kInv128 = 1.0f / 128.0f;
// Where the channel's parameters lie (the parameter table; patch bytes 59..83).
constexpr int kLevel = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kLevel);
constexpr int kReverbSend = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kReverbSend);
constexpr int kDelaySend = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kDelaySend);
constexpr int kFxOrder = channelParam(ChannelUnit::kOutput, ChannelOutputParam::kFxOrder);
constexpr int kLowShelf = channelParam(ChannelUnit::kShelf, ShelfParam::kBoost);
constexpr int kDistMode = channelParam(ChannelUnit::kDist, 0);
constexpr int kDelayMix = channelParam(ChannelUnit::kDelay, 0);
constexpr int kCompMode = channelParam(ChannelUnit::kComp, 0);
constexpr int kDistParamCount = DistParam::kCount, kDelayParamCount = DelayParam::kCount,
              kCompParamCount = CompParam::kCount;

// The chain's output into the sends and the mix. Sends take the
// left-plus-right sum after the whole chain, not halved.
void addOut(const ChannelEffects& c, const float* buf, int n, float* mainMix, float* reverbSend, float* delaySend) {
    if (c.reverbSendGain != 0.0f)
        for (int i = 0; i < n; ++i) reverbSend[i] += (buf[2 * i] + buf[2 * i + 1]) * c.reverbSendGain;
    if (c.delaySendGain != 0.0f)
        for (int i = 0; i < n; ++i) delaySend[i] += (buf[2 * i] + buf[2 * i + 1]) * c.delaySendGain;
    for (int i = 0; i < 2 * n; ++i) mainMix[i] += buf[i] * c.level;
}

}  // namespace

void initChannelEffects(ChannelEffects& c, float* lineLeft, float* lineRight, uint32_t mask, CompressorRings& rings) {
    modDelayInit(c.delay, lineLeft, lineRight, mask);
    distInit(c.dist);
    compInit(c.comp, rings);
    c.lastParamsKnown = 0;
}

void setChannelEffects(ChannelEffects& c, const float* p, const RateConstants& rate) {
    c.level = p[kLevel] * kInv128 * kLevelScale;
    c.reverbSendGain = p[kReverbSend] * kInv128 * kLevelScale * c.level;
    c.delaySendGain = p[kDelaySend] * kInv128 * kLevelScale * c.level;
    c.order = roundToInt(p[kFxOrder]);
    // As for a voice: each unit's set is a function of its parameters alone
    // (the compressor's also of the mode word it last saw, which the same
    // parameters leave as it is), so parameters that are the same bits as
    // last time would make the same floats, and the set is skipped. A
    // channel's parameters are rebuilt every internal frame and seldom move;
    // the exponentials behind them are the costly part.
    const bool known = c.lastParamsKnown != 0;
    auto changed = [&](int first, int count) {
        return !known || std::memcmp(p + first, c.lastParams + first, sizeof(float) * size_t(count)) != 0;
    };
    if (changed(kDistMode, kDistParamCount))
        distSet(c.dist, p[kDistMode], p[kDistMode + 1], p[kDistMode + 2], p[kDistMode + 3], rate);
    if (changed(kDelayMix, kDelayParamCount))
        modDelaySet(c.delay, p[kDelayMix], p[kDelayMix + 1], p[kDelayMix + 2], p[kDelayMix + 3], p[kDelayMix + 4],
                    p[kDelayMix + 5], p[kDelayMix + 6], rate);
    if (changed(kCompMode, kCompParamCount)) compSet(c.comp, p + kCompMode);
    if (changed(kLowShelf, 1)) shelfSet(c.shelf, p[kLowShelf], rate);
    std::memcpy(c.lastParams, p, sizeof c.lastParams);
    c.lastParamsKnown = 1;
}

void renderChannelEffects(ChannelEffects& c, float* buf, int n, float* mainMix, float* reverbSend, float* delaySend,
                          SimdSet simd) {
    compRender(c.comp, buf, n);
    shelfRender(c.shelf, buf, n);
    renderChannelRest(c, buf, n, mainMix, reverbSend, delaySend, simd);
}

void renderChannelFrontBatch(ChannelEffects* const* chains, float* const* buffers, int count, int n, SimdSet simd) {
    constexpr int kBlock = 16;
    for (int first = 0; first < count; first += kBlock) {
        const int m = count - first < kBlock ? count - first : kBlock;
        Compressor* comps[kBlock];
        ShelfEq* shelves[kBlock];
        for (int k = 0; k < m; ++k) {
            comps[k] = &chains[first + k]->comp;
            shelves[k] = &chains[first + k]->shelf;
        }
        compRenderBatch(comps, buffers + first, m, n, simd);
        shelfRenderBatch(shelves, buffers + first, m, n, simd);
    }
}

void renderChannelRest(ChannelEffects& c, float* buf, int n, float* mainMix, float* reverbSend, float* delaySend,
                       SimdSet simd) {
    if (c.order == 0) {
        distRenderStereo(c.dist, buf, buf, n, simd);
        modDelayRenderInPlace(c.delay, buf, n, simd);
    } else {
        modDelayRenderInPlace(c.delay, buf, n, simd);
        distRenderStereo(c.dist, buf, buf, n, simd);
    }
    // The same loops at either width: the compiler spreads them over the set's registers.
    withSimd<SimdCopy::kFullCodeOnly>(simd, [&]<int> { addOut(c, buf, n, mainMix, reverbSend, delaySend); });
}

}  // namespace playtune
