#!/usr/bin/env python3
"""playtune-pack end to end: a song file packed into a Linux program that
plays it as playtune-a plays song A (banner byte for byte, the recording
equal to the offline render of the same image sample for sample), run
through a symlink from another folder; damaged programs refused in one line;
hostile input to the pack tool refused with nothing written."""
import argparse
import gzip
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
from script_support import check, exit_status  # noqa: E402
import playback_e2e as e2e  # noqa: E402

FIXTURE_BANNER = (b"\nsong title: Glass harbour\n\n" b"author: Ada Lindqvist\n\n" b"\n"
                  b"web: https://playtune.invalid/glass\n" b"source: https://playtune.invalid/glass/source\n")
TRAILER = 24
MAGIC = b"PTSONG\r\n"
DAMAGED = ": the song inside this program is damaged: "


def run(argv, **kw):
    return subprocess.run(argv, capture_output=True, timeout=60, **kw)


def payload_parts(program):
    """(banner texts, image bytes) read from a packed program's trailer, checked here on their own."""
    with open(program, "rb") as f:
        return payload_parts_of(f.read())


def payload_parts_of(data):
    """(banner texts, image bytes) of the payload at the end of data."""
    if data[-8:] != MAGIC:
        return None, None
    banner_size, image_size, crc, version = struct.unpack("<IIII", data[-TRAILER:-8])
    body = data[-TRAILER - banner_size - image_size:-TRAILER]
    if version != 1 or zlib.crc32(body) != crc:
        return None, None
    return body[:banner_size].split(b"\0")[:-1], body[banner_size:]


def no_server_env(work):
    """Sound goes to a server that is not there: the program prints its banner and gives up."""
    home = os.path.join(work, "no-server-home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n")
    return dict(os.environ, HOME=home, PULSE_SERVER="unix:" + os.path.join(work, "nobody-here"))


def run_banner_only(program, work, cwd=None):
    """Runs program in a terminal with no sound server; Escape after 1.5 s in case a device opens."""
    here = os.getcwd()
    os.chdir(cwd or work)
    try:
        return e2e.run_in_terminal([program], no_server_env(work), 1.5)
    finally:
        os.chdir(here)


def check_packed_song(args, work):
    """Packs the fixture, checks the program's file and plays it through the null sink."""
    program = os.path.join(work, "glass-harbour")
    r = run([args.pack, args.song, "-o", program, "--target", "linux"])
    check(r.returncode == 0 and r.stderr == b"", "playtune-pack --target linux exits with 0 quietly (%s, %r)"
          % (r.returncode, r.stderr[:300]))
    size = os.path.getsize(program) if os.path.exists(program) else -1
    check(r.stdout.decode().startswith("%s: Linux program, %d bytes" % (program, size)),
          "playtune-pack says what it wrote, with its size: %r" % r.stdout)
    check(os.path.exists(program) and os.stat(program).st_mode & stat.S_IXUSR, "the program is executable")
    image = os.path.join(work, "fixture.img")
    subprocess.run([args.compile, args.song, "-o", image], check=True, timeout=60)
    texts, carried = payload_parts(program)
    with open(image, "rb") as f:
        compiled = f.read()
    check(carried == compiled, "the program carries the image playtune-compile writes, byte for byte")
    check(texts is not None and b"".join(texts) == FIXTURE_BANNER, "the banner travels beside the image: %r" % texts)
    stub_size = os.path.getsize(args.stub)
    with open(program, "rb") as p, open(args.stub, "rb") as s:
        check(p.read(stub_size) == s.read(), "the program starts with the stub unchanged")

    # Played from another folder through a symlink of another name.
    elsewhere = os.path.join(work, "elsewhere")
    os.makedirs(elsewhere)
    link = os.path.join(elsewhere, "harbour")
    os.symlink(os.path.relpath(program, elsewhere), link)
    server = e2e.Server(os.path.join(work, "server"))
    here = os.getcwd()
    os.chdir(elsewhere)
    try:
        (code, out, err, restored), captured = e2e.play_and_record(server, "./harbour", "packed")
    finally:
        os.chdir(here)
        server.stop()
    check(code == 0, "the packed program exits with 0 after Escape (got %s)" % code)
    check(out.startswith(FIXTURE_BANNER), "the packed program writes the fixture's banner byte for byte: %r"
          % out[:len(FIXTURE_BANNER) + 20])
    spin = out[len(FIXTURE_BANNER):]
    check(len(spin) >= 20 and all(spin[i] in e2e.GLYPHS and spin[i + 1:i + 2] in (b"\r", b"")
                                  for i in range(0, len(spin), 2)),
          "after the banner only spinner glyphs and carriage returns (%d bytes)" % len(spin))
    check(err == b"", "the packed program writes nothing on stderr (%r)" % err[:200])
    check(restored, "the packed program restores the terminal")
    frames = int(e2e.RATE * (e2e.PLAY_SECONDS + 2))
    e2e.check_audio("packed fixture", captured,
                    e2e.render_s16(args.render, ["--image", image], frames, work, "fixture"), exact=True)

    # Its messages name it as it was run.
    code, out, err, restored, _ = run_banner_only("./harbour", work, cwd=elsewhere)
    lines = err.decode(errors="replace").splitlines()
    check(code == 1 and len(lines) == 1 and lines[0].startswith("harbour: cannot open the sound device: "),
          "without a sound server one line naming the program as run: %s %r" % (code, lines))
    check(out == FIXTURE_BANNER, "without a sound server the banner and nothing else: %r" % out)
    return program, image


def damaged_cases(good):
    """(name, program bytes, phrase of the one line) for damage anywhere in a packed program's payload."""
    banner_size, image_size = struct.unpack("<II", good[-TRAILER:-TRAILER + 8])
    image_at = len(good) - TRAILER - image_size
    banner_at = image_at - banner_size

    def flipped(at):
        b = bytearray(good)
        b[at] ^= 0x01
        return bytes(b)
    return [
        ("last byte cut", good[:-1], "there is no song at its end"),
        ("payload cut to half", good[:banner_at] + good[banner_at:image_at + image_size // 2],
         "there is no song at its end"),
        ("ten image bytes cut out", good[:image_at + 8] + good[image_at + 18:], "do not match their checksum"),
        ("image byte flipped", flipped(image_at + image_size // 2), "do not match their checksum"),
        ("banner byte flipped", flipped(banner_at + 2), "do not match their checksum"),
        ("version changed", flipped(len(good) - 12), "format version"),
        ("image size word beyond the file", flipped(len(good) - TRAILER + 7), "cut short"),
        ("stub without a song", good[:banner_at], "there is no song at its end"),
    ]


def check_damaged(program, work):
    """Damage anywhere in the payload: one line, exit 1, nothing printed, nothing played."""
    with open(program, "rb") as f:
        cases = damaged_cases(f.read())
    for name, data, phrase in cases:
        path = os.path.join(work, "damaged")
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, 0o755)
        r = run([path], stdin=subprocess.DEVNULL, env=no_server_env(work))
        lines = r.stderr.decode(errors="replace").splitlines()
        check(r.returncode == 1 and r.stdout == b"" and len(lines) == 1 and lines[0].startswith("damaged" + DAMAGED)
              and phrase in lines[0], "%s: exit 1, one line, no banner (%s, %r, %r)"
              % (name, r.returncode, lines, r.stdout[:80]))


def check_defaults_and_options(args, image, work):
    """An image without [info]: its file name is the title; options give the rest."""
    cases = [
        ([], b"\nsong title: fixture\n\n\n"),
        (["--title", "Kl\u00e4nge", "--author", "B", "--song", "https://s.invalid/"],
         "\nsong title: Kl\u00e4nge\n\nauthor: B\n\n\nsong: https://s.invalid/\n".encode()),
    ]
    for options, banner in cases:
        program = os.path.join(work, "from-image")
        r = run([args.pack, image, "-o", program, "--target", "linux"] + options)
        check(r.returncode == 0, "packing an image with %s exits with 0 (%r)" % (options, r.stderr))
        code, out, err, _, _ = run_banner_only(program, work)
        check(out.startswith(banner) and all(c in b"|/-\\\r" for c in out[len(banner):]),
              "packed image with %s prints %r (got %r)" % (options, banner, out[:120]))
    # Options override the song file's [info].
    program = os.path.join(work, "overridden")
    r = run([args.pack, args.song, "-o", program, "--target", "linux", "--author", "C"])
    texts, _ = payload_parts(program) if r.returncode == 0 else (None, None)
    check(texts is not None and texts[1] == b"author: C\n\n" and texts[0] == b"\nsong title: Glass harbour\n\n",
          "--author overrides [info] author and keeps its title: %r" % texts)


def check_refusals(args, image, work):
    """Hostile or wrong input: one line starting with the tool's name, the exit code, nothing written."""
    bad = os.path.join(work, "bad")
    os.makedirs(bad)
    with open(args.song) as f:
        song_text = f.read()
    bad_info = os.path.join(bad, "song.toml")
    with open(bad_info, "w") as f:
        f.write(song_text.replace('title = "Glass harbour"', 'title = "Glass\\u001b[2J"'))
    shutil.copy(os.path.join(os.path.dirname(args.song), "song.mid"), bad)
    not_image = os.path.join(bad, "notes.img")
    with open(not_image, "wb") as f:
        f.write(b"\x80\x00\x00\x00" * 8)
    stubs = {}
    for name, content in (("text", b"#!/bin/sh\necho hi\n"), ("packed", None), ("linux", "stub")):
        d = os.path.join(bad, "stubs-" + name)
        os.makedirs(d)
        if content is None:
            shutil.copy(os.path.join(work, "glass-harbour"), os.path.join(d, "playtune-stub"))
        elif content == "stub":
            # The Linux stub, and under the Windows stub's name as well.
            shutil.copy(args.stub, os.path.join(d, "playtune-stub"))
            shutil.copy(args.stub, os.path.join(d, "playtune-stub.exe"))
        else:
            with open(os.path.join(d, "playtune-stub"), "wb") as f:
                f.write(content)
        stubs[name] = d
    empty_stubs = os.path.join(bad, "stubs-none")
    os.makedirs(empty_stubs)
    out = os.path.join(bad, "out")
    cases = [
        ("[info] with an escape", [bad_info], 2, "playtune-pack: %s:7:9: info title holds a control character"
         % bad_info),
        ("not a song image", [not_image], 2, "playtune-pack: %s: " % not_image),
        ("missing song file", [os.path.join(bad, "none.toml")], 2, "playtune-pack: cannot open "),
        ("--title with a line break", [image, "--title", "a\nb"], 2, "playtune-pack: --title holds a line break"),
        ("--web too long", [image, "--web", "x" * 201], 2, "playtune-pack: --web is longer than 200 bytes"),
        ("unknown target", [image, "--target", "mac"], 2, "playtune-pack: "),
        ("stub that is no program", [image, "--stub-dir", stubs["text"], "--target", "linux"], 1,
         "playtune-pack: linux: not written: %s/playtune-stub: not a Linux x86-64 program" % stubs["text"]),
        ("packed program as stub", [image, "--stub-dir", stubs["packed"], "--target", "linux"], 1,
         "playtune-pack: linux: not written: %s/playtune-stub: already carries a song" % stubs["packed"]),
        ("no stub", [image, "--stub-dir", empty_stubs, "--target", "linux"], 1,
         "playtune-pack: linux: not written: no Linux stub (playtune-stub) in %s; build it with: cmake " % empty_stubs),
        ("no Windows stub", [image, "--stub-dir", empty_stubs, "--target", "windows"], 1,
         "playtune-pack: windows: not written: no Windows stub (playtune-stub.exe) in %s; build it with: "
         "cmake --preset windows && cmake --build --preset windows" % empty_stubs),
        ("Linux stub as the Windows one", [image, "--stub-dir", stubs["linux"], "--target", "windows"], 1,
         "playtune-pack: windows: not written: %s/playtune-stub.exe: not a Windows x86-64 console program"
         % stubs["linux"]),
        ("no web stub", [image, "--stub-dir", empty_stubs, "--target", "web"], 1,
         "playtune-pack: web: not written: no web stub (playtune-stub.html) in %s; build it with: "
         "cmake --preset web && cmake --build --preset web" % empty_stubs),
    ]
    for name, argv, code, line in cases:
        r = run([args.pack] + argv + ["-o", out])
        lines = r.stderr.decode(errors="replace").splitlines()
        check(r.returncode == code and len(lines) == 1 and lines[0].startswith(line),
              "%s: exit %d and one line %r (got %s, %r)" % (name, code, line, r.returncode, lines))
        check(sorted(os.listdir(bad)) == ["notes.img", "song.mid", "song.toml", "stubs-linux", "stubs-none",
                                          "stubs-packed", "stubs-text"], "%s: nothing written, no temporary left" % name)
    # The default targets: what can be packed is, the rest is named.
    only_linux = os.path.join(bad, "stubs-only-linux")
    os.makedirs(only_linux)
    shutil.copy(args.stub, only_linux)
    r = run([args.pack, image, "-o", out, "--stub-dir", only_linux])
    lines = r.stderr.decode(errors="replace").splitlines()
    check(r.returncode == 0 and os.path.exists(out) and not os.path.exists(out + ".exe") and len(lines) == 2
          and lines[0].startswith("playtune-pack: windows: not written: no Windows stub")
          and lines[1].startswith("playtune-pack: web"), "default targets: Linux written, two lines for the rest (%s, %r)"
          % (r.returncode, lines))


def check_installed(args, work):
    """Installed into a scratch prefix, the pack tool finds its stub there and makes a working program."""
    prefix = os.path.join(work, "prefix")
    r = run(["cmake", "--install", args.build, "--prefix", prefix])
    check(r.returncode == 0, "cmake --install into a scratch prefix (%r)" % r.stderr[-300:])
    for path in ("bin/playtune-pack", "bin/playtune-compile", "bin/playtune-render", "bin/playtune-dump",
                 "bin/playtune-decompile", "lib/playtune/stubs/playtune-stub"):
        check(os.access(os.path.join(prefix, path), os.X_OK), "installed: %s" % path)
    for tool in ("pack", "compile", "decompile", "render", "dump"):
        page = os.path.join(prefix, "share", "man", "man1", "playtune-%s.1.gz" % tool)
        check(os.path.isfile(page), "installed: the man page of playtune-%s" % tool)
        if shutil.which("groff") and os.path.isfile(page):
            with gzip.open(page) as f:
                r = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z"], input=f.read(), capture_output=True,
                                   check=False)
            check(r.returncode == 0 and r.stderr == b"", "playtune-%s.1 formats without warnings (%r)"
                  % (tool, r.stderr[:300]))
    for doc in ("README.md", "songs.md", "copyright", "changelog.gz"):
        check(os.path.isfile(os.path.join(prefix, "share", "doc", "playtune", doc)), "installed: share/doc/playtune/" + doc)
    # The build tree is out of reach: the tool runs from a copy of the prefix somewhere else.
    moved = os.path.join(work, "moved-prefix")
    shutil.copytree(prefix, moved, symlinks=True)
    program = os.path.join(work, "installed-song")
    r = run([os.path.join(moved, "bin", "playtune-pack"), args.song, "-o", program, "--target", "linux"])
    check(r.returncode == 0, "the installed playtune-pack packs the fixture (%r)" % r.stderr)
    code, out, err, _, _ = run_banner_only(program, work)
    check(out.startswith(FIXTURE_BANNER), "the program it made prints the fixture's banner (%r)" % out[:120])
    r = run([os.path.join(moved, "bin", "playtune-pack"), "--help"])
    check(r.returncode == 0 and b"--stub-dir" in r.stdout and b"--target" in r.stdout, "installed --help works")


def check_deb(args, work):
    """cpack makes the Debian package; it holds every tool, the stub, the plugin and the manuals, declares
    the libraries they link, passes lintian, and the tool unpacked from it makes a working program."""
    out = os.path.join(work, "deb")
    r = run(["cpack", "-G", "DEB", "-B", out], cwd=args.build)
    debs = [f for f in os.listdir(out) if f.endswith(".deb")] if os.path.isdir(out) else []
    check(r.returncode == 0 and len(debs) == 1, "cpack -G DEB makes one package (%r)" % r.stderr[-300:])
    if not debs:
        return
    deb = os.path.join(out, debs[0])
    check(re.fullmatch(r"playtune_\d+(\.\d+)+_amd64\.deb", debs[0]) is not None, "named playtune_VERSION_amd64.deb")
    depends = run(["dpkg-deb", "-f", deb, "Depends"]).stdout.decode()
    for lib in ("libasound2", "libsndfile1", "libsoxr0", "libsamplerate0", "libtomlplusplus3", "libc6"):
        check(re.search(r"(^|, )%s( |,|$)" % lib, depends) is not None, "the package depends on %s (%r)" % (lib, depends))
    root = os.path.join(work, "root")
    check(run(["dpkg-deb", "-x", deb, root]).returncode == 0, "dpkg-deb -x unpacks it")
    for path in ["usr/bin/playtune-" + t for t in ("pack", "compile", "decompile", "render", "dump")] + [
            "usr/lib/playtune/stubs/playtune-stub"]:
        check(os.access(os.path.join(root, path), os.X_OK), "packaged: " + path)
    for path in ["usr/lib/lv2/playtune.lv2/" + f for f in ("playtune.so", "manifest.ttl", "playtune.ttl")] + [
            "usr/share/man/man1/playtune-pack.1.gz", "usr/share/doc/playtune/copyright"]:
        check(os.path.isfile(os.path.join(root, path)), "packaged: " + path)
    program = os.path.join(work, "from-deb")
    r = run([os.path.join(root, "usr", "bin", "playtune-pack"), args.song, "-o", program, "--target", "linux"])
    check(r.returncode == 0, "the packaged playtune-pack packs the fixture (%r)" % r.stderr)
    _, banner, _, _, _ = run_banner_only(program, work)
    check(banner.startswith(FIXTURE_BANNER), "the program it made prints the fixture's banner (%r)" % banner[:120])
    # The Windows and web stubs are packaged when their builds exist; each one there packs.
    cross = [(target, path) for target, path in (("windows", "usr/lib/playtune/stubs/playtune-stub.exe"),
                                                  ("web", "usr/share/playtune/stubs/playtune-stub.html"))
             if os.path.exists(os.path.join(root, path))]
    for target, path in cross:
        r = run([os.path.join(root, "usr", "bin", "playtune-pack"), args.song, "-o", program, "--target", target])
        check(r.returncode == 0 and r.stderr == b"", "the packaged playtune-pack makes the %s target with the packaged "
              "%s (%r)" % (target, path, r.stderr))
    print("cross stubs in the package: %s" % (", ".join(p for _, p in cross) or "none (their builds do not exist)"))
    if shutil.which("lintian"):
        r = run(["lintian", "--fail-on", "error,warning", deb])
        print("lintian says: %r" % (r.stdout.decode() + r.stderr.decode()))
        check(r.returncode == 0, "lintian finds no error or warning")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--pack", required=True)
    ap.add_argument("--compile", required=True)
    ap.add_argument("--render", required=True)
    ap.add_argument("--stub", required=True)
    ap.add_argument("--song", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--build", help="with --install: the build tree to install")
    ap.add_argument("--install", action="store_true", help="check the installed tools instead")
    ap.add_argument("--deb", action="store_true", help="check the Debian package instead")
    args = ap.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    if args.install:
        check_installed(args, args.work)
    elif args.deb:
        check_deb(args, args.work)
    else:
        for tool in ("pulseaudio", "parec", "pactl"):
            if shutil.which(tool) is None:
                print("SKIP: %s not installed (scripts/install-deps.sh --test)" % tool)
                return 77
        program, image = check_packed_song(args, args.work)
        check_damaged(program, args.work)
        check_defaults_and_options(args, image, args.work)
        check_refusals(args, image, args.work)
    return exit_status()


if __name__ == "__main__":
    sys.exit(main())
