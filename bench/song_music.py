#!/usr/bin/env python3
"""Musical figures of the songs, from their scores and their renders, and the
same audio figures for any reference track:

  score (the song's MIDI file):
  - bass root coverage: the share of chord bars whose lowest sounding note at
    the downbeat has the chord's root as its pitch class (the chord of a bar
    is the triad the pad, channel 5 in MIDI terms (4 counted from 0), plays);
  - clashes: beats at which two notes of the sustained parts (pad, strings,
    arpeggio) a semitone apart sound together;
  audio:
  - onsets per second: peaks of the spectral flux (log magnitude, 1024-sample
    frames, 512 hop, 40..8000 Hz) above a moving median, at least 50 ms apart;
    per section for the songs, and in 10 s windows for every file with the
    ratio of their 90th to their 10th percentile;
  - the RMS of each section of a song, in dB;
  - the singer against the rest: the 1..2.5 kHz level of channel 16 alone
    minus that of the mix without it, over the beats where she sings;
  - her held notes: the largest fall of channel 16 alone from the second beat
    of a note of four beats or more to its last beat.

    bench/song_music.py --song MIDI WAV [--voice WAV --rest WAV] [--label L]
    bench/song_music.py FILE...                  (reference tracks: audio figures)

Needs python3-numpy and sox.
"""
import argparse
import os
import struct
import sys

import numpy as np

from song_bands import mono  # the same mono sum as the band figures

BAR_SECONDS = 4 * 0.371519
SECTIONS = [("intro", 0, 8), ("intro2", 8, 8), ("verse1", 16, 16), ("build1", 32, 8), ("chorus1", 40, 16),
            ("break", 56, 16), ("build2", 72, 8), ("verse2", 80, 16), ("chorus2", 96, 16),
            ("bridge", 112, 8), ("chorus3", 120, 24), ("outro", 144, 16)]
PAD, STRINGS, ARP, VOICE = 4, 5, 6, 15
SUSTAINED = (PAD, STRINGS, ARP)
# channels whose notes are pitches: drums, riser and cymbal are left out
PITCHED = (3, 4, 5, 6, 7, 8, 10, 12, 13)
WINDOW_SECONDS = 10.0


def read_notes(path):
    """[(channel, key, on tick, off tick)] and ticks per quarter of a MIDI file."""
    data = open(path, "rb").read()
    division = struct.unpack(">H", data[12:14])[0]
    notes, pos = [], 14
    while pos < len(data):
        size = struct.unpack(">I", data[pos + 4:pos + 8])[0]
        body, pos = data[pos + 8:pos + 8 + size], pos + 8 + size
        i, now, status, open_ = 0, 0, 0, {}
        while i < len(body):
            delta = 0
            while True:
                delta = delta << 7 | body[i] & 0x7F
                i += 1
                if body[i - 1] < 0x80:
                    break
            now += delta
            if body[i] == 0xFF:
                length = body[i + 2]
                i += 3 + length
                continue
            if body[i] & 0x80:
                status = body[i]
                i += 1
            kind, ch = status & 0xF0, status & 0x0F
            if kind in (0xC0, 0xD0):
                i += 1
                continue
            a, b = body[i], body[i + 1]
            i += 2
            if kind == 0x90 and b > 0:
                open_[(ch, a)] = now
            elif kind in (0x80, 0x90) and (ch, a) in open_:
                notes.append((ch, a, open_.pop((ch, a)), now))
    return notes, division


def triad_root(pcs):
    """Root pitch class of a major or minor triad given as a set, else None."""
    for r in pcs:
        if pcs in ({r, (r + 4) % 12, (r + 7) % 12}, {r, (r + 3) % 12, (r + 7) % 12}):
            return r
    return None


def score_figures(notes, division):
    bar = 4 * division
    last = max(off for _c, _k, _on, off in notes)
    chord_bars = covered = 0
    for b in range(last // bar):
        t = b * bar
        pad = {k % 12 for c, k, on, off in notes if c == PAD and on < t + bar and off > t}
        root = triad_root(pad)
        sounding = [k for c, k, on, off in notes if c in PITCHED and on <= t < off]
        if root is None or not sounding:
            continue
        chord_bars += 1
        covered += min(sounding) % 12 == root
    clashes = 0
    for beat in range(last // division):
        t = beat * division
        keys = {k for c, k, on, off in notes if c in SUSTAINED and on < t + division and off > t}
        clashes += any((x - y) % 12 in (1, 11) for x in keys for y in keys)
    return covered, chord_bars, clashes


def onset_times(x, rate):
    n, hop = 1024, 512
    frames = np.lib.stride_tricks.sliding_window_view(x, n)[::hop] * np.hanning(n)
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    mag = np.log1p(100 * np.abs(np.fft.rfft(frames, axis=1))[:, (freqs >= 40) & (freqs < 8000)])
    flux = np.maximum(np.diff(mag, axis=0), 0).sum(axis=1)
    k = 11  # moving median over about 130 ms on each side
    padded = np.pad(flux, k, mode="edge")
    median = np.median(np.lib.stride_tricks.sliding_window_view(padded, 2 * k + 1), axis=1)[:len(flux)]
    threshold = median + 0.5 * np.mean(flux)
    times, last = [], -1.0
    for i in range(1, len(flux) - 1):
        if flux[i] > threshold[i] and flux[i] >= flux[i - 1] and flux[i] >= flux[i + 1]:
            t = (i + 1) * hop / rate
            if t - last >= 0.05:
                times.append(t)
                last = t
    return np.array(times)


def window_density(times, seconds):
    counts = [np.sum((times >= s) & (times < s + WINDOW_SECONDS)) / WINDOW_SECONDS
              for s in np.arange(0, seconds - WINDOW_SECONDS + 1e-9, WINDOW_SECONDS)]
    lo, hi = np.percentile(counts, [10, 90])
    return lo, hi


def band_db(x, rate, lo, hi, spans):
    """Mean power in lo..hi Hz over the given (start, end) second spans, in dB."""
    n = 4096
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    sel = (freqs >= lo) & (freqs < hi)
    total, count = 0.0, 0
    for a, b in spans:
        for s in range(int(a * rate), int(b * rate) - n, n // 2):
            total += np.sum(np.abs(np.fft.rfft(x[s:s + n] * np.hanning(n)))[sel] ** 2)
            count += 1
    return 10 * np.log10(total / max(count, 1) + 1e-30)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--song", help="the song's MIDI file (its sections and score)")
    ap.add_argument("--voice", help="render of channel 16 alone")
    ap.add_argument("--rest", help="render without channel 16")
    ap.add_argument("--label")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    for path in args.files:
        label = args.label or os.path.basename(path)
        x, rate = mono(path)
        times = onset_times(x, rate)
        lo, hi = window_density(times, len(x) / rate)
        print("%s: %.2f onsets/s overall; 10 s windows: 10th percentile %.2f, 90th %.2f, ratio %.2f" % (
            label, len(times) / (len(x) / rate), lo, hi, hi / max(lo, 1e-9)))
        if not args.song:
            continue
        notes, division = read_notes(args.song)
        rows = []
        for name, first, bars in SECTIONS:
            a, b = first * BAR_SECONDS, (first + bars) * BAR_SECONDS
            dens = np.sum((times >= a) & (times < b)) / (b - a)
            seg = x[int(a * rate):int(b * rate)]
            rows.append("%s %.1f/s %.1f dB" % (name, dens, 10 * np.log10(np.mean(seg ** 2) + 1e-30)))
        print("  sections (onsets per second, RMS): " + ", ".join(rows))
        dens = [float(r.split()[1][:-2]) for r in rows]
        print("  section onset density 10..90 %%: %.1f .. %.1f /s, ratio %.2f" % (
            np.percentile(dens, 10), np.percentile(dens, 90), np.percentile(dens, 90) / np.percentile(dens, 10)))
        covered, chord_bars, clashes = score_figures(notes, division)
        print("  score: bass root coverage %d of %d chord bars (%.0f %%), %d beats with a semitone clash "
              "between pad, strings and arpeggio" % (covered, chord_bars, 100.0 * covered / max(chord_bars, 1),
                                                      clashes))
        if args.voice and args.rest:
            sec = BAR_SECONDS / 4 / division
            spans = [(on * sec, off * sec) for c, _k, on, off in notes if c == VOICE]
            v, _ = mono(args.voice)
            r, _ = mono(args.rest)
            dv, dr = band_db(v, rate, 1000, 2500, spans), band_db(r, rate, 1000, 2500, spans)
            print("  singer in 1..2.5 kHz while singing: %.1f dB against the rest of the mix" % (dv - dr))
            falls = []
            for c, _k, on, off in notes:
                if c == VOICE and off - on >= 4 * division - 64:
                    beat = division * sec
                    a, b = on * sec + beat, off * sec - beat
                    level = [10 * np.log10(np.mean(v[int(t * rate):int((t + beat) * rate)] ** 2) + 1e-30) for t in (a, b)]
                    falls.append(level[0] - level[1])
            print("  her held notes: %d of four beats or more, the largest fall from the second beat to the last "
                  "%.1f dB" % (len(falls), max(falls)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
