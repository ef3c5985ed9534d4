#!/usr/bin/env python3
"""Writes song.mid for the example song: a format 1 file, 96 ticks per quarter,
a tempo track and two instrument tracks (MIDI channels 1 and 2)."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from script_support import track_chunk, var_len  # noqa: E402


def track(events):
    """events: (delta ticks, raw event bytes); raw bytes may rely on running status."""
    return track_chunk(b"".join(var_len(d) + bytes(e) for d, e in events))


tempo = track([
    (0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20]),    # 500000 us per quarter: 120 per minute
    (0, [0xFF, 0x58, 4, 4, 2, 24, 8]),          # 4/4
])
bass = track([                                  # MIDI channel 1: song channel 0, program 0
    (0, [0xC0, 0]),
    (0, [0x90, 36, 100]),
    (90, [0x80, 36, 64]),                       # note off
    (6, [0x90, 40, 100]),
    (90, [40, 0]),                              # running status, velocity 0 ends the note
])
lead = track([                                  # MIDI channel 2: song channel 1, program 1
    (0, [0xC1, 1]),
    (0, [0xB1, 1, 0]),                          # modulation wheel (controller 1) down
    (0, [0x91, 72, 90]),
    (48, [0xB1, 1, 64]),                        # wheel half up: vibrato
    (48, [0x91, 72, 0]),
    (0, [76, 90]),                              # running status
    (96, [0x81, 76, 0]),
])
header = b"MThd" + struct.pack(">IHHH", 6, 1, 3, 96)
out = sys.argv[1] if len(sys.argv) > 1 else "song.mid"
with open(out, "wb") as f:
    f.write(header + tempo + bass + lead)
