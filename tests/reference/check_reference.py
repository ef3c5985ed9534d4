#!/usr/bin/env python3
"""Renders small test songs with playtune-render and with the independent
Python reference, and compares the float output bit for bit: instruments
without and with channel effects, every distortion mode in a voice and in a
channel chain, and speech on channel 15.

Usage: check_reference.py --render PATH [--work DIR] [--frames N] [--seed S] [--only NAME,...]
Exit 0 on a bit-exact match, 1 on a mismatch, 77 when it cannot run.
"""

import argparse
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference_render as ref  # noqa: E402


def u32(v):
    return struct.pack('<I', v & 0xFFFFFFFF)


def columns(records, widths):
    """Column-wise array: records are tuples (abs_time, v1, v2, ...);
    times and values are stored as deltas from the previous record."""
    n = len(records)
    cols = [bytearray() for _ in range(3 + len(widths))]
    prev_t = 0
    prev_v = [0] * len(widths)
    for rec in records:
        dt = rec[0] - prev_t
        prev_t = rec[0]
        cols[0].append(dt & 0xFF)
        cols[1].append(dt >> 8 & 0xFF)
        cols[2].append(dt >> 16 & 0xFF)
        for j, v in enumerate(rec[1:]):
            cols[3 + j].append((v - prev_v[j]) & 0xFF)
            prev_v[j] = v
    out = bytearray()
    for col in cols:
        assert len(col) == n
        out += col
    return bytes(out)


def tempo_track(records):
    """records: (abs_time, microseconds_per_quarter)."""
    n = len(records)
    t0 = bytearray(); t1 = bytearray(); t2 = bytearray(); tempo = bytearray()
    prev = 0
    for t, us in records:
        d = t - prev
        prev = t
        t0.append(d & 0xFF); t1.append(d >> 8 & 0xFF); t2.append(d >> 16 & 0xFF)
        tempo += u32(us)
    return bytes(t0 + t1 + t2 + tempo + bytes([4] * n) + bytes([4] * n) + bytes([8] * n))


# Song A's global block: reverb and echo settings that stay silent without
# sends, lowCut byte 0, highCut byte 121, master compressor bypassed.
GLOBALS_A = bytes([42, 112, 32, 63, 100, 80, 62, 66, 0, 0, 64, 0, 121, 0, 0, 1, 2, 90, 32, 20, 64, 64])


def patch(voice, poly, mods=(), fx=None):
    """voice: dict index -> byte over a neutral voice; the channel part keeps
    every effect off (level 100, no sends, delay wet 0, compressor bypassed)
    unless fx (dict channel parameter number 59..83 -> byte) switches some on."""
    p = [0] * 59
    p[0] = 64; p[1] = 64
    for k in range(3):
        p[2 + 6 * k: 8 + 6 * k] = [0, 0, 64, 64, 64, 0]
    p[20:26] = [0, 127, 0, 0, 127, 0]
    p[26] = 0; p[27] = 64
    p[28:32] = [0, 32, 128, 64]
    p[32:38] = [0, 0, 128, 64, 0, 100]
    p[38:44] = [0, 0, 128, 64, 0, 100]
    p[44:51] = [0, 0, 0, 64, 0, 0, 0]
    p[51:58] = [0, 0, 0, 64, 0, 0, 0]
    p[58] = 0
    for i, v in voice.items():
        p[i] = v
    chan = [100, 0, 0, 0, 0, 0, 32, 64, 64, 64, 64, 64, 64, 0, 0, 64,
            0, 0, 1, 1, 64, 128, 0, 0, 64]
    assert len(chan) == 25
    for i, v in (fx or {}).items():
        chan[i - 59] = v
    body = bytes(p + chan + [poly, len(mods)])
    for m in mods:
        body += bytes(m)
    return body


# Channel effects of the effects variant. 0: shelf, linked peak compressor,
# reverb and echo sends. 1: modulated delay before clip distortion,
# independent peak compressor, reverb send raised by controller 1.
# 2: linked RMS compressor, echo send.
FX = [
    {60: 60, 61: 50, 63: 50, 75: 1, 76: 0, 77: 0, 78: 2, 79: 60, 80: 90, 81: 20, 82: 40, 83: 70},
    {60: 30, 62: 1, 64: 2, 65: 40, 66: 110, 67: 64, 68: 90, 69: 80, 70: 40, 71: 60, 72: 70,
     73: 30, 74: 96, 75: 1, 76: 1, 77: 1, 78: 1, 79: 50, 80: 128, 81: 0, 82: 30, 83: 64},
    {61: 80, 75: 2, 76: 0, 77: 0, 78: 0, 79: 70, 80: 64, 81: 30, 82: 30, 83: 64},
]


def patches(effects):
    return [
        # 0: triangle + detuned pulse through a low-pass, cutoff swept by a
        #    triangle LFO, velocity on the level, key on the cutoff.
        patch({2: 1, 6: 64, 7: 90, 8: 2, 10: 52, 11: 40, 12: 40, 13: 50,
               20: 1, 21: 80, 22: 30, 26: 0,
               32: 20, 33: 50, 34: 90, 35: 60, 36: 40, 37: 90,
               44: 1, 47: 100, 50: 20, 0: 40},
              poly=4, mods=[(0, 80, 37), (10, 100, 21), (12, 70, 21)],
              fx=effects and FX[0]),
        # 1: sine into a phase-modulated sine, band-pass and high-pass in
        #    parallel, clip distortion; one voice (stealing its own voice).
        patch({2: 3, 7: 70, 8: 5, 10: 80, 13: 100,
               20: 2, 21: 70, 22: 60, 23: 3, 24: 90, 25: 20, 26: 2, 27: 40,
               28: 2, 29: 40, 30: 120, 31: 70,
               32: 10, 33: 60, 34: 70, 35: 50, 36: 30, 37: 110,
               38: 30, 39: 40, 40: 40, 41: 64, 42: 50, 43: 128, 0: 90},
              poly=1, mods=[(9, 90, 24)] + ([(1, 100, 60)] if effects else []),
              fx=effects and FX[1]),
        # 2: seeded noise plus a falling saw, serial low-pass then notch, sine
        #    LFO on the pan, sample-and-hold LFO on the noise level, phase reset.
        patch({2: 4, 6: 60, 7: 50, 8: 1, 9: 64, 10: 40, 12: 0, 13: 70,
               20: 1, 21: 90, 22: 50, 23: 4, 24: 70, 25: 40, 26: 1,
               32: 0, 33: 30, 34: 50, 35: 40, 36: 20, 37: 120,
               44: 3, 45: 1, 47: 110, 48: 32, 49: 2, 50: 40,
               51: 4, 52: 1, 54: 120, 57: 30, 58: 1},
              poly=8, mods=[(10, 127, 0), (11, 96, 7)],
              fx=effects and FX[2]),
    ]


def patch_map(patches):
    table = bytearray()
    body = bytearray()
    base = 4 * len(patches)
    for p in patches:
        table += u32(base + len(body))
        body += p
    return bytes(table + body)


def channel_block(notes, programs=(), controllers=None):
    out = bytearray()
    if not notes:
        return bytes(u32(0))
    out += u32(len(notes)) + columns(notes, [1, 1])
    out += u32(len(programs)) + columns(programs, [1])
    out += u32(0)  # no bends
    for k in range(1, 8):
        recs = (controllers or {}).get(k, [])
        out += u32(len(recs)) + columns(recs, [1])
    return bytes(out)


def test_song(effects):
    """Tempo 500000 us per quarter, 128 ticks per quarter: 1 tick = 172.27 frames."""
    img = bytearray()
    img += u32(128) + u32(120) + u32(1) + tempo_track([(0, 500000)])
    ch0 = [(0, 60, 100), (12, 67, 80), (30, 60, 0), (40, 72, 127), (55, 67, 0), (70, 72, 0)]
    ch1 = [(3, 55, 90), (25, 62, 70), (45, 62, 0), (50, 57, 110), (90, 57, 0)]
    ch2 = [(6, 48, 100), (20, 48, 0), (33, 52, 60), (34, 59, 90), (60, 52, 0), (61, 59, 0)]
    blocks = [
        channel_block(ch0, [(0, 0)]),
        channel_block(ch1, [(0, 1)], {1: [(0, 40), (50, 90)]}),
        channel_block(ch2, [(0, 2)]),
    ]
    for b in blocks:
        img += b
    for _ in range(16 - len(blocks)):
        img += u32(0)
    # The effects variant also runs the master compressor: byte 13 = 1 gives
    # mode word 0 (peak, linked), whose gains fade in from 0 after init.
    glob = GLOBALS_A if not effects else GLOBALS_A[:13] + bytes([1, 0, 1, 32, 60, 100, 20, 64, 64])
    img += u32(len(glob)) + glob
    pm = patch_map(patches(effects))
    img += u32(len(pm)) + pm
    img += u32(0)  # no speech block
    return bytes(img)


def image(channels, glob, pm, speech=b''):
    """channels: dict channel -> block (the rest empty); speech: the block bytes."""
    img = bytearray()
    img += u32(128) + u32(120) + u32(1) + tempo_track([(0, 500000)])
    for c in range(16):
        img += channels.get(c, u32(0))
    img += u32(len(glob)) + glob
    img += u32(len(pm)) + pm
    img += u32(len(speech)) + speech
    return bytes(img)


def distortion_song():
    """Voice distortion (channel 0) and channel distortion (channel 1) step
    through modes 1..9: controller 2 (resp. 3) adds 1/8 of its value to the
    mode parameter, so the values 0, 8, ..., 64 give modes 1 to 9. Filter and
    decimator states persist across the mode changes."""
    sweep = [(12 * m, 8 * m) for m in range(9)]
    voice = patch({2: 1, 6: 30, 7: 100, 8: 2, 10: 50, 13: 70, 20: 1, 21: 110, 22: 20,
                   28: 1, 29: 50, 30: 100, 31: 70,
                   32: 10, 33: 40, 34: 100, 35: 64, 36: 30, 37: 110},
                  poly=4, mods=[(2, 72, 28), (0, 60, 30)])
    chan = patch({2: 2, 6: 40, 7: 90, 8: 3, 13: 60, 32: 0, 33: 30, 34: 110, 35: 64, 36: 40, 37: 100},
                 poly=4, mods=[(3, 72, 64), (12, 80, 0)],
                 fx={64: 1, 65: 40, 66: 96, 67: 60})
    ch0 = [(0, 60, 100), (30, 67, 90), (55, 60, 0), (60, 64, 110), (100, 67, 0), (115, 64, 0)]
    ch1 = [(4, 48, 100), (4, 55, 90), (4, 64, 80), (70, 55, 0), (75, 59, 100), (118, 48, 0)]
    glob = GLOBALS_A
    return image({0: channel_block(ch0, [(0, 0)], {2: sweep}),
                  1: channel_block(ch1, [(0, 1)], {3: [(t + 6, v) for t, v in sweep]})},
                 glob, patch_map([voice, chan]))


SPEECH_TEXTS = [
    # waits for note on, a one-letter name, digits before a name in upper
    # case, "l" after "eh" (shapes 2 and 11 differ by 9: no glide), "sh" (not
    # "s" then "h"), a wait for note off; it starts with "!", so the wrap
    # plays one pause frame and waits again.
    b'!h2Ehl sh_ER',
    # "th" and "TX" ("t" then a pause for "x"), digits before "!" (a pause of
    # that multiple, no wait), the four-frame "j", a note-off wait, the
    # three-frame "dh"; it starts with a name, so the wrap goes straight on.
    b'th3!TX j_dh',
]


def speech_block(texts):
    head = 4 + 4 * len(texts)
    offs, body = [], bytearray()
    for t in texts:
        offs.append(head + len(body))
        body += t + b'\0'
    return u32(len(texts)) + b''.join(u32(o) for o in offs) + bytes(body)


def speech_song():
    """Channel 15 sings: a saw-like voice is the excitation, controller 4
    sets speed 3 (66), later selects text 1 (a speech reset) and speed 2;
    controller 5 shifts the formants. Notes release the waits; a gap
    without a voice on channel 15 leaves the filter unrendered for a while."""
    singer = patch({2: 1, 6: 8, 7: 110, 20: 0,
                    32: 0, 33: 0, 34: 128, 35: 64, 36: 10, 37: 120},
                   poly=2)
    other = patch({2: 3, 7: 60, 32: 20, 33: 50, 34: 90, 35: 60, 36: 40, 37: 80}, poly=2)
    ch15 = [(3, 57, 100), (58, 60, 90), (74, 57, 0), (100, 60, 0), (150, 55, 100), (175, 55, 0),
            (180, 62, 80), (270, 62, 0), (276, 64, 70), (310, 64, 0)]
    ch0 = [(20, 64, 60), (90, 64, 0)]
    ctl = {4: [(0, 66), (160, 1), (185, 65)], 5: [(0, 72), (170, 50)]}
    return image({0: channel_block(ch0, [(0, 1)]), 15: channel_block(ch15, [(0, 0)], ctl)},
                 GLOBALS_A, patch_map([singer, other]), speech_block(SPEECH_TEXTS))


# name, image builder, frames
SONGS = [
    ('plain', lambda: test_song(False), 17640),
    ('effects', lambda: test_song(True), 17640),
    ('distortion', distortion_song, 22050),
    ('speech', speech_song, 55125),
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--render', required=True)
    ap.add_argument('--work', default='.')
    ap.add_argument('--frames', type=int, help='frames per song (default: per song)')
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--only', help='comma-separated song names')
    a = ap.parse_args()
    if not os.path.exists(a.render):
        print('playtune-render not found: ' + a.render)
        return 77
    os.makedirs(a.work, exist_ok=True)
    status = 0
    for name, build, frames in SONGS:
        if a.only and name not in a.only.split(','):
            continue
        print('song "%s"' % name)
        status |= check(a, name, build(), a.frames or frames)
    return status


def check(a, name, image, frames):
    img_path = os.path.join(a.work, name + '.img')
    out_path = os.path.join(a.work, name + '.f32')
    with open(img_path, 'wb') as fh:
        fh.write(image)
    subprocess.run([a.render, '--image', img_path, '--frames', str(frames), '--seed', str(a.seed),
                    '--format', 'f32', '-o', out_path], check=True, stderr=subprocess.DEVNULL)
    with open(out_path, 'rb') as fh:
        raw = fh.read()
    if len(raw) != 8 * frames:
        print('playtune-render wrote %d bytes, expected %d' % (len(raw), 8 * frames))
        return 1
    got = struct.unpack('<%dI' % (2 * frames), raw)
    t0 = time.time()
    expect = ref.render_image(image, frames, a.seed)
    want = [ref.bits(x) for x in expect]
    print('reference: %d frames in %.1f s' % (frames, time.time() - t0))
    mismatches = [i for i in range(2 * frames) if got[i] != want[i]]
    nonzero = sum(1 for w in want if w & 0x7FFFFFFF)
    if nonzero < frames:
        print('reference render is unexpectedly quiet (%d non-zero samples)' % nonzero)
        return 1
    if not mismatches:
        print('bit-exact: %d frames, %d samples (%d non-zero)' % (frames, 2 * frames, nonzero))
        return 0
    i = mismatches[0]
    frame = i // 2
    print('%d of %d samples differ; first at frame %d (%s), internal frame %d, sample %d in it'
          % (len(mismatches), 2 * frames, frame, 'left' if i % 2 == 0 else 'right',
             frame // 128, frame % 128))
    print('  playtune-render: %r (0x%08x)' % (struct.unpack('<f', struct.pack('<I', got[i]))[0], got[i]))
    print('  reference:       %r (0x%08x)' % (expect[i], want[i]))
    for j in mismatches[:8]:
        print('  frame %d side %d: got %r want %r' % (
            j // 2, j % 2, struct.unpack('<f', struct.pack('<I', got[j]))[0], expect[j]))
    return 1


if __name__ == '__main__':
    sys.exit(main())
