#!/usr/bin/env python3
"""Tonal balance and dynamics of audio files, measured the same way for our
songs and for any reference track:

  - the share of the total energy in eight bands (dB), from the mono sum,
    Hann-windowed FFTs of 4096 samples with half overlap, averaged over the
    whole file;
  - the spread between the 10th and 90th percentile of the RMS of 400 ms
    blocks of the mono sum (blocks below -70 dBFS, silence and the tail after
    the end, are left out).

    bench/song_bands.py FILE...        (WAV, or anything sox reads)
    bench/song_bands.py --limits FILE  (exit 1 when a song's limits are missed)

Needs python3-numpy and sox.
"""
import argparse
import os
import subprocess
import sys

import numpy as np

BANDS = [(20, 60), (60, 150), (150, 400), (400, 1000), (1000, 2500), (2500, 6000), (6000, 12000), (12000, 20000)]
FFT = 4096
BLOCK_SECONDS = 0.4
SILENCE_DB = -70.0
# the songs' limits: at most this share of the energy in the top two bands, at least this RMS spread
TOP_LIMITS_DB = {(6000, 12000): -20.0, (12000, 20000): -24.0}
MIN_SPREAD_DB = 6.0


def mono(path):
    """The file's mono sum (the mean of its channels) as float64, and its rate."""
    rate = int(subprocess.run(["soxi", "-r", path], check=True, capture_output=True, text=True).stdout)
    raw = subprocess.run(["sox", path, "-t", "f32", "-e", "floating-point", "-c", "1", "-"],
                         check=True, capture_output=True).stdout
    return np.frombuffer(raw, dtype="<f4").astype(np.float64), rate


def band_shares(x, rate):
    """dB share of the total energy per band: averaged Hann-windowed power spectrum."""
    window = np.hanning(FFT)
    hop = FFT // 2
    power = np.zeros(FFT // 2 + 1)
    for start in range(0, len(x) - FFT + 1, hop):
        power += np.abs(np.fft.rfft(x[start:start + FFT] * window)) ** 2
    freqs = np.fft.rfftfreq(FFT, 1.0 / rate)
    total = power.sum()
    return [10 * np.log10(power[(freqs >= lo) & (freqs < hi)].sum() / total + 1e-30) for lo, hi in BANDS]


def rms_spread(x, rate):
    """90th minus 10th percentile of the 400 ms RMS in dB, and the two percentiles."""
    n = int(BLOCK_SECONDS * rate)
    blocks = x[:len(x) // n * n].reshape(-1, n)
    db = 10 * np.log10((blocks ** 2).mean(axis=1) + 1e-30)
    db = db[db > SILENCE_DB]
    low, high = np.percentile(db, [10, 90])
    return high - low, low, high


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--limits", action="store_true", help="check the songs' limits; exit 1 when one is missed")
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    names = ["%g-%g" % (lo / 1000, hi / 1000) if lo >= 1000 else "%d-%d" % (lo, hi) for lo, hi in BANDS]
    print("%-22s %s  %s" % ("share of energy, dB", " ".join("%7s" % n for n in names[:5]),
                           " ".join("%7s" % (n + "k") for n in names[5:])) + "   RMS 10-90 % spread")
    failed = False
    for path in args.files:
        x, rate = mono(path)
        shares = band_shares(x, rate)
        spread, low, high = rms_spread(x, rate)
        label = os.path.basename(path)
        print("%-22s %s   %5.1f dB (%.1f .. %.1f dBFS)" % (label[:22], " ".join("%7.1f" % s for s in shares),
                                                          spread, low, high))
        if args.limits:
            for band, limit in TOP_LIMITS_DB.items():
                share = shares[BANDS.index(band)]
                if share > limit:
                    print("  %s: %g-%g Hz carries %.1f dB, above %g dB" % (label, band[0], band[1], share, limit))
                    failed = True
            if spread < MIN_SPREAD_DB:
                print("  %s: RMS spread %.1f dB, below %g dB" % (label, spread, MIN_SPREAD_DB))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
