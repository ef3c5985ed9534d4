#!/usr/bin/env python3
"""Writes the song sources of playtune's two songs: the MIDI files and the
song files (patches, global block, speech text).

    python3 songs/make_song.py            # writes songs/a/* and songs/b/*
    python3 songs/make_song.py --only a   # one revision

Revision A is the piece. Revision B is the same piece revised from its second
verse on: the same tempo track, global block, patches and speech text, another
drum groove in verse 2, a bell counter-melody in choruses 2 and 3, and new
chords under the tune of chorus 3. Standard library only; the output is the
same on every run.
"""
import argparse
import os
import struct

TPQ = 128                    # ticks per quarter note
BEAT = TPQ
BAR = 4 * TPQ
SIX = TPQ // 4               # a sixteenth
TEMPO_US = 371519            # microseconds per quarter: about 161.5 per minute
BARS = 160

# ---------------------------------------------------------------- pitches
# The synthesizer plays note n one octave below the usual MIDI tuning
# (note 60 is 130.8 Hz), so parts are written in concert pitch and raised
# by an octave when they are emitted.
NAMES = {"C": 0, "C#": 1, "Db": 1, "D": 2, "D#": 3, "Eb": 3, "E": 4, "F": 5, "F#": 6,
         "Gb": 6, "G": 7, "G#": 8, "Ab": 8, "A": 9, "A#": 10, "Bb": 10, "B": 11}


def pitch(name):
    """'D5' -> MIDI number in concert pitch."""
    head = name[:-1]
    return NAMES[head] + 12 * (int(name[-1]) + 1)


ENGINE_OCTAVE = 12

CHORDS = {  # pitch classes, root first
    "Dm": (2, 5, 9), "Bb": (10, 2, 5), "F": (5, 9, 0), "C": (0, 4, 7),
    "Gm": (7, 10, 2), "A": (9, 1, 4), "Am": (9, 0, 4), "Bbmaj7": (10, 2, 5, 9),
}


def tones_in(chord, lo, hi):
    """All chord tones between lo and hi (concert MIDI), ascending."""
    pcs = CHORDS[chord]
    return [n for n in range(lo, hi + 1) if n % 12 in pcs]


# ---------------------------------------------------------------- form
# One chord per bar, listed by section. Bar numbers in the README are these
# indices plus one.
VERSE = ["Dm", "Bb", "F", "C"]
# The chorus has its own progression: it starts on the subdominant side, not
# on the tonic, and only its last bar reaches the dominant A.
CHORUS = ["Bb", "C", "Am", "Dm", "Gm", "C", "F", "A"]
# Song B's last chorus: the same tune over new chords
CHORUS_B = ["Gm", "Am", "C", "Dm", "Bb", "Am", "F", "A"]
BUILD = ["Gm", "Gm", "Bb", "Bb", "C", "C", "A", "A"]
BREAK = ["Dm", "Dm", "Bb", "Bb", "Gm", "Gm", "A", "A"]

SECTIONS = [  # (name, first bar, bars, chords)
    ("intro", 0, 8, VERSE * 2),
    ("intro2", 8, 8, VERSE * 2),
    ("verse1", 16, 16, VERSE * 4),
    ("build1", 32, 8, BUILD),
    ("chorus1", 40, 16, CHORUS * 2),
    ("break", 56, 16, BREAK * 2),
    ("build2", 72, 8, BUILD),
    ("verse2", 80, 16, VERSE * 4),
    ("chorus2", 96, 16, CHORUS * 2),
    ("bridge", 112, 8, ["Bb", "Bb", "C", "C", "Dm", "Dm", "A", "A"]),
    ("chorus3", 120, 24, CHORUS * 3),
    # a full cadence (Gm A) into the final D minor, which rings for four bars
    ("outro", 144, 16, VERSE * 2 + ["Dm", "Bb", "Gm", "A"] + ["Dm"] * 4),
]

CHORD_AT = []
SECTION_AT = []
for _name, _first, _bars, _chords in SECTIONS:
    assert len(_chords) == _bars and _first == len(CHORD_AT)
    CHORD_AT += _chords
    SECTION_AT += [_name] * _bars
assert len(CHORD_AT) == BARS


def chords_of(revision):
    """The chord of every bar in a revision: B reharmonises its last chorus."""
    chords = list(CHORD_AT)
    if revision == "b":
        first = section_first("chorus3")
        chords[first:first + 24] = CHORUS_B * 3
    return chords


def bars_of(*names):
    return [b for b in range(BARS) if SECTION_AT[b] in names]


def section_first(name):
    return next(f for n, f, _b, _c in SECTIONS if n == name)


def root_in(chord, lo, hi):
    """The chord's root between lo and hi (concert MIDI): the lowest if there are two."""
    return next(n for n in range(lo, hi + 1) if n % 12 == CHORDS[chord][0])


# ---------------------------------------------------------------- events
class Song:
    def __init__(self):
        self.ev = {c: [] for c in range(16)}   # channel -> [(tick, kind, a, b, group)]
        self.group = 0

    def note(self, ch, tick, dur, concert, vel, raw=False):
        n = concert if raw else concert + ENGINE_OCTAVE
        assert 0 <= n < 128 and 1 <= vel <= 127 and dur > 0, (ch, tick, n, vel, dur)
        self.group += 1
        self.ev[ch].append((tick, "on", n, vel, self.group))
        self.ev[ch].append((tick + dur, "off", n, 0, self.group))

    def cc(self, ch, tick, num, val):
        assert 1 <= num <= 7 and 0 <= val <= 127
        self.group += 1
        self.ev[ch].append((tick, "cc", num, val, self.group))

    def program(self, ch, tick, prog):
        self.group += 1
        self.ev[ch].append((tick, "prog", prog, 0, self.group))


# ---------------------------------------------------------------- groove
# Every second sixteenth comes a little late (two ticks, 5.8 ms): the swing
# that makes the sixteenths of hats, percussion, bass and arpeggio roll
# instead of tick. A note that is pushed late ends where it would have ended.
SWING = 2
# A drummer's hand: velocity by sixteenth, leaning on the beats and easing off
# the last sixteenth of each beat, plus a small bar-to-bar variation.
HAND = [0, -5, 3, -7, 1, -4, 4, -8, 0, -5, 2, -7, 2, -4, 5, -9]


def at(b, st, swing=SWING):
    """Tick of sixteenth st (0..15, or beyond for later bars) of bar b."""
    return b * BAR + st * SIX + (swing if st % 2 else 0)


def played(b, st, v):
    """Velocity v as played at sixteenth st of bar b."""
    return max(1, min(127, v + HAND[st % 16] + (b * 5 + st * 3) % 5 - 2))


def compose(revision="a"):
    s = Song()
    chord_at = chords_of(revision)
    for c in range(16):
        s.program(c, 0, c)
    s.cc(15, 0, 4, SPEECH_SPEED)
    s.cc(15, 0, 5, 64)          # formants as in the tables
    s.cc(7, 0, 1, 0)            # lead vibrato wheel down

    drive = bars_of("verse1", "chorus1", "verse2", "chorus2", "chorus3")
    chorus = bars_of("chorus1", "chorus2", "chorus3")
    sung = set(chorus) | set(bars_of("bridge"))
    # B's second verse changes the drums under it: a broken kick, sixteenths
    # on the hats with more swing, more ghost notes on the snare.
    broken = set(bars_of("verse2")) if revision == "b" else set()

    # ---- channel 0: kick (sine with a falling pitch envelope)
    KICK = 45
    for b in range(BARS):
        sec = SECTION_AT[b]
        if b in broken:
            steps = [0, 6, 10] if b % 2 == 0 else [0, 3, 6, 10, 12]
            if b % 8 == 7:
                steps = [0, 6, 8, 10, 12, 14]
        elif b in drive or sec == "outro" and b < 152:
            steps = [0, 4, 8, 12]
            if b % 8 == 7:
                steps = [0, 4, 8, 10, 12, 14]
            elif b in chorus and b % 2 == 1:
                steps = [0, 4, 8, 12, 15]
        elif sec == "intro2":
            steps = [0, 8, 11] if b % 2 == 0 else [0, 6, 8]
            if b == 15:
                steps = [0, 4, 8, 12, 14]
        elif sec in ("build1", "build2"):
            k = b - section_first(sec)
            steps = [0, 4, 8, 12] if k < 6 else ([0, 2, 4, 6, 8, 10, 12, 14] if k == 6 else [])
        elif sec == "bridge":
            steps = [0, 10] if b < 118 else ([0, 3, 6, 8, 10, 12, 13, 14, 15] if b == 119 else [0, 6, 8])
        elif sec == "break" and b >= 68:
            steps = [0] if b < 70 else [0, 8]
        else:
            steps = []
        for st in steps:
            s.note(0, at(b, st), 2 * SIX - SWING, KICK - ENGINE_OCTAVE, played(b, st, 116 if st % 4 == 0 else 96))

    # ---- channel 1: snare (noise and a pitch-enveloped triangle)
    SNARE = 54
    # ghost notes, a new set every eight bars
    GHOSTS = [[7], [7, 10], [3, 10, 15], [7, 9, 13]]
    for b in range(BARS):
        sec = SECTION_AT[b]
        hits = []
        if b in drive or (sec == "outro" and b < 150) or (sec == "intro2" and b >= 12):
            hits = [(4, 112), (12, 116)]
            if b % 4 == 3:
                hits += [(14, 70), (15, 86)]
            if sec != "intro2":
                ghosts = GHOSTS[(b // 8) % 4] + ([2, 5, 11] if b in broken else [])
                hits += [(st, 38) for st in ghosts if all(st != h for h, _v in hits)]
        elif sec == "bridge":
            hits = [(8, 110)]
            if b == 119:
                hits = [(i, 40 + 5 * i) for i in range(16)]
        elif sec in ("build1", "build2"):
            k = b - section_first(sec)
            if k < 4:
                hits = [(4, 100), (12, 104)]
            elif k < 6:
                hits = [(i, 60 + 4 * (i + 16 * (k - 4)) // 3) for i in range(0, 16, 2)]
            elif k == 6:
                hits = [(i, 70 + i * 2) for i in range(16)]
            else:
                hits = [(i, 100 + i) for i in range(8)]
        for st, v in sorted(hits):
            s.note(1, at(b, st), SIX - SWING, SNARE - ENGINE_OCTAVE, played(b, st, min(127, v)))
    # the snare's reverb send: a bigger room in the bridge and as the builds rise
    for b, send in ((0, 0), (32, 10), (36, 30), (40, 0), (72, 10), (76, 30), (80, 0), (112, 50), (120, 0)):
        s.cc(1, b * BAR, 3, send)

    # ---- channels 2 and 14: closed and open hats
    HATS = [  # sixteenths of the verses' hat, a new one every eight bars
        [0, 2, 4, 6, 7, 8, 10, 12, 14, 15],
        [0, 2, 3, 4, 6, 8, 10, 11, 12, 14],
        [0, 2, 4, 5, 6, 8, 10, 12, 13, 14],
        [0, 2, 4, 6, 8, 9, 10, 12, 14, 15],
    ]
    ACCENT = {0: -20, 2: 10, 4: -14, 6: 14, 8: -20, 10: 10, 12: -14, 14: 16}
    OPEN_HAT = 78
    for b in range(BARS):
        sec = SECTION_AT[b]
        group = (b // 8) % 4
        opens, swing = [], SWING
        if b in broken:
            steps, base, swing = list(range(16)), 70, 2 * SWING
            opens = [6] if b % 2 else [14]
        elif b in chorus:
            # sixteenths; every other eight bars two of them left out, and the
            # open hat on every off-beat
            steps = [st for st in range(16) if group % 2 == 0 or st not in (5, 13)]
            base, opens = 76, [2, 6, 10, 14]
        elif b in drive or sec in ("build1", "build2") and b % 8 < 6:
            steps, base = HATS[group], 76
            if sec in ("verse1", "verse2"):
                opens = [14] if group % 2 == 0 else [6, 14]
        elif sec == "break" and b >= 68:
            steps, base = [6, 14], 80
        elif sec == "bridge":
            steps, base = list(range(0, 16, 2)), 84
        elif sec == "intro2" or (sec == "outro" and b < 156):
            steps, base = list(range(2, 16, 4)), 84
        else:
            continue
        for st in steps:
            if st in opens:
                continue
            v = base + ACCENT.get(st, 0) - (6 if st % 2 else 0)
            s.note(2, at(b, st, swing), SIX // 2, 96 - ENGINE_OCTAVE, played(b, st, v))
        for st in opens:
            s.note(14, at(b, st, swing), SIX, OPEN_HAT, played(b, st, 54))
    # the hats' low-pass closes in the quiet sections and opens in the loud ones
    for name, value in (("intro2", 40), ("verse1", 0), ("break", 60), ("build2", 0), ("bridge", 30),
                        ("chorus3", 0), ("outro", 20)):
        s.cc(2, section_first(name) * BAR, 2, value)

    # ---- channel 3: bass (saw and pulse through a low-pass, overdriven, compressed)
    def bass_bar(b, pattern):
        root = root_in(chord_at[b], 33, 44)
        for st, dur, octave, v in pattern:
            late = SWING if st % 2 else 0
            s.note(3, at(b, st), dur * SIX - late, root + 12 * octave, played(b, st, v))

    drive_bass = [  # two patterns, alternating every eight bars
        [(0, 2, 0, 120), (3, 1, 0, 92), (4, 2, 1, 104), (6, 2, 0, 100), (8, 2, 0, 116),
         (11, 1, 0, 90), (12, 2, 1, 106), (14, 2, 0, 98)],
        [(0, 3, 0, 120), (3, 1, 0, 88), (4, 2, 0, 100), (6, 1, 1, 104), (8, 2, 0, 116),
         (10, 2, 0, 96), (12, 1, 1, 100), (13, 1, 0, 86), (14, 2, 0, 104)],
    ]
    chorus_bass = [(st, 2, st % 4 == 2, 120 if st % 8 == 0 else 104) for st in range(0, 16, 2)]
    for b in range(BARS):
        sec = SECTION_AT[b]
        if sec == "intro2":
            bass_bar(b, [(0, 6, 0, 110), (6, 2, 0, 90), (8, 6, 0, 104), (14, 2, 1, 92)])
        elif b in chorus:
            bass_bar(b, chorus_bass)
        elif b in drive or (sec == "outro" and b < 152):
            bass_bar(b, drive_bass[(b // 8) % 2])
        elif sec in ("build1", "build2"):
            k = b - section_first(sec)
            if k < 6:
                bass_bar(b, [(st, 2, st % 4 == 2, 96 + k * 4) for st in range(0, 16, 2)])
            elif k == 6:
                bass_bar(b, [(st, 1, st % 2, 100 + st) for st in range(16)])
            else:
                bass_bar(b, [(0, 8, 0, 120)])
        elif sec == "break" or sec == "bridge":
            bass_bar(b, [(0, 14, 0, 96)])
        elif sec == "outro" and b >= 152:
            if b < 156:
                bass_bar(b, [(0, 14, 0, 90)])
            elif b == 156:
                bass_bar(b, [(0, 64, 0, 100)])
    # controller 2 opens the bass filter: a little in the verses, rising
    # through the builds, wide in the choruses, shut in the break
    for b in range(BARS):
        sec = SECTION_AT[b]
        if sec in ("build1", "build2"):
            value = 16 + 8 * (b - section_first(sec))
        elif b in chorus:
            value = 40
        elif sec in ("verse1", "verse2"):
            value = 12 + 2 * (b % 8)
        elif sec == "outro":
            value = max(0, 24 - 2 * (b - 144))
        else:
            value = 0
        s.cc(3, b * BAR, 2, value)

    # ---- channel 4: pad (detuned saws, chorus, reverb), one chord per bar
    for b in range(BARS):
        sec = SECTION_AT[b]
        dur = BAR - 8
        if b >= 156:
            if b > 156:
                continue
            dur = 4 * BAR
        v = 70 if sec in ("intro", "break", "outro") else 84
        for n in tones_in(chord_at[b], 57, 68):
            s.note(4, b * BAR, dur, n, v)
    # controller 3 opens the pad's reverb send in the break and the outro
    for name, value in (("intro", 0), ("break", 30), ("build2", 0), ("outro", 40)):
        s.cc(4, section_first(name) * BAR, 3, value)

    # ---- channel 5: strings (pulse width moved by an LFO): the root and a high chord tone
    for b in range(BARS):
        sec = SECTION_AT[b]
        if sec not in ("verse1", "chorus1", "break", "chorus2", "bridge", "chorus3", "outro", "build2", "verse2"):
            continue
        if b >= 156:
            if b == 156:
                for n in (pitch("D3"), pitch("A3"), pitch("D4"), pitch("F4")):
                    s.note(5, b * BAR, 4 * BAR, n, 80)
            continue
        top = tones_in(chord_at[b], 69, 76)[:1]
        for n in [root_in(chord_at[b], 50, 61)] + top:
            s.note(5, b * BAR, BAR - 4, n, 72 if sec in ("break", "outro") else 86)

    # ---- channel 6: arpeggio (plucked pulse, echoes); it sits out the break and the sung bars
    ARPS = [[0, 2, 4, 1, 3, 5, 4, 2, 0, 2, 4, 1, 3, 5, 3, 1],
            [0, 1, 2, 4, 2, 1, 3, 5, 0, 1, 2, 4, 5, 4, 3, 2]]
    for b in range(BARS):
        sec = SECTION_AT[b]
        if sec == "break" or b in sung or b >= 158:
            continue
        tones = tones_in(chord_at[b], 62, 86)
        arp = ARPS[1 if sec in ("verse2", "build2", "outro") else 0]
        for st in range(16):
            n = tones[arp[st] % len(tones)]
            v = 96 if st % 4 == 0 else (78 if st % 2 == 0 else 66)
            if sec == "intro":
                v = max(30, v - 40 + 5 * b)
            s.note(6, at(b, st), SIX - 4, n, played(b, st, v))
        # controller 2 opens its filter: over the intro once, over every
        # eight bars of the verses and builds, and closes through the outro
        if sec == "intro":
            value = 16 * b + 8
        elif sec == "outro":
            value = max(40, 127 - 6 * (b - 144))
        else:
            value = min(127, 72 + 8 * (b % 8))
        s.cc(6, b * BAR, 2, value)

    # ---- channel 7: lead (two saws and a sub pulse, LFO vibrato on the mod wheel)
    solo = [  # (beat, beats, note) over Dm Bb F C, twice per 8 bars
        (0, 1, "A4"), (1, 1, "D5"), (2, 1, "E5"), (3, 1, "F5"),
        (4, 3, "F5"), (7, 0.5, "E5"), (7.5, 0.5, "D5"),
        (8, 2, "C5"), (10, 1, "A4"), (11, 1, "C5"),
        (12, 4, "E5"),
        (16, 1, "A4"), (17, 1, "D5"), (18, 1, "E5"), (19, 1, "F5"),
        (20, 3, "G5"), (23, 0.5, "F5"), (23.5, 0.5, "E5"),
        (24, 2, "F5"), (26, 1, "E5"), (27, 1, "C5"),
        (28, 4, "D5"),
    ]
    solo_hi = [  # second half of the solo climbs
        (0, 0.5, "D5"), (0.5, 0.5, "F5"), (1, 1, "A5"), (2, 1, "G5"), (3, 1, "A5"),
        (4, 3, "Bb5"), (7, 1, "A5"),
        (8, 2, "A5"), (10, 1, "G5"), (11, 1, "F5"),
        (12, 4, "G5"),
        (16, 0.5, "D5"), (16.5, 0.5, "F5"), (17, 1, "A5"), (18, 1, "C6"), (19, 1, "A5"),
        (20, 3, "D6"), (23, 1, "C6"),
        (24, 2, "A5"), (26, 1, "G5"), (27, 1, "E5"),
        (28, 4, "D5"),
    ]

    def phrase(ch, start, notes, vel, shift=0, wheel=True, gaps=None):
        for i, (beat, beats, name) in enumerate(notes):
            t = start + int(beat * BEAT)
            d = int(beats * BEAT) - (gaps[i] if gaps else 6)
            s.note(ch, t, d, pitch(name) + shift, vel)
            if wheel and ch == 7:
                # vibrato fades in on long notes only
                s.cc(7, t, 1, 0)
                if beats >= 2:
                    s.cc(7, t + BEAT, 1, 70)
                    s.cc(7, t + 2 * BEAT, 1, 110)

    v2 = section_first("verse2")
    phrase(7, v2 * BAR, solo, 100)
    phrase(7, (v2 + 8) * BAR, solo_hi, 108)
    # controller 3 drives the lead harder as the solo climbs and in the last chorus
    for bar, value in ((v2, 0), (v2 + 8, 36), (v2 + 16, 0), (120, 24), (144, 0)):
        s.cc(7, bar * BAR, 3, value)
    # break: the lead plays the solo's first line an octave down, slow and soft
    br = section_first("break")
    phrase(7, (br + 8) * BAR, solo[:11], 80, shift=-12)
    # choruses: the lead answers the voice in bars 4 and 8 of each eight
    answer_a = [(0, 0.5, "A5"), (0.5, 0.5, "G5"), (1, 0.5, "F5"), (1.5, 0.5, "E5"), (2, 2, "D5")]
    answer_b = [(0, 0.5, "E5"), (0.5, 0.5, "F5"), (1, 0.5, "G5"), (1.5, 0.5, "A5"), (2, 2, "C#6")]
    for name in ("chorus1", "chorus2", "chorus3"):
        first = section_first(name)
        n8 = (24 if name == "chorus3" else 16) // 8
        for k in range(n8):
            phrase(7, (first + 8 * k + 3) * BAR, answer_a, 96)
            phrase(7, (first + 8 * k + 7) * BAR, answer_b, 100)
    # final chorus: the lead doubles the tune an octave up, softly, in its last
    # eight bars (added below with the voice's tune)

    # ---- channel 8: FM bell (sine modulating a phase-modulation oscillator)
    for b in range(BARS):
        sec = SECTION_AT[b]
        tops = tones_in(chord_at[b], 74, 88)
        if sec in ("intro", "outro") or (sec == "intro2" and b % 2 == 0):
            s.note(8, b * BAR, BEAT * 2, tops[-1], 88)
            s.note(8, b * BAR + 6 * SIX, BEAT * 2, tops[-2], 70)
            s.note(8, b * BAR + 12 * SIX, BEAT, tops[-3], 64)
        elif sec == "break":
            s.note(8, b * BAR, BEAT * 3, tops[-1], 84)
            if b % 2:
                s.note(8, b * BAR + 6 * SIX, BEAT * 2, tops[-2], 66)
        elif b in chorus:
            s.note(8, b * BAR, BEAT * 3, tops[-1], 72)
            # B's counter-melody: where the singer holds a note, the bell
            # falls through the chord in quarters beneath its first note
            k = (b - section_first(SECTION_AT[b])) % 8
            if revision == "b" and sec != "chorus1" and k in (1, 2, 5, 6):
                falling = tones_in(chord_at[b], 67, tops[-1] - 1)[::-1]
                for i, st in enumerate((4, 8, 12)):
                    s.note(8, b * BAR + st * SIX, BEAT - 8, falling[i], 80 - 6 * i)

    # ---- channel 9: percussion (pitch-enveloped wood and toms)
    PERC = [((3, 76, 70), (6, 71, 62), (11, 76, 74), (14, 79, 60)),
            ((3, 76, 64), (7, 71, 58), (10, 79, 72), (13, 76, 60))]
    for b in range(BARS):
        sec = SECTION_AT[b]
        if b in drive or sec == "bridge":
            for st, n, v in PERC[(b // 8) % 2]:
                s.note(9, at(b, st), SIX - SWING, n, played(b, st, v))
        if b % 8 == 7 and (b in drive or sec in ("intro2",)):
            for st, n in ((12, 62), (13, 59), (14, 55), (15, 52)):
                s.note(9, at(b, st), SIX - SWING, n, played(b, st, 110))

    # ---- channel 10: chip counter-line (narrow pulse through a bit crusher)
    CHIP = [0, 2, 1, 2, 3, 2, 1, 2]
    for b in bars_of("verse1", "verse2", "chorus3"):
        if SECTION_AT[b] == "verse1" and b < 24:
            continue
        tones = tones_in(chord_at[b], 69, 86)
        for k in range(8):
            if k in (3, 7) and b % 2:
                continue
            s.note(10, b * BAR + k * 2 * SIX, SIX + 8, tones[CHIP[k] % len(tones)], played(b, 2 * k, 84 if k % 2 == 0 else 70))

    # ---- channel 11: risers and sweeps (noise through a swept band-pass)
    for b in (6, 30, 38, 70, 78, 110, 118, 142):
        s.note(11, b * BAR, 2 * BAR - 16, 72, 100)
    s.note(11, 152 * BAR, 4 * BAR, 60, 70)   # a slow fall into the last chord

    # ---- channel 12: ring-modulated, decimated sequence
    SEQS = [[(0, 0), (3, 2), (6, 1), (8, 0), (10, 2), (12, 1), (14, 3)],
            [(0, 0), (3, 1), (6, 2), (9, 1), (10, 3), (12, 2), (15, 1)]]
    for b in bars_of("verse1", "build1", "verse2", "build2", "chorus2", "chorus3", "bridge"):
        tones = tones_in(chord_at[b], 62, 81)
        for st, i in SEQS[(b // 8) % 2]:
            s.note(12, at(b, st), SIX + SIX // 2 - SWING, tones[i % len(tones)], played(b, st, 90 if st % 4 == 0 else 74))

    # ---- channel 13: drone (triangle and noise through parallel low-pass and band-pass) on the root
    for b in range(BARS):
        sec = SECTION_AT[b]
        if not (sec in ("intro", "break", "bridge") or (sec == "outro" and b >= 148)):
            continue
        if b > 0 and chord_at[b - 1] == chord_at[b] and SECTION_AT[b - 1] == sec:
            continue  # held over from the bar before
        bars = 2 if b + 1 < BARS and chord_at[b + 1] == chord_at[b] and SECTION_AT[b + 1] == sec else 1
        root = root_in(chord_at[b], 38, 49)
        s.note(13, b * BAR, bars * BAR - 8, root, 90)
        if sec == "break":
            s.note(13, b * BAR, bars * BAR - 8, root + 7, 70)

    # ---- channel 14: crashes (the open hats are written with the hats)
    for b in (16, 40, 48, 80, 96, 104, 120, 128, 136, 144, 156):
        s.note(14, b * BAR, 2 * BEAT, 58, 110)

    # ---- channel 15: the singing voice
    # Each line puts its stressed syllables (oh, rise / sing, light / night)
    # on beats 1 and 3 and the next downbeat, and they climb: the small words
    # before them lie lower. Its last syllable is held for a bar and a half.
    # The voice sits between D4 and C5, where the pitch stays near or under
    # the vowels' first formant.
    line_a = [(0, 1, "D4"), (1, 1, "D4"), (2, 1, "F4"), (3, 0.5, "E4"), (3.5, 0.5, "D4"), (4, 6, "G4")]
    line_b = [(0, 1, "D4"), (1, 1, "G4"), (2, 1, "Bb4"), (3, 0.625, "A4"), (3.625, 0.375, "G4"), (4, 6, "C5")]
    for name, formant in (("chorus1", 64), ("chorus2", 70), ("chorus3", 60)):
        first = section_first(name)
        s.cc(15, first * BAR - SIX, 4, 0)        # text 0 from its start
        s.cc(15, first * BAR - SIX, 5, formant)  # a brighter or darker singer per chorus
        for k in range((24 if name == "chorus3" else 16) // 8):
            t = (first + 8 * k) * BAR
            phrase(15, t, line_a, 100, gaps=SYLLABLE_GAPS[:6])
            phrase(15, t + 4 * BAR, line_b, 104, gaps=SYLLABLE_GAPS[6:])
            if name == "chorus3" and k == 2:
                phrase(7, t, line_a, 56, shift=12, wheel=False)
                phrase(7, t + 4 * BAR, line_b, 60, shift=12, wheel=False)
    # bridge: both lines, slow, with the formants sliding and a wetter voice
    first = section_first("bridge")
    s.cc(15, first * BAR - SIX, 4, 0)
    slow = [(0, 2, "D4"), (2, 2, "D4"), (4, 2, "F4"), (6, 1, "E4"), (7, 1, "D4"), (8, 7, "G4"),
            (16, 2, "D4"), (18, 2, "F4"), (20, 2, "A4"), (22, 1, "G4"), (23, 1, "F4"), (24, 6, "E4")]
    phrase(15, first * BAR, slow, 96, gaps=SYLLABLE_GAPS)
    for k, v in enumerate((56, 60, 66, 72, 78, 72, 66, 60)):
        s.cc(15, (first + k) * BAR, 5, v)
    s.cc(15, (first + 8) * BAR - SIX, 5, 60)
    s.cc(15, 0, 3, 0)
    s.cc(15, first * BAR, 3, 36)
    s.cc(15, (first + 8) * BAR, 3, 0)
    ride_faders(s)
    return s


# ---------------------------------------------------------------- faders
# The mix rides each channel's level section by section, as a fader would:
# quiet sections sit well below the choruses, and the parts that crowd the
# singer step back while she sings. Controller 6 lowers a channel's level
# (every patch subtracts it from chanLevel, FADER below); the moves are in dB
# and turned into controller values from the channel's trimmed level.
FADER_CC = 6
#   kick snare hat bass pad strings arp lead bell perc chip riser seq drone cymbal voice
FADER_DB = {
    "intro":   [0, 0, 0, 0, -3, 0, -3, 0, -2, 0, 0, 0, 0, -3, 0, 0],
    "intro2":  [-4, -4, -4, -5, -3, 0, -4, 0, -3, -4, 0, -3, 0, -4, -3, 0],
    "verse1":  [-1, -1, 0, -2, -3, -2, -4, 0, 0, -1, -2, -3, -2, 0, 0, 0],
    "build1":  [0, 0, 0, -1, -2, -1, -3, 0, 0, 0, 0, 0, -1, 0, 0, 0],
    "chorus1": [0, 0, -1, -1, -7, -4, -8, 0, -4, -2, 0, 0, -5, 0, 0, 0],
    "break":   [-6, -6, -6, -6, -6, -5, -10, -3, -4, -6, 0, -4, 0, -6, -4, 0],
    "build2":  [0, 0, 0, -1, -2, -1, -3, 0, 0, 0, 0, 0, -1, 0, 0, 0],
    "verse2":  [-3, -3, -3, -4, -4, -3, -5, -1, 0, -3, -4, -3, -3, 0, -3, 0],
    "chorus2": [0, 0, -1, -1, -7, -4, -8, 0, -4, -2, 0, 0, -5, 0, 0, 0],
    "bridge":  [-3, -3, -3, -8, -6, -4, -10, 0, 0, -3, 0, -3, -5, -4, -3, -6],
    "chorus3": [0, 0, -1, -3, -8, -4, -9, -2, -4, -2, -6, 0, -6, 0, 0, 0],
    "outro":   [-2, -2, -2, -3, -3, -3, -5, 0, -2, -2, 0, -4, 0, -3, -2, 0],
}
# later moves inside a section: (first bar, the section's moves plus these dB)
FADER_LATER = [(152, [0, 0, 0, 0, -3, -3, -4, 0, -2, 0, 0, 0, 0, -3, 0, 0])]


def ride_faders(s):
    levels = {prog: trimmed(name, params)["chanLevel"] for name, prog, _p, _w, params, _m in PATCHES}
    moves = [(section_first(name), db) for name, db in FADER_DB.items()]
    for bar, extra in FADER_LATER:
        base = FADER_DB[SECTION_AT[bar]]
        moves.append((bar, [a + b for a, b in zip(base, extra)]))
    for bar, db in sorted(moves):
        for ch in range(16):
            cut = levels[ch] * (1 - 10 ** (db[ch] / 20.0))
            s.cc(ch, bar * BAR, FADER_CC, max(0, min(127, int(round(cut)))))


# ---------------------------------------------------------------- speech
# One text, one syllable per "!": each note on channel 15 releases the next
# syllable. A syllable sings up to its "_" and holds the vowel there for as
# long as the note; its final consonant comes after the note off, so a long
# note is held on "ah", never on "z" or "ng", and "light" keeps its t. The
# text ends on such a wait, so the last "night" is held, not spoken away.
# "oh, we rise in the light / oh, we sing through the night"
SYLLABLES = ["ow", "wiy", "raa_ihz", "ihn", "dhax", "laa_iht", "ow", "wiy", "sih_ng", "thruw", "dhax", "naa_iht"]
LYRIC = "".join("!" + syl for syl in SYLLABLES)
# A note that ends on a consonant leaves it this many ticks before the next
# note (the interpreter must have said it and be waiting again); other notes
# leave the usual short gap.
SYLLABLE_GAPS = [40 if "_" in syl else 6 for syl in SYLLABLES]
SPEECH_SPEED = 65  # controller 4: two internal frames per speech step, crisp consonants
# speech steps of each phoneme the text uses: the sum of its frames' durations
PHONEME_STEPS = {"ow": 12, "w": 8, "iy": 7, "r": 11, "aa": 15, "ih": 6, "z": 9, "n": 8, "dh": 9, "ax": 4,
                 "l": 8, "t": 9, "s": 12, "ng": 8, "th": 15, "uw": 9}
PHONEMES = ["sil", "ng", "th", "sh", "dh", "zh", "ch", "ih", "eh", "ae", "ah", "oh", "uh", "ax", "iy",
            "er", "aa", "ao", "uw", "ey", "ay", "oy", "aw", "ow", "ia", "ea", "ua", "ll", "wh", "ix",
            "el", "rx", "h", "p", "t", "k", "b", "d", "g", "m", "n", "f", "s", "v", "z", "l", "r", "w",
            "q", "y", "j"]


def parse_lyric(text):
    """The interpreter's reading of a text: a list of syllables (phoneme names)."""
    out, i = [], 0
    while i < len(text):
        if text[i] == "!":
            out.append([])
            i += 1
            continue
        if text[i] == "_":  # waits for the note off: no phoneme
            i += 1
            continue
        for name in PHONEMES:
            if text[i:i + len(name)].lower() == name:
                out[-1].append(name)
                i += len(name)
                break
        else:
            raise ValueError("not a phoneme at %d of %r" % (i, text))
    return out


# ---------------------------------------------------------------- patches
GLOBALS = [("reverbTime", 42), ("reverbDamping", 112), ("reverbLowCut", 32), ("reverbInput", 63),
           ("delayMix", 100), ("delayFeedback", 80), ("delayLeft", 62), ("delayRight", 66),
           ("delayLfoRate", 0), ("delayLfoDepth", 0), ("delayLfoPhase", 64), ("masterLowCut", 0),
           ("masterHighCut", 100), ("compMode", 1), ("compStereo", 1), ("compAutoGain", 0),
           ("compLookahead", 2), ("compThreshold", 88), ("compRatio", 127), ("compAttack", 0),
           ("compRelease", 40), ("compOutput", 64)]
# The master high cut tilts the top octave down by a few dB. The master
# compressor is a peak limiter: peak detector per side, 2 ms look-ahead,
# instant attack, ratio near 1, ceiling 0.92 (-0.75 dBFS), unity gain below
# it, so the mix can sit near -12 LUFS without reaching the 16-bit clamp.

VEL = lambda amount=96: {"source": "velocity", "amount": amount, "dest": "env1Level"}
FADER = {"source": "ctl%d" % FADER_CC, "amount": 0, "dest": "chanLevel"}  # chanLevel minus controller 6

PATCHES = [
    ("kick", 0, 1, "sine with a fast falling pitch envelope and a click of noise", dict(
        osc1Mode=3, osc1Level=127, osc2Mode=4, osc2Transpose=110, osc2Color=0, osc2Level=14,
        env1Attack=0, env1Decay=52, env1Sustain=0, env1Release=20, env1Level=60,
        env2Attack=0, env2Decay=30, env2Sustain=0, env2Release=30, env2Level=127,
        flt1Mode=1, flt1Cutoff=104, distMode=1, distDrive=44, distParamA=110, phaseReset=1,
        chanLevel=118, chanCompMode=1, chanCompThreshold=104, chanCompRatio=64, chanCompAttack=10,
        chanCompRelease=40, chanCompOutput=64, chanLowShelf=12),
     [VEL(), {"source": "env2", "amount": 82, "dest": "voiceTranspose"},
      {"source": "env2", "amount": 96, "dest": "osc2Level"}]),
    ("snare", 1, 2, "band-limited noise and a triangle that drops in pitch, clipped on the channel", dict(
        osc1Mode=4, osc1Transpose=100, osc1Color=18, osc1Level=110, osc2Mode=1, osc2Level=80,
        flt1Mode=3, flt1Cutoff=62, flt1Resonance=30, flt2Mode=1, flt2Cutoff=104, filterRouting=1,
        env1Attack=0, env1Decay=42, env1Sustain=0, env1Release=34, env1Level=50,
        env2Attack=0, env2Decay=22, env2Sustain=0, env2Level=127,
        chanLevel=100, chanReverbSend=40, chanDistMode=2, chanDistDrive=32, chanDistParamA=96,
        chanCompMode=1, chanCompThreshold=96, chanCompRatio=80, chanCompAttack=8, chanCompRelease=50),
     [VEL(), {"source": "env2", "amount": 76, "dest": "osc2Transpose"},
      {"source": "ctl3", "amount": 127, "dest": "chanReverbSend"}]),           # a bigger room on controller 3
    ("hat", 2, 4, "white noise between a high-pass and a low-pass, very short", dict(
        osc1Mode=4, osc1Transpose=127, osc1Color=0, osc1Level=100, osc2Mode=2, osc2Transpose=100,
        osc2Ring=1, osc2Level=127, osc2Color=30,
        flt1Mode=3, flt1Cutoff=104, flt1Resonance=20, flt2Mode=1, flt2Cutoff=116, filterRouting=1,
        env1Attack=0, env1Decay=26, env1Sustain=0, env1Release=22, env1Level=30, voicePan=78,
        chanLevel=96, chanDelaySend=20),
     [VEL(90), {"source": "ctl2", "amount": 32, "dest": "flt2Cutoff"}]),     # controller 2 darkens
    ("bass", 3, 2, "saw and sub pulse, low-pass swept by envelope 2, overdrive, RMS compressor", dict(
        osc1Mode=1, osc1Color=124, osc1Level=96, osc2Mode=2, osc2Transpose=52, osc2Color=64, osc2Level=44,
        osc3Mode=1, osc3Detune=74, osc3Color=122, osc3Level=50,
        flt1Mode=1, flt1Cutoff=48, flt1Resonance=56,
        env1Attack=4, env1Decay=60, env1Sustain=96, env1Release=30, env1Level=60,
        env2Attack=0, env2Decay=44, env2Sustain=10, env2Release=40, env2Level=127,
        distMode=1, distDrive=40, distParamA=100,
        chanLevel=104, chanLowShelf=8, chanCompMode=2, chanCompThreshold=92, chanCompRatio=70,
        chanCompAttack=24, chanCompRelease=56, chanCompOutput=72),
     [VEL(), {"source": "env2", "amount": 90, "dest": "flt1Cutoff"},
      {"source": "velocity", "amount": 80, "dest": "flt1Cutoff"},
      {"source": "ctl2", "amount": 127, "dest": "flt1Cutoff"}]),               # controller 2 opens
    ("pad", 4, 12, "three detuned saws, slow filter sweep by LFO 2, chorus and reverb", dict(
        osc1Mode=1, osc1Color=120, osc1Detune=52, osc1Level=60, osc2Mode=1, osc2Color=120, osc2Detune=78,
        osc2Level=60, osc3Mode=1, osc3Transpose=52, osc3Color=64, osc3Level=50,
        flt1Mode=1, flt1Cutoff=78, flt1Resonance=30,
        env1Attack=74, env1Decay=70, env1Sustain=100, env1Release=80, env1Level=50,
        lfo2Shape=1, lfo2Rate=20, lfo2Polarity=2, lfo2Amount=36,
        chanLevel=92, chanReverbSend=96, chanDelayMix=84, chanDelayFeedback=70, chanDelayLeft=20,
        chanDelayRight=28, chanDelayLfoRate=40, chanDelayLfoDepth=24, chanDelayLfoPhase=96),
     [VEL(80), {"source": "lfo2", "amount": 127, "dest": "flt1Cutoff"},
      {"source": "ctl3", "amount": 127, "dest": "chanReverbSend"}]),
    ("strings", 5, 6, "two pulses with width moved by LFO 1, band-limited, chorus and reverb", dict(
        osc1Mode=2, osc1Color=64, osc1Level=56, osc2Mode=2, osc2Detune=80, osc2Color=40, osc2Level=56,
        flt1Mode=1, flt1Cutoff=84, flt1Resonance=10, flt2Mode=4, flt2Cutoff=70, flt2Resonance=20,
        filterRouting=1,
        env1Attack=80, env1Decay=60, env1Sustain=110, env1Release=84, env1Level=46,
        lfo1Shape=1, lfo1Rate=36, lfo1Polarity=2, lfo1Amount=60,
        voicePan=50, chanLevel=92, chanReverbSend=110, chanDelayMix=90, chanDelayFeedback=64,
        chanDelayLeft=30, chanDelayRight=22, chanDelayLfoRate=32, chanDelayLfoDepth=30,
        chanDelayLfoPhase=0, chanFxOrder=1),
     [VEL(70), {"source": "lfo1", "amount": 127, "dest": "osc1Color"},
      {"source": "lfo1", "amount": 0, "dest": "osc2Color"}]),
    ("arp", 6, 8, "plucked pulse, filter opened by controller 2, short channel echo, global echo", dict(
        osc1Mode=2, osc1Color=44, osc1Level=80, osc2Mode=1, osc2Transpose=76, osc2Color=64, osc2Level=30,
        flt1Mode=1, flt1Cutoff=40, flt1Resonance=70,
        env1Attack=0, env1Decay=46, env1Sustain=0, env1Release=40, env1Level=50,
        env2Attack=0, env2Decay=36, env2Sustain=0, env2Level=127,
        voicePan=84, chanLevel=92, chanDelaySend=90, chanReverbSend=50,
        chanDelayMix=86, chanDelayFeedback=96, chanDelayLeft=127, chanDelayRight=90),
     [VEL(), {"source": "ctl2", "amount": 80, "dest": "flt1Cutoff"},
      {"source": "env2", "amount": 84, "dest": "flt1Cutoff"}]),
    ("lead", 7, 2, "two detuned saws and a sub pulse, vibrato from LFO 1 on the mod wheel", dict(
        osc1Mode=1, osc1Color=126, osc1Level=70, osc2Mode=1, osc2Color=126, osc2Detune=74, osc2Level=64,
        osc3Mode=2, osc3Transpose=52, osc3Color=64, osc3Level=40,
        flt1Mode=1, flt1Cutoff=88, flt1Resonance=44, flt2Mode=5, flt2Cutoff=92, flt2Resonance=30,
        filterRouting=1,
        env1Attack=10, env1Decay=60, env1Sustain=110, env1Release=54, env1Level=50,
        env2Attack=20, env2Decay=60, env2Sustain=20, env2Level=127,
        lfo1Shape=3, lfo1Rate=77, lfo1Polarity=2, lfo1Amount=0,
        voicePan=64, chanLevel=96, chanReverbSend=70, chanDelaySend=70,
        chanDistMode=1, chanDistDrive=36, chanDistParamA=110, chanFxOrder=0,
        chanDelayMix=80, chanDelayFeedback=64, chanDelayLeft=40, chanDelayRight=60, chanDelayLfoRate=30,
        chanDelayLfoDepth=8),
     [VEL(84), {"source": "ctl1", "amount": 67, "dest": "lfo1Amount"},   # wheel 110: depth 5
      {"source": "lfo1", "amount": 72, "dest": "voiceTranspose"},             # +-0.3 semitone
      {"source": "env2", "amount": 76, "dest": "flt1Cutoff"},
      {"source": "ctl3", "amount": 127, "dest": "chanDistDrive"}]),            # controller 3 drives harder
    ("bell", 8, 8, "a sine modulating a phase-modulation oscillator; the index decays", dict(
        osc1Mode=3, osc1Transpose=83, osc1Level=14, osc2Mode=5, osc2Level=100,
        env1Attack=0, env1Decay=76, env1Sustain=0, env1Release=70, env1Level=40,
        env2Attack=0, env2Decay=56, env2Sustain=0, env2Level=127,
        voicePan=40, chanLevel=92, chanReverbSend=110, chanDelaySend=80),
     [VEL(), {"source": "env2", "amount": 80, "dest": "osc1Level"}]),
    ("perc", 9, 4, "wood and toms: a triangle with a short pitch drop, band-passed", dict(
        osc1Mode=1, osc1Color=64, osc1Level=120, osc2Mode=4, osc2Transpose=90, osc2Color=60, osc2Level=30,
        flt1Mode=2, flt1Cutoff=100, flt1Resonance=40, flt2Mode=1, flt2Cutoff=110, filterRouting=2,
        filterBalance=40,
        env1Attack=0, env1Decay=40, env1Sustain=0, env1Release=36, env1Level=50,
        env2Attack=0, env2Decay=26, env2Sustain=0, env2Level=127,
        voicePan=36, chanLevel=96, chanReverbSend=60),
     [VEL(), {"source": "env2", "amount": 74, "dest": "voiceTranspose"},
      {"source": "key", "amount": 80, "dest": "flt1Cutoff"}]),
    ("chip", 10, 2, "narrow pulse through the bit crusher", dict(
        osc1Mode=2, osc1Color=24, osc1Level=90, distMode=3, distDrive=32, distParamA=2, distParamB=0,
        env1Attack=0, env1Decay=50, env1Sustain=60, env1Release=30, env1Level=40,
        voicePan=96, chanLevel=92, chanDelaySend=60, chanReverbSend=40,
        chanDelayMix=90, chanDelayFeedback=80, chanDelayLeft=100, chanDelayRight=127),
     [VEL()]),
    ("riser", 11, 2, "noise through a band-pass swept up by a one-shot LFO, peak filter on the channel", dict(
        osc1Mode=4, osc1Transpose=100, osc1Color=40, osc1Level=120,
        flt1Mode=2, flt1Cutoff=30, flt1Resonance=90,
        env1Attack=92, env1Decay=64, env1Sustain=127, env1Release=60, env1Level=70,
        lfo1Shape=0, lfo1KeySync=1, lfo1OneShot=1, lfo1Rate=26, lfo1Polarity=0, lfo1Amount=96,
        chanLevel=90, chanReverbSend=80, chanDelaySend=60, chanDistMode=9, chanDistParamA=100,
        chanDistParamB=40),
     [VEL(), {"source": "lfo1", "amount": 108, "dest": "flt1Cutoff"},
      {"source": "lfo1", "amount": 100, "dest": "osc1Transpose"}]),
    ("seq", 12, 4, "triangle ring-modulated by a sine, band-passed, decimated", dict(
        osc1Mode=1, osc1Color=80, osc1Level=120, osc2Mode=3, osc2Ring=1, osc2Transpose=71, osc2Level=127,
        osc3Mode=1, osc3Level=40,
        flt1Mode=2, flt1Cutoff=96, flt1Resonance=50,
        distMode=4, distParamA=112,
        env1Attack=0, env1Decay=48, env1Sustain=0, env1Release=40, env1Level=50,
        voicePan=30, chanLevel=92, chanDelaySend=70, chanReverbSend=30),
     [VEL()]),
    ("drone", 13, 4, "triangle and noise through parallel low-pass and band-pass, slow LFO on the band", dict(
        osc1Mode=1, osc1Color=100, osc1Level=100, osc2Mode=4, osc2Transpose=70, osc2Color=90, osc2Level=40,
        osc3Mode=3, osc3Transpose=76, osc3Level=40,
        flt1Mode=1, flt1Cutoff=60, flt1Resonance=20, flt2Mode=2, flt2Cutoff=80, flt2Resonance=100,
        filterRouting=2, filterBalance=80,
        env1Attack=90, env1Decay=64, env1Sustain=127, env1Release=86, env1Level=60,
        lfo1Shape=3, lfo1Rate=16, lfo1Polarity=2, lfo1Amount=40,
        chanLevel=96, chanReverbSend=80, chanCompMode=2, chanCompThreshold=80, chanCompRatio=40),
     [VEL(70), {"source": "lfo1", "amount": 127, "dest": "flt2Cutoff"}]),
    ("cymbal", 14, 6, "noise with a ringing pulse, band-limited; the key shortens the open hat", dict(
        osc1Mode=4, osc1Transpose=124, osc1Color=10, osc1Level=100, osc2Mode=2, osc2Transpose=90,
        osc2Ring=1, osc2Color=50, osc2Level=127, osc3Mode=4, osc3Transpose=118, osc3Color=0, osc3Level=40,
        flt1Mode=3, flt1Cutoff=100, flt1Resonance=10, flt2Mode=1, flt2Cutoff=118, filterRouting=1,
        env1Attack=0, env1Decay=100, env1Sustain=0, env1Release=70, env1Level=40,
        voicePan=60, chanLevel=88, chanReverbSend=60),
     [VEL(), {"source": "key", "amount": 40, "dest": "env1Decay"}]),
    ("voice", 15, 2, "bright saw and pulse with vibrato: the source the formant filter sings with", dict(
        osc1Mode=1, osc1Color=127, osc1Level=127, osc2Mode=2, osc2Color=40, osc2Level=20,
        phaseReset=1,   # saw and pulse start in step on every note: the harmonics on a formant keep their level
        env1Attack=12, env1Decay=60, env1Sustain=120, env1Release=56, env1Level=60,
        lfo1Shape=3, lfo1Rate=76, lfo1Polarity=2, lfo1Amount=1,
        lfo2Shape=0, lfo2KeySync=1, lfo2OneShot=1, lfo2Rate=38, lfo2Polarity=0, lfo2Amount=127,
        chanLevel=112, chanReverbSend=34, chanDelaySend=20,   # close and dry: she leads the chorus
        chanCompMode=2, chanCompThreshold=88, chanCompRatio=60, chanCompAttack=20, chanCompRelease=60,
        chanCompAutoGain=0, chanCompOutput=92, chanLowShelf=0),   # the singer's gain: chanLevel tops out
     [VEL(), {"source": "lfo1", "amount": 72, "dest": "voiceTranspose"},     # +-0.3 semitone at full depth
      {"source": "lfo2", "amount": 66, "dest": "lfo1Amount"},                 # depth 1 -> 5 over 1.5 s
      {"source": "ctl3", "amount": 127, "dest": "chanReverbSend"}]),           # wetter in the bridge
]


MIX_DB = 0.0  # the whole mix: integrated loudness near -12 LUFS; the master limiter holds the peaks
# Channel level trims in dB, from solo measurements (songs/README.md): they
# set the balance of the mix without touching the sound of each patch.
TRIM_DB = {"kick": 0, "snare": 3, "hat": -1.5, "bass": -6, "pad": -8, "strings": -11, "arp": -2,
           "lead": -4, "bell": -8, "perc": 0, "chip": -1, "riser": -13, "seq": 5, "drone": -9,
           "cymbal": -7, "voice": 3.5}


def trimmed(name, params):
    p = dict(params)
    level = p.get("chanLevel", 100) * 10 ** ((TRIM_DB[name] + MIX_DB) / 20.0)
    p["chanLevel"] = max(1, min(127, int(round(level))))
    return p


def toml_text(midi_name, revision):
    lines = [
        "# Song %s of playtune. Written by songs/make_song.py: edit that script," % revision.upper(),
        "# not this file, and run it again.",
        'midi = "%s"' % midi_name,
        "",
        "[globals]",
    ]
    lines += ["%s = %d" % kv for kv in GLOBALS]
    for name, prog, poly, what, params, mods in PATCHES:
        lines += ["", "# %s" % what, "[patch.%s]" % name, "program = %d" % prog, "maxPolyphony = %d" % poly]
        for k, v in trimmed(name, params).items():
            assert 0 <= v <= 127, (name, k, v)
            lines.append("%s = %d" % (k, v))
        lines.append("mods = [")
        for m in mods + [FADER]:
            lines.append('  { source = "%s", amount = %d, dest = "%s" },' % (m["source"], m["amount"], m["dest"]))
        lines.append("]")
    lines += ["", "[speech]", 'texts = ["%s"]' % LYRIC]
    # The players' images keep the tick mapping they were made with; a song
    # of one's own leaves this out and keeps its MIDI file's time exactly.
    lines += ["", "[raw]", "ticksAsWritten = true", ""]
    return "\n".join(lines)


# ---------------------------------------------------------------- MIDI file
def var_len(n):
    out = [n & 0x7F]
    while n > 0x7F:
        n >>= 7
        out.insert(0, 0x80 | (n & 0x7F))
    return bytes(out)


def track(timed):
    """timed: [(tick, bytes)] in order."""
    body, now = b"", 0
    for t, data in timed:
        body += var_len(t - now) + bytes(data)
        now = t
    body += b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


KIND_ORDER = {"off": 0, "prog": 1, "cc": 2, "on": 3}


def midi_bytes(song):
    tempo = track([(0, [0xFF, 0x51, 3, TEMPO_US >> 16, (TEMPO_US >> 8) & 0xFF, TEMPO_US & 0xFF]),
                   (0, [0xFF, 0x58, 4, 4, 2, 24, 8])])
    tracks = [tempo]
    for ch in range(16):
        evs = sorted(song.ev[ch], key=lambda e: (e[0], KIND_ORDER[e[1]], e[2], e[4]))
        timed = []
        for t, kind, a, b, _g in evs:
            if kind == "on":
                timed.append((t, [0x90 | ch, a, b]))
            elif kind == "off":
                timed.append((t, [0x80 | ch, a, 0]))
            elif kind == "cc":
                timed.append((t, [0xB0 | ch, a, b]))
            else:
                timed.append((t, [0xC0 | ch, a]))
        tracks.append(track(timed))
    return b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TPQ) + b"".join(tracks)


def syllable_ticks(syllable):
    """Ticks the interpreter needs for a syllable before its wait and after it
    (one speech step lasts SPEECH_SPEED - 63 internal frames, about a tick each)."""
    frames = SPEECH_SPEED - 63
    before, _, after = syllable.partition("_")
    return tuple(frames * sum(PHONEME_STEPS[p] for p in parse_lyric("!" + part)[0]) for part in (before, after))


def check(song, chord_at):
    assert all(parse_lyric(LYRIC)), "every '!' needs a syllable"
    # the singer keeps pace with her text: each syllable is sung before its
    # note ends (or before the next note, if it has no wait), and a final
    # consonant is said before the next note begins
    notes = sorted((e[0], e[4]) for e in song.ev[15] if e[1] == "on")
    offs = {e[4]: e[0] for e in song.ev[15] if e[1] == "off"}
    restarts = sorted(e[0] for e in song.ev[15] if e[1] == "cc" and e[2] == 4 and e[3] < 63)
    k = 0
    for i, (t, g) in enumerate(notes):
        if any(notes[i - 1][0] < r <= t for r in restarts) if i else True:
            k = 0
        syl = SYLLABLES[k % len(SYLLABLES)]
        k += 1
        nxt = notes[i + 1][0] if i + 1 < len(notes) else t + 10 * BAR
        before, after = syllable_ticks(syl)
        margin = 4
        if "_" in syl:
            assert before + margin <= offs[g] - t and after + margin <= nxt - offs[g], (t, syl)
        else:
            assert before + margin <= nxt - t, (t, syl)
    # the harmony: the lowest pitched note at each downbeat is the chord's
    # root, and the sustained parts never rub a semitone
    pitched = [e for c in (3, 4, 5, 6, 8, 10, 12, 13) for e in spans(song.ev[c])]
    for b in range(BARS):
        sounding = [n for n, on, off in pitched if on <= b * BAR < off]
        assert not sounding or min(sounding) % 12 == CHORDS[chord_at[b]][0], (b + 1, chord_at[b], sounding)
    held = [e for c in (4, 5, 6) for e in spans(song.ev[c])]
    for beat in range(BARS * 4):
        t = beat * BEAT
        keys = {n for n, on, off in held if on < t + BEAT and off > t}
        assert not any((x - y) % 12 in (1, 11) for x in keys for y in keys), (beat // 4 + 1, sorted(keys))
    for ch, evs in song.ev.items():
        assert any(e[1] == "on" for e in evs), ch
        assert min(e[0] for e in evs) >= 0


def spans(evs):
    """[(note, on tick, off tick)] of one channel's events."""
    offs = {e[4]: e[0] for e in evs if e[1] == "off"}
    return [(e[2], e[0], offs[e[4]]) for e in evs if e[1] == "on"]


def write(revision, outdir):
    song = compose(revision)
    check(song, chords_of(revision))
    os.makedirs(outdir, exist_ok=True)
    with open(os.path.join(outdir, "song.mid"), "wb") as f:
        f.write(midi_bytes(song))
    with open(os.path.join(outdir, "song.toml"), "w") as f:
        f.write(toml_text("song.mid", revision))
    notes = {c: sum(1 for e in song.ev[c] if e[1] == "on") for c in range(16)}
    last = max(e[0] for evs in song.ev.values() for e in evs)
    print("song %s: %d ticks, notes per channel %s, text of %d characters" % (
        revision.upper(), last, [notes[c] for c in range(16)], len(LYRIC)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--only", choices=["a", "b"], help="write one revision")
    ap.add_argument("--out", default=os.path.dirname(os.path.abspath(__file__)),
                    help="directory that receives a/ and b/ (default: beside this script)")
    args = ap.parse_args()
    for rev in ([args.only] if args.only else ["a", "b"]):
        write(rev, os.path.join(args.out, rev))


if __name__ == "__main__":
    main()
