#!/usr/bin/env python3
"""playtune-pack for Windows: the fixture song packed into a .exe (alone and
with the default targets), run under Wine as the Windows test runs
playtune-a.exe: its banner byte for byte, its recording the offline render
of the same image block for block, Escape, one line naming it by its file
name when there is no sound device; damaged programs refused in one line
with exit code 1 before anything is shown."""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pack"))
import windows_e2e as win  # noqa: E402
import pack_e2e as pack  # noqa: E402  (the fixture's banner, the payload's parts, the damage table)

e2e = win.e2e
check = e2e.check
DAMAGED = ": the song inside this program is damaged: "
# Longer than the Windows test plays: the fixture's notes leave quiet gaps
# that hold no block to place, and Wine takes seconds to start the stream.
PLAY_SECONDS = 8.0


def run(argv):
    return subprocess.run(argv, capture_output=True, timeout=60)


def check_packing(args, work):
    """Packs the fixture for Windows alone and with the default targets; returns the .exe and the image."""
    program = os.path.join(work, "glass-harbour")
    r = run([args.pack, args.song, "-o", program, "--target", "windows", "--stub-dir", args.stub_dir])
    exe = program + ".exe"
    size = os.path.getsize(exe) if os.path.exists(exe) else -1
    check(r.returncode == 0 and r.stderr == b"" and not os.path.exists(program),
          "playtune-pack --target windows writes the .exe alone, quietly (%s, %r)" % (r.returncode, r.stderr[:300]))
    check(r.stdout.decode().startswith("%s: Windows program, %d bytes (player " % (exe, size)),
          "playtune-pack says what it wrote, with its size: %r" % r.stdout)
    image = os.path.join(work, "fixture.img")
    subprocess.run([args.compile, args.song, "-o", image], check=True, timeout=60)
    texts, carried = pack.payload_parts(exe)
    with open(image, "rb") as f:
        check(carried == f.read(), "the .exe carries the image playtune-compile writes, byte for byte")
    check(texts is not None and b"".join(texts) == pack.FIXTURE_BANNER, "the banner travels beside the image")
    stub = os.path.join(args.stub_dir, "playtune-stub.exe")
    with open(exe, "rb") as p, open(stub, "rb") as s:
        check(p.read(os.path.getsize(stub)) == s.read(), "the .exe starts with the Windows stub unchanged")

    # The default targets with both stubs at hand: both programs, the web named as not made.
    both = os.path.join(work, "stubs")
    os.makedirs(both)
    shutil.copy(stub, both)
    shutil.copy(args.linux_stub, both)
    out = os.path.join(work, "every-target")
    r = run([args.pack, args.song, "-o", out, "--stub-dir", both])
    lines = r.stderr.decode(errors="replace").splitlines()
    written = r.stdout.decode().splitlines()
    check(r.returncode == 0 and len(written) == 2 and written[0].startswith(out + ": Linux program")
          and written[1].startswith(out + ".exe: Windows program") and len(lines) == 1
          and lines[0].startswith("playtune-pack: web: not written"),
          "default targets: the Linux program and the .exe written, one line for the web (%s, %r, %r)"
          % (r.returncode, written, lines))
    with open(out + ".exe", "rb") as a, open(exe, "rb") as b:
        check(a.read() == b.read(), "the .exe of the default targets is the one --target windows writes")
    check_forged_stubs(args, stub, exe, work)
    return exe, image


def check_forged_stubs(args, stub, exe, work):
    """Stubs that are not a Windows x86-64 console program, or already carry
    a song: one line naming the stub, exit 1, nothing written."""
    with open(stub, "rb") as f:
        good = f.read()
    pe = struct.unpack("<I", good[0x3C:0x40])[0]

    def patched(at, data):
        return good[:at] + data + good[at + len(data):]
    with open(args.song.replace("song.toml", "song.mid"), "rb") as f:
        not_program = f.read()
    with open(exe, "rb") as f:
        packed = f.read()
    not_console = "not a Windows x86-64 console program"
    cases = [
        ("a MIDI file", not_program, not_console),
        ("the PE header's offset beyond the file", patched(0x3C, struct.pack("<I", len(good) + 16)), not_console),
        ("cut inside the PE header", good[:pe + 40], not_console),
        ("an i386 program", patched(pe + 4, struct.pack("<H", 0x14C)), not_console),
        ("a window program", patched(pe + 24 + 68, struct.pack("<H", 2)), not_console),
        ("a packed program", packed, "already carries a song"),
    ]
    folder = os.path.join(work, "forged")
    os.makedirs(folder)
    out = os.path.join(work, "from-forged")
    for name, data, phrase in cases:
        with open(os.path.join(folder, "playtune-stub.exe"), "wb") as f:
            f.write(data)
        r = run([args.pack, args.song, "-o", out, "--target", "windows", "--stub-dir", folder])
        lines = r.stderr.decode(errors="replace").splitlines()
        check(r.returncode == 1 and len(lines) == 1 and lines[0].startswith("playtune-pack: windows: not written: %s/"
              "playtune-stub.exe: %s" % (folder, phrase)) and not os.path.exists(out + ".exe"),
              "a stub that is %s: exit 1, one line, nothing written (%s, %r)" % (name, r.returncode, lines))


def check_output(name, code, out, ended):
    check(out.startswith(pack.FIXTURE_BANNER), "%s writes the fixture's banner byte for byte: %r"
          % (name, out[:len(pack.FIXTURE_BANNER) + 20]))
    win.check_spinner_and_exit(name, code, out[len(pack.FIXTURE_BANNER):], ended)


def check_no_device(session, exe, work):
    """Renamed (a space, the suffix in capitals) and without a sound server:
    the banner, then one line that names the program by its file name."""
    renamed = os.path.join(work, "Harbour Song.EXE")
    shutil.copy(exe, renamed)
    no_server = dict(session.env, PULSE_SERVER="unix:" + os.path.join(work, "nobody-here"))
    code, out, err, ended = win.run_player(session.wine, renamed, no_server, 20, None)
    lines = err.decode(errors="replace").splitlines()
    check(code == 1 and len(lines) == 1
          and re.fullmatch("Harbour Song: cannot open the sound device: (%s)" % win.NO_DEVICE, lines[0]),
          "without a sound server exit 1 and one line naming the program by its file name (%s, %s, %r)"
          % (code, ended, lines))
    check(out == pack.FIXTURE_BANNER, "without a sound server the banner and nothing else: %r" % out[:120])


def check_damaged(session, exe, work):
    """Each damage of the payload: exit 1, one line naming the program, no banner."""
    with open(exe, "rb") as f:
        cases = pack.damaged_cases(f.read())
    path = os.path.join(work, "damaged.exe")
    for name, data, phrase in cases:
        with open(path, "wb") as f:
            f.write(data)
        code, out, err, ended = win.run_player(session.wine, path, session.env, 20, None)
        lines = err.decode(errors="replace").splitlines()
        check(code == 1 and out == b"" and len(lines) == 1 and lines[0].startswith("damaged" + DAMAGED)
              and phrase in lines[0], "%s: exit 1, one line, no banner under Wine (%s, %s, %r, %r)"
              % (name, code, ended, lines, out[:80]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pack", required=True)
    ap.add_argument("--compile", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--stub-dir", required=True, help="the cross build's folder holding playtune-stub.exe")
    ap.add_argument("--linux-stub", required=True)
    ap.add_argument("--song", required=True)
    ap.add_argument("--work", required=True)
    args = ap.parse_args()
    wine_path = win.find_tools()
    if wine_path is None:
        return 77
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    exe, image = check_packing(args, args.work)

    session = win.Session(wine_path, args.work)
    try:
        if not session.start():
            return 77
        frames = int(e2e.RATE * (PLAY_SECONDS + 2))
        rendered = e2e.render_s16(args.render, ["--image", image], frames, args.work, "fixture")
        # Run from another folder than the one it lies in.
        here = os.getcwd()
        os.chdir(os.path.join(args.work, "stubs"))
        try:
            session.play(exe, "packed fixture", lambda code, out, ended: check_output("glass-harbour.exe", code, out,
                                                                                      ended), rendered, True,
                         PLAY_SECONDS)
        finally:
            os.chdir(here)
        check_no_device(session, exe, args.work)
        start = time.time()
        check_damaged(session, exe, args.work)
        print("damaged programs under Wine: %.1f s" % (time.time() - start), flush=True)
    finally:
        session.stop()

    return e2e.exit_status()


if __name__ == "__main__":
    sys.exit(main())
