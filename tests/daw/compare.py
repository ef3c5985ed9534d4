#!/usr/bin/env python3
"""Checks the exports of one Ardour session against each other and, at
44.1 kHz, against the song's own render.

Usage:
  compare.py same A.wav B.wav      two exports of one session: identical,
                                   finite, not silent
  compare.py render EXPORT.wav RENDER.wav
                                   an export against the render: equal
                                   sample for sample over the render's
                                   length; otherwise prints where and by how
                                   much they part, and fails
  compare.py rate EXPORT.wav RENDER.wav
                                   an export at another rate against the
                                   44.1 kHz render: level (fails beyond
                                   1 dB), loudness curve, first sound
Reads 32-bit float and 16-bit WAV files; prints one figure per line.
"""
import struct
import sys

import numpy as np


def read_wav(path):
    """(rate, frames × channels float64 array)."""
    data = open(path, "rb").read()
    if data[:4] != b"RIFF" or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, fmt, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack("<I", data[pos + 4:pos + 8])[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
        elif tag == b"data":
            samples = body
        pos += 8 + size + (size & 1)
    if fmt is None or samples is None:
        sys.exit(f"{path}: no format or no data")
    kind, channels, rate, _, _, bits = fmt
    if kind == 0xFFFE:  # extensible: the sub-format's first word says which
        kind = struct.unpack("<H", data[data.index(b"fmt ") + 32:][:2])[0]
    if kind == 3 and bits == 32:
        out = np.frombuffer(samples, "<f4").astype(np.float64)
    elif kind == 1 and bits == 16:
        out = np.frombuffer(samples, "<i2") / 32768.0
    else:
        sys.exit(f"{path}: format {kind} with {bits} bits is not read here")
    return rate, out[:len(out) // channels * channels].reshape(-1, channels)


def db(x):
    return 20 * np.log10(x) if x > 0 else float("-inf")


def describe(name, rate, x):
    peak = float(np.max(np.abs(x))) if x.size else 0.0
    rms = float(np.sqrt(np.mean(x * x))) if x.size else 0.0
    print(f"{name}: {len(x)} frames at {rate} Hz ({len(x) / rate:.3f} s), "
          f"peak {db(peak):.2f} dBFS, RMS {db(rms):.2f} dBFS")
    return peak, rms


def sound_checks(name, x):
    """The faults an export shows first: not finite, silent, or stuck."""
    bad = []
    if not np.all(np.isfinite(x)):
        bad.append(f"{name}: {int(np.sum(~np.isfinite(x)))} samples not finite")
    finite = np.where(np.isfinite(x), x, 0)
    if np.max(np.abs(finite)) < 1e-3:
        bad.append(f"{name}: silent (peak under -60 dBFS)")
    # A run of full-scale samples is a blown-up filter, not music.
    stuck = int(np.sum(np.abs(finite) >= 0.999))
    if stuck > len(x) // 100:
        bad.append(f"{name}: {stuck} samples at full scale")
    return bad


def same(a_path, b_path):
    ra, a = read_wav(a_path)
    rb, b = read_wav(b_path)
    describe(a_path, ra, a)
    describe(b_path, rb, b)
    bad = sound_checks(a_path, a) + sound_checks(b_path, b)
    if ra != rb or a.shape != b.shape:
        bad.append(f"the exports differ in rate or length: {ra} Hz {a.shape} against {rb} Hz {b.shape}")
    else:
        diff = np.flatnonzero(np.any(a != b, axis=1))
        if diff.size:
            bad.append(f"the exports differ in {diff.size} frames, the first at frame {diff[0]} "
                       f"({diff[0] / ra:.4f} s), largest difference {db(float(np.max(np.abs(a - b)))):.1f} dBFS")
            shift = whole_shift(a, b)
            if shift is not None:
                bad.append(f"the second export is the first moved by {shift} frames, sample for sample")
        else:
            print("the two exports are identical")
    return bad


def whole_shift(a, b, most=4096):
    """The k for which b is a moved by k frames over their common part, if any."""
    n = min(len(a), len(b), 1 << 20)
    size = 1 << (2 * n - 1).bit_length()
    c = np.fft.irfft(np.fft.rfft(b[:n, 0], size) * np.conj(np.fft.rfft(a[:n, 0], size)), size)
    k = int(np.argmax(c))
    k = k if k < size // 2 else k - size
    if k == 0 or abs(k) > most:
        return None
    x, y = (a[:len(a) - k], b[k:]) if k > 0 else (a[-k:], b[:len(b) + k])
    m = min(len(x), len(y))
    return k if np.array_equal(x[:m], y[:m]) else None


def loudness(x, rate):
    """Level in dB of each 100 ms."""
    w = rate // 10
    n = len(x) // w
    return 10 * np.log10(np.mean(x[:n * w].reshape(n, w, -1) ** 2, axis=(1, 2)) + 1e-20)


def first_sound(x, rate):
    """Milliseconds before the first sample that is not zero."""
    loud = np.flatnonzero(np.any(x != 0, axis=1))
    return loud[0] / rate * 1000 if loud.size else float("inf")


def other_rate(e_path, r_path):
    """An export at another rate against the 44.1 kHz render: the plugin
    promises the same sound, so the level and the loudness curve are set side
    by side; the first sound shows events lost or moved at the start."""
    re_, e = read_wav(e_path)
    rr, r = read_wav(r_path)
    describe(e_path, re_, e)
    describe(r_path, rr, r)
    bad = sound_checks(e_path, e)
    le, lr = loudness(e, re_), loudness(r, rr)
    n = min(len(le), len(lr))
    level = 10 * np.log10(np.mean(e * e) / np.mean(r * r))
    print(f"level against the render: {level:+.3f} dB")
    print(f"correlation of the 100 ms loudness curves: {float(np.corrcoef(le[:n], lr[:n])[0, 1]):.4f}")
    print(f"largest loudness difference where the render is above -40 dBFS: "
          f"{float(np.max(np.abs(le[:n] - lr[:n])[lr[:n] > -40])):.1f} dB")
    print(f"first sound: export {first_sound(e, re_):.2f} ms, render {first_sound(r, rr):.2f} ms")
    if abs(level) > 1:
        bad.append(f"the export's level is {level:+.2f} dB from the render's")
    return bad


def against_render(e_path, r_path):
    re_, e = read_wav(e_path)
    rr, r = read_wav(r_path)
    describe(e_path, re_, e)
    describe(r_path, rr, r)
    bad = sound_checks(e_path, e)
    if re_ != rr:
        return bad + [f"rates differ: {re_} and {rr}"]
    n = min(len(e), len(r))
    if len(e) != len(r):
        print(f"lengths: export {len(e)}, render {len(r)} frames; compared over {n}")
    e, r = e[:n], r[:n]
    diff = np.flatnonzero(np.any(e != r, axis=1))
    if not diff.size:
        print("the export equals the render sample for sample")
        return bad
    first = int(diff[0])
    print(f"first differing frame {first} ({first / rr:.4f} s), {diff.size} frames differ")
    print(f"level: export {db(float(np.sqrt(np.mean(e * e)))):.3f} dBFS, "
          f"render {db(float(np.sqrt(np.mean(r * r)))):.3f} dBFS")
    print(f"residual (export - render) {db(float(np.sqrt(np.mean((e - r) ** 2)))):.2f} dBFS RMS")
    # A shift by whole frames shows as the lag of the largest cross-correlation
    # in a window after the first difference.
    lo, hi = first, min(n, first + rr * 4)
    best = max(range(-64, 65), key=lambda k: float(np.sum(e[lo + 64:hi - 64, 0] * r[lo + 64 + k:hi - 64 + k, 0])))
    print(f"the best lag after it: {best} frames")
    corr = float(np.corrcoef(e[:, 0], r[:, 0])[0, 1])
    print(f"correlation over the whole length (left): {corr:.6f}")
    return bad + [f"the export differs from the render from frame {first} on"]


def main():
    modes = {"same": same, "render": against_render, "rate": other_rate}
    if len(sys.argv) != 4 or sys.argv[1] not in modes:
        sys.exit(__doc__)
    bad = modes[sys.argv[1]](*sys.argv[2:])
    for line in bad:
        print("FAIL:", line)
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
