#!/usr/bin/env python3
"""Independent reference renderer for playtune song images.

Written from the system's documented behaviour only, in plain Python, so that
the C++ renderer can be checked sample by sample against a second
implementation that shares no code with it.

Every single-precision operation is computed in double and rounded once to
float32 (exact for + - * / sqrt of two float32 operands). Where a float meets a
double constant, the exact result is formed with Fraction and rounded once.

Covered: image parsing, scheduler and player flow, event decoding, voice
allocation, modulation matrix, voices (oscillator modes 0-5, envelopes,
filters, LFOs, every distortion mode), channel chains (compressor, shelving
equaliser, distortion, modulated delay, sends), the global bus (reverb, echo,
cut filters, master compressor), the speech synthesizer on channel 15
(phoneme texts, interpreter, controllers 4 and 5, formant filter) and the
system reset message (which the player never sends, so it goes unchecked).
What no specified behaviour settles (a speech text that ends right after
digits, speech speed 0, a data byte after a system message, distortion modes
above 9) raises NotImplementedError instead of guessing.

Precision notes: the speech set-up's extended-precision 2 pi / sample rate is
formed exactly with Fraction and rounded to a 64-bit mantissa; exp, cos and
log2 are the C library's double-precision functions (through the math module).
"""

import ctypes
import ctypes.util
import math
import struct
from array import array
from fractions import Fraction

_F = struct.Struct('<f')
_I = struct.Struct('<I')
INF = float('inf')


def f32(x):
    """Round a double to the nearest float32 (ties to even)."""
    try:
        return _F.unpack(_F.pack(x))[0]
    except OverflowError:
        return math.copysign(INF, x)


def bits(x):
    return _I.unpack(_F.pack(x))[0]


def from_bits(u):
    return _F.unpack(_I.pack(u & 0xFFFFFFFF))[0]


def fdiv(a, b):
    """IEEE float32 division, including division by zero."""
    if b == 0.0:
        if a == 0.0 or a != a:
            return float('nan')
        neg = (math.copysign(1.0, a) < 0) != (math.copysign(1.0, b) < 0)
        return -INF if neg else INF
    return f32(a / b)


def fsqrt(a):
    if a < 0.0:
        return float('nan')
    return f32(math.sqrt(a))


def frac_to_f32(q):
    """Correctly rounded (nearest, ties to even) float32 of a Fraction."""
    if q == 0:
        return 0.0
    neg = q < 0
    q = -q if neg else q
    n, d = q.numerator, q.denominator
    e = n.bit_length() - d.bit_length()
    if Fraction(n, d) < Fraction(2) ** e:
        e -= 1
    # 2^e <= q < 2^(e+1); 24 significant bits, or fixed 2^-149 steps below normal.
    shift = 23 - e if e >= -126 else 149
    scaled = q * (Fraction(2) ** shift)
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and (m & 1)):
        m += 1
    v = math.ldexp(float(m), -shift) if m.bit_length() <= 53 else float(Fraction(m, 2 ** shift))
    v = f32(v)
    return -v if neg else v


def mix_mul(a, c):
    """float32 a times double constant c, exact product rounded once."""
    if a == 0.0 or math.isinf(a) or a != a:
        return f32(a * c)
    return frac_to_f32(Fraction(a) * Fraction(c))


def mix_add(a, c):
    """float32 a plus double constant c, exact sum rounded once."""
    if math.isinf(a) or a != a:
        return f32(a + c)
    s = Fraction(a) + Fraction(c)
    if s == 0:
        return f32(a + c)
    return frac_to_f32(s)


def to_int(x):
    """Float to int32: nearest, ties to even; NaN or out of range gives INT32_MIN."""
    if x != x or math.isinf(x):
        return -2147483648
    r = round(x)
    if r < -2147483648 or r > 2147483647:
        return -2147483648
    return r


_libm = None
try:
    _libm = ctypes.CDLL(ctypes.util.find_library('m') or 'libm.so.6')
    _libm.exp2.restype = ctypes.c_double
    _libm.exp2.argtypes = [ctypes.c_double]
    _exp2 = _libm.exp2
except OSError:
    def _exp2(r):
        return 2.0 ** r


def pow2(x):
    i = int(x)  # truncation toward zero
    r = f32(x - i)
    v = f32(_exp2(r))
    return f32(math.ldexp(v, i))


def exp_range10(x):
    return pow2(f32(f32(x - 1.0) * 10.0))


def exp_range11(x):
    return pow2(f32(f32(x - 1.0) * 11.0))


def unit_fraction(u):
    return (u >> 9) / 8388608.0


def next_random(seed):
    return (seed * 196314165 + 907633515) & 0xFFFFFFFF


TWO_PI = 6.2831854820251465
PI_F = 3.1415927410125732
C3, C5, C7 = -0.16666, 0.0083143, -0.00018542


def sin_poly(y):
    y2 = f32(y * y)
    t = mix_mul(y2, C7)
    t = mix_add(t, C5)
    t = f32(y2 * t)
    t = mix_add(t, C3)
    t = f32(y2 * t)
    t = f32(1.0 + t)
    return t


def fast_sin(x):
    r = math.fmod(x, TWO_PI)  # exact remainder, keeps the sign of x
    if r > 4.71238899230957:
        y = f32(r - TWO_PI)
    elif r > 1.5707963705062866:
        y = f32(PI_F - r)
    else:
        y = r
    return f32(y * sin_poly(y))


# ---------------------------------------------------------------- song image

class Lane:
    def __init__(self, loc, count):
        self.loc, self.count = loc, count


def rd32(img, p):
    return img[p] | img[p + 1] << 8 | img[p + 2] << 16 | img[p + 3] << 24


class Layout:
    pass


def parse_song_image(img):
    L = Layout()
    p = 0
    L.tpq = rd32(img, 0)
    L.tick_divisor = (L.tpq * 10000) & 0xFFFFFFFF
    L.song_length = rd32(img, 4)
    L.tempo_count = rd32(img, 8)
    L.tempo_loc = 12
    p = 12 + 10 * L.tempo_count
    L.channels = []
    for _c in range(16):
        n = rd32(img, p)
        p += 4
        if n == 0:
            L.channels.append(None)
            continue
        lanes = {'note': Lane(p, n)}
        p += 5 * n
        cnt = rd32(img, p); p += 4
        lanes['program'] = Lane(p, cnt); p += 4 * cnt
        cnt = rd32(img, p); p += 4
        lanes['bend'] = Lane(p, cnt); p += 5 * cnt
        for k in range(1, 8):
            cnt = rd32(img, p); p += 4
            lanes[k] = Lane(p, cnt); p += 4 * cnt
        L.channels.append(lanes)
    g = rd32(img, p); p += 4
    assert g <= 16384
    L.globals_loc = p; p += g
    m = rd32(img, p); p += 4
    assert m <= 1048576
    L.patch_loc = p; p += m
    L.speech_size = rd32(img, p)
    L.speech_loc = p + 4
    return L


# ---------------------------------------------------------------- units

class Osc:
    def __init__(self, seed):
        self.mode = self.flags = 0
        self.phase = self.increment = self.color_threshold = 0
        self.noise_freq = self.noise_damping = 0.0
        self.noise_seed = seed
        self.gain = self.noise_low = self.noise_band = 0.0
        self.base_pitch = self.pitch_offset = 0.0

    def set(self, q, eng):
        self.mode = to_int(q[0]); self.flags = to_int(q[1])
        self.pitch_offset = f32(f32(q[2] - 64.0) + f32(f32(q[3] - 64.0) * 0.0078125))
        self.update_pitch(eng)
        self.gain = f32(q[5] * 0.0078125)
        c = f32(q[4] * 0.0078125)
        self.color_threshold = (2 * to_int(f32(c * 2147483648.0))) & 0xFFFFFFFF
        self.noise_damping = f32(1.0 - fsqrt(c))

    def update_pitch(self, eng):
        t = self.pitch_offset
        self.noise_freq = f32(exp_range10(f32(f32(t + 64.0) * 0.0078125)) * eng.rate_scale)
        p = f32(t + self.base_pitch)
        v = f32(pow2(f32(f32(p - 60.0) * 0.0833333358168602)) * eng.pitch_scale)
        self.increment = to_int(v) & 0xFFFFFFFF

    def render(self, buf, n):
        mode = self.mode & 7
        ring = self.flags & 1
        g = self.gain
        if mode in (0, 6, 7):
            return
        if mode == 4:
            f, q, low, band = self.noise_freq, self.noise_damping, self.noise_low, self.noise_band
            seed = self.noise_seed
            for i in range(n):
                seed = next_random(seed)
                w = f32((2.0 + 2.0 * unit_fraction(seed)) - 3.0)
                low = f32(low + f32(f * band))
                high = f32(f32(w - f32(q * band)) - low)
                band = f32(band + f32(f * high))
                y = f32(f32(f32(f32(high + low) * q) + band) * g)
                buf[i] = f32(y * buf[i]) if ring else f32(y + buf[i])
            self.noise_seed, self.noise_low, self.noise_band = seed, low, band
            return
        phase, inc, thr = self.phase, self.increment, self.color_threshold
        d = unit_fraction(inc)
        c = unit_fraction(thr)
        if mode == 1:
            kf = fdiv(-g, f32(1.0 - c))
            kr = fdiv(g, c)
            D = fdiv(1.0, d)
            omd = f32(1.0 - d)
        elif mode == 2:
            E = fdiv(g, d)
            H = f32(g + f32(f32(f32(2.0 * c) - 2.0) * E))
            Lo = f32(f32(f32(2.0 * c) * E) - g)
        for i in range(n):
            phi = unit_fraction(phase)
            if mode == 1 or mode == 2:
                below = phase < thr
                wrapped = phase < inc
                prev_below = ((phase - inc) & 0xFFFFFFFF) < thr
                code = 4 * prev_below + 2 * wrapped + below
                if mode == 1:
                    x = f32(phi - c)
                    if code in (0, 6):
                        y = f32(f32(f32(f32(2.0 * x) - d) * kf) + g)
                    elif code in (5, 1):
                        y = f32(f32(f32(f32(2.0 * x) - d) * kr) + g)
                    elif code == 4:
                        xd = f32(x - d)
                        t = f32(f32(f32(x * x) * kf) - f32(f32(xd * xd) * kr))
                        y = f32(f32(t * D) + g)
                    elif code == 3:
                        a = f32(f32(1.0 + x) - d)
                        t = f32(f32(f32(f32(a * a) * kf) - f32(f32(x * x) * kr)) + g)
                        y = f32(g - f32(t * D))
                    else:  # 2 or 7
                        k = kf if code == 2 else kr
                        t = f32(f32(f32(f32(f32(2.0 * x) + omd) * omd) * k) + g)
                        y = f32(g - f32(t * D))
                else:
                    if code in (0, 6):
                        y = -g
                    elif code in (5, 1):
                        y = g
                    elif code == 4:
                        y = f32(g + f32(f32(2.0 * f32(c - phi)) * E))
                    elif code == 3:
                        y = f32(f32(f32(2.0 * phi) * E) - g)
                    elif code == 2:
                        y = Lo
                    else:
                        y = H
                buf[i] = f32(y * buf[i]) if ring else f32(y + buf[i])
            elif mode == 3:
                u = (phase + 0x40000000) & 0xFFFFFFFF
                if u >= 0x80000000:
                    u = 0xFFFFFFFF - u
                t = (u >> 8) / 8388608.0
                x = f32(f32(f32(1.0 + t) * PI_F) - 4.71238899230957)
                y = f32(f32(g * x) * sin_poly(x))
                buf[i] = f32(y * buf[i]) if ring else f32(y + buf[i])
            else:  # 5, phase modulation
                m = buf[i]
                a = f32(f32(f32(m * 2.0) + f32(1.0 + phi)) * TWO_PI)
                y = f32(fast_sin(a) * g)
                buf[i] = f32(y * m) if ring else y
            phase = (phase + inc) & 0xFFFFFFFF
        self.phase = phase


class Env:
    def __init__(self):
        self.output = 0.0
        self.state = 0
        self.level = 0.0
        self.attack = self.decay = self.sustain = self.sus_factor = 0.0
        self.release = self.gain = 0.0

    def set(self, e):
        self.attack = pow2(f32(f32(e[0] * -0.09375) + 7.0))
        self.decay = f32(1.0 - exp_range11(f32(1.0 - f32(e[1] * 0.0078125))))
        self.sustain = e[2]
        self.sus_factor = pow2(f32(f32(e[3] - 64.0) * 0.0019374999683350325))
        self.release = f32(1.0 - exp_range11(f32(1.0 - f32(e[4] * 0.0078125))))
        self.gain = f32(e[5] * 0.0078125)

    def tick(self, gate):
        s = self.state
        if s == 0:
            if gate:
                s = 1
            else:
                self.level = 0.0
        elif gate == 0 and s in (1, 2, 3):
            s = 4
        elif gate and s == 4:
            s = 1
        if s == 1 and gate:
            self.level = f32(self.level + self.attack)
            if self.level >= 128.0:
                self.level = 128.0
                s = 2
        elif s == 2:
            self.level = f32(self.level * self.decay)
            if self.level <= self.sustain:
                self.level = self.sustain
                s = 3
        elif s == 3:
            self.level = f32(self.level * self.sus_factor)
            if self.level <= 0.0001220703125:
                self.level = 0.0
                s = 0
            elif self.level >= 128.0:
                self.level = 128.0
        elif s == 4:
            self.level = f32(self.level * self.release)
            if self.level <= 0.0001220703125:
                self.level = 0.0
                s = 0
        self.state = s
        self.output = f32(self.level * self.gain)


class SvFilter:
    def __init__(self):
        self.mode = 0
        self.freq = self.damping = self.low = self.band = 0.0

    def set(self, m, eng):
        self.mode = to_int(m[0])
        self.freq = f32(exp_range10(f32(m[1] * 0.0078125)) * eng.rate_scale)
        self.damping = f32(1.0 - f32(m[2] * 0.0078125))

    def render(self, src, dst, n):
        mode = self.mode & 7
        if mode in (0, 6, 7):
            if src is not dst:
                dst[:n] = src[:n]
            return
        f, q, low, band = self.freq, self.damping, self.low, self.band
        for i in range(n):
            x = src[i]
            low = f32(low + f32(f * band))
            high = f32(f32(x - f32(q * band)) - low)
            band = f32(band + f32(f * high))
            low = f32(low + f32(f * band))
            high = f32(f32(x - f32(q * band)) - low)
            band = f32(band + f32(f * high))
            if mode == 1:
                y = low
            elif mode == 2:
                y = band
            elif mode == 3:
                y = high
            elif mode == 4:
                y = f32(high + low)
            else:
                y = f32(f32(high + band) + low)
            dst[i] = y
        self.low, self.band = low, band


class Lfo:
    def __init__(self, seed):
        self.output = 0.0
        self.shape = self.key_sync = self.one_shot = 0
        self.rate = self.phase = self.start_phase = 0
        self.amount = self.offset = 0.0
        self.seed = seed
        self.last_phase = 0

    def set(self, l):
        self.shape = to_int(l[0]); self.key_sync = to_int(l[1]); self.one_shot = to_int(l[2])
        self.rate = to_int(f32(f32(exp_range10(f32(l[3] * 0.0078125)) * 2147483648.0) * 0.5)) & 0xFFFFFFFF
        self.start_phase = (2 * to_int(f32(f32(l[4] * 0.0078125) * 2147483648.0))) & 0xFFFFFFFF
        pol = to_int(l[5]) & 0xFF
        a = l[6]
        if pol == 1:
            self.amount, self.offset = -a, 0.0
        elif pol == 2:
            self.amount, self.offset = a, f32(-a * 0.5)
        else:
            self.amount, self.offset = a, 0.0

    def note_on(self):
        if self.key_sync:
            self.phase = self.start_phase
            self.last_phase = 0xFFFFFFFF

    def tick(self):
        u = self.phase
        sh = self.shape & 7
        if sh == 0:
            w = unit_fraction(u)
        elif sh == 1:
            v = (2 * u) & 0xFFFFFFFF
            if u >= 0x80000000:
                v ^= 0xFFFFFFFF
            w = unit_fraction(v)
        elif sh == 2:
            w = 0.0 if u < 0x80000000 else 1.0 - 2.0 ** -23
        elif sh == 3:
            w = f32(f32(fast_sin(f32(unit_fraction(u) * TWO_PI)) * 0.5) + 0.5)
        elif sh == 4:
            if u < self.last_phase:
                self.seed = next_random(self.seed)
            self.last_phase = u
            w = unit_fraction(self.seed)
        else:
            raise NotImplementedError('LFO shape %d' % sh)
        self.output = f32(f32(w * self.amount) + self.offset)
        p = u + self.rate
        self.phase = p & 0xFFFFFFFF
        if p > 0xFFFFFFFF and self.one_shot:
            self.phase = 0xFFFFFFFF


ATAN_S1, ATAN_S2, ATAN_S3 = 0.43157974, 0.05831938, 0.76443945
ATAN_L1 = -0.431597974
HALF_PI_D = 1.5707963267948966


def fast_atan(y):
    """Overdrive curve: two rational forms, the large one for 1 <= |y| < 2."""
    a = abs(y)
    a2 = f32(a * a)
    if (bits(y) >> 23) & 0xFF == 127:
        n = mix_add(f32(a2 * -1.0), ATAN_L1)
        num = f32(a * n)
        d = mix_add(f32(a2 * 1.0), ATAN_S3)
        d = mix_add(f32(a2 * d), ATAN_S2)
        r = mix_add(fdiv(num, d), HALF_PI_D)
    else:
        n = f32(mix_mul(a2, ATAN_S1) + 1.0)
        num = f32(a * n)
        d = mix_add(mix_mul(a2, ATAN_S2), ATAN_S3)
        d = f32(f32(a2 * d) + 1.0)
        r = f32(fdiv(num, d) + 0.0)
    return math.copysign(r, y) if bits(y) & 0x80000000 else r


class Dist:
    def __init__(self):
        self.mode = 0
        self.drive = self.out_gain = self.bias = 0.0
        self.crush_scale = 0.0
        self.crush_step = self.crush_mask = 0
        self.hold_rate = 0
        self.flt = [SvFilter(), SvFilter()]
        self.init()

    def init(self):
        self.hold_phase = 0
        self.held = [0.0, 0.0]
        for f in self.flt:
            f.low = f.band = 0.0

    def set(self, d, eng):
        self.mode = to_int(d[0])
        self.drive = pow2(f32(f32(d[1] - 32.0) * 0.0625))
        m = self.mode
        if m == 1:
            level = f32(d[2] * 0.0078125)
            self.out_gain = frac_to_f32(Fraction(level) / Fraction(math.atan(self.drive)))
        if m in (1, 2):
            if m == 2:
                self.out_gain = f32(d[2] * 0.0078125)
            self.bias = f32(f32(f32(f32(d[3] - 64.0) * 0.0078125) * 2.0) * self.drive)
        elif m == 3:
            k = f32(f32(d[2] * 256.0) + 1.0)
            self.crush_scale = f32(fdiv(32768.0, k) * self.drive)
            self.crush_step = to_int(k)
            self.crush_mask = wrap32(to_int(d[3]) * 512)
        elif m == 4:
            v = f32(exp_range10(f32(d[2] * 0.0078125)) * 2147483648.0)
            self.hold_rate = (2 * to_int(v)) & 0xFFFFFFFF
        elif 5 <= m <= 9:
            for f in self.flt:
                f.set([float(m - 4), d[2], d[3]], eng)
        elif m != 0:
            raise NotImplementedError('distortion mode %d' % m)

    def shape(self, buf, n):
        """Modes 1 to 3 act on every float alike (mono samples or both sides)."""
        m = self.mode
        if m == 1:
            dr, b, og = self.drive, self.bias, self.out_gain
            for i in range(n):
                buf[i] = f32(fast_atan(f32(f32(buf[i] * dr) + b)) * og)
        elif m == 2:
            dr, b, og = self.drive, self.bias, self.out_gain
            for i in range(n):
                y = f32(f32(buf[i] * dr) + b)
                y = min(y, 1.0)
                y = max(y, -1.0)
                buf[i] = f32(y * og)
        else:
            cs, st, mk = self.crush_scale, self.crush_step, self.crush_mask
            for i in range(n):
                m = wrap32(to_int(f32(buf[i] * cs)) * st)
                m = max(min(m, 32767), -32767) ^ mk
                buf[i] = f32(float(m) * 3.0517578125e-05)

    def render_mono(self, buf, n):
        m = self.mode
        if m == 0:
            return
        if m <= 3:
            self.shape(buf, n)
        elif m == 4:
            ph, rate, h = self.hold_phase, self.hold_rate, self.held[0]
            for i in range(n):
                ph += rate
                if ph > 0xFFFFFFFF:
                    ph &= 0xFFFFFFFF
                    h = buf[i]
                buf[i] = h
            self.hold_phase, self.held[0] = ph, h
        else:
            self.flt[0].render(buf, buf, n)

    def render_stereo(self, buf, n):
        m = self.mode
        if m == 0:
            return
        if m <= 3:
            self.shape(buf, 2 * n)
        elif m == 4:
            ph, rate, hl, hr = self.hold_phase, self.hold_rate, self.held[0], self.held[1]
            for i in range(n):
                ph += rate
                if ph > 0xFFFFFFFF:
                    ph &= 0xFFFFFFFF
                    hl, hr = buf[2 * i], buf[2 * i + 1]
                buf[2 * i], buf[2 * i + 1] = hl, hr
            self.hold_phase, self.held = ph, [hl, hr]
        else:
            for s in (0, 1):
                side = buf[s::2]
                self.flt[s].render(side, side, n)
                buf[s::2] = side


def wrap32(v):
    """Signed 32-bit wrap-around of an integer result."""
    v &= 0xFFFFFFFF
    return v - 0x100000000 if v & 0x80000000 else v


# ---------------------------------------------------------------- effect units

def triangle32(phi):
    v = (phi << 1) & 0xFFFFFFFF
    if phi & 0x80000000:
        v ^= 0xFFFFFFFF
    return v


class ModDelay:
    def __init__(self, size):
        self.mask = size - 1
        self.left = [0.0] * size
        self.right = [0.0] * size
        self.w = 0
        self.base_l = self.base_r = 0
        self.phase = self.inc = self.offset = self.depth = 0
        self.feedback = self.dry = self.wet = 0.0

    def set(self, p, eng):
        self.wet = f32(f32(f32(p[0] - 64.0) * 0.0078125) * 2.0)
        self.dry = f32(1.0 - abs(self.wet))
        self.feedback = f32(f32(f32(p[1] - 64.0) * 0.0078125) * 2.0)
        tf = f32(float(self.mask - 1023) * 0.0078125)
        self.base_l = to_int(f32(p[2] * tf))
        self.base_r = to_int(f32(p[3] * tf))
        self.inc = to_int(f32(f32(exp_range10(f32(p[4] * 0.0078125)) * 1973915.5) * eng.rate_scale)) & 0xFFFFFFFF
        self.depth = to_int(f32(f32(p[5] * 0.0078125) * 1023.0))
        self.offset = (to_int(f32(f32(f32(p[6] - 64.0) * 0.0078125) * 2147483648.0)) << 1) & 0xFFFFFFFF

    def frame(self, in_l, in_r, dry):
        M, w = self.mask, self.w
        out = []
        for side in (1, 0):
            if side == 1:
                t = triangle32((self.phase + self.offset) & 0xFFFFFFFF)
            else:
                t = triangle32(self.phase)
            prod = t * (self.depth & 0xFFFFFFFF)
            whole, fb = prod >> 32, prod & 0xFFFFFFFF
            if side == 1:
                D = self.base_r + whole
                r = (w - D - 1) & M
                line, x = self.right, in_r
            else:
                D = self.base_l + whole
                r = (w - D) & M
                line, x = self.left, in_l
            omf = f32(2.0 - (1.0 + unit_fraction(fb)))
            s0 = line[r]
            s1 = line[(r + 1) & M]
            d = f32(s0 + f32(omf * f32(s1 - s0)))
            line[w] = f32(x + f32(self.feedback * d))
            out.append(f32(f32(dry * x) + f32(self.wet * d)))
        self.phase = (self.phase + self.inc) & 0xFFFFFFFF
        self.w = (w + 1) & M
        return out[1], out[0]

    def render_in_place(self, buf, n):
        if bits(self.wet) == 0:
            return
        for i in range(n):
            buf[2 * i], buf[2 * i + 1] = self.frame(buf[2 * i], buf[2 * i + 1], self.dry)

    def render_add(self, inp, out, n):
        if bits(self.wet) == 0:
            return
        for i in range(n):
            l, r = self.frame(inp[i], inp[i], 0.0)
            out[2 * i] = f32(out[2 * i] + l)
            out[2 * i + 1] = f32(out[2 * i + 1] + r)


class Shelf:
    def __init__(self):
        self.enabled = 0
        self.a1 = self.a2 = self.b0 = self.b1 = self.b2 = 0.0
        self.x1 = [0.0, 0.0]; self.x2 = [0.0, 0.0]
        self.y1 = [0.0, 0.0]; self.y2 = [0.0, 0.0]

    def set(self, p, eng):
        self.enabled = to_int(p)
        if self.enabled == 0:
            return
        A = pow2(f32(p * 0.0078125))
        am1 = f32(A - 1.0); ap1 = f32(A + 1.0)
        bs = f32(fsqrt(f32(f32(f32(A * A) + 1.0) - f32(am1 * am1))) * eng.shelf_sin)
        c = eng.shelf_cos
        a0 = f32(f32(bs + f32(am1 * c)) + ap1)
        inv = fdiv(1.0, a0)
        self.b1 = f32(f32(f32(2.0 * f32(am1 - f32(ap1 * c))) * A) * inv)
        self.a1 = f32(f32(-2.0 * f32(f32(ap1 * c) + am1)) * inv)
        self.a2 = f32(f32(f32(f32(am1 * c) + ap1) - bs) * inv)
        X = f32(ap1 - f32(am1 * c))
        ai = f32(A * inv)
        self.b0 = f32(f32(X + bs) * ai)
        self.b2 = f32(f32(X - bs) * ai)

    def render(self, buf, n):
        if self.enabled == 0:
            return
        for s in (0, 1):
            x1, x2, y1, y2 = self.x1[s], self.x2[s], self.y1[s], self.y2[s]
            for i in range(n):
                x = buf[2 * i + s]
                y = f32(f32(x * self.b0) + f32(f32(f32(x1 * self.b1) - f32(y1 * self.a1))
                                               + f32(f32(x2 * self.b2) - f32(y2 * self.a2))))
                x2, x1, y2, y1 = x1, x, y1, y
                buf[2 * i + s] = y
            self.x1[s], self.x2[s], self.y1[s], self.y2[s] = x1, x2, y1, y2


PEAK_FALL = 0.99980002641677856
RMS_NORM = 0.011048543266952038


class Comp:
    def __init__(self):
        self.mode = 2
        self.last_mode = 0
        self.s = self.r = self.out_gain = self.attack = self.release = 0.0
        self.L = self.pos = 0
        self.gain = [0.0, 0.0]
        self.peak = [0.0, 0.0]
        self.rms_pos = 0
        self.rms_sum = [0.0, 0.0]
        self.ring = [[0.0, 0.0] for _ in range(5700)]
        self.rms_ring = [0.0] * 16384

    def set(self, p):
        self.mode = ((to_int(p[0]) - 1) & 5) + 2 * to_int(p[1])
        if self.mode != self.last_mode:
            self.last_mode = self.mode
            self.peak = [0.0, 0.0]
            self.rms_sum = [0.0, 0.0]
            self.rms_ring = [0.0] * 16384
            self.gain = [1.0, 1.0]
        self.L = to_int(f32(p[3] * 44.099998474121094))
        if self.L > 5699:
            raise NotImplementedError('look-ahead beyond the ring')
        th = exp_range10(f32(p[4] * 0.0078125))
        th = f32(f32(f32(th * 2.0) * 2.0) * 2.0)
        self.s = fdiv(1.0, th)
        make_up = th if to_int(p[2]) == 0 else 1.0
        self.out_gain = f32(make_up * pow2(f32(f32(p[8] - 64.0) * 0.0625)))
        self.r = f32(p[5] * 0.0078125)
        self.attack = pow2(f32(f32(p[6] * 0.0078125) * -12.0))
        self.release = pow2(f32(f32(p[7] * 0.0078125) * -16.0))

    def render(self, buf, n):
        mode = self.mode
        if mode & 4:
            return
        s = self.s
        lv = [0.0] * (2 * n)
        det = mode & 3
        for i in range(n):
            xl, xr = buf[2 * i], buf[2 * i + 1]
            if det == 0 or det == 1:
                m = f32(f32(xl + xr) * 0.5)
                if det == 0:
                    self.peak[0] = max(abs(m), f32(self.peak[0] * PEAK_FALL))
                    lv[2 * i] = lv[2 * i + 1] = f32(self.peak[0] * s)
                else:
                    k = self.rms_pos
                    sq = f32(m * m)
                    self.rms_sum[0] = f32(f32(self.rms_sum[0] - self.rms_ring[k]) + sq)
                    self.rms_ring[k] = sq
                    if self.rms_sum[0] < 0.0:
                        raise NotImplementedError('negative running RMS sum')
                    lv[2 * i] = lv[2 * i + 1] = f32(f32(fsqrt(self.rms_sum[0]) * RMS_NORM) * s)
                    self.rms_pos = (k + 1) % 8192
            elif det == 2:
                for side, x in ((0, xl), (1, xr)):
                    self.peak[side] = max(abs(x), f32(self.peak[side] * PEAK_FALL))
                    lv[2 * i + side] = f32(self.peak[side] * s)
            else:
                k = self.rms_pos
                for side, x in ((0, xl), (1, xr)):
                    sq = f32(x * x)
                    self.rms_sum[side] = f32(f32(self.rms_sum[side] - self.rms_ring[2 * k + side]) + sq)
                    self.rms_ring[2 * k + side] = sq
                    if self.rms_sum[side] < 0.0:
                        raise NotImplementedError('negative running RMS sum')
                    lv[2 * i + side] = f32(f32(fsqrt(self.rms_sum[side]) * RMS_NORM) * s)
                self.rms_pos = (k + 1) % 8192
        k0 = self.pos
        for side in (0, 1):
            k = k0
            g = self.gain[side]
            for i in range(n):
                x = buf[2 * i + side]
                l = lv[2 * i + side]
                d = self.ring[k][side]
                self.ring[k][side] = f32(x * s)
                k += 1
                if k > self.L:
                    k = 0
                if l < 1.0:
                    target = 1.0
                else:
                    target = fdiv(1.0, f32(1.0 + f32(f32(l - 1.0) * self.r)))
                coef = self.attack if target < g else self.release
                g = f32(g + f32(f32(target - g) * coef))
                buf[2 * i + side] = f32(f32(d * self.out_gain) * g)
            self.gain[side] = g
        self.pos = k


REVERB_BASE = [0.966384590, 0.958186388, 0.953783929, 0.950933158, 0.994260073, 0.998044729]
REVERB_LEN = [1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77]
TINY = 2.0 ** -126


class Reverb:
    def __init__(self):
        self.gains = [0.0] * 6
        self.input_gain = self.damping = self.hp = 0.0
        self.reset()

    def reset(self):
        self.pos = [0] * 12
        self.lp = [0.0] * 8
        self.hs = [0.0, 0.0]
        self.lines = [[0.0] * n for n in REVERB_LEN]

    def set(self, p, eng):
        t = fdiv(64.0, f32(p[0] + 1.0))
        t = f32(f32(t * t) * eng.rate_scale)
        for i in range(6):
            b = f32(REVERB_BASE[i])
            lg = f32(math.log2(b))
            self.gains[i] = pow2(f32(t * lg))
        self.damping = f32(f32(p[1] * 0.0078125) * eng.rate_scale)
        self.input_gain = f32(p[3] * 0.0078125)
        a = f32(p[2] * 0.0078125)
        a = f32(a * a)
        self.hp = f32(f32(a * a) * eng.rate_scale)

    def render(self, send, mix, n):
        under = False

        def chk(v):
            return v != 0.0 and abs(v) < TINY

        g, dmp = self.gains, self.damping
        for i in range(n):
            x = f32(send[i] * self.input_gain)
            for side in (0, 1):
                s = 0.0
                for j in range(4):
                    li = 6 * side + j
                    B, k = self.lines[li], self.pos[li]
                    v = f32(B[k] * g[j])
                    v = f32(v + x) if j % 2 == 0 else f32(v - x)
                    z = self.lp[4 * side + j]
                    z = f32(z + f32(f32(v - z) * dmp))
                    self.lp[4 * side + j] = z
                    B[k] = z
                    under = under or chk(z)
                    k += 1
                    self.pos[li] = 0 if k == len(B) else k
                    s = z if j == 0 else f32(s + z)
                for j in (4, 5):
                    li = 6 * side + j
                    B, k = self.lines[li], self.pos[li]
                    d = B[k]
                    u = f32(s + f32(g[j] * d))
                    B[k] = u
                    under = under or chk(u)
                    s = f32(d - f32(g[j] * u))
                    k += 1
                    self.pos[li] = 0 if k == len(B) else k
                h = self.hs[side]
                h = f32(h + f32(f32(s - h) * self.hp))
                self.hs[side] = h
                under = under or chk(h)
                o = f32(mix[2 * i + side] + f32(s - h))
                mix[2 * i + side] = o
                under = under or chk(o)
        if under:
            self.reset()


# ---------------------------------------------------------------- speech

# Phoneme table: name and up to four frame rows, 255 ending the list early.
PHONEMES = [
    ('sil', (50, 255, 255, 255)),  # 0
    ('ng', (38, 255, 255, 255)),  # 1
    ('th', (57, 255, 255, 255)),  # 2
    ('sh', (55, 255, 255, 255)),  # 3
    ('dh', (12, 51, 13, 255)),  # 4
    ('zh', (67, 51, 67, 255)),  # 5
    ('ch', (9, 10, 255, 255)),  # 6
    ('ih', (25, 255, 255, 255)),  # 7
    ('eh', (16, 255, 255, 255)),  # 8
    ('ae', (1, 255, 255, 255)),  # 9
    ('ah', (60, 255, 255, 255)),  # 10
    ('oh', (39, 255, 255, 255)),  # 11
    ('uh', (42, 255, 255, 255)),  # 12
    ('ax', (0, 255, 255, 255)),  # 13
    ('iy', (17, 255, 255, 255)),  # 14
    ('er', (19, 255, 255, 255)),  # 15
    ('aa', (4, 255, 255, 255)),  # 16
    ('ao', (5, 255, 255, 255)),  # 17
    ('uw', (61, 255, 255, 255)),  # 18
    ('ey', (2, 25, 255, 255)),  # 19
    ('ay', (28, 25, 255, 255)),  # 20
    ('oy', (41, 25, 255, 255)),  # 21
    ('aw', (45, 46, 255, 255)),  # 22
    ('ow', (40, 46, 255, 255)),  # 23
    ('ia', (26, 27, 255, 255)),  # 24
    ('ea', (3, 27, 255, 255)),  # 25
    ('ua', (43, 27, 255, 255)),  # 26
    ('ll', (35, 255, 255, 255)),  # 27
    ('wh', (63, 255, 255, 255)),  # 28
    ('ix', (0, 255, 255, 255)),  # 29
    ('el', (34, 255, 255, 255)),  # 30
    ('rx', (53, 255, 255, 255)),  # 31
    ('h', (24, 255, 255, 255)),  # 32
    ('p', (47, 48, 49, 255)),  # 33
    ('t', (56, 58, 59, 255)),  # 34
    ('k', (31, 32, 33, 255)),  # 35
    ('b', (6, 7, 8, 255)),  # 36
    ('d', (11, 14, 15, 255)),  # 37
    ('g', (21, 22, 23, 255)),  # 38
    ('m', (36, 255, 255, 255)),  # 39
    ('n', (37, 255, 255, 255)),  # 40
    ('f', (20, 255, 255, 255)),  # 41
    ('s', (54, 255, 255, 255)),  # 42
    ('v', (62, 51, 62, 255)),  # 43
    ('z', (66, 51, 68, 255)),  # 44
    ('l', (34, 255, 255, 255)),  # 45
    ('r', (52, 255, 255, 255)),  # 46
    ('w', (63, 255, 255, 255)),  # 47
    ('q', (51, 255, 255, 255)),  # 48
    ('y', (65, 255, 255, 255)),  # 49
    ('j', (29, 30, 51, 30)),  # 50
    (' ', (18, 255, 255, 255)),  # 51
]
# Phoneme frame rows (decoded): F1 B1 F2 B2 F3 B3 FL AV AH AF AB A1 A2 A3 A4 AL A56 Dur Shape.
PHONEME_FRAMES = [
    (490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 4, 2),
    (790, 130, 1780, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 61, 52, 45, -16, -1, 5, 2),
    (640, 60, 1600, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 49, 43, -16, -1, 6, 2),
    (640, 60, 2020, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 52, 45, -16, -1, 6, 2),
    (790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1, 15, 2),
    (490, 60, 820, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 36, 31, -16, -1, 10, 2),
    (190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, 38, -16, -16, -16, -16, -1, 12, 26),
    (190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, 38, 63, 57, 52, -16, -1, 1, 29),
    (190, 60, 760, 90, 2500, 150, 270, 62, 0, 0, -19, -16, -16, -16, -16, -16, -1, 0, 26),
    (190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, 45, 4, 23),
    (400, 60, 2020, 90, 2560, 150, 270, 0, 60, 60, -19, -16, 45, 56, 45, -16, 35, 8, 18),
    (190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 45, -16, -16, -16, -16, 35, 8, 26),
    (280, 60, 1600, 90, 2560, 150, 270, 36, 0, 60, 51, 43, 45, 40, 42, -16, 45, 4, 20),
    (280, 60, 1600, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 45, 40, 42, -16, 25, 4, 20),
    (190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 52, 52, 49, 59, -16, 15, 1, 29),
    (190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 52, 42, 38, 49, -16, -1, 1, 26),
    (640, 60, 2020, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 52, 45, -16, -1, 4, 2),
    (250, 60, 2320, 90, 3200, 150, 270, 62, 0, 0, -19, 64, 47, 50, 45, -16, -1, 7, 2),
    (490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 5, 31),
    (580, 60, 1420, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 47, 40, -16, -1, 16, 2),
    (400, 60, 1420, 90, 2560, 150, 270, 0, 32, 54, 51, -16, 14, 14, -16, -16, 45, 12, 18),
    (190, 60, 1480, 90, 2620, 150, 270, 62, 0, 0, -19, 49, -16, -16, -16, -16, -1, 12, 26),
    (190, 60, 1480, 90, 2620, 150, 270, 62, 0, 0, -19, 49, 59, 54, 38, -16, -1, 1, 29),
    (190, 60, 1480, 90, 2620, 150, 270, 62, 0, 0, -19, 49, 49, 43, 28, -16, -1, 2, 26),
    (490, 60, 1480, 90, 2500, 150, 270, 0, 60, 60, -19, 49, 50, 40, 36, -16, 25, 5, 9),
    (400, 60, 2080, 90, 2560, 150, 270, 62, 0, 0, -19, 64, 50, 49, 43, -16, -1, 6, 2),
    (310, 60, 2200, 90, 2920, 150, 270, 62, 0, 0, -19, 64, 49, 50, 45, -16, -1, 6, 2),
    (490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 6, 2),
    (790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1, 6, 2),
    (190, 60, 1780, 90, 2680, 150, 270, 62, 0, 0, -19, 45, -16, -16, -16, -16, 25, 4, 26),
    (280, 60, 2020, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 40, 50, 40, -16, 15, 3, 20),
    (190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, 25, 8, 23),
    (190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, 64, 64, 43, -16, 25, 1, 29),
    (190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, 54, 54, 33, -16, 15, 4, 23),
    (460, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 50, 40, 40, 35, -16, -1, 8, 11),
    (460, 60, 940, 90, 2500, 150, 270, 62, 0, 0, -19, 50, 40, 40, 35, -16, -1, 8, 11),
    (480, 40, 1000, 170, 2200, 120, 360, 62, 0, 0, -19, 40, 44, 47, -16, 56, -1, 8, 11),
    (480, 40, 1780, 300, 2620, 260, 450, 62, 0, 0, -19, 49, 49, 49, 34, 56, -1, 8, 11),
    (480, 160, 820, 150, 2800, 100, 360, 52, 0, 0, -19, 34, 44, 49, 14, 56, -1, 8, 11),
    (610, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 61, 36, 29, -16, -1, 6, 2),
    (490, 60, 1480, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 64, 47, 40, -16, -1, 6, 2),
    (490, 60, 820, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 36, 31, -16, -1, 6, 2),
    (370, 60, 1000, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 42, 36, -16, -1, 4, 2),
    (370, 60, 1000, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 42, 36, -16, -1, 6, 2),
    (490, 60, 820, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 59, 36, 31, -16, -1, 6, 2),
    (790, 60, 1300, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 61, 49, 42, -16, -1, 6, 2),
    (370, 60, 1000, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 56, 42, 36, -16, -1, 6, 2),
    (190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, -1, 8, 23),
    (190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, 38, 63, 57, 52, -16, -1, 1, 29),
    (190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, 38, 52, 47, 42, -16, -1, 2, 23),
    (490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 6, 29),
    (280, 60, 1420, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 54, 50, 47, 40, -1, 0, 30),
    (490, 60, 1180, 90, 1600, 150, 270, 62, 0, 0, -19, 56, 49, 49, -16, -16, -1, 11, 10),
    (490, 60, 1180, 90, 1600, 70, 270, 50, 0, 0, -19, 56, 49, 49, -16, -16, -1, 10, 10),
    (400, 200, 1720, 90, 2620, 220, 270, 0, 32, 60, -19, -16, 42, 42, 54, 50, 45, 12, 18),
    (400, 60, 2200, 90, 2560, 150, 270, 0, 60, 60, -19, -16, 45, 56, 45, 40, 25, 12, 18),
    (190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, 50, 35, 6, 23),
    (400, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, 40, 42, 36, 40, 25, 15, 18),
    (190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, 52, 64, 40, -1, 1, 29),
    (190, 60, 1780, 90, 2680, 150, 270, 0, 60, 60, -19, -16, -16, 42, 54, 30, -1, 2, 23),
    (700, 60, 1360, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 57, 45, 38, -16, -1, 6, 2),
    (250, 60, 880, 90, 2200, 150, 270, 62, 0, 0, -19, 64, 52, 31, 24, -16, -1, 9, 2),
    (280, 60, 1420, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 54, 50, 47, 40, -1, 4, 20),
    (190, 60, 760, 90, 2020, 150, 270, 62, 0, 0, -19, 57, 42, 35, -16, -16, -1, 8, 10),
    (190, 60, 1480, 90, 2620, 150, 270, 0, 60, 60, -19, -16, 54, 54, 33, 30, -1, 12, 18),
    (250, 60, 2500, 90, 2980, 150, 270, 62, 0, 0, -19, 64, 47, 52, 45, -16, -1, 7, 10),
    (280, 60, 1720, 90, 2560, 150, 270, 40, 20, 60, -19, 43, 38, 38, 50, 50, -1, 4, 20),
    (280, 60, 2020, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 40, 50, 40, 30, 25, 4, 20),
    (280, 60, 1720, 90, 2560, 150, 270, 62, 0, 0, -19, 43, 38, 38, 50, 30, 25, 4, 20),
]
PHONEME_FRAMES = [tuple(float(v) for v in row) for row in PHONEME_FRAMES]
PAUSE_ROW = 18
DUR, SHAPE = 17, 18
# Resonators R0..R6: (frequency column or fixed Hz, bandwidth column or fixed Hz, amplitude column).
RESONATORS = [(6, ('fix', 100.0), 15), (0, 1, 11), (2, 3, 12), (4, 5, 13),
              (('fix', 3200.0), ('fix', 200.0), 14), (('fix', 4000.0), ('fix', 500.0), 16),
              (('fix', 6000.0), ('fix', 800.0), 16)]
PI_DIGITS = Fraction('3.14159265358979323846264338327950288419716939937510582097494459230781640628')
SIXTH = 1.0 / 6.0
DC_COEF = f32(0.012)


def _round_bits(q, p):
    """Positive Fraction rounded to p significant bits, nearest, ties to even."""
    n, d = q.numerator, q.denominator
    e = n.bit_length() - d.bit_length()
    if Fraction(n, d) < Fraction(2) ** e:
        e -= 1
    scaled = q * Fraction(2) ** (p - 1 - e)
    m = scaled.numerator // scaled.denominator
    rem = scaled - m
    if rem > Fraction(1, 2) or (rem == Fraction(1, 2) and (m & 1)):
        m += 1
    return Fraction(m) * Fraction(2) ** (e - p + 1)


class SpeechGlobals:
    """What lives outside the speech record and survives engine resets."""

    def __init__(self):
        self.speed = 0
        self.formant_scale = 0.0
        self.texts = [None] * 64
        self.angle_scale = self.bw_scale = 0.0
        self.out_triplet = [0.0, 0.0, 0.0]

    def set_sample_rate(self, sr):
        # 2 pi = 8 atan(1) and the quotient in 64-bit-mantissa extended precision.
        two_pi = 8 * _round_bits(PI_DIGITS / 4, 64)
        q = _round_bits(two_pi / (sr & 0xFFFFFFFF), 64)
        self.angle_scale = frac_to_f32(q)
        self.bw_scale = frac_to_f32(-q / 2)


def set_resonator(g, f, bw, gain):
    """(a, b, c) of a two-pole resonator; f, bw, gain float32."""
    r = math.exp(g.bw_scale * bw)  # product exact in double
    rq = Fraction(r)
    c = -frac_to_f32(rq * rq)
    cs = math.cos(f32(g.angle_scale * f))
    b = frac_to_f32(2 * rq * Fraction(cs)) if cs != 0.0 else 0.0
    a = f32(f32(f32(1.0 - b) - c) * gain)
    return a, b, c


def formant_gain(frm, to, t):
    v = f32(frm + f32(f32(to - frm) * t))
    return pow2(mix_mul(f32(v - 70.0), SIXTH))


def set_speech_frame(g, X, Y, t, dest):
    rx, ry = PHONEME_FRAMES[X], PHONEME_FRAMES[Y]

    def lerp(col):
        if isinstance(col, tuple):
            v = col[1]
            return f32(v + f32(f32(v - v) * t))
        return f32(rx[col] + f32(f32(ry[col] - rx[col]) * t))

    for k, (fc, bc, ac) in enumerate(RESONATORS):
        bw = lerp(bc)
        f = lerp(fc)
        gain = formant_gain(rx[ac], ry[ac], t)
        dest[3 * k: 3 * k + 3] = set_resonator(g, f32(g.formant_scale * f), bw, gain)
    for j, col in enumerate((7, 8, 9, 10)):
        dest[21 + j] = formant_gain(rx[col], ry[col], t)


EMPTY_TEXT = b'\0'


class Speech:
    def __init__(self, g):
        self.g = g
        self.reset()

    def reset(self):
        g = self.g
        self.cur = [0.0] * 25
        self.tgt = [0.0] * 25
        self.y1 = [0.0] * 7
        self.y2 = [0.0] * 7
        self.prev_exc = 0.0
        self.noise_seed = 0
        self.noise_s = 0.0
        self.step_left = self.frame_ticks = self.phoneme = self.duration_mult = 0
        self.inv_frame_len = 0.0
        self.text, self.text_start, self.text_pos = EMPTY_TEXT, 0, 0
        self.wait_on = self.wait_off = 0
        self.dc1 = self.dc2 = 0.0
        self.out_y1 = self.out_y2 = 0.0
        set_speech_frame(g, PAUSE_ROW, PAUSE_ROW, 0.0, self.cur)
        set_speech_frame(g, PAUSE_ROW, PAUSE_ROW, 0.0, self.tgt)
        self.prev_frame = self.cur_frame = PAUSE_ROW
        self.frame_slot = 4

    def select(self, text):
        self.text = text if text is not None else EMPTY_TEXT
        self.text_start = self.text_pos = 0

    def build_tables(self):
        g = self.g
        self.reset()
        g.formant_scale = 1.0
        g.speed = 3
        self.select(g.texts[0])
        self.prev_exc = 0.0
        g.out_triplet = list(set_resonator(g, 12000.0, 4000.0, 2.0))

    def set_texts(self, table):
        self.g.texts = list(table[:64])
        self.select(self.g.texts[0])

    def controller(self, k, v):
        g = self.g
        if k == 4 and (v & 0xFFFFFFFF) < 63:
            self.reset()
            self.select(g.texts[v])
        elif k == 4:
            g.speed = wrap32(v - 63)
        elif k == 5:
            g.formant_scale = pow2(f32(float(v - 64) * 0.0078125))

    def note_on(self):
        self.wait_on = 0

    def note_off(self):
        self.wait_off = 0

    def _parse(self):
        txt, pos = self.text, self.text_pos
        n = 0
        while 0x30 <= txt[pos] <= 0x39:
            n = wrap32(n * 10 + txt[pos] - 0x30)
            pos += 1
        if txt[pos] == 0:
            raise NotImplementedError('a text that ends right after digits')
        self.duration_mult = n if n != 0 else 1
        self.phoneme = 51
        for idx in range(51):
            name = PHONEMES[idx][0].encode()
            if all((txt[pos + j] | 0x20) == name[j] for j in range(len(name))):
                self.phoneme = idx
                pos += len(name)
                break
        else:
            pos += 1
        self.text_pos = pos
        self.frame_slot = 0

    def tick(self):
        g = self.g
        if self.wait_off or self.wait_on:
            return
        if self.step_left <= 0:
            self.step_left = g.speed
            if self.frame_ticks > 0:
                self.frame_ticks -= 1
            else:
                self.frame_slot += 1
                if not (self.frame_slot < 4 and PHONEMES[self.phoneme][1][self.frame_slot] != 255):
                    c = self.text[self.text_pos]
                    if c == 0:
                        self.duration_mult = 1
                        self.step_left = 1
                        self.phoneme = 51
                        self.frame_slot = 0
                        self.text_pos = self.text_start
                        if self.text[self.text_start] not in (0, 0x21, 0x5F):
                            self._parse()
                    elif c in (0x21, 0x5F):
                        if c == 0x21:
                            self.wait_on = 1
                        else:
                            self.wait_off = 1
                        self.text_pos += 1
                        self.step_left = 0
                        self.frame_ticks = 0
                        return
                    else:
                        self._parse()
                # new frame
                self.prev_frame = self.cur_frame
                self.cur_frame = PHONEMES[self.phoneme][1][self.frame_slot]
                ticks = to_int(f32(float(self.duration_mult) * PHONEME_FRAMES[self.cur_frame][DUR]))
                if ticks == 0:
                    ticks = 1
                if wrap32(ticks * g.speed) == 0:
                    raise NotImplementedError('speech speed 0')
                self.inv_frame_len = fdiv(1.0, float(wrap32(ticks * g.speed)))
                self.frame_ticks = ticks - 1
        A, B = self.prev_frame, self.cur_frame
        self.step_left -= 1
        x = f32(float(wrap32(self.frame_ticks * g.speed + self.step_left)) * self.inv_frame_len)
        sa, sb = PHONEME_FRAMES[A][SHAPE], PHONEME_FRAMES[B][SHAPE]
        ratio = fdiv(sa, sb)
        t = 0.0 if x == 0.0 else pow2(f32(ratio * f32(math.log2(x))))
        if abs(f32(sb - sa)) > 8.0:
            A = B
        set_speech_frame(g, B, A, t, self.tgt)

    def _noise(self):
        self.noise_seed = next_random(self.noise_seed)
        u = f32(from_bits((self.noise_seed >> 9) | 0x40000000) - 3.0)
        self.noise_s = f32(u + f32(0.75 * self.noise_s))
        return f32(0.25 * self.noise_s)

    def render(self, buf, n):
        if n == 0:
            return
        inv = fdiv(1.0, float(n))
        cur, tgt = self.cur, self.tgt
        inc = array('f', [(tgt[k] - cur[k]) for k in range(25)])  # array('f') rounds each to float32
        inc = array('f', [v * inv for v in inc])
        cur = array('f', cur)
        y1, y2 = self.y1, self.y2
        oa, ob, oc = self.g.out_triplet
        prev, dc1, dc2 = self.prev_exc, self.dc1, self.dc2
        oy1, oy2 = self.out_y1, self.out_y2
        for i in range(n):
            cur = array('f', [c + d for c, d in zip(cur, inc)])
            inp = buf[2 * i]
            e = f32(f32(self._noise() * cur[22]) + f32(inp * cur[21]))
            r = [0.0] * 7
            for k in (0, 1):
                a, b, c = cur[3 * k], cur[3 * k + 1], cur[3 * k + 2]
                y = f32(f32(f32(c * y2[k]) + f32(b * y1[k])) + f32(a * e))
                y2[k], y1[k] = y1[k], y
                r[k] = y
            x = f32(f32(f32(self._noise() * cur[23]) + e) - prev)
            prev = e
            s = f32(r[0] + r[1])
            for k in (2, 3, 4, 5, 6):
                a, b, c = cur[3 * k], cur[3 * k + 1], cur[3 * k + 2]
                y = f32(f32(f32(c * y2[k]) + f32(b * y1[k])) + f32(a * x))
                y2[k], y1[k] = y1[k], y
                s = f32(y - s)
            w = f32(f32(x * cur[24]) - s)
            d1 = f32(w - dc1)
            dc1 = f32(dc1 + f32(DC_COEF * d1))
            d2 = f32(d1 - dc2)
            dc2 = f32(dc2 + f32(DC_COEF * d2))
            y = f32(f32(f32(oc * oy2) + f32(ob * oy1)) + f32(oa * d2))
            oy2, oy1 = oy1, y
            out = f32(y - d2)
            buf[2 * i] = buf[2 * i + 1] = out
        self.cur = list(cur)
        self.prev_exc, self.dc1, self.dc2 = prev, dc1, dc2
        self.out_y1, self.out_y2 = oy1, oy2


# ---------------------------------------------------------------- voice

class Voice:
    def __init__(self, seed):
        self.note = 0
        self.velocity = 0.0
        self.gate = 0
        self.amp = self.amp_step = 0.0
        self.transpose = 0.0
        self.routing = 0
        self.pan_left = self.pan_right = 0.0
        self.w1 = self.w2 = 0.0
        self.phase_reset = 0
        self.init(seed)

    def init(self, seed):
        # Unit inits clear phases, filter states and seeds; settings and the
        # envelope levels stay (the next voiceSet rewrites the settings).
        if not hasattr(self, 'osc'):
            self.osc = [Osc(seed) for _ in range(3)]
            self.env = [Env(), Env()]
            self.flt = [SvFilter(), SvFilter()]
            self.lfo = [Lfo(seed), Lfo(seed)]
            self.dist = Dist()
            return
        for o in self.osc:
            o.phase = 0
            o.noise_low = o.noise_band = 0.0
            o.noise_seed = seed
        for e in self.env:
            e.state = 0
        for f in self.flt:
            f.low = f.band = 0.0
        for l in self.lfo:
            l.phase = l.last_phase = 0
            l.seed = seed
        self.dist.init()

    def set(self, p, eng):
        self.transpose = f32(p[1] - 64.0)
        base = f32(float(self.note) + self.transpose)
        for o in self.osc:
            o.base_pitch = base
        self.routing = to_int(p[26])
        self.phase_reset = to_int(p[58])
        a = f32(p[0] * 0.0078125)
        self.pan_left = fsqrt(f32(1.0 - a))
        self.pan_right = fsqrt(a)
        t = f32(p[27] - 64.0)
        b = f32(t * 0.015625)
        if to_int(t) >= 0:
            self.w1, self.w2 = f32(1.0 - b), 1.0
        else:
            self.w1, self.w2 = 1.0, f32(1.0 + b)
        for k in range(3):
            self.osc[k].set(p[2 + 6 * k: 8 + 6 * k], eng)
        self.env[0].set(p[32:38])
        self.env[1].set(p[38:44])
        self.flt[0].set(p[20:23], eng)
        self.flt[1].set(p[23:26], eng)
        self.lfo[0].set(p[44:51])
        self.lfo[1].set(p[51:58])
        self.dist.set(p[28:32], eng)

    def note_on(self, note, vel, eng):
        self.note = note
        self.velocity = float(vel)
        base = f32(float(note) + self.transpose)
        for o in self.osc:
            o.base_pitch = base
        self.gate = 1
        self.env[0].state = self.env[1].state = 1
        if self.phase_reset:
            for o in self.osc:
                o.phase = 0
        for o in self.osc:
            o.update_pitch(eng)
        for l in self.lfo:
            l.note_on()

    def tick(self):
        self.env[0].tick(self.gate)
        self.env[1].tick(self.gate)
        self.lfo[0].tick()
        self.lfo[1].tick()
        self.amp_step = f32(f32(f32(self.env[0].output * 0.0078125) - self.amp) * 0.0078125)

    def render(self, chan, n):
        buf = [0.0] * n
        for o in self.osc:
            o.render(buf, n)
        r = self.routing & 0xFF
        par = None
        if r == 2:
            par = [0.0] * n
            self.flt[1].render(buf, par, n)
        self.flt[0].render(buf, buf, n)
        if r == 2:
            for i in range(n):
                buf[i] = f32(f32(buf[i] * self.w1) + f32(par[i] * self.w2))
        elif r != 0:
            self.flt[1].render(buf, buf, n)
        self.dist.render_mono(buf, n)
        amp, step, pl, pr = self.amp, self.amp_step, self.pan_left, self.pan_right
        for i in range(n):
            s = f32(buf[i] * amp)
            amp = f32(amp + step)
            chan[2 * i] = f32(chan[2 * i] + f32(s * pl))
            chan[2 * i + 1] = f32(chan[2 * i + 1] + f32(s * pr))
        self.amp = amp


# ---------------------------------------------------------------- engine

def clamp_param(r):
    b = bits(r)
    if b & 0x80000000:
        return 0.0
    if b > 0x43000000:
        return 128.0
    return r


class Engine:
    def __init__(self, image, patch_loc, globals_loc, seed, speech_globals):
        self.img = image
        self.speech_globals = speech_globals
        self.patch_loc = patch_loc
        self.globals_loc = globals_loc
        self.seed = seed
        self.init()

    def init(self):
        sr = 44100
        self.speech_globals.set_sample_rate(sr)
        self.pitch_scale = f32(261.6255798339844 * 2147483648.0 / sr)
        self.rate_scale = f32(44100.0 / sr)
        self.frame_length = 128
        self.running_status = 0
        self.note_counter = 0
        self.voice_channel = [-1] * 32
        self.voice_stamp = [0] * 32
        self.controls = [[0, 0, 0, 0, 0, 0, 0, 127] for _ in range(16)]
        self.frame_left = 0
        self.voices = [Voice(self.seed) for _ in range(32)]
        self.chan_gain = [0.0] * 16
        self.send_rev = [0.0] * 16
        self.send_del = [0.0] * 16
        self.order = [0] * 16
        self.chan_dist = [Dist() for _ in range(16)]
        self.chan_delay = [ModDelay(2048) for _ in range(16)]
        self.chan_comp = [Comp() for _ in range(16)]
        self.chan_shelf = [Shelf() for _ in range(16)]
        self.reverb = Reverb()
        self.global_delay = ModDelay(32768)
        self.speech = Speech(self.speech_globals)
        self.speech.build_tables()
        self.master = Comp()
        angle = (1.0 / sr) * 6.2831854820251465 * 150
        self.shelf_sin = f32(math.sin(angle))
        self.shelf_cos = f32(math.cos(angle))
        self.main_mix = [0.0] * 256
        self.low_cut = self.high_cut = 0.0
        self.lc_state = [0.0, 0.0]
        self.hc_state = [0.0, 0.0]

    def set_global_params(self):
        g = [float(self.img[self.globals_loc + k]) for k in range(22)]
        self.reverb.set(g[0:4], self)
        self.global_delay.set(g[4:11], self)
        self.master.set(g[13:22])
        a = f32(f32(g[12] + 1.0) * 0.0078125)
        self.high_cut = f32(a * a)
        a = f32(f32(g[11] + 1.0) * 0.0078125)
        self.low_cut = f32(a * a)

    def patch(self, ch):
        prog = self.controls[ch][0]
        off = rd32(self.img, self.patch_loc + 4 * prog)
        return self.patch_loc + off

    def update_voice_params(self, v):
        c = self.voice_channel[v]
        if c < 0:
            return
        P = self.patch(c)
        img = self.img
        p = [float(img[P + i]) for i in range(59)]
        voice = self.voices[v]
        for k in range(img[P + 85]):
            src, amt, dst = img[P + 86 + 3 * k: P + 89 + 3 * k]
            if dst >= 59:
                continue
            if src == 0:
                val = voice.velocity
            elif src <= 7:
                val = float(self.controls[c][src])
            elif src == 8:
                val = voice.env[0].output
            elif src == 9:
                val = voice.env[1].output
            elif src == 10:
                val = voice.lfo[0].output
            elif src == 11:
                val = voice.lfo[1].output
            else:
                val = f32(f32(float(voice.note) - 48.0) * 2.0)
            factor = f32(f32(float(amt - 64) * 0.0078125) * 2.0)
            p[dst] = clamp_param(f32(p[dst] + f32(val * factor)))
        voice.set(p, self)

    def update_channel_params(self, c):
        P = self.patch(c)
        img = self.img
        p = [float(img[P + 59 + j]) for j in range(25)]
        for k in range(img[P + 85]):
            src, amt, dst = img[P + 86 + 3 * k: P + 89 + 3 * k]
            if dst < 59 or dst >= 84:
                continue
            if 1 <= src <= 7:
                val = float(self.controls[c][src])
            elif src >= 8:
                continue
            else:
                raise NotImplementedError('source 0 on a channel destination')
            factor = f32(f32(float(amt - 64) * 0.0078125) * 2.0)
            p[dst - 59] = clamp_param(f32(p[dst - 59] + f32(val * factor)))
        g = f32(f32(p[0] * 0.0078125) * f32(0.6))
        self.chan_gain[c] = g
        self.send_rev[c] = f32(f32(f32(p[1] * 0.0078125) * f32(0.6)) * g)
        self.send_del[c] = f32(f32(f32(p[2] * 0.0078125) * f32(0.6)) * g)
        self.order[c] = to_int(p[3])
        self.chan_dist[c].set(p[5:9], self)
        self.chan_delay[c].set(p[9:16], self)
        self.chan_comp[c].set(p[16:25])
        self.chan_shelf[c].set(p[4], self)

    # -- events
    def process_events(self, stream):
        pos = 0
        while True:
            b = stream[pos]
            if b & 0x80:
                if b == 0xFD:
                    return
                self.running_status = b
                pos += 1
            if not (self.running_status & 0x80):
                return
            st = self.running_status
            ch = st & 15
            kind = st >> 4
            if kind in (0x8, 0x9):
                k, v = stream[pos], stream[pos + 1]
                pos += 2
                if kind == 0x9 and v != 0:
                    self.note_on(ch, k, v)
                else:
                    self.note_off(ch, k)
            elif kind == 0xB:
                k, v = stream[pos], stream[pos + 1]
                pos += 2
                if 1 <= k <= 7:
                    self.controls[ch][k] = v
                    if ch == 15:
                        self.speech.controller(k, v)
                elif k == 120:
                    for i in range(32):
                        if self.voice_channel[i] == ch:
                            self.voices[i].init(self.seed)
                            self.voice_channel[i] = -1
                elif 123 <= k <= 127:
                    if ch == 15:
                        self.speech.note_off()
                    for i in range(32):
                        if self.voice_channel[i] == ch:
                            self.voices[i].gate = 0
            elif kind == 0xC:
                p = stream[pos] & 0x7F
                pos += 1
                if p != self.controls[ch][0]:
                    self.controls[ch][0] = p
                    for i in range(32):
                        if self.voice_channel[i] == ch:
                            self.voice_channel[i] = -1
                for k in range(1, 7):
                    self.controls[ch][k] = 0
            elif kind in (0xA, 0xE):
                pos += 2
            elif kind == 0xD:
                pos += 1
            elif st == 0xFF:
                self.init()
            else:
                # other system messages carry no data bytes
                if not (stream[pos] & 0x80):
                    raise NotImplementedError('data byte after a system message')

    def note_on(self, ch, k, v):
        if ch == 15:
            self.speech.note_on()
        poly = self.img[self.patch(ch) + 84]
        m = sum(1 for c in self.voice_channel if c == ch)
        vc, vs = self.voice_channel, self.voice_stamp
        choice = -1
        if m < poly:
            for i in range(32):
                if vc[i] < 0:
                    choice = i
                    break
            if choice < 0:
                best = self.note_counter
                for i in range(32):
                    if self.voices[i].gate == 0 and vs[i] < best:
                        best, choice = vs[i], i
            if choice < 0:
                best = self.note_counter
                for i in range(32):
                    if vs[i] < best:
                        best, choice = vs[i], i
        else:
            best = self.note_counter
            for i in range(32):
                if vc[i] == ch and self.voices[i].gate == 0 and vs[i] < best:
                    best, choice = vs[i], i
            if choice < 0:
                best = self.note_counter
                for i in range(32):
                    if vc[i] == ch and vs[i] < best:
                        best, choice = vs[i], i
        if choice < 0:
            raise NotImplementedError('no voice found (stamps)')
        vc[choice] = ch
        vs[choice] = self.note_counter
        self.note_counter = (self.note_counter + 1) & 0xFFFFFFFF
        self.update_voice_params(choice)
        self.voices[choice].note_on(k, v, self)

    def note_off(self, ch, k):
        if ch == 15:
            self.speech.note_off()
        for i in range(32):
            vo = self.voices[i]
            if self.voice_channel[i] == ch and vo.note == k and vo.gate:
                vo.gate = 0
                return

    # -- rendering
    def render_frames(self, out, count):
        while count > 0:
            if self.frame_left == 0:
                for v in range(32):
                    if self.voice_channel[v] >= 0:
                        self.update_voice_params(v)
                        self.voices[v].tick()
                        if self.voices[v].env[0].state == 0:
                            self.voice_channel[v] = -1
                for c in range(16):
                    self.update_channel_params(c)
                self.speech.tick()
                self.frame_left = self.frame_length
                self.render_frame()
            n = min(count, self.frame_left)
            start = self.frame_length - self.frame_left
            out.extend(self.main_mix[2 * start: 2 * (start + n)])
            self.frame_left -= n
            count -= n

    def render_frame(self):
        n = self.frame_length
        mix = [0.0] * (2 * n)
        rsend = [0.0] * n
        dsend = [0.0] * n
        for c in range(16):
            if c not in self.voice_channel:
                continue
            chan = [0.0] * (2 * n)
            for v in range(32):
                if self.voice_channel[v] == c:
                    self.voices[v].render(chan, n)
            if c == 15:
                self.speech.render(chan, n)
            self.chan_comp[c].render(chan, n)
            self.chan_shelf[c].render(chan, n)
            if self.order[c] == 0:
                self.chan_dist[c].render_stereo(chan, n)
                self.chan_delay[c].render_in_place(chan, n)
            else:
                self.chan_delay[c].render_in_place(chan, n)
                self.chan_dist[c].render_stereo(chan, n)
            gr, gd, g = self.send_rev[c], self.send_del[c], self.chan_gain[c]
            if gr != 0.0:
                for i in range(n):
                    rsend[i] = f32(rsend[i] + f32(f32(chan[2 * i] + chan[2 * i + 1]) * gr))
            if gd != 0.0:
                for i in range(n):
                    dsend[i] = f32(dsend[i] + f32(f32(chan[2 * i] + chan[2 * i + 1]) * gd))
            for i in range(2 * n):
                mix[i] = f32(mix[i] + f32(chan[i] * g))
        self.reverb.render(rsend, mix, n)
        self.global_delay.render_add(dsend, mix, n)
        lc, hc = self.low_cut, self.high_cut
        hc_bypass = bits(hc) == bits(1.0)
        for i in range(n):
            for s in (0, 1):
                x = mix[2 * i + s]
                a = self.lc_state[s]
                h = f32(x - a)
                self.lc_state[s] = f32(a + f32(h * lc))
                if hc_bypass:
                    mix[2 * i + s] = h
                else:
                    b = self.hc_state[s]
                    b = f32(b + f32(f32(h - b) * hc))
                    self.hc_state[s] = b
                    mix[2 * i + s] = b
        self.master.render(mix, n)
        self.main_mix = mix


# ---------------------------------------------------------------- player

class Player:
    def __init__(self, image, seed):
        self.img = image
        self.L = parse_song_image(image)
        self.seed = seed
        self.playing = 0
        self.silent = 1
        self.speech_globals = SpeechGlobals()
        self.speech_texts = self.build_speech_texts()
        self.reset()
        self.frames_to_next_tick = 0

    def t24(self, lane, pos):
        img = self.img
        return img[pos] | img[pos + lane.count] << 8 | img[pos + 2 * lane.count] << 16

    def reset(self):
        L = self.L
        self.next_event = 0xFFFFFFFF
        self.current = 0
        self.tempo_index = 0
        if L.tempo_count:
            img = self.img
            self.tempo_next = img[12] | img[12 + L.tempo_count] << 8 | img[12 + 2 * L.tempo_count] << 16
            self.next_event = self.tempo_next
        self.cursors = {}
        for c in range(16):
            lanes = L.channels[c]
            if lanes is None:
                continue
            for key, lane in lanes.items():
                cur = {'lane': lane, 'pos': lane.loc, 'index': 0, 'acc': [0, 0], 'next': 0}
                if lane.count:
                    cur['next'] = self.t24(lane, lane.loc)
                    self.next_event = min(self.next_event, cur['next'])
                self.cursors[(c, key)] = cur
        self.tempo_factor = 220500000
        self.remainder = 0
        self.engine = Engine(self.img, L.patch_loc, L.globals_loc, self.seed, self.speech_globals)
        self.engine.set_global_params()
        self.engine.speech.set_texts(self.speech_texts)

    def build_speech_texts(self):
        """The 256 text references: each text as the image bytes from its start
        on (a text runs to its zero byte), None for an empty entry."""
        L, img = self.L, self.img
        if not 1 <= L.speech_size <= 8191:
            return [b' \0'] * 256
        loc = L.speech_loc
        t = rd32(img, loc)
        if t > 256:
            raise NotImplementedError('more than 256 speech texts')
        table = [None] * 256
        for i in range(t):
            table[i] = img[loc + rd32(img, loc + 4 + 4 * i):]
        return table

    def play_song(self):
        self.playing = 0
        self.silent = 1
        self.reset()
        self.silent = 0
        self.playing = 1

    def play_tick(self):
        if not self.playing:
            return
        L, img = self.L, self.img
        t = self.next_event
        self.next_event = 0xFFFFFFFF
        self.current = t
        out = []
        last = [None]

        def status(b):
            if b != last[0]:
                out.append(b)
                last[0] = b

        if self.tempo_index < L.tempo_count and self.tempo_next == self.current:
            i = self.tempo_index
            T = L.tempo_count
            word = rd32(img, 12 + 3 * T + 4 * i)
            self.tempo_factor = (word * 441) & 0xFFFFFFFF
            self.tempo_index += 1
            if self.tempo_index < T:
                j = self.tempo_index
                self.tempo_next = self.current + (img[12 + j] | img[12 + T + j] << 8 | img[12 + 2 * T + j] << 16)
        if self.tempo_index < L.tempo_count:
            self.next_event = min(self.next_event, self.tempo_next)

        def due(cur):
            return cur['index'] < cur['lane'].count and cur['next'] == self.current

        def col(cur, j):
            return img[cur['pos'] + j * cur['lane'].count]

        def advance(cur):
            cur['index'] += 1
            cur['pos'] += 1
            if cur['index'] < cur['lane'].count:
                cur['next'] = self.current + self.t24(cur['lane'], cur['pos'])

        def offer(cur):
            if cur['index'] < cur['lane'].count:
                self.next_event = min(self.next_event, cur['next'])

        for c in range(16):
            if L.channels[c] is None:
                continue
            cur = self.cursors[(c, 'program')]
            if due(cur):
                status(0xC0 + c)
                cur['acc'][0] = (cur['acc'][0] + col(cur, 3)) & 0xFF
                out.append(cur['acc'][0])
                advance(cur)
            offer(cur)
            for k in range(1, 8):
                cur = self.cursors[(c, k)]
                if due(cur):
                    status(0xB0 + c)
                    out.append(k)
                    cur['acc'][0] = (cur['acc'][0] + col(cur, 3)) & 0xFF
                    out.append(cur['acc'][0])
                    advance(cur)
                offer(cur)
            cur = self.cursors[(c, 'bend')]
            if due(cur):
                status(0xE0 + c)
                cur['acc'][0] = (cur['acc'][0] + col(cur, 3)) & 0xFF
                out.append(cur['acc'][0])
                cur['acc'][1] = (cur['acc'][1] + col(cur, 4)) & 0xFF
                out.append(cur['acc'][1])
                advance(cur)
            offer(cur)
            cur = self.cursors[(c, 'note')]
            while due(cur):
                status(0x90 + c)
                cur['acc'][0] = (cur['acc'][0] + col(cur, 3)) & 0xFF
                out.append(cur['acc'][0])
                cur['acc'][1] = (cur['acc'][1] + col(cur, 4)) & 0xFF
                out.append(cur['acc'][1])
                advance(cur)
            offer(cur)
        out.append(0xFD)
        self.last_stream = out
        self.engine.process_events(out)
        if self.next_event == 0xFFFFFFFF:
            self.playing = 0

    def gap_frames(self):
        delta = (self.next_event - self.current) & 0xFFFFFFFF
        P = delta * self.tempo_factor
        q, r = divmod(P, self.L.tick_divisor)
        s = self.remainder + r
        if s > 0xFFFFFFFF:
            q += 1
        self.remainder = s & 0xFFFFFFFF
        return q

    def render(self, n):
        """Render n frames in playing mode; returns a list of 2n floats."""
        out = []
        if self.silent:
            return [0.0] * (2 * n)
        if not self.playing:
            self.engine.render_frames(out, n)
            return out
        while n:
            k = min(n, self.frames_to_next_tick)
            if k > 0:
                self.engine.render_frames(out, k)
            n -= k
            self.frames_to_next_tick -= k
            if self.frames_to_next_tick == 0:
                self.play_tick()
                self.frames_to_next_tick = self.gap_frames() if self.playing else 0xFFFFFFFF
        return out


def render_image(image, frames, seed):
    """The floats the player delivers for its first `frames` frames after playSong."""
    p = Player(bytes(image), seed)
    p.play_song()
    return p.render(frames)


if __name__ == '__main__':
    import argparse
    import sys
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--image', required=True)
    ap.add_argument('--frames', type=int, required=True)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('-o', '--output', required=True)
    a = ap.parse_args()
    with open(a.image, 'rb') as fh:
        data = fh.read()
    samples = render_image(data, a.frames, a.seed)
    with open(a.output, 'wb') as fh:
        fh.write(struct.pack('<%df' % len(samples), *samples))
    sys.exit(0)
