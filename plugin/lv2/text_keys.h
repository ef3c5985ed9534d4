// Keys that select the singer's text. On the singing channel, controller 4
// below 63 selects a text and starts it again on every message, even a
// repeated value: a trigger that a sequencer's lane smoothing (values in
// between) and thinning (a repeated value dropped) break. Notes are never
// smoothed or thinned, so with the setting on, the lowest keys of the
// singing channel stand for those messages: key n sends the song's own
// "controller 4 = n", and controller 4 below 63 from the host is ignored.
// Speeds (controller 4 from 63 up) and everything else pass as they are.
#pragma once
#include <cstdint>

namespace playtune {

constexpr uint8_t kTextKeyCount = 24;  // keys 0..23 (two octaves from the lowest) select texts 0..23

enum class TextKeyAction : uint8_t { kPass, kDrop, kReplace };

// What a message becomes with text keys on; with kReplace, out holds the
// three bytes of the controller message that replaces it.
TextKeyAction textKeyAction(const uint8_t* message, uint32_t size, uint8_t out[3]);

}  // namespace playtune
