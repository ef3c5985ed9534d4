#include "audio/dsound_device.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <mmsystem.h>
#include <dsound.h>

#include <cstring>

namespace playtune {

namespace {

// The buffer descriptions use the original short form without the 3D
// algorithm: 20 bytes in a 32-bit program, 24 in a 64-bit one (the format
// pointer is 8-aligned there).
constexpr DWORD kShortDescriptionSize = sizeof(DSBUFFERDESC1);

WAVEFORMATEX ringFormat() {
    WAVEFORMATEX f{};
    f.wFormatTag = WAVE_FORMAT_PCM;
    f.nChannels = 2;
    f.nSamplesPerSec = DWORD(kDeviceSampleRate);
    f.nAvgBytesPerSec = DWORD(kDeviceSampleRate) * 4;
    f.nBlockAlign = 4;
    f.wBitsPerSample = 16;
    f.cbSize = 0;
    return f;
}

DeviceResult resultOf(HRESULT hr) {
    if (hr == DSERR_BUFFERLOST) return DeviceResult::lost;
    return hr == DS_OK ? DeviceResult::ok : DeviceResult::failed;
}

}  // namespace

// The system's message formatter writes the line: the C runtime's printf
// would add some 20 KB of formatting code to the program. what is one of
// this file's short texts, so the line always fits.
bool DirectSoundDevice::fail(const char* what, long result) {
    DWORD_PTR inserts[] = {reinterpret_cast<DWORD_PTR>(what), DWORD_PTR(static_cast<unsigned long>(result))};
    if (FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, "%1 failed (error 0x%2!08lX!)", 0, 0,
                       error_, sizeof(error_), reinterpret_cast<va_list*>(inserts)) == 0)
        error_[0] = '\0';
    return false;
}

bool DirectSoundDevice::create(void* window) {
    error_[0] = '\0';
    if (DirectSoundCreate(nullptr, &device_, nullptr) != DS_OK || !device_) {
        device_ = nullptr;
        constexpr char kNoDevice[] = "no DirectSound device could be created";
        static_assert(sizeof(kNoDevice) <= sizeof(error_));
        std::memcpy(error_, kNoDevice, sizeof(kNoDevice));
        return false;
    }
    HRESULT hr = device_->SetCooperativeLevel(static_cast<HWND>(window), DSSCL_PRIORITY);
    if (hr != DS_OK) return fail("setting the cooperative level", hr);

    DSBUFFERDESC1 primary{};
    primary.dwSize = kShortDescriptionSize;
    primary.dwFlags = DSBCAPS_PRIMARYBUFFER;
    hr = device_->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(&primary), &primary_, nullptr);
    if (hr != DS_OK) {
        primary_ = nullptr;
        return fail("creating the primary buffer", hr);
    }

    WAVEFORMATEX format = ringFormat();
    DSBUFFERDESC1 ring{};
    ring.dwSize = kShortDescriptionSize;
    ring.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS;
    ring.dwBufferBytes = kRingBytes;
    ring.lpwfxFormat = &format;
    hr = device_->CreateSoundBuffer(reinterpret_cast<const DSBUFFERDESC*>(&ring), &ring_, nullptr);
    if (hr != DS_OK) {
        ring_ = nullptr;
        return fail("creating the 65536-byte ring buffer", hr);
    }

    primary_->SetFormat(&format);  // the device may keep its own format; the ring converts
    return true;
}

DeviceResult DirectSoundDevice::lock(uint32_t offset, uint32_t bytes, bool entire, RingRegions& regions) {
    void* first = nullptr;
    void* second = nullptr;
    DWORD firstBytes = 0;
    DWORD secondBytes = 0;
    const HRESULT hr = entire ? ring_->Lock(0, 0, &first, &firstBytes, &second, &secondBytes, DSBLOCK_ENTIREBUFFER)
                              : ring_->Lock(offset, bytes, &first, &firstBytes, &second, &secondBytes, 0);
    if (hr != DS_OK) {
        regions = {};
        if (entire && hr != DSERR_BUFFERLOST) fail("locking the ring", hr);
        return resultOf(hr);
    }
    regions.first = static_cast<uint8_t*>(first);
    regions.firstBytes = first ? uint32_t(firstBytes) : 0;
    regions.second = static_cast<uint8_t*>(second);
    regions.secondBytes = second ? uint32_t(secondBytes) : 0;
    return DeviceResult::ok;
}

DeviceResult DirectSoundDevice::unlock(const RingRegions& regions) {
    if (!regions.first && !regions.second) return DeviceResult::ok;  // nothing was locked
    return resultOf(ring_->Unlock(regions.first, regions.firstBytes, regions.second, regions.secondBytes));
}

bool DirectSoundDevice::play() {
    const HRESULT hr = ring_->Play(0, 0, DSBPLAY_LOOPING);
    return hr == DS_OK || fail("starting the ring", hr);
}

DeviceResult DirectSoundDevice::playCursor(uint32_t& cursor) {
    DWORD play = 0;
    const HRESULT hr = ring_->GetCurrentPosition(&play, nullptr);
    if (hr == DS_OK) cursor = uint32_t(play);
    return resultOf(hr);
}

void DirectSoundDevice::restore() { ring_->Restore(); }

void DirectSoundDevice::release() {
    // Releasing the ring ends its sound; nothing stops it before.
    if (ring_) ring_->Release();
    ring_ = nullptr;
    if (primary_) primary_->Release();
    primary_ = nullptr;
    if (device_) device_->Release();
    device_ = nullptr;
}

}  // namespace playtune
