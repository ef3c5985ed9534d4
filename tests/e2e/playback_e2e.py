#!/usr/bin/env python3
"""End-to-end playback: the players under a pseudo-terminal, playing through
a private PulseAudio daemon with a null sink whose monitor is recorded.

Checks the exit code, the banner bytes, the spinner, that the terminal comes
back as it was (after Escape, Ctrl-C and signals that end the program), that
the recorded audio is the offline render of the same image (sample for
sample after alignment), that endless standard input leaves the player
responsive, stoppable and idle, and that without a reachable sound server or
without threads the program fails cleanly, saying why."""
import argparse
import array
import fcntl
import os
import pty
import resource
import select
import shutil
import signal
import subprocess
import sys
import termios
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_support import check, exit_status, failures  # noqa: E402

BANNER = (b"\nsong title: Orvane hollows\n\n" b"author: Tessar Quill\n\n" b"\n")
GLYPHS = b"|/-\\"
ESC = b"\x1b"
PLAY_SECONDS = 4.0  # the sound server takes up to about 2 s to start a stream
RATE = 44100


def wait_until(predicate, seconds):
    end = time.time() + seconds
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.05)
    return predicate()


class Server:
    """A PulseAudio daemon of our own: private runtime dir, one null sink at
    the players' format, anonymous access on a private socket."""

    def __init__(self, work, debug_log=False):
        """debug_log: log at debug level, which includes every underrun."""
        self.work = work
        self.socket = os.path.join(work, "native")
        self.env = dict(os.environ)
        home = os.path.join(work, "home")
        runtime = os.path.join(work, "runtime")
        for d in (home, runtime):
            os.makedirs(d, exist_ok=True)
        os.chmod(runtime, 0o700)
        # ALSA's default device is the sound server, whatever the machine has.
        with open(os.path.join(home, ".asoundrc"), "w") as f:
            f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
        client_conf = os.path.join(work, "client.conf")
        with open(client_conf, "w") as f:
            f.write("autospawn = no\n")
        self.env.update(HOME=home, XDG_RUNTIME_DIR=runtime, PULSE_RUNTIME_PATH=runtime,
                        PULSE_STATE_PATH=os.path.join(work, "state"),
                        PULSE_CLIENTCONFIG=client_conf, PULSE_SERVER="unix:" + self.socket)
        self.env.pop("DISPLAY", None)
        self.log = open(os.path.join(work, "pulseaudio.log"), "w")
        self.proc = subprocess.Popen(
            ["pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--system=false", "-n",
             "--use-pid-file=false", "--disable-shm=yes", "--log-target=stderr"]
            + (["--log-level=debug"] if debug_log else []) + [
             "-L", "module-null-sink sink_name=playtune_null rate=44100 channels=2 format=s16le",
             "-L", "module-native-protocol-unix socket=%s auth-anonymous=1" % self.socket],
            env=self.env, stdout=self.log, stderr=subprocess.STDOUT, start_new_session=True)
        ready = wait_until(lambda: self.proc.poll() is not None or subprocess.run(
            ["pactl", "info"], env=self.env, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, timeout=5).returncode == 0, 15)
        if not ready or self.proc.poll() is not None:
            self.stop()
            raise RuntimeError("the PulseAudio daemon did not start; see " + self.log.name)

    def underruns(self):
        """Times a stream ran dry so far (with debug_log)."""
        self.log.flush()
        with open(self.log.name, errors="replace") as f:
            return sum(1 for line in f if "Implicit underrun of" in line or "Underrun on" in line)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        self.log.close()


def run_in_terminal(argv, env, play_seconds, key=ESC, sig=None, events=None):
    """Runs argv with a pseudo-terminal as its controlling terminal; after
    play_seconds types key (or sends sig); events, a list of (seconds, bytes
    or signal), replaces that. Returns (exit code, output bytes, stderr
    bytes, terminal restored, seconds until the end)."""
    if events is None:
        events = [(play_seconds, key if sig is None else sig)]
    master, slave = pty.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[1] &= ~termios.OPOST  # the program's bytes as written, no \n -> \r\n
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    before = termios.tcgetattr(slave)
    proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=subprocess.PIPE, env=env,
                            start_new_session=True,
                            preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
    out = b""
    start = time.time()
    pending = list(events)
    while True:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                out += os.read(master, 65536)
            except OSError:
                break
        elif proc.poll() is not None:
            break
        if pending and time.time() - start >= pending[0][0]:
            action = pending.pop(0)[1]
            if isinstance(action, bytes):
                os.write(master, action)
            else:
                proc.send_signal(action)
        if time.time() - start > events[-1][0] + 10:
            proc.kill()
            check(False, "%s ends within 10 s of the last key" % os.path.basename(argv[0]))
            break
    code = proc.wait(5)
    took = time.time() - start
    err = proc.stderr.read()
    restored = termios.tcgetattr(slave) == before
    os.close(master)
    os.close(slave)
    return code, out, err, restored, took


def check_console(name, code, out, restored):
    check(code == 0, "%s exits with 0 after Escape (got %s)" % (name, code))
    check(out.startswith(BANNER), "%s writes the banner bytes" % name)
    lines = out[len(BANNER):].split(b"\n", 3)
    check(len(lines) == 4 and all(len(l) > 1 for l in lines[:3]),
          "%s writes three link lines after the banner" % name)
    spin = lines[3] if len(lines) == 4 else b""
    pairs_ok = len(spin) >= 20 and len(spin) % 2 == 0 and all(
        spin[i] in GLYPHS and spin[i + 1:i + 2] == b"\r" for i in range(0, len(spin), 2))
    check(pairs_ok, "%s writes glyph + carriage return pairs (%d bytes)" % (name, len(spin)))
    if pairs_ok:
        idx = [GLYPHS.index(spin[i]) for i in range(0, len(spin), 2)]
        steps = [(b - a) % 4 for a, b in zip(idx, idx[1:]) if a != b]
        check(idx[0] in (3, 0), "%s starts the spinner at '\\' or '|' (position about -372 ms)" % name)
        check(all(s == 1 for s in steps), "%s turns the spinner one glyph forward at a time" % name)
        check(len(steps) >= 4,
              "%s turns the spinner every 250 ms heard (%d turns)" % (name, len(steps)))
    check(restored, "%s restores the terminal's settings" % name)


def spinner_pairs(out):
    """The glyph + carriage return pairs after the banner and links, or None."""
    lines = out[len(BANNER):].split(b"\n", 3)
    spin = lines[3] if out.startswith(BANNER) and len(lines) == 4 else b""
    ok = len(spin) >= 2 and all(spin[i] in GLYPHS and spin[i + 1:i + 2] in (b"\r", b"")
                                for i in range(0, len(spin), 2))
    return len(spin) // 2 if ok else None


def thread_cpu_seconds(pid):
    """Processor time of the process's main thread so far."""
    with open("/proc/%d/task/%d/stat" % (pid, pid)) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")  # utime, stime


def check_endless_stdin(player, env, work):
    """Standard input that never ends and is always ready: the spinner turns,
    the main thread stays idle, SIGTERM and SIGINT end the player at once."""
    name = os.path.basename(player)
    for sig in (signal.SIGTERM, signal.SIGINT):
        out_path = os.path.join(work, "%s-zero-%d.out" % (name, sig))
        with open("/dev/zero", "rb") as zero, open(out_path, "wb") as out:
            proc = subprocess.Popen([player], stdin=zero, stdout=out, stderr=subprocess.PIPE, env=env,
                                    start_new_session=True)
            start = time.time()
            time.sleep(2.5)
            busy = thread_cpu_seconds(proc.pid) / (time.time() - start)
            proc.send_signal(sig)
            sent = time.time()
            try:
                code = proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                code = proc.wait(5)
            took = time.time() - sent
            err = proc.stderr.read()
        with open(out_path, "rb") as f:
            pairs = spinner_pairs(f.read())
        what = "with /dev/zero as standard input, %s" % signal.Signals(sig).name
        check(code == 0 and took < 2, "%s ends %s with 0 at once (got %s after %.1f s)" % (what, name, code, took))
        check(pairs is not None and pairs >= 20, "%s %s turns the spinner (%s glyphs)" % (what, name, pairs))
        # A loop that reads input flat out takes a core; the 10 ms poll takes next to nothing.
        check(busy < 0.10, "%s the main thread of %s stays idle (%.0f %% of a core)" % (what, name, 100 * busy))
        check(err == b"", "%s %s writes nothing on stderr (%r)" % (what, name, err[:200]))


def check_fatal_signals(player, env):
    """Signals whose default action ends the process still end it that way,
    and the terminal comes back as it was."""
    name = os.path.basename(player)
    for sig in (signal.SIGUSR1, signal.SIGUSR2, signal.SIGALRM, signal.SIGRTMIN):
        code, out, err, restored, _ = run_in_terminal([player], env, 1.5, sig=sig)
        label = signal.Signals(sig).name
        check(code == -sig, "%s ends %s by the signal (got %s)" % (label, name, code))
        check(restored, "after %s the terminal is restored" % label)


def check_no_thread(player, work):
    """A thread that cannot be started: the program says so, not that the
    device could not be opened. Thread stacks take the stack limit as their
    size, and a stack larger than memory and swap together is refused."""
    huge = 1 << 40
    with open("/proc/sys/vm/overcommit_memory") as f:
        if f.read().strip() == "1":
            print("skip the thread check: the system grants any mapping (vm.overcommit_memory = 1)")
            return
    hard = resource.getrlimit(resource.RLIMIT_STACK)[1]
    if hard != resource.RLIM_INFINITY and hard < huge:
        print("skip the thread check: the stack limit cannot be raised (hard limit %d)" % hard)
        return
    home = os.path.join(work, "null-home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type null }\n")  # a device that needs no thread of its own
    env = dict(os.environ, HOME=home)
    proc = subprocess.run([player], stdin=subprocess.DEVNULL, capture_output=True, env=env, timeout=30,
                          preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (huge, hard)))
    name = os.path.basename(player)
    lines = proc.stderr.decode(errors="replace").splitlines()
    check(proc.returncode == 1, "without threads %s exits with 1 (got %s)" % (name, proc.returncode))
    check(len(lines) == 1 and lines[0].startswith(name + ": cannot start playback: ") and "thread" in lines[0],
          "without threads one line on stderr naming the thread: %r" % lines)


def read_s16(path):
    a = array.array("h")
    with open(path, "rb") as f:
        a.frombytes(f.read())
    return a


def render_s16(render, source_args, frames, work, name):
    """The offline render as the players' 16-bit samples: x 32768, nearest
    with halves to even, clamped to +-32600."""
    path = os.path.join(work, name + ".f32")
    subprocess.run([render] + source_args + ["--frames", str(frames), "--seed", "1",
                    "--format", "f32", "-o", path], check=True, timeout=60)
    f = array.array("f")
    with open(path, "rb") as fh:
        f.frombytes(fh.read())
    return array.array("h", (max(-32600, min(32600, round(x * 32768.0))) for x in f))


def first_nonzero(a):
    for i, v in enumerate(a):
        if v:
            return i
    return -1


def play_and_record(server, player, name):
    capture = os.path.join(server.work, name + ".raw")
    with open(capture, "wb") as f:
        rec = subprocess.Popen(["parec", "--device=playtune_null.monitor", "--format=s16le",
                                "--rate=44100", "--channels=2", "--raw"],
                               stdout=f, env=server.env, start_new_session=True)
        time.sleep(0.3)
        result = run_in_terminal([player], server.env, PLAY_SECONDS)[:4]
        time.sleep(0.2)
        rec.terminate()
        rec.wait(5)
    return result, read_s16(capture)


def check_audio(name, captured, rendered, exact):
    if first_nonzero(rendered) < 0:
        # The synthesizer renders silence for this image: the recording must
        # be cleanly silent too, and long enough to have held sound.
        check(len(captured) >= 2 * RATE, "%s was recorded (%d frames)"
              % (name, len(captured) // 2))
        check(first_nonzero(captured) < 0, "%s: render is silent and so is the recording" % name)
        return
    start = first_nonzero(captured)
    if not check(start >= 0, "%s: the recording has sound" % name) or not exact:
        return
    offset = start - first_nonzero(rendered)
    offset -= offset % 2  # whole frames
    span = min(len(rendered), len(captured) - offset, 2 * RATE * 2)  # up to 2 s
    check(span >= 2 * RATE, "%s: at least 1 s of the song recorded (%d frames)" % (name, span // 2))
    mismatch = next((i for i in range(max(span, 0)) if captured[offset + i] != rendered[i]), None)
    check(mismatch is None, "%s: the recording is the render sample for sample over %d frames%s"
          % (name, span // 2, "" if mismatch is None else
             " (first difference at frame %d: %d vs %d)" % (mismatch // 2, captured[offset + mismatch],
                                                            rendered[mismatch])))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--player", required=True)
    ap.add_argument("--tone-player", required=True)
    ap.add_argument("--tone-image", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    for tool in ("pulseaudio", "parec", "pactl"):
        if shutil.which(tool) is None:
            print("SKIP: %s not installed (scripts/install-deps.sh --test)" % tool)
            return 77
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)

    server = Server(args.work)
    try:
        frames = int(RATE * (PLAY_SECONDS + 2))
        (code, out, err, restored), cap = play_and_record(server, args.tone_player, "tone")
        check_console("playtune-e2e", code, out, restored)
        check(err == b"", "playtune-e2e writes nothing on stderr (%r)" % err[:200])
        check_audio("tone song", cap, render_s16(args.render, ["--image", args.tone_image], frames,
                                                 args.work, "tone"), exact=True)

        (code, out, err, restored), cap = play_and_record(server, args.player, "song-a")
        check_console("playtune-a", code, out, restored)
        # Song A may hold noise sources, seeded differently in the player:
        # sound where the render has sound, silence where it is silent.
        check_audio("song A", cap, render_s16(args.render, ["--song", "a"], frames, args.work, "a"),
                    exact=False)

        # Ctrl-C typed at the terminal and SIGTERM end the program the same orderly way.
        for label, kw in (("Ctrl-C", dict(key=b"\x03")), ("SIGTERM", dict(sig=signal.SIGTERM))):
            code, out, err, restored, _ = run_in_terminal([args.tone_player], server.env, 1.5, **kw)
            check(code == 0, "after %s playtune-e2e exits with 0 (got %s)" % (label, code))
            check(out.startswith(BANNER) and err == b"", "after %s the banner and a quiet stderr" % label)
            check(restored, "after %s the terminal is restored" % label)
        # Arrow and function keys are not Escape.
        code, out, err, restored, took = run_in_terminal(
            [args.tone_player], server.env, 0,
            events=[(1.0, b"\x1b[A"), (1.2, b"\x1b[15~"), (2.5, ESC)])
        check(code == 0 and took >= 2.5, "arrow and function keys do not end playtune-e2e (%.1f s)" % took)
        check_endless_stdin(args.tone_player, server.env, args.work)
        check_fatal_signals(args.tone_player, server.env)
    finally:
        server.stop()
    check_no_thread(args.tone_player, args.work)

    # No sound server: one line on stderr, exit code 1, terminal restored, quickly.
    env = dict(server.env, PULSE_SERVER="unix:" + os.path.join(args.work, "nobody-here"))
    start = time.time()
    code, out, err, restored, _ = run_in_terminal([args.player], env, 30)
    check(code == 1, "without a sound server playtune-a exits with 1 (got %s)" % code)
    check(time.time() - start < 10, "without a sound server playtune-a gives up at once")
    lines = err.decode(errors="replace").splitlines()
    check(len(lines) == 1 and lines[0].startswith("playtune-a: cannot open the sound device: "),
          "without a sound server one line on stderr: %r" % lines)
    check(out.startswith(BANNER) and GLYPHS[0:1] not in out[len(BANNER):].split(b"\n")[-1][:1],
          "without a sound server the banner and no spinner")
    check(restored, "without a sound server the terminal is restored")

    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
