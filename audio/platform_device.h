// The platform's sound device layer under the players.
#pragma once

#ifdef _WIN32
#include "audio/dsound_device.h"
namespace playtune {
using PlatformSoundDevice = DirectSoundDevice;
}
#else
#include "audio/alsa_device.h"
namespace playtune {
using PlatformSoundDevice = AlsaDevice;
}
#endif
