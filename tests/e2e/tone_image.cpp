// Writes the end-to-end test's song image: one channel of plain sine notes
// that change pitch every quarter second, no noise source, no speech, so the
// played audio can be matched sample for sample with an offline render.
#include <cstdio>
#include <fstream>

#include "songformat/image_writer.h"
#include "synth/params/param_table.h"

using namespace playtune;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: playtune-e2e-image OUT.img\n");
        return 2;
    }
    SongData s;
    s.ticksPerQuarter = 128;
    s.tempos.push_back({0, 500000});  // 128 ticks = 0.5 s
    ChannelEvents& ch = s.channels[0];
    ch.programs.push_back({0, 0});
    const uint8_t melody[] = {57, 64, 60, 67, 62, 69, 65, 72};
    for (uint32_t i = 0; i < 64; ++i) {
        const uint8_t note = melody[i % 8];
        ch.notes.push_back({i * 64, note, 100});
        ch.notes.push_back({i * 64 + 60, note, 0});
    }
    s.globals.assign(kGlobalParamCount, 0);  // no global effects

    PatchData patch;
    patch.voice.fill(64);
    patch.voice[voiceParam(VoiceUnit::kOsc1, OscParam::kMode)] = 3;  // sine
    patch.voice[voiceParam(VoiceUnit::kOsc1, OscParam::kLevel)] = 100;
    patch.voice[voiceParam(VoiceUnit::kOsc2, OscParam::kLevel)] = 0;  // oscillators 2 and 3 silent
    patch.voice[voiceParam(VoiceUnit::kOsc3, OscParam::kLevel)] = 0;
    patch.voice[voiceParam(VoiceUnit::kFlt1, FilterParam::kMode)] = 0;  // filter 1 off
    patch.voice[voiceParam(VoiceUnit::kDist, DistParam::kMode)] = 0;    // distortion off
    // Amplitude envelope: quick attack, sustain, medium release.
    patch.voice[voiceParam(VoiceUnit::kEnv1, EnvParam::kAttack)] = 8;
    patch.voice[voiceParam(VoiceUnit::kEnv1, EnvParam::kSustain)] = 100;
    patch.voice[voiceParam(VoiceUnit::kEnv1, EnvParam::kRelease)] = 40;
    patch.voice[voiceParam(VoiceUnit::kEnv1, EnvParam::kLevel)] = 127;
    patch.channel.fill(0);
    patch.channel[channelParam(ChannelUnit::kOutput, ChannelOutputParam::kLevel)] = 100;
    patch.maxPolyphony = 2;
    s.patchMap = writePatchMap({patch});

    const std::vector<uint8_t> bytes = writeSongImage(s);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
