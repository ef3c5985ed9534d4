/*
 * Decides what one message becomes when text keys are on: controller-4 text selects from the host
 * are dropped, key presses below kTextKeyCount become that controller message, their releases are
 * dropped, and every other message passes.
 */
#include "plugin/lv2/text_keys.h"

#include "synth/params/param_table.h"

namespace playtune {

static_assert(kTextKeyCount <= kSpeechTextLimit, "every key must select a text, not a speed");

TextKeyAction textKeyAction(const uint8_t* message, uint32_t size, uint8_t out[3]) {
    if (size < 3 || (message[0] & 0x0F) != kSingingChannel) return TextKeyAction::kPass;
    const uint8_t kind = message[0] & 0xF0;
    if (kind == 0xB0)
        return message[1] == SpeechControl::kTextOrSpeed && message[2] < kSpeechTextLimit ? TextKeyAction::kDrop
                                                                                          : TextKeyAction::kPass;
    if ((kind != 0x90 && kind != 0x80) || message[1] >= kTextKeyCount) return TextKeyAction::kPass;
    // A key's release (or a note on of velocity 0) is no note of the singer's either.
    if (kind == 0x80 || message[2] == 0) return TextKeyAction::kDrop;
    // Example: a note on of key 5 at velocity 100 becomes the controller-4 message with value 5,
    // which selects text 5.
    out[0] = uint8_t(0xB0 | kSingingChannel);
    out[1] = SpeechControl::kTextOrSpeed;
    out[2] = message[1];
    return TextKeyAction::kReplace;
}

}  // namespace playtune
