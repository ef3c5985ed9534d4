#!/usr/bin/env python3
"""playtune-dump --picture: the SVG parses as XML, has one row per channel
that plays with that channel's notes, names each channel's patches from the
song file, puts the sung syllables under channel 16 and, with --audio, a
loudness curve under the rows.

A small fixture song is written here: a table of channels, their program and
their notes; its MIDI file is built from the same table."""
import argparse
import os
import shutil
import struct
import subprocess
import sys
import xml.etree.ElementTree as ET
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from script_support import check, failures, track_chunk, var_len  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"

# MIDI channel (0-based, = song channel), program, notes as (start, length) in ticks.
FIXTURE = [
    (0, 0, [(0, 90), (96, 90), (192, 180)]),
    (4, 1, [(48, 300)]),
    (15, 2, [(0, 40), (96, 40), (192, 40), (288, 40)]),
]
TEXT = "!la!li!lo"   # three syllables; the fourth note starts the text again
SYLLABLES = ["la", "li", "lo", "la"]
NAMES = {0: "bass", 1: "pad", 2: "voice"}


def track(events):
    """events: (absolute tick, bytes), sorted here."""
    body, now = b"", 0
    for t, e in sorted(events, key=lambda x: x[0]):
        body += var_len(t - now) + bytes(e)
        now = t
    return track_chunk(body)


def write_fixture(folder):
    tracks = [track([(0, [0xFF, 0x51, 3, 0x07, 0xA1, 0x20]), (0, [0xFF, 0x58, 4, 4, 2, 24, 8])])]
    for ch, program, notes in FIXTURE:
        ev = [(0, [0xC0 | ch, program])]
        for start, length in notes:
            ev += [(start, [0x90 | ch, 60 + start // 96, 100]), (start + length, [0x80 | ch, 60 + start // 96, 0])]
        tracks.append(track(ev))
    with open(os.path.join(folder, "song.mid"), "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), 96) + b"".join(tracks))
    toml = 'midi = "song.mid"\n'
    for program, name in NAMES.items():
        toml += "\n[patch.%s]\nprogram = %d\nosc1Level = 80\n" % (name, program)
    toml += '\n[speech]\ntexts = ["%s"]\n' % TEXT
    path = os.path.join(folder, "song.toml")
    with open(path, "w") as f:
        f.write(toml)
    return path


def rows(root):
    return [g for g in root.iter(SVG + "g") if g.get("class") == "channel"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--dump", required=True)
    ap.add_argument("--work", required=True)
    a = ap.parse_args()
    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    toml = write_fixture(a.work)

    out = os.path.join(a.work, "song.svg")
    r = subprocess.run([a.dump, "--toml", toml, "--picture", out, "--audio"], capture_output=True, timeout=120)
    if not check(r.returncode == 0, "playtune-dump --picture --audio (%s)" % r.stderr.decode().strip()):
        return 1
    try:
        root = ET.parse(out).getroot()
    except ET.ParseError as e:
        check(False, "the SVG parses as XML: %s" % e)
        return 1
    check(root.tag == SVG + "svg", "the document is an SVG")
    got = rows(root)
    # Channels are counted 1..16 in the picture, as everywhere a user reads.
    check([g.get("data-channel") for g in got] == [str(ch + 1) for ch, _, _ in FIXTURE],
          "one row per channel that plays, in channel order, counted from 1")
    for g in got:
        ch = int(g.get("data-channel")) - 1
        notes = [n for n in g.iter(SVG + "rect") if n.get("class") == "note"]
        want = next(len(n) for c, _, n in FIXTURE if c == ch)
        check(len(notes) == want, "channel %d: %d notes drawn, expected %d" % (ch + 1, len(notes), want))
        # Longer notes are wider: the widths follow the fixture's lengths.
        lengths = next(n for c, _, n in FIXTURE if c == ch)
        widths = [float(n.get("width")) for n in notes]
        order = sorted(range(len(lengths)), key=lambda i: lengths[i])
        check(all(widths[order[i]] <= widths[order[i + 1]] + 0.11 for i in range(len(order) - 1)),
              "channel %d: note widths follow their lengths" % (ch + 1))
    labels = [t.text for t in root.iter(SVG + "text") if t.text and t.text.startswith("ch ")]
    check(labels == ["ch 1  bass", "ch 5  pad", "ch 16  voice"], "rows named by their patches: %s" % labels)
    syl = [g for g in root.iter(SVG + "g") if g.get("class") == "syllables"]
    check(len(syl) == 1 and [t.text for t in syl[0].iter(SVG + "text")] == SYLLABLES,
          "the syllables of channel 16, one per note, the text starting again")
    loud = [g for g in root.iter(SVG + "g") if g.get("class") == "loudness"]
    points = loud[0].find(SVG + "polyline").get("points").split() if loud else []
    ys = [float(p.split(",")[1]) for p in points]
    check(len(points) >= 10 and len(set(ys)) > 3, "a loudness curve under the rows (%d points)" % len(points))
    check(not loud or min(float(t.get("y")) for t in loud[0].iter(SVG + "text")) >
          max(float(n.get("y")) for n in root.iter(SVG + "rect") if n.get("class") == "note"),
          "the loudness lies below the rows")

    # An image without its song file: programs by number. Without --audio, no curve.
    r = subprocess.run([a.dump, "--song", "a", "--picture", "-"], capture_output=True, timeout=120)
    root = ET.fromstring(r.stdout)
    check(r.returncode == 0 and len(rows(root)) == 16, "song A: 16 rows")
    labels = [t.text for t in root.iter(SVG + "text") if t.text and t.text.startswith("ch ")]
    check(labels[:2] == ["ch 1  program 0", "ch 2  program 1"], "without names, program numbers: %s" % labels[:2])
    check(not [g for g in root.iter(SVG + "g") if g.get("class") == "loudness"], "no loudness without --audio")
    r = subprocess.run([a.dump, "--audio"], capture_output=True, timeout=30)
    check(r.returncode == 2 and r.stderr.startswith(b"playtune-dump: "), "--audio alone is a usage error")
    print("%d failure(s)" % len(failures) if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
