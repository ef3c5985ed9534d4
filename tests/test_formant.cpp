// Formant synthesis: resonator and gain primitives, the noise generator,
// the per-sample ramp, the output stages, and a golden render of a sung text.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "synth/speech/formant.h"
#include "synth/speech/phonemes.h"
#include "synth/speech/speech_text.h"
#include "tests/support/golden.h"

namespace playtune {
namespace {

constexpr int kFrame = 128;  // internal frame at 44100 Hz

Speech startedSpeech(const char* text = nullptr) {
    Speech sp{};
    speechSetSampleRate(sp, 44100);
    speechBuildTables(sp);
    const char* texts[256] = {text};
    setSpeechTexts(sp, texts);
    return sp;
}

// Naive sawtooth in [-amp, amp): a harmonic-rich stand-in for channel 15's voice.
struct Saw {
    float phase = 0.0f, inc, amp;
    Saw(float freq, float a) : inc(freq / 44100.0f), amp(a) {}
    float next() {
        phase += inc;
        if (phase >= 1.0f) phase -= 1.0f;
        return amp * (2.0f * phase - 1.0f);
    }
};

// Fills n stereo frames, the same sample on both sides.
void fill(std::vector<float>& buf, Saw& saw, int n) {
    buf.resize(2 * n);
    for (int i = 0; i < n; ++i) buf[2 * i] = buf[2 * i + 1] = saw.next();
}

void holdRow(Speech& sp, int row) {
    setSpeechFrame(sp, kPhonemeFrames[row], kPhonemeFrames[row], 0.0f, sp.state.current);
    sp.state.target = sp.state.current;
}

// Renders the left outputs of `frames` internal frames with the same row held.
std::vector<float> renderHeld(Speech& sp, Saw& saw, int frames) {
    std::vector<float> out, buf;
    for (int f = 0; f < frames; ++f) {
        fill(buf, saw, kFrame);
        speechRender(sp, buf.data(), kFrame);
        for (int i = 0; i < kFrame; ++i) out.push_back(buf[2 * i]);
    }
    return out;
}

double rms(const std::vector<float>& x, size_t from, size_t to) {
    double s = 0;
    for (size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
    return std::sqrt(s / double(to - from));
}

// Power of x[from .. from+n) at frequency f (Hz), Hann window.
double powerAt(const std::vector<float>& x, size_t from, size_t n, double f) {
    double re = 0, im = 0;
    for (size_t i = 0; i < n; ++i) {
        const double w = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n));
        const double ph = 2 * M_PI * f * double(i) / 44100.0;
        re += w * x[from + i] * std::cos(ph);
        im -= w * x[from + i] * std::sin(ph);
    }
    return re * re + im * im;
}

// Summed power of the 110 Hz source's harmonics inside [lo, hi].
double bandPower(const std::vector<float>& x, size_t from, size_t n, double lo, double hi) {
    double s = 0;
    for (int k = 1; 110.0 * k <= hi; ++k)
        if (110.0 * k >= lo) s += powerAt(x, from, n, 110.0 * k);
    return s;
}

TEST(Formant, SampleRateScalesAndOutputTriplet) {
    Speech sp = startedSpeech();
    EXPECT_FLOAT_EQ(sp.angleScale, 0.00014247585f);
    EXPECT_FLOAT_EQ(sp.bandwidthScale, -0.000071237926f);
    EXPECT_NEAR(sp.outputTriplet[0], 3.5477, 2e-4);
    EXPECT_NEAR(sp.outputTriplet[1], -0.20827, 2e-5);
    EXPECT_NEAR(sp.outputTriplet[2], -0.56558, 2e-5);
}

TEST(Formant, FormantGainAtListedValues) {
    const struct {
        float from, to, t;
        double gain;
    } cases[] = {
        {70, 70, 0, 1.0},      {64, 64, 0, 0.5},           {62, 62, 0, 0.39685},
        {0, 0, 0, 0.00030760}, {-16, -16, 0, 0.000048444}, {64, 76, 0.5f, 1.0},  // interpolated in the log domain first
        {76, 64, 1.0f, 0.5},                                                     // t = 1 is the second value
    };
    for (const auto& c : cases)
        EXPECT_NEAR(formantGain(c.from, c.to, c.t), c.gain, c.gain * 2e-5) << c.from << " " << c.to << " " << c.t;
    EXPECT_EQ(formantGain(64, 64, 0), 0.5f);
    EXPECT_EQ(formantGain(70, 70, 0), 1.0f);
}

TEST(Formant, ResonatorKeepsItsFrequencyBandwidthAndDcGain) {
    Speech sp = startedSpeech();
    const struct {
        float f, bw, gain;
    } cases[] = {{490, 60, 1}, {2500, 150, 1}, {270, 100, 0.25f}, {6000, 800, 3}, {12000, 4000, 2}};
    for (const auto& c : cases) {
        float t[3];
        setResonator(sp, t, c.f, c.bw, c.gain);
        // Gain at 0 Hz is a / (1 - b - c).
        EXPECT_NEAR(t[0] / ((1.0 - t[1]) - t[2]), c.gain, 1e-5 * c.gain) << c.f;
        const double r = std::sqrt(-double(t[2]));
        EXPECT_NEAR(std::acos(t[1] / (2 * r)) * 44100 / (2 * M_PI), c.f, c.f * 1e-4) << c.f;
        EXPECT_NEAR(-std::log(r) * 44100 / M_PI, c.bw, c.bw * 1e-3) << c.f;
        // Driven by DC, it settles at the gain.
        Resonator res{};
        float y = 0;
        for (int i = 0; i < 20000; ++i) y = resonate(res, t, 1.0f);
        EXPECT_NEAR(y, c.gain, 1e-4 * c.gain) << c.f;
    }
    float unit[3];  // with gain 1, a + b + c = 1
    setResonator(sp, unit, 1000, 100, 1.0f);
    EXPECT_NEAR(unit[0] + unit[1] + unit[2], 1.0f, 3e-7f);
}

TEST(Formant, NoiseStartsFromSeedZeroAfterEveryReset) {
    Speech sp = startedSpeech();
    const double u[3] = {-0.57735038, 0.22995424, 0.91446638};
    double s = 0;
    for (int i = 0; i < 3; ++i) {
        s = u[i] + 0.75 * s;
        EXPECT_NEAR(speechNoise(sp.state), 0.25 * s, 1e-7) << i;
    }
    for (int i = 0; i < 100; ++i) speechNoise(sp.state);
    speechReset(sp);
    EXPECT_NEAR(speechNoise(sp.state), 0.25 * u[0], 1e-7);
}

TEST(Formant, PauseFrameIsNearSilence) {
    Speech sp = startedSpeech();
    const SpeechParams& p = sp.state.current;
    for (int k = 0; k < 7; ++k) {
        const double dcGain = p.v[3 * k] / ((1.0 - p.v[3 * k + 1]) - p.v[3 * k + 2]);
        const double want = k < 5 ? std::exp2(-86.0 / 6) : std::exp2(-71.0 / 6);
        EXPECT_NEAR(dcGain, want, want * 1e-2) << "R" << k;
    }
    EXPECT_NEAR(p.v[kVoicingGain], std::exp2(-70.0 / 6), 1e-8);
    Saw saw(110, 1.0f);
    std::vector<float> out = renderHeld(sp, saw, 40);
    EXPECT_LT(rms(out, 0, out.size()), 1e-5);

    // The same full-scale source through a vowel is plainly audible.
    holdRow(sp, 60);
    out = renderHeld(sp, saw, 40);
    EXPECT_GT(rms(out, 0, out.size()), 1e-2);
}

TEST(Formant, RampReachesTargetAndStandsStillWithoutChange) {
    Speech sp = startedSpeech();
    holdRow(sp, 60);
    const SpeechParams held = sp.state.current;
    std::vector<float> buf(2 * kFrame, 0.1f);
    speechRender(sp, buf.data(), kFrame);
    EXPECT_EQ(std::memcmp(&held, &sp.state.current, sizeof held), 0);

    setSpeechFrame(sp, kPhonemeFrames[17], kPhonemeFrames[17], 0.0f, sp.state.target);
    speechRender(sp, buf.data(), kFrame);
    for (int j = 0; j < kSpeechParamCount; ++j)
        EXPECT_NEAR(sp.state.current.v[j], sp.state.target.v[j],
                    1e-5f * (std::fabs(sp.state.target.v[j]) + std::fabs(held.v[j])))
            << j;
}

TEST(Formant, ZeroFramesChangeNothing) {
    Speech sp = startedSpeech();
    setSpeechFrame(sp, kPhonemeFrames[60], kPhonemeFrames[60], 0.0f, sp.state.target);
    const SpeechState before = sp.state;
    float buf[2] = {0.5f, 0.25f};
    speechRender(sp, buf, 0);
    EXPECT_EQ(buf[0], 0.5f);
    EXPECT_EQ(buf[1], 0.25f);
    EXPECT_EQ(std::memcmp(&before, &sp.state, sizeof before), 0);
}

TEST(Formant, LeftSampleDrivesBothSides) {
    Speech a = startedSpeech(), b = startedSpeech();
    holdRow(a, 60);
    holdRow(b, 60);
    Saw sawA(110, 0.5f), sawB(110, 0.5f);
    std::vector<float> bufA, bufB;
    fill(bufA, sawA, kFrame);
    fill(bufB, sawB, kFrame);
    for (int i = 0; i < kFrame; ++i) bufB[2 * i + 1] = -7.0f;  // right side is ignored
    speechRender(a, bufA.data(), kFrame);
    speechRender(b, bufB.data(), kFrame);
    EXPECT_EQ(bufA, bufB);
    for (int i = 0; i < kFrame; ++i) EXPECT_EQ(bufA[2 * i], bufA[2 * i + 1]);
}

TEST(Formant, ConstantInputDecaysToNothing) {
    // The excitation difference and the two high-pass stages remove DC,
    // although R0 and R1 pass it with their full gain.
    Speech sp = startedSpeech();
    holdRow(sp, 60);
    std::vector<float> out, buf;
    for (int f = 0; f < 200; ++f) {
        buf.assign(2 * kFrame, 0.5f);
        speechRender(sp, buf.data(), kFrame);
        for (int i = 0; i < kFrame; ++i) out.push_back(buf[2 * i]);
    }
    double peak = 0;
    for (size_t i = 0; i < 1000; ++i) peak = std::max(peak, double(std::fabs(out[i])));
    EXPECT_GT(peak, 1e-3);  // the step is heard
    double mean = 0;
    const size_t tail = out.size() - 8192;
    for (size_t i = tail; i < out.size(); ++i) mean += out[i];
    mean /= 8192;
    EXPECT_LT(std::fabs(mean), 1e-4 * peak);
    EXPECT_LT(rms(out, tail, out.size()), 0.02 * peak);  // only the faint noise remains
}

// Response of a resonator triplet at angular frequency w (radians/sample).
std::complex<double> resonatorAt(const float* t, double w) {
    const std::complex<double> z1 = std::polar(1.0, -w);
    return double(t[0]) / (1.0 - double(t[1]) * z1 - double(t[2]) * z1 * z1);
}

TEST(Formant, SineResponseMatchesTheChainsTransferFunction) {
    // Model of the held chain: w = (R0 + R1) e + (AB - R2 + R3 - R4 + R5 - R6)(1 - z^-1) e,
    // e = AV in, two high-pass stages, then (Rout - 1). It checks the signs,
    // the excitation difference, both DC stages and the output stage at once.
    const double freqs[] = {20, 150, 700, 2000, 5000};
    for (double f : freqs) {
        Speech sp = startedSpeech();
        holdRow(sp, 60);
        const float* p = sp.state.current.v;
        const double w = 2 * M_PI * f / 44100;
        const std::complex<double> z1 = std::polar(1.0, -w);
        std::complex<double> upper = p[kBypassGain];
        for (int k = 2; k < 7; ++k) upper += (k % 2 == 0 ? -1.0 : 1.0) * resonatorAt(&p[3 * k], w);
        const std::complex<double> hp = (1.0 - z1) / (1.0 - (1.0 - double(0.012f)) * z1);
        const std::complex<double> h = double(p[kVoicingGain]) *
                                       (resonatorAt(&p[0], w) + resonatorAt(&p[3], w) + upper * (1.0 - z1)) * hp * hp *
                                       (resonatorAt(sp.outputTriplet, w) - 1.0);
        std::vector<float> out, buf(2 * kFrame);
        size_t t = 0;
        for (int fr = 0; fr < 256; ++fr) {
            for (int i = 0; i < kFrame; ++i, ++t) buf[2 * i] = buf[2 * i + 1] = float(0.5 * std::sin(w * double(t)));
            speechRender(sp, buf.data(), kFrame);
            for (int i = 0; i < kFrame; ++i) out.push_back(buf[2 * i]);
        }
        const size_t n = 16384, from = out.size() - n;
        const double amp = 2.0 * std::sqrt(powerAt(out, from, n, f)) / (0.5 * double(n));
        EXPECT_NEAR(amp, 0.5 * std::abs(h), 0.03 * 0.5 * std::abs(h) + 1e-5) << f << " Hz";
    }
}

TEST(Formant, SteadyVowelsPeakAtTheirSecondFormant) {
    // "iy" has F2 at 2320 Hz, "uw" at 880 Hz: the band around each F2 is
    // louder in its own vowel.
    Saw sawI(110, 0.5f), sawU(110, 0.5f);
    Speech iy = startedSpeech(), uw = startedSpeech();
    holdRow(iy, 17);
    holdRow(uw, 61);
    std::vector<float> outI = renderHeld(iy, sawI, 64), outU = renderHeld(uw, sawU, 64);
    const size_t from = 4096, n = 4096;
    const double iHigh = bandPower(outI, from, n, 2100, 2550), iLow = bandPower(outI, from, n, 750, 1000);
    const double uHigh = bandPower(outU, from, n, 2100, 2550), uLow = bandPower(outU, from, n, 750, 1000);
    EXPECT_GT(iHigh / iLow, 4.0 * (uHigh / uLow));
    EXPECT_GT(uLow, uHigh);
}

TEST(Formant, FormantScaleMovesFrameResonatorsOnly) {
    Speech sp = startedSpeech();
    SpeechParams base{}, scaled{};
    setSpeechFrame(sp, kPhonemeFrames[60], kPhonemeFrames[60], 0.0f, base);
    const float out[3] = {sp.outputTriplet[0], sp.outputTriplet[1], sp.outputTriplet[2]};
    sp.formantScale = 0.5f;
    setSpeechFrame(sp, kPhonemeFrames[60], kPhonemeFrames[60], 0.0f, scaled);
    for (int k = 0; k < 7; ++k) EXPECT_NE(base.v[3 * k + 1], scaled.v[3 * k + 1]) << "R" << k;
    for (int j = kVoicingGain; j < kSpeechParamCount; ++j) EXPECT_EQ(base.v[j], scaled.v[j]);
    EXPECT_EQ(std::memcmp(out, sp.outputTriplet, sizeof out), 0);
}

// The engine's order per internal frame: tick the interpreter, the voice
// fills channel 15's buffer, the speech filter replaces it.
std::vector<float> singText(const char* text, int frames) {
    Speech sp = startedSpeech(text);
    Saw saw(110, 0.5f);
    std::vector<float> out, buf;
    for (int f = 0; f < frames; ++f) {
        speechTick(sp);
        fill(buf, saw, kFrame);
        speechRender(sp, buf.data(), kFrame);
        for (int i = 0; i < kFrame; ++i) out.push_back(buf[2 * i]);
    }
    return out;
}

TEST(Formant, GoldenSungText) {
    // "hello, sees you": voiced, aspirated, fricated and nasal-free vowels.
    const std::vector<float> out = singText("hehl2ow siyz yuw", 300);
    for (float v : out) ASSERT_TRUE(std::isfinite(v));
    const double level = rms(out, 0, out.size());
    EXPECT_GT(level, 0.005);
    EXPECT_LT(level, 1.0);
    test::expectGolden("speech_sung_text", out);
}

}  // namespace
}  // namespace playtune
