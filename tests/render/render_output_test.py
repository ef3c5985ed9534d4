#!/usr/bin/env python3
"""Where the tools' output goes and what playtune-render writes.

  outputs   FIFOs and a device node of our own get the data directly and stay
            what they were; regular files appear whole, symbolic links stay
            links; a failed or stopped render leaves nothing behind
  formats   FLAC holds exactly the wav16 samples; Ogg, Opus and MP3 decode
            (libsndfile) to the right length and channel count, not silent
  progress  the progress line under a pseudo-terminal, none in a pipe or with -q
  sources   --toml renders what compile + --image renders; without --seed
            every render of a song is the same (seed 1)

Each case is one ctest test: render_output_test.py CASE --render ... --work DIR
Exit 77 when the case cannot run here (no mknod permission, no libsndfile)."""
import argparse
import array
import ctypes
import ctypes.util
import math
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import sys
import threading
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_support import check, failures  # noqa: E402

SKIP = 77


def run(cmd, **kw):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120, **kw)


def read_fifo_while(fifo, cmd):
    """Runs cmd (which writes into fifo) while a thread reads the FIFO to its end."""
    got = []
    reader = threading.Thread(target=lambda: got.append(open(fifo, "rb").read()))
    reader.start()
    r = run(cmd)
    reader.join(30)
    return r, (got[0] if got else None)


def leftovers(folder, keep):
    return sorted(set(os.listdir(folder)) - set(keep))


# --- outputs -----------------------------------------------------------------

def case_outputs(a):
    w = a.work
    song = ["--song", "a", "--seed", "1", "--seconds", "2"]
    ref = os.path.join(w, "ref.wav")
    r = run([a.render] + song + ["-o", ref])
    check(r.returncode == 0, "render to a regular file")
    reference = open(ref, "rb").read()
    img = os.path.join(w, "song.img")
    check(run([a.compile, a.toml, "-o", img]).returncode == 0, "compile to a regular file")
    image = open(img, "rb").read()

    # FIFOs: the readers get exactly the regular files' bytes, the FIFOs stay.
    fifo_dir = os.path.join(w, "fifos")
    os.makedirs(fifo_dir)
    writers = [
        ("playtune-render wav16", "song.wav", lambda p: [a.render] + song + ["--format", "wav16", "-o", p],
         reference),
        ("playtune-compile", "song.img", lambda p: [a.compile, a.toml, "-o", p], image),
    ]
    for name, base, cmd, want in writers:
        fifo = os.path.join(fifo_dir, base)
        os.mkfifo(fifo)
        r, got = read_fifo_while(fifo, cmd(fifo))
        check(r.returncode == 0 and got == want, "%s into a FIFO: the reader gets the file" % name)
        check(stat.S_ISFIFO(os.lstat(fifo).st_mode), "%s: the FIFO is still a FIFO" % name)
    check(leftovers(fifo_dir, ["song.wav", "song.img"]) == [], "no temporary beside the FIFOs")

    # playtune-decompile writes two files: both FIFOs, read one after the other.
    dec = os.path.join(w, "decompiled")
    os.makedirs(dec)
    for ext in ("mid", "toml"):
        os.mkfifo(os.path.join(dec, "song." + ext))
    got = {}

    def drain(ext):
        got[ext] = open(os.path.join(dec, "song." + ext), "rb").read()
    readers = [threading.Thread(target=drain, args=(e,)) for e in ("mid", "toml")]
    for t in readers:
        t.start()
    r = run([a.decompile, img, "-o", dec, "-n", "song"])
    for t in readers:
        t.join(30)
    check(r.returncode == 0 and b'midi = "song.mid"' in got.get("toml", b""),
          "playtune-decompile into two FIFOs: the TOML arrives")
    check(got.get("mid", b"")[:4] == b"MThd", "playtune-decompile into two FIFOs: the MIDI file arrives")
    check(all(stat.S_ISFIFO(os.lstat(os.path.join(dec, "song." + e)).st_mode) for e in ("mid", "toml")),
          "playtune-decompile: both FIFOs are still FIFOs")

    # Raw floats to a FIFO stream as they are rendered; so does every container format.
    fifo = os.path.join(fifo_dir, "song.flac")
    os.mkfifo(fifo)
    r, got = read_fifo_while(fifo, [a.render] + song + ["-o", fifo])
    check(r.returncode == 0 and got is not None and got[:4] == b"fLaC", "playtune-render FLAC into a FIFO")

    # A symbolic link to a regular file stays a link; the file it names gets the render.
    target = os.path.join(w, "target.wav")
    open(target, "wb").write(b"old")
    os.chmod(target, 0o640)
    link = os.path.join(w, "link.wav")
    os.symlink("target.wav", link)
    r = run([a.render] + song + ["-o", link])
    check(r.returncode == 0 and os.path.islink(link) and open(target, "rb").read() == reference,
          "a symbolic link stays a link and its file gets the render")
    check(stat.S_IMODE(os.stat(target).st_mode) == 0o640, "the replaced file keeps its permissions")

    # Failures leave nothing: a folder that does not exist, an unknown option.
    bad = os.path.join(w, "bad")
    os.makedirs(bad)
    r = run([a.render] + song + ["-o", os.path.join(bad, "missing", "x.wav")])
    check(r.returncode == 1 and r.stderr.startswith(b"playtune-render: ") and r.stderr.count(b"\n") == 1,
          "an unwritable output: exit 1 and one line")
    r = run([a.render] + song + ["--quality", "3", "-o", os.path.join(bad, "x.flac")])
    check(r.returncode == 2, "--quality with a lossless format: exit 2")
    check(leftovers(bad, []) == [], "failed renders leave nothing behind")

    # A render stopped by SIGTERM half-way removes its temporary file.
    stop = os.path.join(w, "stopped")
    os.makedirs(stop)
    p = subprocess.Popen([a.render, "--song", "a", "--seed", "1", "--seconds", "3600", "-o",
                          os.path.join(stop, "long.wav")], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.time() + 30
    while time.time() < deadline and not any(os.path.getsize(os.path.join(stop, f)) > 1 << 20
                                              for f in os.listdir(stop)):
        time.sleep(0.05)
    check(len(os.listdir(stop)) == 1 and not os.path.exists(os.path.join(stop, "long.wav")),
          "while rendering, only a temporary exists, never the final name")
    p.send_signal(signal.SIGTERM)
    p.wait(30)
    check(p.returncode == -signal.SIGTERM, "SIGTERM ends the render with SIGTERM")
    check(leftovers(stop, []) == [], "a stopped render leaves nothing behind")
    return 0


def case_device(a):
    """A character device node of our own with /dev/null's numbers (1:3): the
    tools write it directly and it is still the same device afterwards."""
    folder = os.path.join(a.work, "dev")
    os.makedirs(folder)
    node = os.path.join(folder, "sink")
    try:
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
    except PermissionError:
        print("skipped: creating a device node needs CAP_MKNOD (run as root)")
        return SKIP
    runs = [
        ("playtune-render wav16", [a.render, "--song", "a", "--seed", "1", "--seconds", "1", "--format", "wav16",
                                   "-o", node]),
        ("playtune-render mp3", [a.render, "--song", "a", "--seed", "1", "--seconds", "1", "--format", "mp3",
                                 "-o", node]),
        ("playtune-compile", [a.compile, a.toml, "-o", node]),
    ]
    for name, cmd in runs:
        r = run(cmd)
        st = os.lstat(node)
        check(r.returncode == 0, "%s to the device node succeeds" % name)
        check(stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3),
              "%s: the node is still character device 1:3" % name)
    check(leftovers(folder, ["sink"]) == [], "no temporary beside the device node")
    return 0


# --- formats -----------------------------------------------------------------

class SfInfo(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int), ("channels", ctypes.c_int),
                ("format", ctypes.c_int), ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def sndfile():
    name = ctypes.util.find_library("sndfile")
    if not name:
        return None
    lib = ctypes.CDLL(name)
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SfInfo)]
    lib.sf_readf_short.restype = ctypes.c_int64
    lib.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    return lib


def decode(lib, path):
    """(rate, channels, interleaved 16-bit samples) as libsndfile reads them."""
    info = SfInfo()
    f = lib.sf_open(path.encode(), 0x10, ctypes.byref(info))  # SFM_READ
    if not f:
        return None
    samples = array.array("h", bytes(2 * info.frames * info.channels))
    addr, _ = samples.buffer_info()
    got = lib.sf_readf_short(f, addr, info.frames)
    lib.sf_close(f)
    del samples[got * info.channels:]
    return info.samplerate, info.channels, samples


def wav16_samples(path):
    data = open(path, "rb").read()
    i = data.find(b"data") + 8
    s = array.array("h")
    s.frombytes(data[i:i + (len(data) - i) // 2 * 2])
    return s


def case_formats(a):
    lib = sndfile()
    if lib is None:
        print("skipped: libsndfile not found")
        return SKIP
    seconds = 6
    song = ["--song", "a", "--seed", "1", "--seconds", str(seconds)]
    frames = seconds * 44100
    wav = os.path.join(a.work, "song.wav")
    check(run([a.render] + song + ["-o", wav]).returncode == 0, "render wav16")
    pcm = wav16_samples(wav)
    check(len(pcm) == 2 * frames, "wav16 holds %d frames" % frames)

    flac = os.path.join(a.work, "song.flac")
    check(run([a.render] + song + ["-o", flac]).returncode == 0, "render FLAC (by extension)")
    got = decode(lib, flac)
    check(got is not None and got[0] == 44100 and got[1] == 2 and got[2] == pcm,
          "FLAC decodes to exactly the wav16 samples")

    # Lossy formats: (format, how it is chosen, rate, frames expected, frames of slack).
    # Opus is resampled to 48 kHz; its decoder may trim or keep a few frames of the resampler's edges.
    opus_frames = frames * 48000 // 44100
    cases = [
        ("ogg", ["-o", os.path.join(a.work, "song.ogg")], 44100, frames, 0),
        ("mp3", ["-o", os.path.join(a.work, "song.mp3")], 44100, frames, 0),
        ("opus", ["-o", os.path.join(a.work, "song.opus")], 48000, opus_frames, 960),
        ("mp3 by --format, lowest quality", ["--format", "mp3", "--quality", "0", "-o",
                                             os.path.join(a.work, "song.bin")], 44100, frames, 0),
    ]
    rms_pcm = math.sqrt(sum(x * x for x in pcm[::7]) / len(pcm[::7]))
    for name, args, rate, want, slack in cases:
        r = run([a.render] + song + args)
        check(r.returncode == 0, "render %s" % name)
        got = decode(lib, args[-1])
        if not check(got is not None, "%s decodes" % name):
            continue
        n = len(got[2]) // got[1]
        check(got[0] == rate and got[1] == 2, "%s: %d Hz, 2 channels (got %d Hz, %d)" % (name, rate, got[0], got[1]))
        check(abs(n - want) <= slack, "%s: %d frames, expected %d" % (name, n, want))
        # Loudness close to the wav16 render: neither silent nor garbage.
        rms = math.sqrt(sum(x * x for x in got[2][::7]) / max(1, len(got[2][::7])))
        check(0.7 * rms_pcm < rms < 1.3 * rms_pcm, "%s: level %.0f close to wav16's %.0f" % (name, rms, rms_pcm))
        # The same music: the decoded left channel follows wav16's (correlation over 1 s from 2 s on).
        start, count = 2 * rate, rate
        left = [got[2][2 * (start + i)] for i in range(count)]
        ref = [pcm[2 * (2 * 44100 + i * 44100 // rate)] for i in range(count)]
        dot = sum(x * y for x, y in zip(left, ref))
        norm = math.sqrt(sum(x * x for x in left) * sum(y * y for y in ref)) or 1
        check(dot / norm > 0.8, "%s: follows the wav16 render (correlation %.2f)" % (name, dot / norm))
    return 0


# --- progress ----------------------------------------------------------------

def under_pty(cmd):
    """Runs cmd with standard error on a pseudo-terminal; returns (exit code, bytes seen)."""
    master, slave = pty.openpty()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=slave, stdin=subprocess.DEVNULL)
    os.close(slave)
    out = b""
    while True:
        ready, _, _ = select.select([master], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(master, 4096)
        except OSError:  # the other side closed
            break
        if not chunk:
            break
        out += chunk
    p.wait(60)
    os.close(master)
    return p.returncode, out


def case_progress(a):
    out = os.path.join(a.work, "song.f32")
    # Long enough for several redraws at a few per second, however fast the
    # engine: 240 s of song take over a second even at 200x real time.
    seconds = 240
    cmd = [a.render, "--song", "a", "--seed", "1", "--seconds", str(seconds), "-o", out]
    code, seen = under_pty(cmd)
    text = seen.decode("utf-8", "replace")
    check(code == 0, "render under a pseudo-terminal")
    lines = [x for x in text.split("\r") if "% " in x and "real time" in x and "left" in x]
    check(len(lines) >= 2, "the progress line is drawn and redrawn (%d times)" % len(lines))
    check(any("elapsed" in x for x in lines), "it shows the elapsed time")
    # Erased at the end: the summary line stands on a clean line after the last redraw.
    # (The terminal turns the summary's newline into \r\n.)
    tail = text[text.rfind("\r\x1b[K"):]
    summary = "playtune-render: %d frames (%d.00 s)" % (seconds * 44100, seconds)
    check(text.rfind("\r\x1b[K") > 0 and summary in tail and "%" not in tail,
          "the line is erased and the summary stays")

    r = run([a.render, "--song", "a", "--seed", "1", "--seconds", "10", "-o", out])
    check(r.returncode == 0 and b"\r" not in r.stderr and b"%" not in r.stderr
          and r.stderr.startswith(b"playtune-render: 441000 frames"), "in a pipe: only the summary line")
    code, seen = under_pty(cmd[:-2] + ["-q", "-o", out])
    check(code == 0 and seen == b"", "with -q: nothing on the terminal")
    return 0


# --- sources -----------------------------------------------------------------

def case_sources(a):
    w = a.work
    image = os.path.join(w, "example.img")
    subprocess.run([a.compile, a.toml, "-o", image], check=True, timeout=60)

    def render(*args):
        r = run([a.render, "--seconds", "2", "-q", "-o", "-"] + list(args))
        return r.returncode, r.stdout, r.stderr
    code, from_toml, err = render("--toml", a.toml)
    check(code == 0 and err == b"", "--toml renders the song file (%s, %r)" % (code, err[:200]))
    check(len(from_toml) == 2 * 2 * 44100 * 4 and from_toml == render("--image", image)[1],
          "--toml gives the bytes of compile + --image (%d bytes)" % len(from_toml))
    for what, args in (("song A", ["--song", "a"]), ("the example song", ["--toml", a.toml])):
        first, again, seeded = render(*args)[1], render(*args)[1], render(*(args + ["--seed", "1"]))[1]
        check(first == again == seeded and len(first) > 0,
              "without --seed two renders of %s are the same, and the same as --seed 1" % what)
    check(render("--song", "a", "--seed", "2")[1] != render("--song", "a")[1],
          "--seed still chooses: song A at seed 2 differs from the default")

    broken = os.path.join(w, "broken.toml")
    with open(broken, "w") as f:
        f.write('midi = "nowhere.mid"\nsongLength = -1\n[globals]\nreverbSize = 3\n')
    code, out, err = render("--toml", broken)
    lines = err.decode(errors="replace").splitlines()
    check(code == 2 and out == b"" and len(lines) == 3 and all(l.startswith("playtune-render: " + broken + ":")
                                                               for l in lines),
          "a broken song file: exit 2, one line per problem, nothing rendered (%s, %r)" % (code, lines))
    check(run([a.render, "--toml", a.toml, "--image", image, "-o", "-"]).returncode == 2,
          "--toml and --image exclude each other")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=["outputs", "device", "formats", "progress", "sources"])
    ap.add_argument("--render", required=True)
    ap.add_argument("--compile", required=True)
    ap.add_argument("--decompile", required=True)
    ap.add_argument("--toml", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    a.work = os.path.join(a.work, a.case)
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    code = {"outputs": case_outputs, "device": case_device, "formats": case_formats,
            "progress": case_progress, "sources": case_sources}[a.case](a)
    if code == SKIP:
        return SKIP
    print("%d failure(s)" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
