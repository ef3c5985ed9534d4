#!/usr/bin/env python3
"""The Windows players under Wine: a private PulseAudio daemon with a null
sink (as in the Linux end-to-end test), Wine's sound driver playing into it,
Xvfb for Wine's keyboard. Checks the banner and spinner bytes, that the
recorded audio is the offline render of the same image (sample for sample
for the noise-free tone song, sound against silence for song A), that
Escape ends the program with exit code 0, and that without a sound server
the program fails with one line on stderr and exit code 1."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import playback_e2e as e2e  # noqa: E402  (Server, render and audio checks)

check = e2e.check
PLAY_SECONDS = 5.0  # Wine's sound driver needs a moment more than ALSA to start the stream
# Why a player finds no sound device: the device layer's own line, whole:
# its text, or the failed step and the system's error code in hex.
NO_DEVICE = r"no DirectSound device could be created|[a-z ]+ failed \(error 0x[0-9A-F]{8}\)"


def find_wine():
    for name in ("wine64", "wine"):
        path = shutil.which(name)
        if path:
            return path
    return "/usr/lib/wine/wine64" if os.access("/usr/lib/wine/wine64", os.X_OK) else None


class Display:
    """Xvfb on a free display number, for Wine's keyboard state."""

    def __init__(self, work):
        self.proc = None
        if not shutil.which("Xvfb") or not shutil.which("xdotool"):
            return
        for n in range(90 + os.getpid() % 50, 200):
            if not os.path.exists("/tmp/.X11-unix/X%d" % n) and not os.path.exists("/tmp/.X%d-lock" % n):
                break
        self.name = ":%d" % n
        self.log = open(os.path.join(work, "xvfb.log"), "w")
        self.proc = subprocess.Popen(["Xvfb", self.name, "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                                     stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        if not e2e.wait_until(lambda: os.path.exists("/tmp/.X11-unix/X%d" % n) or self.proc.poll() is not None, 10) \
                or self.proc.poll() is not None:
            self.stop()

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)
        self.proc = None


class Wine:
    def __init__(self, wine, work, env):
        self.wine = wine
        self.env = dict(env, WINEPREFIX=os.path.join(work, "prefix"), WINEDEBUG="-all",
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.log = open(os.path.join(work, "wine.log"), "wb")
        self.server = next((p for p in (os.path.join(os.path.dirname(wine), "wineserver"),
                                        "/usr/lib/wine/wineserver", shutil.which("wineserver") or "")
                            if p and os.access(p, os.X_OK)), None)

    def start(self):
        start = time.time()
        r = subprocess.run([self.wine, "wineboot", "-i"], env=self.env, stdout=self.log,
                           stderr=subprocess.STDOUT, timeout=120)
        if self.server:
            subprocess.run([self.server, "-w"], env=self.env, timeout=60)  # the prefix is written out
        print("Wine prefix made in %.1f s" % (time.time() - start), flush=True)
        return r.returncode == 0

    def stop(self):
        if self.server:
            subprocess.run([self.server, "-k"], env=self.env, timeout=30)
        self.log.close()


def key_window(wine, display):
    """A Wine window with the X focus, so that keys reach Wine's keyboard
    state (the player itself opens no window). Returns (process, window id)."""
    env = dict(wine.env, DISPLAY=display.name)
    proc = subprocess.Popen([wine.wine, "notepad"], env=env, stdout=wine.log, stderr=subprocess.STDOUT,
                            start_new_session=True)
    window = None
    end = time.time() + 20
    while time.time() < end and window is None:
        r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Notepad"], env=env,
                           capture_output=True, text=True)
        ids = r.stdout.split()
        window = ids[0] if ids else None
        time.sleep(0.2)
    if window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, timeout=10)
    return proc, window


def run_player(wine, exe, env, play_seconds, escape):
    """Runs exe under Wine with standard output to a pipe; after play_seconds
    holds Escape down (escape is a callable) or, without one, kills it.
    Returns (exit code, output bytes, stderr bytes, how it ended)."""
    out_path = os.path.join(os.path.dirname(wine.log.name), os.path.basename(exe) + ".out")
    err_path = out_path + ".err"
    with open(out_path, "wb") as out, open(err_path, "wb") as err:
        proc = subprocess.Popen([wine.wine, exe], env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                start_new_session=True)
        ended = None
        try:
            proc.wait(play_seconds)
            ended = "by itself"
        except subprocess.TimeoutExpired:
            if escape:
                escape()
                try:
                    proc.wait(10)
                    ended = "by Escape"
                except subprocess.TimeoutExpired:
                    pass
            if ended is None:
                proc.kill()
                proc.wait(10)
                ended = "by timeout (killed)"
    with open(out_path, "rb") as f:
        output = f.read()
    with open(err_path, "rb") as f:
        # Wine's own sound drivers may complain while they probe; only the player's lines count.
        errors = b"\n".join(l for l in f.read().splitlines() if l.strip() and not l.startswith(b"ALSA lib "))
    return proc.returncode, output, errors, ended


def check_blocks(name, captured, rendered, underruns):
    """Every sounding 128-frame block of the recording must occur verbatim,
    frame aligned, in the render, in the render's order.

    One alignment does not hold for the whole recording. Wine's sound driver
    asks the sound server for a buffer of only 30 ms; whenever Wine's mixing
    thread waits longer than that for a core (often, on a busy 2-core
    machine), the server runs dry, plays silence and goes on where the data
    resumes: the recording gets gaps of any length that the player never
    made (its ring of about 372 ms holds plenty at those moments). So the
    recording may fall behind the render, but only as often as the server
    reported running dry (underruns); the render may run ahead of the
    recording (frames dropped on the way) by 50 ms in all; and it never goes
    back (a lap of the player's ring played twice).

    A song whose melody repeats has the same block in several places: each
    block is placed at its first occurrence after the block before, and
    only where there is none, at its first occurrence anywhere."""
    block = 256  # samples
    raw = rendered.tobytes()
    start = e2e.first_nonzero(captured)
    if not check(start >= 0, "%s: the recording has sound" % name):
        return True
    tested, places = 0, []
    for c in range(start + 4410, len(captured) - block, 4410):  # every 50 ms
        piece = captured[c:c + block]
        if max(abs(v) for v in piece) < 20:
            continue  # too quiet to place
        tested += 1
        p = -1
        for after in ((places[-1][1] + 1) * 4 if places else 0, 0):
            p = raw.find(piece.tobytes(), after)
            while p >= 0 and p % 4:
                p = raw.find(piece.tobytes(), p + 1)
            if p >= 0:
                break
        if p >= 0:
            places.append((c // 2, p // 4))  # (recorded frame, rendered frame)
    check(tested >= 20, "%s: at least 1 s of sounding blocks recorded (%d blocks)" % (name, tested))
    found = len(places)
    exact = check(found >= 0.9 * tested, "%s: %d of %d sounding blocks are the render sample for sample"
                  % (name, found, tested))
    steps = [(r2 - r1) - (c2 - c1) for (c1, r1), (c2, r2) in zip(places, places[1:])]
    check(all(r2 > r1 for (_, r1), (_, r2) in zip(places, places[1:])),
          "%s: the blocks keep the render's order" % name)
    gaps = sum(1 for s in steps if s < 0)
    dropped = sum(s for s in steps if s > 0)
    check(gaps <= underruns, "%s: the recording falls behind the render only where the sound server ran dry "
          "(%d times behind, %d underruns)" % (name, gaps, underruns))
    check(dropped <= 2205, "%s: at most 50 ms of frames dropped on the way (%d frames)" % (name, dropped))
    return exact


def check_output(name, code, out, ended):
    check(out.startswith(e2e.BANNER), "%s writes the banner bytes" % name)
    lines = out[len(e2e.BANNER):].split(b"\n", 3)
    check(len(lines) == 4 and all(len(l) > 1 for l in lines[:3]), "%s writes three link lines" % name)
    check_spinner_and_exit(name, code, lines[3] if len(lines) == 4 else b"", ended)


def check_spinner_and_exit(name, code, spin, ended):
    """What a player writes after its banner, and its exit code after Escape."""
    pairs = len(spin) >= 20 and all(
        spin[i] in e2e.GLYPHS and spin[i + 1:i + 2] in (b"\r", b"") for i in range(0, len(spin), 2))
    check(pairs, "%s writes glyph + carriage return pairs (%d bytes)" % (name, len(spin)))
    if pairs:
        idx = [e2e.GLYPHS.index(spin[i]) for i in range(0, len(spin), 2)]
        steps = [(b - a) % 4 for a, b in zip(idx, idx[1:]) if a != b]
        check(all(s == 1 for s in steps) and len(steps) >= 4,
              "%s turns the spinner one glyph forward every 250 ms heard (%d turns)" % (name, len(steps)))
    print("%s ended %s" % (name, ended), flush=True)
    if ended == "by Escape":
        check(code == 0, "%s exits with 0 after Escape (got %s)" % (name, code))


def find_tools():
    """Wine's path, or None after saying which tool is missing (the caller skips)."""
    wine_path = find_wine()
    if wine_path is None:
        print("SKIP: Wine is not installed (scripts/install-deps.sh --test installs wine64)")
        return None
    for tool in ("pulseaudio", "parec", "pactl"):
        if shutil.which(tool) is None:
            print("SKIP: %s not installed (scripts/install-deps.sh --test)" % tool)
            return None
    return wine_path


class Session:
    """A private sound server, Wine in a prefix of its own, and where there
    is Xvfb a focused Wine window through which Escape reaches the players."""

    def __init__(self, wine_path, work):
        self.work = work
        self.server = e2e.Server(work, debug_log=True)  # the log tells when the server ran dry
        self.display = Display(work)
        self.wine = Wine(wine_path, work, self.server.env)
        self.notepad = None
        self.env = None
        self.escape = None

    def start(self):
        """False when Wine cannot start here."""
        if not self.wine.start():
            print("SKIP: Wine cannot start here (see %s)" % self.wine.log.name)
            return False
        self.env = dict(self.wine.env)
        if not self.display.proc:
            print("Xvfb or xdotool missing: the players end by timeout", flush=True)
            return True
        env = self.env
        env["DISPLAY"] = self.display.name
        self.notepad, window = key_window(self.wine, self.display)
        if not window:
            print("no Wine window came up under Xvfb: the players end by timeout", flush=True)
            return True

        def escape():
            # Held for a while: the player looks at the key's state every 10 ms.
            subprocess.run(["xdotool", "windowfocus", window], env=env, timeout=10)
            subprocess.run(["xdotool", "keydown", "Escape", "sleep", "0.3", "keyup", "Escape"], env=env, timeout=10)
        self.escape = escape
        return True

    def stop(self):
        if self.notepad and self.notepad.poll() is None:
            self.notepad.kill()
        self.wine.stop()
        self.display.stop()
        self.server.stop()

    def play(self, exe, name, check_out, rendered, exact, seconds=PLAY_SECONDS):
        """Plays exe for seconds while the null sink is recorded, checks its
        output with check_out(code, out, ended) and nothing on stderr, then the
        recording against rendered: block for block when exact, else sound
        against silence."""
        for attempt in (1, 2):
            failed_before = len(e2e.failures)
            underruns_before = self.server.underruns()
            capture = os.path.join(self.work, name.replace(" ", "-") + ".raw")
            with open(capture, "wb") as f:
                rec = subprocess.Popen(["parec", "--device=playtune_null.monitor", "--format=s16le",
                                        "--rate=44100", "--channels=2", "--raw"],
                                       stdout=f, env=self.server.env, start_new_session=True)
                time.sleep(0.3)
                code, out, err, ended = run_player(self.wine, exe, self.env, seconds, self.escape)
                time.sleep(0.2)
                rec.terminate()
                rec.wait(5)
            check_out(code, out, ended)
            check(err == b"", "%s writes nothing on stderr (%r)" % (os.path.basename(exe), err[:200]))
            if not exact:
                e2e.check_audio(name, e2e.read_s16(capture), rendered, exact=False)
                return
            if check_blocks(name, e2e.read_s16(capture), rendered, self.server.underruns() - underruns_before) \
                    or attempt == 2:
                return
            # The one retry, for this check alone. Once in a while (once in
            # some fifteen runs, with a load of 26 on two cores) Wine hands
            # the server the tone song off by a few steps that follow the
            # waveform, as if shifted by a fraction of a frame: not one block
            # is exact, though the server copies the stream unchanged at
            # 44100 Hz and the player writes whole 16-bit samples into its
            # ring. That lies in Wine's mixing. A fault of the player's own
            # comes back on the second run.
            print("the recording is not the render sample for sample: once more", flush=True)
            del e2e.failures[failed_before:]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--player", required=True)
    ap.add_argument("--tone-player", required=True)
    ap.add_argument("--tone-image", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    wine_path = find_tools()
    if wine_path is None:
        return 77
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    session = Session(wine_path, args.work)
    try:
        if not session.start():
            return 77
        frames = int(e2e.RATE * (PLAY_SECONDS + 2))
        for name, exe, source, exact in (
                ("tone song", args.tone_player, ["--image", args.tone_image], True),
                ("song A", args.player, ["--song", "a"], False)):
            rendered = e2e.render_s16(args.render, source, frames, args.work, name.replace(" ", "-"))
            session.play(exe, name, lambda code, out, ended, exe=exe: check_output(os.path.basename(exe), code, out,
                                                                                   ended), rendered, exact)

        # No sound server: one line on stderr, exit code 1, no spinner.
        no_server = dict(session.env, PULSE_SERVER="unix:" + os.path.join(args.work, "nobody-here"))
        start = time.time()
        code, out, err, ended = run_player(session.wine, args.player, no_server, 20, None)
        check(code == 1, "without a sound server playtune-a.exe exits with 1 (got %s, ended %s)" % (code, ended))
        check(time.time() - start < 15, "without a sound server playtune-a.exe gives up at once")
        lines = err.decode(errors="replace").splitlines()
        check(len(lines) == 1 and re.fullmatch("playtune-a: cannot open the sound device: (%s)" % NO_DEVICE, lines[0]),
              "without a sound server one line on stderr naming the failed step: %r" % lines)
        check(out.startswith(e2e.BANNER) and b"\r" not in out, "without a sound server the banner and no spinner")
    finally:
        session.stop()

    return e2e.exit_status()


if __name__ == "__main__":
    sys.exit(main())
